// Concurrent transactions of one process through `SharedDatabase`: threads
// racing on one row lose no increment, conflicts rerun the closure on a fresh
// snapshot, staged writes are seen inside and dropped on error, a failed
// apply is cut back and releases its snapshot, and deletes follow
// `@on_delete`; a failed sync aborts a commit, a failed cut back is
// finished by the next open, and so is a buffer half applied when the
// process died; a direct write whose log sync fails, and a staged row that
// cannot be written, return the error and change nothing. Every test reopens the data directory at the end, so what it
// checks is also what the journal and the model logs kept.
use generated::*;
use std::path::PathBuf;
use std::sync::atomic::{AtomicUsize, Ordering};

struct Dir(PathBuf);

impl Dir {
    fn new(name: &str) -> Self {
        let path = std::env::temp_dir().join(format!("generated-concurrent-{name}-{}", std::process::id()));
        let _ = std::fs::remove_dir_all(&path);
        Dir(path)
    }

    fn open(&self) -> Database {
        let _forks = no_forks();
        Database::open_at(self.0.clone())
    }
}

impl Drop for Dir {
    fn drop(&mut self) {
        let _ = std::fs::remove_dir_all(&self.0);
    }
}

/// A child forked by another test shares this process's descriptors, the
/// directory lock among them, until it executes; opens and spawns take turns
/// so that a reopen right after a drop never meets such a child.
fn no_forks() -> std::sync::MutexGuard<'static, ()> {
    static FORKS: std::sync::Mutex<()> = std::sync::Mutex::new(());
    FORKS.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

fn counter(name: &str) -> Counter {
    Counter { id: 0, name: name.into(), hits: 0, ticket: 0, weight: 1.0 }
}

fn create(db: &SharedDatabase, record: Counter) -> u64 {
    db.transaction_concurrent(0, |tx| tx.create_counter(record.clone())).expect("create counter")
}

fn read(db: &SharedDatabase, id: u64) -> Option<Counter> {
    db.transaction_concurrent(0, |tx| Ok(tx.get_counter(id))).expect("read")
}

fn add_hits(tx: &mut ConcurrentTxHandle, id: u64, n: u64) -> Result<u64, TxError> {
    let mut c = tx.get_counter(id).expect("counter visible");
    c.hits += n;
    let hits = c.hits;
    assert!(tx.update_counter(id, c)?);
    Ok(hits)
}

#[test]
fn threads_incrementing_shared_and_own_rows_lose_no_update() {
    const THREADS: usize = 6;
    const ROUNDS: u64 = 40;
    let dir = Dir::new("increments");
    let db = dir.open().shared();
    let shared = create(&db, counter("shared"));
    let own: Vec<u64> = (0..THREADS).map(|t| create(&db, counter(&format!("own{t}")))).collect();
    let runs = AtomicUsize::new(0);

    std::thread::scope(|s| {
        for &mine in &own {
            let (db, runs) = (&db, &runs);
            s.spawn(move || {
                for _ in 0..ROUNDS {
                    db.transaction_concurrent(u32::MAX, |tx| {
                        runs.fetch_add(1, Ordering::Relaxed);
                        let seen = add_hits(tx, shared, 1)?;
                        assert_eq!(tx.get_counter(shared).unwrap().hits, seen, "reads see the staged update");
                        add_hits(tx, mine, 1)?;
                        Ok(())
                    })
                    .expect("every increment commits in the end");
                }
            });
        }
    });

    let commits = THREADS * ROUNDS as usize;
    assert_eq!(read(&db, shared).unwrap().hits, commits as u64, "lost an increment of the shared row");
    for &id in &own {
        assert_eq!(read(&db, id).unwrap().hits, ROUNDS, "each transaction moves both of its rows");
    }
    assert!(runs.load(Ordering::Relaxed) >= commits);
    assert_eq!(db.live_snapshot_count(), 0);
    let mut tickets: Vec<u64> = own.iter().map(|&id| read(&db, id).unwrap().ticket).collect();
    tickets.sort();
    tickets.dedup();
    assert_eq!(tickets.len(), THREADS, "sequence values are never shared");

    drop(db);
    let db = dir.open();
    assert_eq!(db.counter.get(shared).map(|c| c.hits), Some(commits as u64), "reopen keeps every commit");
    assert!(own.iter().all(|&id| db.counter.get(id).map(|c| c.hits) == Some(ROUNDS)));
}

