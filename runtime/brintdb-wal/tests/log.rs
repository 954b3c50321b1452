use brintdb_storage::engine::{CutUnit, RecoveryCut};
use brintdb_wal::{FsyncPolicy, WalEntry, WalManager, WalOperation};
use std::io::{BufRead, BufReader};
use std::path::Path;
use std::process::{Command, Stdio};
use std::time::{Duration, Instant};

fn payload_of(e: &WalEntry) -> &[u8] {
    match &e.operation {
        WalOperation::Raw { payload } => payload,
        #[allow(unreachable_patterns)]
        _ => panic!("not raw"),
    }
}

fn write_three(path: &Path) -> Vec<u64> {
    let mut wal = WalManager::open(path, FsyncPolicy::Always).unwrap();
    let mut ends = Vec::new();
    for (i, name) in ["User", "Post", "_txn"].iter().enumerate() {
        wal.write(&WalEntry::raw(*name, vec![i as u8; i * 10])).unwrap();
        ends.push(wal.size().unwrap());
    }
    ends
}

/// The length of the frames a fresh handle finds in the log, which an open
/// of a log without a torn tail leaves as it is.
fn frames_on_disk(path: &Path) -> u64 {
    WalManager::open(path, FsyncPolicy::Always).unwrap().size().unwrap()
}

fn replay_names(path: &Path) -> std::io::Result<Vec<String>> {
    let wal = WalManager::open(path, FsyncPolicy::Never)?;
    Ok(wal.replay(|_| -> std::io::Result<()> { Ok(()) })?.into_iter().map(|e| e.name).collect())
}

#[test]
fn entries_round_trip_in_order_across_reopen() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("user/wal.log");
    write_three(&path);
    let wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    let mut seen = Vec::new();
    let entries = wal.replay(|e| {
        seen.push(e.name.clone());
        Ok(())
    }).unwrap();
    assert_eq!(seen, ["User", "Post", "_txn"]);
    assert_eq!(entries.len(), 3);
    assert_eq!(payload_of(&entries[0]), b"");
    assert_eq!(payload_of(&entries[2]), &[2u8; 20][..]);
    let err = wal.replay(|_| Err(std::io::Error::other("stop"))).unwrap_err();
    assert_eq!(err.to_string(), "stop", "a callback error ends the replay");
}

#[test]
fn torn_tails_are_dropped_and_cut_at_open() {
    // Each case: bytes appended after three whole frames, as a crash leaves them.
    let frame = {
        let dir = tempfile::tempdir().unwrap();
        let p = dir.path().join("w");
        let mut w = WalManager::open(&p, FsyncPolicy::Never).unwrap();
        w.write(&WalEntry::raw("Next", vec![1, 2, 3, 4, 5])).unwrap();
        std::fs::read(&p).unwrap()
    };
    let mut bad_crc = frame.clone();
    *bad_crc.last_mut().unwrap() ^= 0xff;
    let cases: Vec<(&str, Vec<u8>)> = vec![
        ("two header bytes", frame[..2].to_vec()),
        ("header and half a payload", frame[..9].to_vec()),
        ("all but the checksum's last byte", frame[..frame.len() - 1].to_vec()),
        ("whole frame with a bad checksum", bad_crc),
        ("zero fill", vec![0u8; 40]),
    ];
    // A log of the earlier form ends at its last frame, so a torn write
    // grew the file; a preallocated one keeps zero bytes behind the torn
    // bytes, which the write landed on.
    for preallocated in [false, true] {
        for (what, tail) in &cases {
            let dir = tempfile::tempdir().unwrap();
            let path = dir.path().join("wal.log");
            let ends = write_three(&path);
            let file = std::fs::OpenOptions::new().write(true).open(&path).unwrap();
            if !preallocated {
                file.set_len(ends[2]).unwrap();
            }
            assert!(std::fs::metadata(&path).unwrap().len() > ends[2] + 40 || !preallocated, "{what}: no space preallocated");
            std::os::unix::fs::FileExt::write_all_at(&file, tail, ends[2]).unwrap();
            let what = format!("{what}, preallocated {preallocated}");
            assert_eq!(replay_names(&path).unwrap(), ["User", "Post", "_txn"], "{what}");
            assert_eq!(std::fs::metadata(&path).unwrap().len(), ends[2], "{what}: tail cut at open");
            let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
            wal.write(&WalEntry::raw("After", vec![])).unwrap();
            assert_eq!(replay_names(&path).unwrap().last().unwrap(), "After", "{what}");
        }
    }
}

