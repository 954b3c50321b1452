// A transaction's commit syncs the journal and leaves its models' rows in
// memory; a checkpoint writes them one model after another. A writer held
// (or killed) between the two models' writes leaves a directory whose
// author files hold the transactions and whose book files do not: a backup
// of it, taken then, restores every transaction whole, in one archive and
// along a chain, and never twice.
//
// A write outside a transaction reaches its model's files only at the next
// checkpoint; until then its model's own log holds it. A backup taken in
// between, beside a writer or along a chain, restores every write
// acknowledged before it began.
use std::path::{Path, PathBuf};
use std::process::Command;
use std::time::{Duration, Instant};

use generated::*;
use generated_backup::{brintdb_ok, commit_pair, entries, header, scratch, unpack, whole_pairs};

const TEST: &str = "a_backup_of_a_writer_stopped_inside_a_commit_holds_every_transaction_whole";

/// The child: four transactions, then a checkpoint stopped at its first
/// write to the book anchor (after the author's rows, synced, and the
/// book's columns), as `BRINTDB_CUT_TRAP` arms the fault shim; when the
/// pause lets it go on, a fifth transaction.
fn child(data: PathBuf) {
    let mut db = Database::open_at(data);
    for n in 0..4 {
        commit_pair(&mut db, n);
    }
    // SAFETY: the child runs this one test on one thread.
    unsafe { std::env::set_var(std::env::var("BRINTDB_CUT_TRAP").unwrap(), "/book/tombstones.bin") };
    db.checkpoint().unwrap();
    commit_pair(&mut db, 4);
}

fn start_child(root: &Path, trap: &str) -> std::process::Child {
    Command::new(std::env::current_exe().unwrap())
        .args(["--exact", TEST, "--nocapture", "--test-threads", "1"])
        .env("BRINTDB_CUT_DIR", root.join("data"))
        .env("BRINTDB_CUT_TRAP", trap)
        .env("BRINTDB_PAUSE_FLAG", root.join("paused"))
        .env("LD_PRELOAD", generated_support::fault_shim())
        .stdout(std::process::Stdio::null())
        .spawn()
        .unwrap()
}

fn names(to: u64) -> Vec<String> {
    (0..to).map(|n| format!("tx {n}")).collect()
}

/// The journal entry of an archive, as (len, whole).
fn journal_entry(root: &Path, archive: &str) -> (u64, bool) {
    let h = header(root, archive);
    let entry = h["files"].as_array().unwrap().iter().find(|f| f["path"] == "_txn_journal.log");
    let entry = entry.unwrap_or_else(|| panic!("{archive} carries no journal: {:?}", entries(&h)));
    (entry["len"].as_u64().unwrap(), entry["whole"].as_bool().unwrap_or(false))
}