#[test]
fn a_conflict_reruns_the_closure_on_a_fresh_snapshot() {
    let dir = Dir::new("conflict");
    let db = dir.open().shared();
    let id = create(&db, counter("c"));
    // (retries, outcome, runs of the closure, hits after): another
    // transaction commits +10 to the same row while the first run prepares.
    for (retries, committed, runs_expected, hits_after) in [(0u32, false, 1, 10), (1, true, 2, 21)] {
        let runs = AtomicUsize::new(0);
        let outcome = db.transaction_concurrent(retries, |tx| {
            let run = runs.fetch_add(1, Ordering::SeqCst);
            let before = tx.get_counter(id).unwrap().hits;
            if run == 0 {
                db.transaction_concurrent(0, |other| add_hits(other, id, 10)).expect("the other commit");
                assert_eq!(tx.get_counter(id).unwrap().hits, before, "the snapshot hides later commits");
                assert!(tx.all_counter().iter().all(|c| c.id != id || c.hits == before));
            }
            add_hits(tx, id, 1)
        });
        assert_eq!(outcome.is_ok(), committed, "retries {retries}: {outcome:?}");
        if !committed {
            assert!(matches!(outcome, Err(TxError::Conflict)), "{outcome:?}");
        }
        assert_eq!(runs.load(Ordering::SeqCst), runs_expected);
        assert_eq!(read(&db, id).unwrap().hits, hits_after);
    }

    // A unique value another transaction commits meanwhile: the conflict
    // reruns the create, which then meets the committed value.
    let runs = AtomicUsize::new(0);
    let outcome = db.transaction_concurrent(5, |tx| {
        if runs.fetch_add(1, Ordering::SeqCst) == 0 {
            tx.create_counter(counter("dup"))?;
            create(&db, counter("dup"));
            return Ok(());
        }
        tx.create_counter(counter("dup")).map(drop)
    });
    match outcome {
        Err(TxError::Validation(e)) => assert_eq!(e, ValidationError::Unique { model: "Counter", field: "name" }),
        other => panic!("expected a unique refusal, got {other:?}"),
    }
    assert_eq!(runs.load(Ordering::SeqCst), 2);
    assert_eq!(db.live_snapshot_count(), 0);
}