#[test]
fn appends_overwrite_preallocated_space_that_a_cut_gives_back() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    let file_len = || std::fs::metadata(&path).unwrap().len();
    let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    wal.write(&WalEntry::raw("User", vec![1; 100])).unwrap();
    let first = file_len();
    assert!(first >= 64 << 10, "the first write preallocates: {first}");
    let mut grown = vec![first];
    for i in 0..2000u32 {
        wal.write(&WalEntry::raw("User", i.to_le_bytes().repeat(50))).unwrap();
        if file_len() != *grown.last().unwrap() {
            grown.push(file_len());
        }
    }
    let size = wal.size().unwrap();
    assert!(file_len() > size, "space stays ahead of the frames");
    assert!(grown.len() <= 4, "the file grew {} times for 2000 appends: {grown:?}", grown.len());
    let bytes = std::fs::read(&path).unwrap();
    assert!(bytes[size as usize..].iter().all(|&b| b == 0), "the space ahead is zero bytes");
    // A reopen finds the end of the frames and keeps the space.
    drop(wal);
    let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    assert_eq!((wal.size().unwrap(), file_len()), (size, bytes.len() as u64));
    assert_eq!(wal.replay(|_| Ok(())).unwrap().len(), 2001);
    wal.write(&WalEntry::raw("Post", vec![])).unwrap();
    assert_eq!(replay_names(&path).unwrap().last().unwrap(), "Post");
    // A cut gives the space back; under `Never` nothing is preallocated.
    let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    wal.truncate().unwrap();
    assert_eq!(file_len(), 0);
    let mut never = WalManager::open(dir.path().join("never.log"), FsyncPolicy::Never).unwrap();
    never.write(&WalEntry::raw("User", vec![1; 100])).unwrap();
    assert_eq!(std::fs::metadata(dir.path().join("never.log")).unwrap().len(), never.size().unwrap());
}

#[test]
fn a_shared_log_gives_its_space_back_and_ends_at_its_length() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    let file_len = || std::fs::metadata(&path).unwrap().len();
    let mut a = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    a.write(&WalEntry::raw("A", vec![1; 5])).unwrap();
    // A handle on a preallocated log finds the end of the frames.
    let mut b = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    a.write(&WalEntry::raw("A", vec![2; 5])).unwrap();
    b.sync_from_disk().unwrap();
    assert_eq!(b.size().unwrap(), a.size().unwrap());
    a.share().unwrap();
    assert_eq!(file_len(), a.size().unwrap());
    b.share().unwrap();
    b.sync_from_disk().unwrap();
    b.write(&WalEntry::raw("B", vec![3; 9])).unwrap();
    assert_eq!(file_len(), b.size().unwrap(), "a shared log grows by its frames only");
    a.sync_from_disk().unwrap();
    a.reopen().unwrap();
    a.write(&WalEntry::raw("A", vec![4; 2])).unwrap();
    assert_eq!(file_len(), a.size().unwrap(), "a reopened shared log stays shared");
    assert_eq!(replay_names(&path).unwrap(), ["A", "A", "B", "A"]);
}

