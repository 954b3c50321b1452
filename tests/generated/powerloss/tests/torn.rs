// The losses a power cut leaves in the pages of unsynced writes, one by
// one on the blog core under fsync = "always": rows the log or the journal
// holds whose bytes in the column files never reached the disk, whatever the
// files' lengths say, are written again from their records; a log's or the
// journal's last write torn in any of its pages is dropped and reported,
// while a page lost in a write with another behind it is refused; and logs
// and journals of the form written before writes had headers still open.
use std::path::Path;

use brintdb_storage::engine::CutUnit;
use brintdb_types::Uuid;
use generated::*;
use generated_powerloss::{Op, State, copy_dir, perform};
use generated_support::ScratchDir;

/// Ids for the writes below: distinct, never nil.
fn id(n: u128) -> Uuid {
    Uuid::from_bytes((0xB1 << 120 | n).to_le_bytes())
}

fn run(db: &mut Database, state: &mut State, ops: &[Op]) {
    for op in ops {
        perform(db, op);
        state.apply(op);
    }
}

/// A user and 256 posts (ten transactions of 24 long posts, then single
/// ones), checkpointed: row 256 of every post file begins the unsynced rows.
fn synced_posts(db: &mut Database, state: &mut State) -> Uuid {
    let author = id(1);
    run(db, state, &[Op::CreateUser(author, "ada".into())]);
    for t in 0..10 {
        run(db, state, &[Op::PostsInTx(author, (0..24).map(|k| id(100 + t * 24 + k)).collect(), format!("batch{t}"))]);
    }
    for k in 0..16 {
        run(db, state, &[Op::CreatePost(id(400 + k), author, format!("single{k}"))]);
    }
    run(db, state, &[Op::Checkpoint]);
    author
}

fn open_exact(dir: &Path, want: &State, what: &str) -> Database {
    let db = match Database::try_open_at(dir.to_path_buf()) {
        Ok(db) => db,
        Err(e) => panic!("{what}: the open refused: {e}"),
    };
    let found = State::load(&db);
    assert!(found == *want, "{what}: found (here) against written (there):\n{}", found.diff(want));
    db
}

/// Zero bytes over `range` of the file: its pages' new versions never
/// reached the disk, the file's length did.
fn lose(path: &Path, range: std::ops::Range<usize>) {
    let mut bytes = std::fs::read(path).unwrap();
    let end = range.end.min(bytes.len());
    assert!(range.start < end, "{}: nothing at {range:?} of {} bytes", path.display(), bytes.len());
    bytes[range.start..end].fill(0);
    std::fs::write(path, bytes).unwrap();
}

/// Where row `row` of a variable column begins in its data file.
fn value_start(offsets: &Path, row: usize) -> usize {
    let bytes = std::fs::read(offsets).unwrap();
    u64::from_le_bytes(bytes[row * 16..row * 16 + 8].try_into().unwrap()) as usize
}

/// The end of the last byte that is not zero: where a preallocated log's writes end.
fn written_end(path: &Path) -> usize {
    std::fs::read(path).unwrap().iter().rposition(|&b| b != 0).map_or(0, |i| i + 1)
}