#[test]
fn staged_writes_are_seen_inside_and_dropped_on_error() {
    let dir = Dir::new("staged");
    let db = dir.open().shared();
    let a = create(&db, counter("a"));
    let b = create(&db, counter("b"));

    let outcome: Result<(), TxError> = db.transaction_concurrent(3, |tx| {
        let c = tx.create_counter(counter("fresh"))?;
        let note = tx.create_note(Note { id: 0, counter: c, text: "on a staged counter".into() })?;
        add_hits(tx, a, 5)?;
        add_hits(tx, a, 5)?;
        let seen: Vec<(u64, u64)> = tx.all_counter().iter().map(|x| (x.id, x.hits)).collect();
        assert_eq!(seen, [(a, 10), (b, 0), (c, 0)], "committed rows in place, updated; the staged one after");
        assert!(tx.delete_note(note)?);
        assert!(tx.get_note(note).is_none() && tx.all_note().is_empty());
        assert!(!tx.delete_note(note)?, "a staged delete hides the row");
        Err(TxError::Io("abandoned".into()))
    });
    assert!(matches!(outcome, Err(TxError::Io(ref m)) if m == "abandoned"), "{outcome:?}");
    let after: Vec<(u64, u64)> = db.transaction_concurrent(0, |tx| Ok(tx.all_counter().iter().map(|x| (x.id, x.hits)).collect())).unwrap();
    assert_eq!(after, [(a, 0), (b, 0)], "nothing of the failed transaction is visible");

    // An update carrying another record's id changes only the record named.
    let updated = db.transaction_concurrent(0, |tx| {
        tx.update_counter(a, Counter { id: b, name: "a2".into(), hits: 99, ticket: 0, weight: 2.0 })
    });
    assert!(updated.unwrap());
    assert_eq!(read(&db, a).map(|c| (c.name, c.hits)), Some(("a2".into(), 99)));
    assert_eq!(read(&db, b).map(|c| (c.name, c.hits)), Some(("b".into(), 0)));

    let pin = db.transaction_concurrent(0, |tx| tx.create_pin(Pin { id: 0, counter: b })).unwrap();
    type Case = (&'static str, Box<dyn Fn(&mut ConcurrentTxHandle) -> Result<(), TxError> + Sync>, ValidationError);
    let cases: Vec<Case> = vec![
        (
            "create of an existing identity",
            Box::new(move |tx| tx.create_counter(Counter { id: a, ..counter("other") }).map(drop)),
            ValidationError::Unique { model: "Counter", field: "id" },
        ),
        (
            "one unique value twice in a transaction",
            Box::new(|tx| {
                tx.create_counter(counter("twin"))?;
                tx.create_counter(counter("twin")).map(drop)
            }),
            ValidationError::Unique { model: "Counter", field: "name" },
        ),
        (
            "reference to a counter deleted in the transaction",
            Box::new(move |tx| {
                tx.delete_pin(pin)?;
                tx.delete_counter(b)?;
                tx.create_note(Note { id: 0, counter: b, text: String::new() }).map(drop)
            }),
            ValidationError::DanglingReference { model: "Note", field: "counter", target: "Counter" },
        ),
        (
            "delete of a pinned counter",
            Box::new(move |tx| tx.delete_counter(b).map(drop)),
            ValidationError::ReferencedByChildren { model: "Pin", field: "counter" },
        ),
    ];
    for (name, case, expected) in &cases {
        match db.transaction_concurrent(0, |tx| case(tx)) {
            Err(TxError::Validation(e)) => assert_eq!(&e, expected, "{name}"),
            other => panic!("{name}: expected {expected:?}, got {other:?}"),
        }
    }
    assert_eq!(db.live_snapshot_count(), 0);

    drop(db);
    let db = dir.open();
    let mut names: Vec<String> = db.counter.all().into_iter().map(|c| c.name).collect();
    names.sort();
    assert_eq!(names, ["a2", "b"]);
    assert!(db.note.all().is_empty());
    assert_eq!(db.pin.get(pin).map(|p| p.counter), Some(b));
}

/// The child's part of the failed-apply test, under the shim.
fn failed_apply_child(root: PathBuf) {
    let db = Database::open_at(root).shared();
    let a = create(&db, counter("keep"));
    // The buffer stages the update of `a` and the new counter, then the
    // journal's sync, the commit point, fails.
    arm("BRINTDB_FAIL_SYNC", "_txn_journal.log");
    let outcome = db.transaction_concurrent(3, |tx| {
        add_hits(tx, a, 7)?;
        tx.create_counter(counter("second")).map(drop)
    });
    disarm();
    assert!(matches!(outcome, Err(TxError::Io(_))), "{outcome:?}");
    assert_eq!(db.live_snapshot_count(), 0, "the failed attempt's snapshot was released");
    assert_eq!(read(&db, a).unwrap().hits, 0, "the staged update was cut back");
    // A closure that panics holds no lock and leaves no snapshot behind.
    let panicked = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
        db.transaction_concurrent(0, |tx| -> Result<(), TxError> {
            add_hits(tx, a, 3)?;
            panic!("closure fails mid-transaction")
        })
    }));
    assert!(panicked.is_err());
    assert_eq!(db.live_snapshot_count(), 0, "the panicked attempt's snapshot was released");
    db.transaction_concurrent(0, |tx| add_hits(tx, a, 1)).expect("the database still commits");
}