#[test]
fn a_backup_of_a_writer_stopped_inside_a_commit_holds_every_transaction_whole() {
    if let Ok(data) = std::env::var("BRINTDB_CUT_DIR") {
        return child(data.into());
    }

    // Held there while the backup runs, then let go: the base holds the
    // fourth transaction whole (the book's row from the journal), and the
    // delta taken once the writer is done holds the fifth.
    let (_held, root) = scratch("held");
    let mut writer = start_child(&root, "BRINTDB_PAUSE_AT_WRITE");
    let deadline = Instant::now() + Duration::from_secs(120);
    while !root.join("paused").exists() {
        assert!(writer.try_wait().unwrap().is_none(), "the writer ended before it reached the book anchor");
        assert!(Instant::now() < deadline, "the writer never reached the book anchor");
        std::thread::sleep(Duration::from_millis(5));
    }
    brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "base.brintbk"]);
    std::fs::remove_file(root.join("paused")).unwrap();
    assert!(writer.wait().unwrap().success());
    brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "--incremental", "--base", "base.brintbk", "-o", "d1.brintbk"]);

    brintdb_ok(&root, &["-q", "backup", "restore", "base.brintbk", "-o", "base"]);
    assert_eq!(whole_pairs(&root.join("base"), "the base"), names(4));
    let (base_journal, whole) = journal_entry(&root, "base.brintbk");
    assert!(whole && base_journal > 0, "the base carries the journal whole");

    // The newest archive's journal is the one restored.
    brintdb_ok(&root, &["-q", "backup", "restore", "base.brintbk", "d1.brintbk", "-o", "chain"]);
    let restored_journal = std::fs::metadata(root.join("chain/_txn_journal.log")).unwrap().len();
    assert_eq!(whole_pairs(&root.join("chain"), "the chain"), names(5));
    let (d1_journal, whole) = journal_entry(&root, "d1.brintbk");
    assert!(whole);
    assert_ne!(d1_journal, base_journal);
    assert_eq!(restored_journal, d1_journal);

    // Killed there instead, and then the power cut: the book's files were
    // never synced, so they may lose any tail (here its anchor all but its
    // first row); even with the author's files, which the checkpoint synced,
    // lost whole, the journal, which the checkpoint keeps until every
    // model's files are synced, holds the rest.
    let (_killed, root) = scratch("killed");
    let out = start_child(&root, "BRINTDB_KILL_AT_WRITE").wait_with_output().unwrap();
    use std::os::unix::process::ExitStatusExt;
    assert_eq!(out.status.signal(), Some(9), "the writer was not killed at the book anchor");
    let data = root.join("data");
    for (file, _) in generated_backup::tree(&data.join("author")) {
        if !file.ends_with("manifest.json") {
            std::fs::OpenOptions::new().write(true).open(data.join("author").join(file)).unwrap().set_len(0).unwrap();
        }
    }
    std::fs::OpenOptions::new().write(true).open(data.join("book/tombstones.bin")).unwrap().set_len(1).unwrap();
    brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "crash.brintbk"]);
    brintdb_ok(&root, &["-q", "backup", "restore", "crash.brintbk", "-o", "restored"]);
    assert_eq!(whole_pairs(&root.join("restored"), "the crash image's backup"), names(4));
    assert_eq!(whole_pairs(&root.join("data"), "the crash image"), names(4));
}

/// A thread that makes single writes on a database of its own until it is
/// stopped: `write(db, n)` for n = 0, 1, ..., each counted as acknowledged
/// once it returns.
struct Writer {
    acknowledged: std::sync::Arc<std::sync::atomic::AtomicU64>,
    stop: std::sync::Arc<std::sync::atomic::AtomicBool>,
    thread: std::thread::JoinHandle<()>,
}

impl Writer {
    fn start(data: PathBuf, mut write: impl FnMut(&mut Database, u64) + Send + 'static) -> Writer {
        let acknowledged = std::sync::Arc::new(std::sync::atomic::AtomicU64::new(0));
        let stop = std::sync::Arc::new(std::sync::atomic::AtomicBool::new(false));
        let mut db = Database::open_at(data);
        let thread = {
            let (acknowledged, stop) = (acknowledged.clone(), stop.clone());
            std::thread::spawn(move || {
                let mut n = 0;
                while !stop.load(std::sync::atomic::Ordering::Relaxed) {
                    write(&mut db, n);
                    n += 1;
                    acknowledged.store(n, std::sync::atomic::Ordering::Release);
                }
            })
        };
        Writer { acknowledged, stop, thread }
    }

    fn acknowledged(&self) -> u64 {
        self.acknowledged.load(std::sync::atomic::Ordering::Acquire)
    }

    /// Stops the writer; the writes it acknowledged.
    fn stop(self) -> u64 {
        self.stop.store(true, std::sync::atomic::Ordering::Relaxed);
        let acknowledged = self.acknowledged.clone();
        self.thread.join().unwrap();
        acknowledged.load(std::sync::atomic::Ordering::Acquire)
    }
}

/// An author written outside a transaction, deleted again when `n` is a
/// multiple of 7.
fn single_write(db: &mut Database, n: u64) {
    let id = db.create_author(Author { id: 0, name: format!("single {n}"), bio: None, books: () }).unwrap();
    if n % 7 == 0 {
        assert!(db.delete_author(id).unwrap());
    }
}