#[test]
fn damage_in_the_middle_is_an_error_not_a_skip_where_every_write_was_synced() {
    // A byte of the second write changed, the third write behind it. Under
    // `Always` each write was synced before the next was made, so no crash
    // leaves this: it is damage. Under `Never` a power loss can tear several
    // writes, and the log ends at the first torn one, for good.
    for policy in [FsyncPolicy::Always, FsyncPolicy::Never] {
        let dir = tempfile::tempdir().unwrap();
        let path = dir.path().join("wal.log");
        let ends = write_three(&path);
        let mut bytes = std::fs::read(&path).unwrap();
        bytes[ends[0] as usize + 6] ^= 0x01; // inside the second frame's payload
        std::fs::write(&path, &bytes).unwrap();
        let wal = WalManager::open(&path, policy).unwrap();
        let replayed = wal.replay(|_| Ok(())).map(|entries| entries.into_iter().map(|e| e.name).collect::<Vec<_>>());
        if policy == FsyncPolicy::Always {
            let err = replayed.unwrap_err();
            assert_eq!(err.kind(), std::io::ErrorKind::InvalidData);
            assert!(err.to_string().contains(&format!("damaged at byte {}", ends[0])), "{err}");
            assert_eq!(std::fs::read(&path).unwrap(), bytes, "a damaged log is left as it was");
            continue;
        }
        assert_eq!(replayed.unwrap(), ["User"]);
        let cut = RecoveryCut { file: path.clone(), rows_before: ends[2] as usize, rows_after: ends[0] as usize, unit: CutUnit::Bytes };
        assert_eq!(wal.recovery_cut(), Some(&cut));
        assert_eq!(std::fs::metadata(&path).unwrap().len(), ends[0], "the torn writes are cut off");
        drop(wal);
        let mut wal = WalManager::open(&path, policy).unwrap();
        assert_eq!(wal.recovery_cut(), None);
        wal.write(&WalEntry::raw("After", vec![7])).unwrap();
        assert_eq!(replay_names(&path).unwrap(), ["User", "After"], "the dropped writes stay dropped");
    }
}

#[test]
fn a_damaged_length_field_is_not_taken_for_a_torn_tail() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    let ends = write_three(&path);
    let mut bytes = std::fs::read(&path).unwrap();
    bytes[ends[0] as usize + 3] = 0x7f; // the second frame now claims ~2 GiB
    std::fs::write(&path, &bytes).unwrap();
    let wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    assert_eq!(wal.replay(|_| Ok(())).unwrap_err().kind(), std::io::ErrorKind::InvalidData);
    assert_eq!(std::fs::metadata(&path).unwrap().len(), bytes.len() as u64, "nothing cut");
}

#[test]
fn size_truncate_to_and_truncate() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    let ends = write_three(&path);
    let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    assert_eq!(wal.size().unwrap(), ends[2]);
    let mark = wal.size().unwrap();
    wal.write_buffered(&WalEntry::raw("Staged", vec![7; 3])).unwrap();
    wal.write_buffered(&WalEntry::raw("Staged", vec![8; 3])).unwrap();
    let on_disk = || frames_on_disk(&path);
    // Buffered entries count in the size and the replay, but stay off the file.
    assert_eq!(on_disk(), mark);
    wal.truncate_to(mark + 1000).unwrap();
    assert_eq!(wal.replay(|_| Ok(())).unwrap().len(), 5);
    wal.truncate_to(mark).unwrap();
    assert_eq!(wal.replay(|_| Ok(())).unwrap().len(), 3);
    assert_eq!(wal.size().unwrap(), mark);
    // A flush writes them behind the valid log, where a reopen finds them.
    wal.write_buffered(&WalEntry::raw("Kept", vec![9; 4])).unwrap();
    let kept = wal.size().unwrap();
    wal.write_buffered(&WalEntry::raw("Dropped", vec![6; 4])).unwrap();
    wal.truncate_to(kept).unwrap();
    wal.flush().unwrap();
    assert_eq!(on_disk(), wal.size().unwrap());
    assert_eq!(replay_names(&path).unwrap(), ["User", "Post", "_txn", "Kept"]);
    // `write` writes what was buffered before it, then itself.
    wal.write_buffered(&WalEntry::raw("First", vec![])).unwrap();
    wal.write(&WalEntry::raw("Second", vec![])).unwrap();
    assert_eq!(replay_names(&path).unwrap()[4..], ["First", "Second"]);
    // A cut into what is on disk drops whatever is buffered too.
    wal.write_buffered(&WalEntry::raw("Staged", vec![])).unwrap();
    wal.truncate_to(mark).unwrap();
    assert_eq!(wal.size().unwrap(), mark);
    assert_eq!(on_disk(), mark);
    wal.flush().unwrap();
    assert_eq!(on_disk(), mark);
    wal.truncate().unwrap();
    assert_eq!(wal.size().unwrap(), 0);
    assert!(wal.replay(|_| Ok(())).unwrap().is_empty());
    drop(wal);
    assert_eq!(std::fs::metadata(&path).unwrap().len(), 0);
}