#[test]
fn rows_the_logs_hold_are_written_again_whatever_the_column_files_kept() {
    let scratch = ScratchDir::in_memory("unsynced");
    let original = scratch.path().join("original");
    let mut db = Database::open_at(original.clone());
    let mut state = State::default();
    let author = synced_posts(&mut db, &mut state);
    // Past the checkpoint: a transaction's rows (in the journal), a
    // transaction's delete, single writes with a long text (in the model's
    // log) and links (in the junction's).
    run(&mut db, &mut state, &[
        Op::PostsInTx(author, (0..24).map(|k| id(600 + k)).collect(), "late".into()),
        Op::DeletePostInTx(id(100)),
        Op::CreatePost(id(700), author, "after".into()),
        Op::UpdatePost(id(101), "x".repeat(5000)),
        Op::CreateTag(id(800), "rust".into()),
        Op::Link(id(101), id(800)),
        Op::Link(id(700), id(800)),
    ]);
    // The posts the store holds in memory written to their files, as its
    // held bytes or a checkpoint send them there; then the directory as a
    // crash leaves it: a close would checkpoint it.
    db.post.commit().unwrap();
    let crashed = scratch.path().join("crashed");
    copy_dir(&original, &crashed);
    drop(db);
    let original = crashed;
    let manifest = brintdb_storage::Manifest::load_from(original.join("post/manifest.json")).unwrap();
    assert_eq!(manifest.row_count, 256, "the writes after the checkpoint are not counted yet");
    let post = |file: &str| original.join("post").join(file);
    let text = |n: usize| (value_start(&post(&format!("variable/string_offsets_{n}.bin")), 256), format!("variable/string_data_{n}.bin"));
    let (title_at, title) = text(1);
    let (content_at, content) = text(3);
    // (file, the bytes lost)
    let cases = [
        ("post/fixed/uuid_0.bin".to_string(), 256 * 16..usize::MAX),
        ("post/fixed/bool_4.bin".to_string(), 256..usize::MAX),
        (format!("post/{title}"), title_at..usize::MAX),
        ("post/variable/string_offsets_1.bin".to_string(), 256 * 16..usize::MAX),
        (format!("post/{content}"), content_at + 4096..content_at + 8192),
        ("post/tombstones.bin".to_string(), 256..usize::MAX),
        ("post_tag_link/fixed/left.bin".to_string(), 0..usize::MAX),
        ("post_tag_link/fixed/right.bin".to_string(), 16..usize::MAX),
    ];
    for (file, lost) in cases {
        let dir = scratch.path().join("case");
        let _ = std::fs::remove_dir_all(&dir);
        copy_dir(&original, &dir);
        lose(&dir.join(&file), lost.clone());
        let db = open_exact(&dir, &state, &format!("{file} lost {lost:?}"));
        assert!(db.recovery_cuts().is_empty(), "{file}: {:?}", db.recovery_cuts());
    }
}

#[test]
fn a_torn_last_write_is_dropped_and_reported_and_a_lost_page_before_a_later_write_is_refused() {
    let scratch = ScratchDir::in_memory("torn");
    let live = scratch.path().join("live");
    let mut db = Database::open_at(live.clone());
    let mut state = State::default();
    let author = id(1);
    run(&mut db, &mut state, &[
        Op::CreateUser(author, "ada".into()),
        Op::PostsInTx(author, (0..24).map(|k| id(100 + k)).collect(), "first".into()),
    ]);
    // The directory as the writer left it before its last transaction and
    // its last single write, then after each (the kernel's view of the files).
    let before = scratch.path().join("before");
    copy_dir(&live, &before);
    let acknowledged = state.clone();
    let journal_from = written_end(&before.join("_txn_journal.log"));
    let last_tx = Op::PostsInTx(author, (0..24).map(|k| id(200 + k)).collect(), "second".into());
    run(&mut db, &mut state, std::slice::from_ref(&last_tx));
    let journal = std::fs::read(live.join("_txn_journal.log")).unwrap();
    let journal_to = written_end(&live.join("_txn_journal.log"));
    assert!(journal_to - journal_from > 3 * 4096, "the commit's write spans pages");
    let log_from = written_end(&before.join("post/wal.log"));
    run(&mut db, &mut state, &[Op::UpdatePost(id(100), "y".repeat(6000))]);
    let log = std::fs::read(live.join("post/wal.log")).unwrap();
    let log_to = written_end(&live.join("post/wal.log"));
    // The directory as a crash leaves it: a close would checkpoint it.
    let crashed = scratch.path().join("crashed");
    copy_dir(&live, &crashed);
    drop(db);

    // The last write of the journal (or of the post's log) with one of its
    // pages lost, over the files as they were before it: the write was never
    // acknowledged, and the open drops it.
    let page_end = |at: usize| (at / 4096 + 1) * 4096;
    let cases = [
        ("_txn_journal.log", &journal, journal_from..page_end(journal_from)),
        ("_txn_journal.log", &journal, page_end(journal_from) + 4096..page_end(journal_from) + 8192),
        ("_txn_journal.log", &journal, journal_to - 10..journal_to),
        ("post/wal.log", &log, log_from..page_end(log_from)),
        ("post/wal.log", &log, log_to - 4000..log_to - 3000),
    ];
    for (file, bytes, lost) in cases {
        let dir = scratch.path().join("case");
        let _ = std::fs::remove_dir_all(&dir);
        copy_dir(&before, &dir);
        std::fs::write(dir.join(file), bytes).unwrap();
        lose(&dir.join(file), lost.clone());
        let what = format!("{file} lost {lost:?}");
        let db = open_exact(&dir, &acknowledged, &what);
        let cuts = db.recovery_cuts();
        assert!(
            cuts.iter().any(|c| c.file.ends_with(file) && c.unit == CutUnit::Bytes),
            "{what}: the torn write is not reported: {cuts:?}"
        );
    }

    // A page lost in the first transaction's write, with the second behind
    // it, cannot come from a power cut: the open refuses and changes nothing.
    let dir = scratch.path().join("damaged");
    copy_dir(&crashed, &dir);
    lose(&dir.join("_txn_journal.log"), journal_from - 100..journal_from - 50);
    let damaged = std::fs::read(dir.join("_txn_journal.log")).unwrap();
    match Database::try_open_at(dir.clone()) {
        Err(OpenError::Damaged(message)) => assert!(message.contains("_txn_journal.log"), "{message}"),
        Err(e) => panic!("refused as another error: {e}"),
        Ok(_) => panic!("a lost page before a later write opened"),
    }
    assert!(std::fs::read(dir.join("_txn_journal.log")).unwrap() == damaged, "the refused open changed the journal");
}