/// The numbers of the single writes' authors a directory holds, checked
/// against the `acknowledged` first ones: each there unless deleted, none
/// twice, and nothing past the prefix a writer could have reached.
fn single_writes(dir: &Path, acknowledged: u64, what: &str) -> Vec<u64> {
    let db = Database::open_at(dir.to_path_buf());
    let mut got: Vec<u64> = db.author.all().into_iter().filter_map(|a| a.name.strip_prefix("single ")?.parse().ok()).collect();
    got.sort_unstable();
    let len = got.len();
    got.dedup();
    assert_eq!(got.len(), len, "{what} holds an author twice");
    let last = got.last().map_or(0, |n| n + 1).max(acknowledged);
    let expected: Vec<u64> = (0..last).filter(|n| n % 7 != 0).collect();
    let reached = got.iter().filter(|n| **n < acknowledged).count();
    assert_eq!(&got[..reached], &expected[..reached], "{what}: a write acknowledged before the backup is missing");
    assert_eq!(reached, (0..acknowledged).filter(|n| n % 7 != 0).count(), "{what}: acknowledged writes missing");
    got
}

#[test]
fn a_backup_between_checkpoints_restores_every_write_acknowledged_before_it() {
    // Along a chain, the database open throughout and never checkpointed by
    // hand: each archive carries the author's own log.
    let (_chain, root) = scratch("between");
    let mut db = Database::open_at(root.join("data"));
    (0..30).for_each(|n| single_write(&mut db, n));
    brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "base.brintbk"]);
    (30..50).for_each(|n| single_write(&mut db, n));
    brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "--incremental", "--base", "base.brintbk", "-o", "d1.brintbk"]);
    brintdb_ok(&root, &["-q", "backup", "restore", "base.brintbk", "-o", "base"]);
    assert_eq!(single_writes(&root.join("base"), 30, "the base").len(), 25);
    brintdb_ok(&root, &["-q", "backup", "restore", "base.brintbk", "d1.brintbk", "-o", "chain"]);
    assert_eq!(single_writes(&root.join("chain"), 50, "the chain").len(), 42);
    let logged = entries(&header(&root, "base.brintbk")).into_iter().find(|(path, ..)| path == "author/wal.log");
    assert!(logged.is_some_and(|(_, len, _)| len > 0), "the base carries no author log");
    drop(db);

    // Beside a writer of single writes, whose checkpoints fall where they
    // may: each archive holds every write acknowledged before it began.
    let (_busy, root) = scratch("between-busy");
    let writer = Writer::start(root.join("data"), single_write);
    let mut seen = std::collections::BTreeSet::new();
    for i in 0..30 {
        let before = writer.acknowledged();
        brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "busy.brintbk"]);
        let restored = root.join("restored");
        unpack(&root.join("busy.brintbk"), &restored);
        seen.insert(single_writes(&restored, before, &format!("backup {i}")).len());
        std::fs::remove_dir_all(&restored).unwrap();
    }
    writer.stop();
    assert!(seen.len() > 5, "the writer did not move on between the backups: {seen:?}");
}

/// The live pairs of `db` by the names of their author and book: a pair
/// whose author or book the directory lacks fails, saying `what`.
fn named_pairs(db: &Database, what: &str) -> std::collections::BTreeSet<(String, String)> {
    let authors: std::collections::BTreeMap<u64, String> = db.author.all().into_iter().map(|a| (a.id, a.name)).collect();
    let books: std::collections::BTreeMap<u64, String> = db.book.all().into_iter().map(|b| (b.id, b.title)).collect();
    let name = |names: &std::collections::BTreeMap<u64, String>, id, (a, b)| {
        names.get(&id).cloned().unwrap_or_else(|| panic!("{what}: a live link of {a} and {b} names a record it lacks"))
    };
    db.author_book_link.pairs().into_iter().map(|(a, b)| (name(&authors, a, (a, b)), name(&books, b, (a, b)))).collect()
}

/// [`named_pairs`] of the directory, and how many files its open cut.
fn pairs_and_cuts(dir: &Path, what: &str) -> (std::collections::BTreeSet<(String, String)>, usize) {
    let db = Database::open_at(dir.to_path_buf());
    (named_pairs(&db, what), db.recovery_cuts().len())
}