#[test]
fn handles_taking_turns_on_one_log_append_after_each_other() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    let mut a = WalManager::open(&path, FsyncPolicy::Never).unwrap();
    let mut b = WalManager::open(&path, FsyncPolicy::Never).unwrap();
    a.write(&WalEntry::raw("A", vec![1; 5])).unwrap();
    b.sync_from_disk().unwrap();
    b.write(&WalEntry::raw("B", vec![2; 9])).unwrap();
    // One handle empties the log; the other starts over at 0, leaving no hole.
    a.sync_from_disk().unwrap();
    a.write(&WalEntry::raw("A", vec![3; 2])).unwrap();
    assert_eq!(replay_names(&path).unwrap(), ["A", "B", "A"]);
    b.sync_from_disk().unwrap();
    b.truncate().unwrap();
    a.sync_from_disk().unwrap();
    assert_eq!(a.size().unwrap(), 0);
    a.write(&WalEntry::raw("A", vec![4; 1])).unwrap();
    assert_eq!(replay_names(&path).unwrap(), ["A"]);
}

const CHILD_ENV: &str = "BRINTDB_TEST_WAL_CHILD";

#[test]
fn wal_crash_child_entry() {
    let Ok(path) = std::env::var(CHILD_ENV) else { return };
    let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    let mut i = wal.replay(|_| Ok(())).unwrap().len() as u64;
    loop {
        let payload: Vec<u8> = i.to_le_bytes().iter().copied().cycle().take(8 + (i % 300) as usize).collect();
        wal.write(&WalEntry::raw("Crash", payload)).unwrap();
        println!("ACK {i}");
        i += 1;
    }
}

#[test]
fn killed_writer_keeps_every_acknowledged_record() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    let mut rng = (std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().subsec_nanos() as u64) | 1;
    let deadline = Instant::now() + Duration::from_secs(3);
    let mut rounds = 0;
    while Instant::now() < deadline || rounds < 3 {
        rounds += 1;
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        let mut child = Command::new(std::env::current_exe().unwrap())
            .args(["--exact", "wal_crash_child_entry", "--nocapture", "--test-threads", "1"])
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
        let last_ack = reader.join().unwrap();
        let wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
        let entries = wal.replay(|_| Ok(())).unwrap();
        if let Some(n) = last_ack {
            assert!(entries.len() as u64 > n, "round {rounds}: record {n} acknowledged but lost");
        }
        for (i, e) in entries.iter().enumerate() {
            let p = payload_of(e);
            assert_eq!(p.len(), 8 + i % 300);
            assert_eq!(&p[..8], &(i as u64).to_le_bytes(), "record {i} intact");
        }
    }
}

#[test]
fn opening_arbitrary_damage_never_panics() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    write_three(&path);
    let good = std::fs::read(&path).unwrap();
    let mut rng = 0x2545_f491_4f6c_dd1du64;
    let mut next = || {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        rng
    };
    for _ in 0..300 {
        let mut bytes = good.clone();
        for _ in 0..1 + next() % 3 {
            let i = (next() as usize) % bytes.len();
            bytes[i] = next() as u8;
        }
        if next() % 2 == 0 {
            bytes.truncate((next() as usize) % bytes.len());
        }
        std::fs::write(&path, &bytes).unwrap();
        // Either whole entries or an error, never a panic or a wrong entry.
        if let Ok(names) = replay_names(&path) {
            for name in names {
                assert!(["User", "Post", "_txn"].contains(&name.as_str()), "{name}");
            }
        }
    }
}