/// A log's bytes in the form written before writes had headers: each write's
/// header dropped, each entry's kind byte 0.
fn earlier_form(log: &[u8]) -> Vec<u8> {
    let mut out = Vec::new();
    let mut at = 0;
    while at + 4 <= log.len() {
        let l = u32::from_le_bytes(log[at..at + 4].try_into().unwrap()) as usize;
        if l == 0 {
            break;
        }
        let frame = &log[at..at + 4 + l];
        if frame[4] == 2 {
            let mut entry = frame.to_vec();
            entry[4] = 0;
            let crc = crc32fast::hash(&entry[4..4 + l - 4]);
            entry[4 + l - 4..].copy_from_slice(&crc.to_le_bytes());
            out.extend(entry);
        }
        at += 4 + l;
    }
    out
}

#[test]
fn a_journal_and_logs_of_the_earlier_form_are_read_and_redone() {
    let scratch = ScratchDir::in_memory("earlier");
    let live = scratch.path().join("live");
    let mut db = Database::open_at(live.clone());
    let mut state = State::default();
    let author = id(1);
    run(&mut db, &mut state, &[Op::CreateUser(author, "ada".into()), Op::Checkpoint]);
    let before = scratch.path().join("before");
    copy_dir(&live, &before);
    run(&mut db, &mut state, &[
        Op::PostsInTx(author, (0..24).map(|k| id(100 + k)).collect(), "tx".into()),
        Op::CreatePost(id(300), author, "single".into()),
        Op::CreateTag(id(400), "rust".into()),
        Op::Link(id(300), id(400)),
    ]);
    let after = scratch.path().join("after");
    copy_dir(&live, &after);
    drop(db);
    // The files as they were before the writes, the journal and the logs
    // that hold them in the earlier form: the open redoes every row.
    let dir = scratch.path().join("case");
    copy_dir(&before, &dir);
    for file in ["_txn_journal.log", "post/wal.log", "tag/wal.log", "post_tag_link/wal.log"] {
        let bytes = earlier_form(&std::fs::read(after.join(file)).unwrap());
        assert!(!bytes.is_empty(), "{file} holds the writes");
        std::fs::write(dir.join(file), bytes).unwrap();
    }
    let db = open_exact(&dir, &state, "logs of the earlier form");
    assert!(db.recovery_cuts().is_empty(), "{:?}", db.recovery_cuts());
    drop(db);
    // What the open wrote since is read back by the next one.
    drop(open_exact(&dir, &state, "reopened"));
}

const AUTO_SYNC_CHILD: &str = "an_automatic_checkpoint_whose_sync_fails_stops_the_writes_and_keeps_the_acknowledged_ones";
const POSTS: usize = 30;