#[test]
fn a_failed_apply_or_a_panic_releases_the_snapshot_and_leaves_no_rows() {
    const TEST: &str = "a_failed_apply_or_a_panic_releases_the_snapshot_and_leaves_no_rows";
    if let Some(root) = fault_child(TEST) {
        return failed_apply_child(root);
    }
    let dir = Dir::new("failed-apply");
    let child = run_fault_child(TEST, &dir, "shared");
    assert!(child.status.success(), "the child failed:\n{}", String::from_utf8_lossy(&child.stderr));
    let db = dir.open();
    assert_eq!(db.counter.all().into_iter().map(|c| (c.name, c.hits)).collect::<Vec<_>>(), [("keep".to_string(), 1)]);
}

#[test]
fn deletes_follow_on_delete_rules() {
    let dir = Dir::new("deletes");
    let db = dir.open().shared();
    let (c, pinned) = (create(&db, counter("c")), create(&db, counter("pinned")));
    let (notes, tag, pin) = db
        .transaction_concurrent(0, |tx| {
            let notes = [
                tx.create_note(Note { id: 0, counter: c, text: "one".into() })?,
                tx.create_note(Note { id: 0, counter: c, text: "two".into() })?,
            ];
            let tag = tx.create_tag(Tag { id: 0, counter: Some(c) })?;
            let pin = tx.create_pin(Pin { id: 0, counter: pinned })?;
            Ok((notes, tag, pin))
        })
        .unwrap();

    assert!(db.transaction_concurrent(0, |tx| tx.delete_counter(c)).unwrap());
    // Removing the restricting pin first lets the delete through.
    assert!(db.transaction_concurrent(0, |tx| { Ok(tx.delete_pin(pin)? && tx.delete_counter(pinned)?) }).unwrap());
    assert!(!db.transaction_concurrent(0, |tx| tx.delete_counter(c)).unwrap(), "already gone");

    drop(db);
    let db = dir.open();
    assert!(db.counter.all().is_empty());
    assert!(notes.iter().all(|&n| db.note.get(n).is_none()), "cascade removed the notes");
    assert_eq!(db.tag.get(tag).map(|t| t.counter), Some(None), "set_null cleared the tag");
    assert!(db.pin.get(pin).is_none());
}

/// Builds, once per run, the preloadable shim that fails one sync or
/// truncation of a file, or kills the process at its first write to one;
/// the process names the file in an environment variable.
fn fault_shim() -> &'static PathBuf {
    static SHIM: std::sync::OnceLock<PathBuf> = std::sync::OnceLock::new();
    SHIM.get_or_init(|| {
        let out = PathBuf::from(env!("CARGO_TARGET_TMPDIR")).join(format!("failsync-{}.so", std::process::id()));
        let child = {
            let _forks = no_forks();
            std::process::Command::new("cc")
                .args(["-shared", "-fPIC", "-O1", "-o"])
                .arg(&out)
                .arg(concat!(env!("CARGO_MANIFEST_DIR"), "/../support/fault/failsync.c"))
                .arg("-ldl")
                .spawn()
                .expect("run cc")
        };
        let status = child.wait_with_output().expect("wait for cc").status;
        assert!(status.success(), "cc failed to build the fault shim");
        out
    })
}

/// The data directory, when this process is the child that `test` started.
fn fault_child(test: &str) -> Option<PathBuf> {
    (std::env::var("BRINTDB_FAULT_CHILD").ok()? == test).then(|| std::env::var_os("BRINTDB_FAULT_DIR").unwrap().into())
}

/// Runs `test` again in a child process under the shim, on `dir`, with
/// `tier` in BRINTDB_FAULT_TIER.
fn run_fault_child(test: &str, dir: &Dir, tier: &str) -> std::process::Output {
    let shim = fault_shim();
    let child = {
        let _forks = no_forks();
        std::process::Command::new(std::env::current_exe().unwrap())
            .args(["--exact", test, "--nocapture", "--test-threads", "1"])
            .env("BRINTDB_FAULT_CHILD", test)
            .env("BRINTDB_FAULT_DIR", &dir.0)
            .env("BRINTDB_FAULT_TIER", tier)
            .env("LD_PRELOAD", shim)
            .stdout(std::process::Stdio::piped())
            .stderr(std::process::Stdio::piped())
            .spawn()
            .expect("run the child")
    };
    child.wait_with_output().expect("wait for the child")
}

