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
    let acknowledged = std::sync::Arc::new(std::sync::atomic::AtomicU64::new(0));
    let stop = std::sync::Arc::new(std::sync::atomic::AtomicBool::new(false));
    let writer = {
        let (data, acknowledged, stop) = (root.join("data"), acknowledged.clone(), stop.clone());
        let mut db = Database::open_at(data);
        std::thread::spawn(move || {
            let mut n = 0;
            while !stop.load(std::sync::atomic::Ordering::Relaxed) {
                single_write(&mut db, n);
                n += 1;
                acknowledged.store(n, std::sync::atomic::Ordering::Release);
            }
        })
    };
    let mut seen = std::collections::BTreeSet::new();
    for i in 0..30 {
        let before = acknowledged.load(std::sync::atomic::Ordering::Acquire);
        brintdb_ok(&root, &["-q", "backup", "create", "-d", "data", "-o", "busy.brintbk"]);
        let restored = root.join("restored");
        unpack(&root.join("busy.brintbk"), &restored);
        seen.insert(single_writes(&restored, before, &format!("backup {i}")).len());
        std::fs::remove_dir_all(&restored).unwrap();
    }
    stop.store(true, std::sync::atomic::Ordering::Relaxed);
    writer.join().unwrap();
    assert!(seen.len() > 5, "the writer did not move on between the backups: {seen:?}");
}