/// An automatic checkpoint's syncs of the post files are made among the
/// logs' syncs, behind the write that made it due: when one fails, the
/// writes acknowledged before it stand, the next write and every later one
/// are refused, and the reopen finds exactly the acknowledged writes, from
/// the post log that the failure left whole.
#[test]
fn an_automatic_checkpoint_whose_sync_fails_stops_the_writes_and_keeps_the_acknowledged_ones() {
    if let Ok(dir) = std::env::var("BRINTDB_AUTO_SYNC_CHILD_DIR") {
        let mut db = Database::open_at(dir.into());
        perform(&mut db, &Op::CreateUser(id(1), "ada".into()));
        // SAFETY: the child runs this one test on one thread.
        unsafe { std::env::set_var("BRINTDB_FAIL_SYNC", "post/tombstones.bin") };
        let outcomes: Vec<bool> =
            (0..POSTS).map(|k| db.create_post(generated_powerloss::post(id(100 + k as u128), id(1), &format!("p{k}"), "words")).is_ok()).collect();
        let acknowledged = outcomes.iter().take_while(|ok| **ok).count();
        assert!(outcomes[acknowledged..].iter().all(|ok| !ok), "a write was taken after a refused one: {outcomes:?}");
        println!("acknowledged {acknowledged}");
        drop(db);
        return;
    }
    let scratch = ScratchDir::in_memory("failed-auto-checkpoint");
    let dir = scratch.path().join("data");
    let out = std::process::Command::new(std::env::current_exe().unwrap())
        .args(["--exact", AUTO_SYNC_CHILD, "--nocapture", "--test-threads", "1"])
        .env("BRINTDB_AUTO_SYNC_CHILD_DIR", &dir)
        .env("LD_PRELOAD", generated_support::fault_shim())
        .output()
        .expect("run the child");
    let (stdout, stderr) = (String::from_utf8_lossy(&out.stdout), String::from_utf8_lossy(&out.stderr));
    assert!(out.status.success(), "the child failed:\n{stdout}\n{stderr}");
    let acknowledged: usize = stdout
        .lines()
        .find_map(|l| l.rsplit_once("acknowledged ").map(|(_, n)| n))
        .and_then(|n| n.trim().parse().ok())
        .unwrap_or_else(|| panic!("no count from the child:\n{stdout}"));
    // The checkpoint came due within the posts, and its failed sync refused the rest.
    assert!((1..POSTS).contains(&acknowledged), "{acknowledged} of {POSTS} posts acknowledged");
    assert!(written_end(&dir.join("post/wal.log")) > 0, "the failed checkpoint emptied the log");
    let mut want = State::default();
    want.apply(&Op::CreateUser(id(1), "ada".into()));
    for k in 0..acknowledged {
        want.apply(&Op::CreatePost(id(100 + k as u128), id(1), format!("p{k}")));
    }
    drop(open_exact(&dir, &want, "after the failed automatic checkpoint"));
}

const SYNC_CHILD: &str = "a_checkpoint_or_close_whose_sync_fails_is_refused_and_leaves_the_logs_whole";

/// After a failed checkpoint, the close meets a failed sync too: `close`
/// returns it, the drop says it on standard error, and neither panics nor
/// empties a log.
#[test]
fn a_checkpoint_or_close_whose_sync_fails_is_refused_and_leaves_the_logs_whole() {
    if let Ok(dir) = std::env::var("BRINTDB_SYNC_CHILD_DIR") {
        let mut db = Database::open_at(dir.into());
        let mut state = State::default();
        run(&mut db, &mut state, &[Op::CreateUser(id(1), "ada".into()), Op::CreatePost(id(2), id(1), "p".into())]);
        // SAFETY: the child runs this one test on one thread.
        unsafe { std::env::set_var("BRINTDB_FAIL_SYNC", "post/") };
        assert!(db.checkpoint().is_err(), "a failed sync was not returned");
        // A new skip count arms the trap again.
        unsafe { std::env::set_var("BRINTDB_FAIL_SYNC_SKIP", "0") };
        match std::env::var("BRINTDB_SYNC_CHILD_CLOSE").as_deref() {
            Ok("close") => assert!(db.close().is_err(), "a failed close was not returned"),
            _ => drop(db),
        }
        return;
    }
    for close in ["close", "drop"] {
        let scratch = ScratchDir::in_memory(&format!("failed-sync-{close}"));
        let dir = scratch.path().join("data");
        let out = std::process::Command::new(std::env::current_exe().unwrap())
            .args(["--exact", SYNC_CHILD, "--nocapture", "--test-threads", "1"])
            .env("BRINTDB_SYNC_CHILD_DIR", &dir)
            .env("BRINTDB_SYNC_CHILD_CLOSE", close)
            .env("LD_PRELOAD", generated_support::fault_shim())
            .output()
            .expect("run the child");
        let stderr = String::from_utf8_lossy(&out.stderr);
        assert!(out.status.success(), "{close}: the child failed:\n{stderr}");
        assert_eq!(stderr.contains("brintdb: closing the database failed"), close == "drop", "{close}:\n{stderr}");
        assert!(written_end(&dir.join("post/wal.log")) > 0, "{close}: the failed checkpoint emptied the log");
        let mut want = State::default();
        want.apply(&Op::CreateUser(id(1), "ada".into()));
        want.apply(&Op::CreatePost(id(2), id(1), "p".into()));
        drop(open_exact(&dir, &want, &format!("after the failed checkpoint and {close}")));
    }
}