fn arm(var: &str, path: &str) {
    // SAFETY: the child runs this one test on one thread; a journal's sync
    // thread reads the environment only while a commit waits for it.
    unsafe { std::env::set_var(var, path) }
}

fn disarm() {
    // SAFETY: as in `arm`.
    unsafe {
        std::env::remove_var("BRINTDB_FAIL_SYNC_SKIP");
        std::env::remove_var("BRINTDB_FAIL_SYNC");
        std::env::remove_var("BRINTDB_FAIL_TRUNCATE");
        std::env::remove_var("BRINTDB_FAIL_WRITE");
    }
}

/// A fault child's database behind one of the two transaction entry
/// points, which must meet a failing drive the same way.
enum Tier {
    InProcess(Database),
    Shared(SharedDatabase),
}

impl Tier {
    /// One transaction adding `n` hits to counter `id`.
    fn add(&mut self, id: u64, n: u64) -> Result<(), TxError> {
        match self {
            Tier::InProcess(db) => db.transaction(|tx| {
                let mut c = tx.get_counter(id).expect("counter visible");
                c.hits += n;
                tx.update_counter(id, c).map(drop)
            }),
            Tier::Shared(db) => db.transaction_concurrent(0, |tx| add_hits(tx, id, n).map(drop)),
        }
    }

    /// One transaction that adds hits and then fails after its commit wrote
    /// the counter's columns, so that they must be cut back: the write of the
    /// counter's tombstones fails. (A transaction that gives up before its
    /// commit point has written nothing, so its rollback has nothing to cut.)
    fn add_then_fail(&mut self, id: u64, n: u64) -> Result<(), TxError> {
        match self {
            Tier::InProcess(db) => {
                arm("BRINTDB_FAIL_WRITE", "counter/tombstones.bin");
                db.transaction(|tx| -> Result<(), TxError> {
                    let mut c = tx.get_counter(id).expect("counter visible");
                    c.hits += n;
                    tx.update_counter(id, c).map(drop)
                })
            }
            Tier::Shared(db) => {
                arm("BRINTDB_FAIL_WRITE", "counter/tombstones.bin");
                db.transaction_concurrent(0, |tx| {
                    add_hits(tx, id, n)?;
                    tx.create_counter(counter("b")).map(drop)
                })
            }
        }
    }

    /// The hits of counter `id`, read in a transaction that writes nothing.
    fn hits_in_transaction(&mut self, id: u64) -> Result<u64, TxError> {
        match self {
            Tier::InProcess(db) => db.transaction(|tx| Ok(tx.get_counter(id).expect("counter visible").hits)),
            Tier::Shared(db) => db.transaction_concurrent(0, |tx| Ok(tx.get_counter(id).expect("counter visible").hits)),
        }
    }

    fn hits(&self, id: u64) -> u64 {
        match self {
            Tier::InProcess(db) => db.counter.get(id).unwrap().hits,
            Tier::Shared(db) => read(db, id).unwrap().hits,
        }
    }

    /// Registered read snapshots; the in-process `transaction` takes none.
    fn live_snapshots(&self) -> usize {
        match self {
            Tier::InProcess(_) => 0,
            Tier::Shared(db) => db.live_snapshot_count(),
        }
    }
}