#[test]
fn entries_flushed_without_waiting_for_the_sync_are_written_at_once() {
    for policy in [FsyncPolicy::Always, FsyncPolicy::Never] {
        let dir = tempfile::tempdir().unwrap();
        let path = dir.path().join("_txn_journal.log");
        let mut wal = WalManager::open(&path, policy).unwrap();
        assert!(wal.wait_synced().is_ok(), "{policy:?}: nothing to wait for");
        for (i, name) in ["_txn_intent", "_txn_intent", "_txn"].iter().enumerate() {
            wal.write_buffered(&WalEntry::raw(*name, vec![i as u8; 3])).unwrap();
            if i < 2 {
                wal.flush_async().unwrap();
                // Written before any wait: a reader of the file sees it now.
                assert_eq!(replay_names(&path).unwrap().len(), i + 1, "{policy:?}");
            } else {
                wal.wait_synced().unwrap();
                wal.flush().unwrap();
            }
        }
        wal.wait_synced().unwrap();
        drop(wal);
        assert_eq!(replay_names(&path).unwrap(), ["_txn_intent", "_txn_intent", "_txn"], "{policy:?}");
        // Cuts and reopened handles work as before beside the sync thread.
        let mut wal = WalManager::open(&path, policy).unwrap();
        wal.write_buffered(&WalEntry::raw("_txn_end", vec![])).unwrap();
        wal.flush_async().unwrap();
        wal.truncate().unwrap();
        wal.wait_synced().unwrap();
        assert_eq!(wal.size().unwrap(), 0, "{policy:?}");
        assert!(replay_names(&path).unwrap().is_empty(), "{policy:?}");
    }
}

/// A checkpoint's end queued with the group: its syncs run once the writes
/// before it are on the drive, and the log loses its records only after
/// they succeed; a write queued behind it lands behind the cut. A failed
/// sync leaves the log whole and stops the group.
#[test]
fn an_emptying_queued_with_the_group_cuts_only_what_its_sync_covered() {
    for sync_fails in [false, true] {
        let dir = tempfile::tempdir().unwrap();
        let path = dir.path().join("wal.log");
        let group = brintdb_wal::SyncGroup::new();
        let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
        wal.join(&group);
        wal.write(&WalEntry::raw("before", vec![1; 8])).unwrap();
        let seen = std::sync::Arc::new(std::sync::Mutex::new(Vec::new()));
        let (at_sync, log_path) = (std::sync::Arc::clone(&seen), path.clone());
        wal.queue_emptying_after(Box::new(move || {
            *at_sync.lock().unwrap() = replay_names(&log_path).unwrap();
            if sync_fails { Err(std::io::Error::other("the drive refused the sync")) } else { Ok(()) }
        }))
        .unwrap();
        {
            let _deferring = group.defer();
            wal.write(&WalEntry::raw("after", vec![2; 8])).unwrap();
        }
        let waited = wal.wait_group();
        assert_eq!(*seen.lock().unwrap(), ["before"], "fails: {sync_fails}");
        assert_eq!(waited.is_err(), sync_fails);
        drop(wal);
        let left = if sync_fails { vec!["before"] } else { vec!["after"] };
        assert_eq!(replay_names(&path).unwrap(), left, "fails: {sync_fails}");
        assert_eq!(group.check().is_err(), sync_fails);
    }
}

