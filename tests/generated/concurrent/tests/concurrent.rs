// Concurrent transactions of one process through `SharedDatabase`: threads
// racing on one row lose no increment, conflicts rerun the closure on a fresh
// snapshot, staged writes are seen inside and dropped on error, a panic or a
// failed sync releases the snapshot, and deletes follow `@on_delete`; a
// failed write or sync of the journal refuses the commit and every later
// one until the reopen, which has none of it, a buffer half applied when
// the process died is finished by the next open, and a direct write whose
// log sync fails returns the error and changes nothing. Every test reopens
// the data directory at the end, so what it checks is also what the
// journal and the model logs kept.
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
    create_result(db, record).expect("create counter")
}

fn create_result(db: &SharedDatabase, record: Counter) -> Result<u64, TxError> {
    db.transaction_concurrent(0, |tx| tx.create_counter(record.clone()))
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
    // A closure that panics holds no lock and leaves no snapshot behind.
    let panicked = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
        db.transaction_concurrent(0, |tx| -> Result<(), TxError> {
            add_hits(tx, a, 3)?;
            panic!("closure fails mid-transaction")
        })
    }));
    assert!(panicked.is_err());
    assert_eq!(db.live_snapshot_count(), 0, "the panicked attempt's snapshot was released");
    // The buffer stages the update of `a` and the new counter, then the
    // journal's sync, the commit point, fails.
    arm("BRINTDB_FAIL_SYNC", "_txn_journal.log");
    let outcome = db.transaction_concurrent(3, |tx| {
        add_hits(tx, a, 7)?;
        tx.create_counter(counter("second")).map(drop)
    });
    disarm();
    assert!(matches!(&outcome, Err(TxError::Io(m)) if m.contains("syncing") && m.contains("until it is opened again")), "{outcome:?}");
    assert_eq!(db.live_snapshot_count(), 0, "the failed attempt's snapshot was released");
    // After a failed sync the drive may have lost what it was given: no
    // commit is taken until the database is opened again.
    let refused = db.transaction_concurrent(0, |tx| add_hits(tx, a, 1));
    assert!(matches!(&refused, Err(TxError::Io(m)) if m.contains("until it is opened again")), "{refused:?}");
    assert_eq!(db.live_snapshot_count(), 0);
}

#[test]
fn a_failed_sync_or_a_panic_releases_the_snapshot_and_the_reopen_has_none_of_the_commit() {
    const TEST: &str = "a_failed_sync_or_a_panic_releases_the_snapshot_and_the_reopen_has_none_of_the_commit";
    if let Some(root) = fault_child(TEST) {
        return failed_apply_child(root);
    }
    let dir = Dir::new("failed-apply");
    let child = run_fault_child(TEST, &dir, "shared");
    assert!(child.status.success(), "the child failed:\n{}", String::from_utf8_lossy(&child.stderr));
    let mut db = dir.open();
    assert_eq!(db.counter.all().into_iter().map(|c| (c.name, c.hits)).collect::<Vec<_>>(), [("keep".to_string(), 0)]);
    db.create_counter(counter("after")).expect("the reopened database takes writes");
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
    run_fault_child_for(test, dir, tier, "")
}