/// The child's part, under the shim: each failed sync or write of a file the
/// commit needs leaves the attempt unapplied and the database committing
/// again; the last transaction must be cut back, and its first truncation
/// fails. The commit writes its rows and commit record to the journal and
/// syncs it, the commit point (the in-process tier overlaps the sync with
/// the fold of the rows into the maps); then it writes the counter's columns
/// and, last, its tombstones, unsynced. A failure after the commit point
/// takes the records back out of the journal.
fn failing_child(root: PathBuf) {
    let mut db = Database::open_at(root);
    let a = db.transaction(|tx| tx.create_counter(counter("a"))).unwrap();
    let mut db = match std::env::var("BRINTDB_FAULT_TIER").unwrap().as_str() {
        "shared" => Tier::Shared(db.shared()),
        _ => Tier::InProcess(db),
    };
    // A transaction that writes nothing has nothing to sync.
    arm("BRINTDB_FAIL_SYNC", "_txn_journal.log");
    assert_eq!(db.hits_in_transaction(a).expect("a transaction that writes nothing syncs nothing"), 0);
    disarm();
    let mut hits = 0;
    for (trap, file, skip) in [
        ("BRINTDB_FAIL_WRITE", "_txn_journal.log", "0"),
        ("BRINTDB_FAIL_SYNC", "_txn_journal.log", "0"),
        // After the commit point: the first of the counter's files, and the last.
        ("BRINTDB_FAIL_WRITE", "/counter/", "0"),
        ("BRINTDB_FAIL_WRITE", "counter/tombstones.bin", "0"),
    ] {
        arm("BRINTDB_FAIL_SYNC_SKIP", skip);
        arm(trap, file);
        let outcome = db.add(a, 5);
        disarm();
        assert!(matches!(outcome, Err(TxError::Io(_))), "a failed {trap} of {file} (after {skip}) committed: {outcome:?}");
        assert_eq!(db.live_snapshots(), 0, "{file}");
        assert_eq!(db.hits(a), hits, "the transaction whose {file} {trap} (after {skip}) failed is visible");
        db.add(a, 1).expect("commits once syncs work again");
        hits += 1;
    }
    arm("BRINTDB_FAIL_TRUNCATE", "/counter/");
    let outcome = db.add_then_fail(a, 7);
    disarm();
    assert!(matches!(outcome, Err(TxError::Io(_))), "{outcome:?}");
}

#[test]
fn a_failed_sync_aborts_the_commit_and_a_failed_cut_back_is_finished_at_open() {
    const TEST: &str = "a_failed_sync_aborts_the_commit_and_a_failed_cut_back_is_finished_at_open";
    if let Some(root) = fault_child(TEST) {
        return failing_child(root);
    }
    for tier in ["in-process", "shared"] {
        let dir = Dir::new(&format!("faults-{tier}"));
        let child = run_fault_child(TEST, &dir, tier);
        let stderr = String::from_utf8_lossy(&child.stderr);
        assert!(child.status.success(), "{tier}: the child failed:\n{stderr}");
        assert!(stderr.contains("brintdb: transaction rollback failed"), "{tier}: the failed cut back went unreported:\n{stderr}");

        // The staged row the rollback could not cut is cut by the open.
        let db = dir.open();
        let counters: Vec<(String, u64)> = db.counter.all().into_iter().map(|c| (c.name.to_string(), c.hits)).collect();
        assert_eq!(counters, [("a".to_string(), 4)], "{tier}");
        assert_eq!(db.counter.row_count(), 5, "{tier}: the create and the four increments, nothing staged");
    }
}

