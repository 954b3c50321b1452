use brintdb_changefeed::ChangeKind;
use brintdb_changefeed::durable::{DurableBroker, FsyncPolicy};
use std::io::{BufRead, BufReader, Write};
use std::path::Path;
use std::process::{Command, Stdio};
use std::time::{Duration, Instant};

fn record_n(path: &Path, n: u64) {
    let mut b = DurableBroker::open(path, FsyncPolicy::Always, 16).unwrap();
    for i in 0..n {
        b.record("User", i, ChangeKind::Inserted, format!("{{\"n\":{i}}}").into_bytes()).unwrap();
    }
}

#[test]
fn fresh_and_empty_logs() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("nested/dir/_replication.log");
    let mut b = DurableBroker::open(&path, FsyncPolicy::Never, 0).unwrap();
    assert!(path.exists());
    assert_eq!((b.watermark(), b.first_seq()), (0, 0));
    assert_eq!(b.record("A", 0, ChangeKind::Inserted, vec![]).unwrap(), 1);
    assert_eq!(b.first_seq(), 1);
    b.flush().unwrap();
    let empty = dir.path().join("empty.log");
    std::fs::write(&empty, b"").unwrap();
    let b = DurableBroker::open(&empty, FsyncPolicy::Never, 1).unwrap();
    assert_eq!((b.watermark(), b.first_seq()), (0, 1));
    assert_eq!(DurableBroker::scan_bounds(dir.path().join("missing")).unwrap(), (0, 1));
}

#[test]
fn torn_tails_are_cut_and_numbering_continues() {
    let one = {
        let dir = tempfile::tempdir().unwrap();
        record_n(&dir.path().join("x"), 1);
        std::fs::read(dir.path().join("x")).unwrap()
    };
    for (what, tail) in [("10 bytes of a fourth frame", one[..10].to_vec()), ("1 byte", one[..1].to_vec()),
                         ("3 bytes", one[..3].to_vec()), ("zero fill", vec![0u8; 64])] {
        let dir = tempfile::tempdir().unwrap();
        let path = dir.path().join("_replication.log");
        record_n(&path, 3);
        let whole = std::fs::metadata(&path).unwrap().len();
        std::fs::OpenOptions::new().append(true).open(&path).unwrap().write_all(&tail).unwrap();
        assert_eq!(DurableBroker::valid_prefix_len(&path).unwrap(), whole, "{what}");
        let mut b = DurableBroker::open(&path, FsyncPolicy::Always, 4).unwrap();
        assert_eq!(std::fs::metadata(&path).unwrap().len(), whole, "{what}");
        assert_eq!(b.watermark(), 3, "{what}");
        assert_eq!(b.record("User", 9, ChangeKind::Deleted, vec![1]).unwrap(), 4, "{what}");
    }
}

#[test]
fn damaged_whole_frames_fail_the_open_and_change_nothing() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("_replication.log");
    record_n(&path, 3);
    let mut bytes = std::fs::read(&path).unwrap();
    let last = bytes.len() - 1;
    bytes[last] ^= 0xff; // checksum of the last frame
    std::fs::write(&path, &bytes).unwrap();
    let err = DurableBroker::open(&path, FsyncPolicy::Always, 4).err().unwrap();
    assert_eq!(err.to_string(), "checksum mismatch — broker log corrupted");
    assert_eq!(std::fs::read(&path).unwrap(), bytes);
}

#[test]
fn read_catch_up_subscribe_and_prune() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("_replication.log");
    record_n(&path, 5);
    let mut b = DurableBroker::open(&path, FsyncPolicy::Never, 8).unwrap();
    let offsets = |evs: Vec<brintdb_changefeed::durable::PersistedEvent>| evs.iter().map(|e| e.offset).collect::<Vec<_>>();
    assert_eq!(offsets(b.read_from(0, usize::MAX).unwrap()), [1, 2, 3, 4, 5]);
    assert_eq!(offsets(b.read_from(2, 2).unwrap()), [3, 4]);
    assert!(b.read_from(5, 10).unwrap().is_empty());
    let mut catch = b.catch_up_from(3, usize::MAX).unwrap();
    assert_eq!(offsets(catch.replayed), [4, 5]);
    assert_eq!(catch.boundary, 5);
    assert_eq!(b.catch_up_from(0, 2).unwrap().boundary, 2);
    b.record("Post", 1, ChangeKind::Linked, b"x".to_vec()).unwrap();
    let live = catch.receiver.try_recv().unwrap();
    assert_eq!((live.offset, live.model.as_str(), live.bytes.as_slice()), (6, "Post", &b"x"[..]));

    b.prune_through(2).unwrap();
    assert_eq!(b.first_seq(), 3);
    assert_eq!(offsets(b.read_from(0, usize::MAX).unwrap()), [3, 4, 5, 6]);
    b.prune_through(u64::MAX).unwrap();
    assert_eq!(offsets(b.read_from(0, usize::MAX).unwrap()), [6], "the newest record is kept");
    assert_eq!(b.record("Post", 2, ChangeKind::Inserted, vec![]).unwrap(), 7);
    drop(b);
    let b = DurableBroker::open(&path, FsyncPolicy::Never, 8).unwrap();
    assert_eq!((b.first_seq(), b.watermark()), (6, 7));
    let names: Vec<_> = std::fs::read_dir(dir.path()).unwrap().map(|e| e.unwrap().file_name()).collect();
    assert_eq!(names.len(), 1, "no temporary file left: {names:?}");
}

const CHILD_ENV: &str = "BRINTDB_TEST_BROKER_CHILD";

#[test]
fn broker_crash_child_entry() {
    let Ok(path) = std::env::var(CHILD_ENV) else { return };
    let mut b = DurableBroker::open(&path, FsyncPolicy::Always, 1).unwrap();
    loop {
        let next = b.watermark() + 1;
        let seq = b.record("Crash", next, ChangeKind::Updated, vec![next as u8; (next % 200) as usize]).unwrap();
        println!("ACK {seq}");
    }
}

#[test]
fn killed_broker_keeps_every_acknowledged_record() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("_replication.log");
    let mut rng = (std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().subsec_nanos() as u64) | 1;
    let deadline = Instant::now() + Duration::from_secs(3);
    let mut rounds = 0;
    while Instant::now() < deadline || rounds < 3 {
        rounds += 1;
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        let mut child = Command::new(std::env::current_exe().unwrap())
            .args(["--exact", "broker_crash_child_entry", "--nocapture", "--test-threads", "1"])
            .env(CHILD_ENV, &path)
            .stdout(Stdio::piped())
            .spawn()
            .unwrap();
        let stdout = child.stdout.take().unwrap();
        let reader = std::thread::spawn(move || {
            BufReader::new(stdout).lines().filter_map(|l| l.unwrap().strip_prefix("ACK ").map(|n| n.parse::<u64>().unwrap())).last()
        });
        std::thread::sleep(Duration::from_millis(5 + rng % 60));
        child.kill().unwrap();
        child.wait().unwrap();
        let last = reader.join().unwrap();
        let b = DurableBroker::open(&path, FsyncPolicy::Always, 1).unwrap();
        if let Some(n) = last {
            assert!(b.watermark() >= n, "round {rounds}: record {n} acknowledged but lost");
        }
        for (i, ev) in b.read_from(0, usize::MAX).unwrap().iter().enumerate() {
            assert_eq!(ev.offset, i as u64 + 1);
            assert_eq!(ev.row_index, ev.offset);
            assert_eq!(ev.bytes.len() as u64, ev.offset % 200);
        }
    }
}