/// `run_fault_child` with `case` in BRINTDB_FAULT_CASE.
fn run_fault_child_for(test: &str, dir: &Dir, tier: &str, case: &str) -> std::process::Output {
    let shim = fault_shim();
    let child = {
        let _forks = no_forks();
        std::process::Command::new(std::env::current_exe().unwrap())
            .args(["--exact", test, "--nocapture", "--test-threads", "1"])
            .env("BRINTDB_FAULT_CHILD", test)
            .env("BRINTDB_FAULT_DIR", &dir.0)
            .env("BRINTDB_FAULT_TIER", tier)
            .env("BRINTDB_FAULT_CASE", case)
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

/// What the failing child meets: a failure of the journal's write or of its
/// sync (the commit point, the one file a commit writes), or of a write to
/// the counter's files, which a commit leaves in memory for the checkpoint
/// the close makes.
const FAULTS: [(&str, &str); 3] = [
    ("BRINTDB_FAIL_WRITE", "_txn_journal.log"),
    ("BRINTDB_FAIL_SYNC", "_txn_journal.log"),
    ("BRINTDB_FAIL_WRITE", "counter/tombstones.bin"),
];

/// The child's part, under the shim, for the fault BRINTDB_FAULT_CASE names:
/// a commit whose journal sync fails is refused, and so is every later one
/// until the database is opened again (the parent opens it and finds none
/// of the commit); so is one whose journal write fails, unless its writer
/// still held the database when it failed (the in-process tier), which
/// undoes it and goes on; a failed write of the counter's files fails no
/// commit, but the checkpoint of the close, which keeps the journal.
fn failing_child(root: PathBuf) {
    let mut db = Database::open_at(root);
    let a = db.transaction(|tx| tx.create_counter(counter("a"))).unwrap();
    let tier = std::env::var("BRINTDB_FAULT_TIER").unwrap();
    let mut db = match tier.as_str() {
        "shared" => Tier::Shared(db.shared()),
        _ => Tier::InProcess(db),
    };
    // A transaction that writes nothing has nothing to sync.
    arm("BRINTDB_FAIL_SYNC", "_txn_journal.log");
    assert_eq!(db.hits_in_transaction(a).expect("a transaction that writes nothing syncs nothing"), 0);
    disarm();
    db.add(a, 1).unwrap();
    let (trap, file) = FAULTS[std::env::var("BRINTDB_FAULT_CASE").unwrap().parse::<usize>().unwrap()];
    arm(trap, file);
    let outcome = db.add(a, 5);
    if file.starts_with("counter/") {
        outcome.expect("a commit writes no file of the counter");
        assert_eq!(db.hits(a), 6);
        // The close's checkpoint writes the counter's files and meets the fault.
        drop(db);
        disarm();
        return;
    }
    disarm();
    assert!(matches!(&outcome, Err(TxError::Io(_))), "{trap} of {file}: {outcome:?}");
    assert_eq!(db.live_snapshots(), 0, "{file}");
    let later = db.add(a, 1);
    if goes_on(&tier, trap) {
        later.expect("a writer that undid its own failed write goes on");
        assert_eq!(db.hits(a), 2);
    } else {
        let stopped = |r: &Result<(), TxError>| matches!(r, Err(TxError::Io(m)) if m.contains("until it is opened again"));
        assert!(stopped(&outcome) && stopped(&later), "{trap} of {file}: {outcome:?}, then {later:?}");
    }
}

/// Whether the database goes on after `trap` failed a commit of `tier`.
fn goes_on(tier: &str, trap: &str) -> bool {
    tier == "in-process" && trap == "BRINTDB_FAIL_WRITE"
}

#[test]
fn a_failed_journal_write_or_sync_refuses_the_commit_and_every_later_one_until_the_reopen() {
    const TEST: &str = "a_failed_journal_write_or_sync_refuses_the_commit_and_every_later_one_until_the_reopen";
    if let Some(root) = fault_child(TEST) {
        return failing_child(root);
    }
    for tier in ["in-process", "shared"] {
        for (case, (trap, file)) in FAULTS.iter().enumerate() {
            let dir = Dir::new(&format!("faults-{tier}-{case}"));
            let child = run_fault_child_for(TEST, &dir, tier, &case.to_string());
            let stderr = String::from_utf8_lossy(&child.stderr);
            assert!(child.status.success(), "{tier}, {trap} of {file}: the child failed:\n{stderr}");
            assert!(!stderr.contains("rollback failed"), "{tier}, {trap} of {file}:\n{stderr}");
            // The refused commit is not there; the one whose files failed
            // at the close is, from the journal that the close kept.
            let kept = file.starts_with("counter/");
            if kept {
                assert!(stderr.contains("closing the database failed"), "{tier}: the failed close went unreported:\n{stderr}");
            }
            let hits = match () {
                _ if kept => 6,
                _ if goes_on(tier, trap) => 2,
                _ => 1,
            };
            let db = dir.open();
            let counters: Vec<(String, u64)> = db.counter.all().into_iter().map(|c| (c.name.to_string(), c.hits)).collect();
            assert_eq!(counters, [("a".to_string(), hits)], "{tier}, {trap} of {file}");
        }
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
        // The close checkpoints the rows the commit left in memory.
        drop(db);
        panic!("the process outlived its kill");
    }
    // Killed at the journal's write, before the commit point, nothing of the
    // buffer stays; killed at the first write to the counter's files, after
    // it (the close's checkpoint), the open finishes the whole buffer from
    // the journal.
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

/// What the failed-write child does with the fault armed: a create, an
/// update and a delete whose log sync fails, and a transaction whose staged
/// row's column write fails (at the close's checkpoint, which a commit
/// leaves the row to).
const WRITES: [&str; 4] = ["create", "update", "delete", "transaction"];

/// The child's part of the failed-sync test: a direct write whose log sync
/// fails returns the error with nothing changed, and the database refuses
/// every later write until it is opened again; a transaction's row whose
/// column write fails is kept by the journal.
fn failed_write_child(root: PathBuf) {
    let mut db = Database::open_at(root);
    let a = db.create_counter(counter("a")).unwrap();
    let gone = db.create_counter(counter("gone")).unwrap();
    let rows = |db: &Database| db.counter.all().into_iter().map(|c| (c.name.to_string(), c.hits)).collect::<Vec<_>>();
    let before = rows(&db);
    let write = WRITES[std::env::var("BRINTDB_FAULT_CASE").unwrap().parse::<usize>().unwrap()];
    if write == "transaction" {
        db.transaction(|tx| tx.create_counter(counter("staged"))).expect("a commit writes no column of the counter");
        arm("BRINTDB_FAIL_WRITE", "counter/fixed/");
        let closed = db.close();
        assert!(closed.is_err(), "the close's checkpoint met the failed write");
        return;
    }
    arm("BRINTDB_FAIL_SYNC", "counter/wal.log");
    let outcome = match write {
        "create" => db.create_counter(counter("b")).map(drop),
        "update" => db.update_counter(a, Counter { hits: 9, ..counter("a") }).map(drop),
        _ => db.delete_counter(gone).map(drop),
    };
    disarm();
    assert!(matches!(&outcome, Err(ValidationError::Io { message, .. }) if message.contains("syncing") && message.contains("wal.log")), "a {write} whose sync failed: {outcome:?}");
    assert_eq!(rows(&db), before, "the {write} whose sync failed is visible");
    assert!(db.counter.get_by_name("b").is_none());
    let refused = db.create_counter(counter("later"));
    assert!(matches!(&refused, Err(ValidationError::Io { message, .. }) if message.contains("until it is opened again")), "{refused:?}");
}

#[test]
fn a_failed_write_outside_a_transaction_is_returned_and_leaves_nothing() {
    const TEST: &str = "a_failed_write_outside_a_transaction_is_returned_and_leaves_nothing";
    if let Some(root) = fault_child(TEST) {
        return failed_write_child(root);
    }
    for (case, write) in WRITES.iter().enumerate() {
        let dir = Dir::new(&format!("failed-write-{write}"));
        let child = run_fault_child_for(TEST, &dir, "in-process", &case.to_string());
        assert!(child.status.success(), "{write}: the child failed:\n{}", String::from_utf8_lossy(&child.stderr));
        let mut db = dir.open();
        let mut rows: Vec<(String, u64)> = db.counter.all().into_iter().map(|c| (c.name.to_string(), c.hits)).collect();
        rows.sort();
        let mut expected = vec![("a".to_string(), 0), ("gone".to_string(), 0)];
        if *write == "transaction" {
            expected.push(("staged".to_string(), 0));
        }
        assert_eq!(rows, expected, "{write}");
        db.create_counter(counter("after")).expect("the reopened database takes writes");
    }
}

/// The child's part of the shared-sync failure: one commit's journal sync
/// (slowed) succeeds while eight more commits queue behind it; the next
/// sync, theirs, fails. Each of them is told so, none is acknowledged, and
/// every later write is refused until the database is opened again.
fn failed_batch_child(root: PathBuf) {
    let db = Database::open_at(root).shared();
    create(&db, counter("a"));
    // SAFETY: set before any thread of this test starts; the shim reads
    // them at every sync.
    unsafe {
        std::env::set_var("BRINTDB_SLOW_SYNC_MS", "50");
        std::env::set_var("BRINTDB_FAIL_SYNC_SKIP", "1");
    }
    arm("BRINTDB_FAIL_SYNC", "_txn_journal.log");
    let outcomes: Vec<(String, Result<u64, TxError>)> = std::thread::scope(|s| {
        let first = s.spawn(|| db.transaction_concurrent(0, |tx| tx.create_counter(counter("first"))));
        std::thread::sleep(std::time::Duration::from_millis(10));
        let queued: Vec<_> = (0..8)
            .map(|k| {
                let db = &db;
                s.spawn(move || (format!("q{k}"), db.transaction_concurrent(0, |tx| tx.create_counter(counter(&format!("q{k}"))))))
            })
            .collect();
        let mut all = vec![("first".to_string(), first.join().unwrap())];
        all.extend(queued.into_iter().map(|t| t.join().unwrap()));
        all
    });
    let failed = |r: &Result<u64, TxError>| matches!(r, Err(TxError::Io(m)) if m.contains("syncing") || m.contains("until it is opened again"));
    assert!(outcomes.iter().all(|(_, r)| r.is_ok() || failed(r)), "{outcomes:?}");
    assert!(outcomes.iter().filter(|(_, r)| r.is_err()).count() >= 1, "no commit met the failed sync: {outcomes:?}");
    let later = create_result(&db, counter("later"));
    assert!(matches!(&later, Err(TxError::Io(m)) if m.contains("until it is opened again")), "{later:?}");
    // The parent checks the reopen against what was acknowledged.
    for (name, r) in &outcomes {
        println!("{} {name}", if r.is_ok() { "ack" } else { "refused" });
    }
}

#[test]
fn a_failed_shared_sync_refuses_every_commit_it_held_and_every_later_one_until_the_reopen() {
    const TEST: &str = "a_failed_shared_sync_refuses_every_commit_it_held_and_every_later_one_until_the_reopen";
    if let Some(root) = fault_child(TEST) {
        return failed_batch_child(root);
    }
    let dir = Dir::new("failed-batch");
    let child = run_fault_child(TEST, &dir, "shared");
    let stdout = String::from_utf8_lossy(&child.stdout);
    assert!(child.status.success(), "the child failed:\n{stdout}\n{}", String::from_utf8_lossy(&child.stderr));
    let mut acknowledged: Vec<String> = vec!["a".into()];
    // The harness's own words may stand before the first line on its line.
    acknowledged.extend(stdout.lines().filter_map(|l| l.split("ack ").nth(1)).map(str::to_string));
    acknowledged.sort();
    let db = dir.open();
    let mut found: Vec<String> = db.counter.all().into_iter().map(|c| c.name.to_string()).collect();
    found.sort();
    assert_eq!(found, acknowledged, "the reopen holds exactly the acknowledged commits; the child said:\n{stdout}");
}