/// Writers on two logs of one group, each waiting in person for its own
/// writes: every wait ends (a batch wakes the waiters it decided and one
/// to lead the next, so a missed wake-up would hang here), every record is
/// on the drive after it, and the writes share syncs.
#[test]
fn writers_of_one_group_each_end_their_wait_and_keep_every_record() {
    const THREADS: usize = 8;
    const WRITES: usize = 40;
    let dir = tempfile::tempdir().unwrap();
    let group = brintdb_wal::SyncGroup::new();
    let logs: Vec<std::sync::Mutex<WalManager>> = ["a.log", "b.log"]
        .iter()
        .map(|name| {
            let mut wal = WalManager::open(dir.path().join(name), FsyncPolicy::Always).unwrap();
            wal.join(&group);
            std::sync::Mutex::new(wal)
        })
        .collect();
    std::thread::scope(|s| {
        for t in 0..THREADS {
            let (logs, group) = (&logs, &group);
            s.spawn(move || {
                for i in 0..WRITES {
                    // Queued under the log's lock, waited for once it is let go.
                    let ticket = {
                        let mut wal = logs[(t + i) % 2].lock().unwrap();
                        let _deferring = group.defer();
                        wal.write(&WalEntry::raw(format!("t{t}w{i}"), vec![t as u8; 16])).unwrap();
                        group.ticket()
                    };
                    ticket.wait().unwrap();
                }
            });
        }
    });
    let stats = group.stats();
    assert_eq!(stats.writes, (THREADS * WRITES) as u64);
    assert!(stats.batches <= stats.writes, "{stats:?}");
    drop(logs);
    let mut names: Vec<String> = ["a.log", "b.log"].iter().flat_map(|n| replay_names(&dir.path().join(n)).unwrap()).collect();
    names.sort();
    let mut expected: Vec<String> = (0..THREADS).flat_map(|t| (0..WRITES).map(move |i| format!("t{t}w{i}"))).collect();
    expected.sort();
    assert_eq!(names, expected);
}

/// A callback is called once its write is on the drive, from the group's
/// thread, never in the writer's own call (a server's worker thread must
/// not wait for a sync): neither a lone write nor one behind a sync under
/// way runs it there; a write already synced is told at once.
#[test]
fn a_writes_callback_is_called_once_synced_and_never_in_the_writers_call() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("wal.log");
    let group = brintdb_wal::SyncGroup::new();
    let mut wal = WalManager::open(&path, FsyncPolicy::Always).unwrap();
    wal.join(&group);
    let write = |wal: &mut WalManager, name: &str| {
        let _deferring = group.defer();
        wal.write(&WalEntry::raw(name, vec![7; 8])).unwrap();
        group.ticket()
    };
    let caller = std::thread::current().id();
    let (told, heard) = std::sync::mpsc::channel();
    let tell = told.clone();
    write(&mut wal, "alone").on_durable(move |outcome| tell.send((outcome.is_ok(), std::thread::current().id() == caller)).unwrap());
    assert_eq!(heard.recv_timeout(Duration::from_secs(30)), Ok((true, false)), "called by the group's thread, its write synced");
    assert_eq!(replay_names(&path).unwrap(), ["alone"]);

    // While another writer's sync is under way (it waits in a task), the
    // callback waits for the sync of its own write.
    let (entered, in_task) = std::sync::mpsc::channel();
    let (release, released) = std::sync::mpsc::channel::<()>();
    group
        .queue_task(Box::new(move || {
            entered.send(()).unwrap();
            released.recv().unwrap();
            Ok(())
        }))
        .unwrap();
    std::thread::scope(|s| {
        s.spawn(|| group.wait_all().unwrap());
        in_task.recv().unwrap();
        let tell = told.clone();
        write(&mut wal, "behind").on_durable(move |outcome| tell.send((outcome.is_ok(), std::thread::current().id() == caller)).unwrap());
        assert!(heard.try_recv().is_err(), "not called while the sync under way holds it");
        release.send(()).unwrap();
        assert_eq!(heard.recv_timeout(Duration::from_secs(30)), Ok((true, false)));
    });
    assert_eq!(replay_names(&path).unwrap(), ["alone", "behind"]);

    // A write already on the drive is told in the call itself.
    write(&mut wal, "synced").wait().unwrap();
    group.ticket().on_durable(move |outcome| told.send((outcome.is_ok(), std::thread::current().id() == caller)).unwrap());
    assert_eq!(heard.try_recv(), Ok((true, true)));
}