#[test]
fn links_made_since_the_junctions_checkpoint_come_back_from_an_archive_and_a_chain() {
    // The link table's checkpoint, then single links and unlinks that only
    // its own log holds on disk: the database stays open throughout.
    let (_links, root) = scratch("links");
    let data = root.join("data");
    let mut db = Database::open_at(data.clone());
    let authors: Vec<u64> =
        (0..10).map(|n| db.create_author(Author { id: 0, name: format!("a{n}"), bio: None, books: () }).unwrap()).collect();
    let books: Vec<u64> =
        (0..15).map(|n| db.create_book(Book { id: 0, title: format!("b{n}"), pages: 1, authors: () }).unwrap()).collect();
    db.checkpoint().unwrap();
    for i in 0..150 {
        db.link_author_book(authors[i % 10], books[i % 15]);
    }
    brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "base.brintbk"]);
    for i in 0..12 {
        assert!(db.unlink_author_book(authors[i % 10], books[i % 15]));
    }
    assert!(db.delete_author(authors[9]).unwrap());
    brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "--incremental", "--base", "base.brintbk", "-o", "d1.brintbk"]);
    let logged = entries(&header(&root, "d1.brintbk")).into_iter().find(|(path, ..)| path == "author_book_link/wal.log");
    assert!(logged.is_some_and(|(_, len, _)| len > 0), "the delta carries no log of the link table");

    brintdb_ok(&root, &["-q", "backup", "restore", "base.brintbk", "-o", "base"]);
    let (base, cuts) = pairs_and_cuts(&root.join("base"), "the base");
    assert_eq!((base.len(), cuts), (30, 0), "every pair linked, and nothing cut at the open: {base:?}");
    brintdb_ok(&root, &["-q", "backup", "restore", "base.brintbk", "d1.brintbk", "-o", "chain"]);
    let (chain, cuts) = pairs_and_cuts(&root.join("chain"), "the chain");
    assert_eq!(cuts, 0);
    drop(db);
    assert_eq!(chain, pairs_and_cuts(&data, "the data").0);
    assert_eq!(chain.len(), 30 - 12 - 2, "twelve pairs unlinked, and two more of the deleted author: {chain:?}");
}

/// One acknowledged write of the linking writer: author and book `n` are
/// named `a<n>` and `b<n>`.
#[derive(Clone, Copy, Debug)]
enum Step {
    Author(u64),
    Book(u64),
    Link(u64, u64),
    Unlink(u64, u64),
    DeleteAuthor(u64),
}

/// The writes of round `n`: an author and a book, linked, the author also
/// to the book before; every third round unlinks the new pair again, and
/// every fifth deletes the author before, with its links.
fn round(n: u64) -> Vec<Step> {
    let mut steps = vec![Step::Author(n), Step::Book(n), Step::Link(n, n)];
    if n > 0 {
        steps.push(Step::Link(n, n - 1));
    }
    if n % 3 == 1 {
        steps.push(Step::Unlink(n, n));
    }
    if n % 5 == 4 {
        steps.push(Step::DeleteAuthor(n - 1));
    }
    steps
}

/// What the writes so far leave: the live authors, books and pairs.
#[derive(Clone, Default, PartialEq, Debug)]
struct Linked {
    authors: std::collections::BTreeSet<u64>,
    books: std::collections::BTreeSet<u64>,
    pairs: std::collections::BTreeSet<(u64, u64)>,
}

impl Linked {
    fn apply(&mut self, step: Step) {
        match step {
            Step::Author(n) => _ = self.authors.insert(n),
            Step::Book(n) => _ = self.books.insert(n),
            Step::Link(a, b) => _ = self.pairs.insert((a, b)),
            Step::Unlink(a, b) => _ = self.pairs.remove(&(a, b)),
            Step::DeleteAuthor(a) => {
                self.authors.remove(&a);
                let gone: Vec<_> = self.pairs.range((a, 0)..(a + 1, 0)).copied().collect();
                gone.iter().for_each(|pair| _ = self.pairs.remove(pair));
            }
        }
    }

    /// What `got` has that this lacks, and what it lacks, by kind.
    fn differences(&self, got: &Linked) -> String {
        fn apart<T: Ord + Copy + std::fmt::Debug>(want: &std::collections::BTreeSet<T>, got: &std::collections::BTreeSet<T>) -> String {
            let extra: Vec<_> = got.difference(want).take(8).collect();
            let missing: Vec<_> = want.difference(got).take(8).collect();
            format!("{} of {} (beyond: {extra:?}; missing: {missing:?})", got.len(), want.len())
        }
        format!(
            "authors {}, books {}, pairs {}",
            apart(&self.authors, &got.authors),
            apart(&self.books, &got.books),
            apart(&self.pairs, &got.pairs)
        )
    }