#[test]
fn a_process_killed_while_applying_a_buffer_leaves_none_of_it_or_all_of_it() {
    const TEST: &str = "a_process_killed_while_applying_a_buffer_leaves_none_of_it_or_all_of_it";
    if let Some(root) = fault_child(TEST) {
        let db = Database::open_at(root).shared();
        let c = create(&db, counter("c"));
        db.transaction_concurrent(0, |tx| add_hits(tx, c, 1)).unwrap();
        // The parent names the file to die at in place of a tier.
        arm("BRINTDB_KILL_AT_WRITE", &std::env::var("BRINTDB_FAULT_TIER").unwrap());
        let _ = db.transaction_concurrent(0, |tx| {
            tx.create_note(Note { id: 0, counter: c, text: "half".into() })?;
            add_hits(tx, c, 1)
        });
        panic!("the process outlived its kill");
    }
    // Killed at the journal's write, before the commit point, nothing of the
    // buffer stays; killed at the first write to the counter's files, after
    // it, the open finishes the whole buffer from the journal.
    for (at, hits, notes) in [("_txn_journal.log", 1, 0), ("/counter/", 2, 1)] {
        let dir = Dir::new(&format!("killed-{}", at.trim_matches('/')));
        let child = run_fault_child(TEST, &dir, at);
        use std::os::unix::process::ExitStatusExt;
        assert_eq!(child.status.signal(), Some(9), "{at}: {}", String::from_utf8_lossy(&child.stderr));

        let db = dir.open();
        assert_eq!(db.counter.all().into_iter().map(|c| c.hits).collect::<Vec<_>>(), [hits], "{at}");
        assert_eq!(db.note.all().len(), notes, "{at}: a part of the buffer is visible");
        assert_eq!(db.note.row_count(), notes, "{at}");
    }
}

/// The child's part of the failed-sync test: every direct write whose log
/// sync fails, and a transaction whose staged row cannot be written, return
/// the error with nothing changed, and succeed once the drive works again.
fn failed_write_child(root: PathBuf) {
    let mut db = Database::open_at(root);
    let a = db.create_counter(counter("a")).unwrap();
    let gone = db.create_counter(counter("gone")).unwrap();
    let rows = |db: &Database| db.counter.all().into_iter().map(|c| (c.name.to_string(), c.hits)).collect::<Vec<_>>();
    let io = |outcome: Result<bool, ValidationError>| matches!(outcome, Err(ValidationError::Io { .. }));

    let before = rows(&db);
    arm("BRINTDB_FAIL_SYNC", "counter/wal.log");
    assert!(matches!(db.create_counter(counter("b")), Err(ValidationError::Io { .. })), "a create whose sync failed");
    disarm();
    assert_eq!(rows(&db), before);
    assert!(db.counter.get_by_name("b").is_none());
    db.create_counter(counter("b")).expect("the create after the fault");

    let before = rows(&db);
    arm("BRINTDB_FAIL_SYNC", "counter/wal.log");
    assert!(io(db.update_counter(a, Counter { hits: 9, ..counter("a") })), "an update whose sync failed");
    disarm();
    assert_eq!(rows(&db), before);
    assert!(db.update_counter(a, Counter { hits: 9, ..counter("a") }).unwrap());

    let before = rows(&db);
    arm("BRINTDB_FAIL_SYNC", "counter/wal.log");
    assert!(io(db.delete_counter(gone)), "a delete whose sync failed");
    disarm();
    assert_eq!(rows(&db), before);
    assert!(db.delete_counter(gone).unwrap());

    let before = rows(&db);
    arm("BRINTDB_FAIL_WRITE", "counter/fixed/");
    let staged = db.transaction(|tx| tx.create_counter(counter("staged")));
    // SAFETY: as in `arm`.
    unsafe { std::env::remove_var("BRINTDB_FAIL_WRITE") };
    assert!(matches!(staged, Err(TxError::Io(_))), "{staged:?}");
    assert_eq!(rows(&db), before);
    db.transaction(|tx| tx.create_counter(counter("staged"))).expect("the transaction after the fault");
}

#[test]
fn a_failed_write_outside_a_transaction_is_returned_and_leaves_nothing() {
    const TEST: &str = "a_failed_write_outside_a_transaction_is_returned_and_leaves_nothing";
    if let Some(root) = fault_child(TEST) {
        return failed_write_child(root);
    }
    let dir = Dir::new("failed-write");
    let child = run_fault_child(TEST, &dir, "in-process");
    assert!(child.status.success(), "the child failed:\n{}", String::from_utf8_lossy(&child.stderr));
    let db = dir.open();
    let mut rows: Vec<(String, u64)> = db.counter.all().into_iter().map(|c| (c.name.to_string(), c.hits)).collect();
    rows.sort();
    assert_eq!(rows, [("a".to_string(), 9), ("b".to_string(), 0), ("staged".to_string(), 0)]);
}