    /// What the directory holds, read by its names.
    fn of(dir: &Path, what: &str) -> Linked {
        let number = |name: &str| name[1..].parse::<u64>().unwrap();
        let db = Database::open_at(dir.to_path_buf());
        let pairs = named_pairs(&db, what);
        Linked {
            authors: db.author.all().iter().map(|a| number(&a.name)).collect(),
            books: db.book.all().iter().map(|b| number(&b.title)).collect(),
            pairs: pairs.iter().map(|(a, b)| (number(a), number(b))).collect(),
        }
    }
}

/// The linking writer's writes, in order.
type Steps = std::iter::FlatMap<std::ops::RangeFrom<u64>, Vec<Step>, fn(u64) -> Vec<Step>>;

fn steps() -> Steps {
    (0..).flat_map(round as fn(u64) -> Vec<Step>)
}

/// What the writer's first `done` writes leave.
#[derive(Clone)]
struct Replay {
    state: Linked,
    done: u64,
    steps: Steps,
}

impl Replay {
    fn step(&mut self) {
        self.state.apply(self.steps.next().unwrap());
        self.done += 1;
    }
}

#[test]
fn every_archive_beside_a_writer_that_links_restores_a_prefix_of_its_writes() {
    // Single writes only, each acknowledged in turn, to two models and the
    // link table between them, whose checkpoints fall where they may. An
    // archive restores the writes up to some moment, never before the
    // backup began: the records of every live link, no link without them,
    // and every acknowledged unlink and delete.
    let (_busy, root) = scratch("linking");
    let (mut authors, mut books, mut writes) = (Vec::new(), Vec::new(), steps());
    let writer = Writer::start(root.join("data"), move |db, _| match writes.next().unwrap() {
        Step::Author(n) => {
            // A pace that keeps the directory small, with a round between
            // most two backups.
            std::thread::sleep(Duration::from_millis(5));
            authors.push(db.create_author(Author { id: 0, name: format!("a{n}"), bio: None, books: () }).unwrap());
        }
        Step::Book(n) => books.push(db.create_book(Book { id: 0, title: format!("b{n}"), pages: 1, authors: () }).unwrap()),
        Step::Link(a, b) => db.link_author_book(authors[a as usize], books[b as usize]),
        Step::Unlink(a, b) => assert!(db.unlink_author_book(authors[a as usize], books[b as usize])),
        Step::DeleteAuthor(a) => assert!(db.delete_author(authors[a as usize]).unwrap()),
    });
    // 100 archives, each unpacked here and every tenth restored by the
    // program too: starting a program is what takes the time.
    let mut replay = Replay { state: Linked::default(), done: 0, steps: steps() };
    let mut cuts = std::collections::BTreeSet::new();
    for i in 0..100 {
        let before = writer.acknowledged();
        brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "busy.brintbk"]);
        // The write under way when the backup ended may be in too.
        let after = writer.acknowledged() + 1;
        let restored = root.join("restored");
        if i % 10 == 0 {
            brintdb_ok(&root, &["-q", "backup", "restore", "busy.brintbk", "-o", "restored"]);
            let unpacked = root.join("unpacked");
            unpack(&root.join("busy.brintbk"), &unpacked);
            assert!(generated_backup::tree(&unpacked) == generated_backup::tree(&restored), "backup {i}: the unpacked archive is not what restore makes");
            std::fs::remove_dir_all(&unpacked).unwrap();
        } else {
            unpack(&root.join("busy.brintbk"), &restored);
        }
        let got = Linked::of(&restored, &format!("backup {i}"));
        std::fs::remove_dir_all(&restored).unwrap();
        while replay.done < before {
            replay.step();
        }
        let mut at = replay.clone();
        while at.state != got && at.done < after {
            at.step();
        }
        assert!(
            at.state == got,
            "backup {i} holds no prefix of the writes from the {before} acknowledged before it to the {after} after it: {}",
            at.state.differences(&got)
        );
        cuts.insert(at.done);
    }
    eprintln!("{} writes acknowledged; {} distinct cuts in 100 backups", writer.stop(), cuts.len());
    assert!(cuts.len() > 50, "the writer did not move on between the backups: {cuts:?}");
}
