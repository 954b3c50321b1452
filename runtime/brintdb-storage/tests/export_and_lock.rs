use brintdb_storage::{DirLock, FixedColumn};
use std::process::{Command, Stdio};
use std::io::{BufRead, BufReader};
use std::time::{Duration, Instant};

/// Another test's child process may still share a just-released lock for the
/// instant between its fork and exec; retry briefly before failing.
fn acquire_soon(root: &std::path::Path) -> DirLock {
    let deadline = Instant::now() + Duration::from_secs(2);
    loop {
        match DirLock::acquire(root) {
            Ok(lock) => return lock,
            Err(e) if Instant::now() < deadline && e.kind() == std::io::ErrorKind::WouldBlock => {
                std::thread::sleep(Duration::from_millis(5))
            }
            Err(e) => panic!("lock not released: {e}"),
        }
    }
}

#[test]
fn dense_prefix_maps_and_other_rows_copy_aligned() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = FixedColumn::new(dir.path().join("c.bin"), 4).unwrap();
    for v in 0..5u32 {
        c.append_u32(v + 100).unwrap();
    }
    let dense = c.export(&[0, 1, 2]).unwrap();
    assert!(cfg!(not(unix)) || dense.is_mapped());
    assert_eq!(dense.len(), 12);
    assert_eq!(&dense.as_slice()[8..12], &102u32.to_le_bytes());
    let copy = c.export(&[4, 1]).unwrap();
    assert!(!copy.is_mapped());
    assert_eq!(copy.as_ptr() as usize % 8, 0);
    assert_eq!(copy.as_slice(), [104u32.to_le_bytes(), 101u32.to_le_bytes()].concat());
    assert!(c.export(&[]).unwrap().is_empty());
    assert!(c.export(&[0, 1, 2, 3, 4, 5]).is_err(), "more rows than the column holds");
    assert!(!c.export(&[0, 2]).unwrap().is_mapped());
}

#[test]
fn staged_rows_are_exported_from_the_file_they_are_written_to_first() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("c.bin");
    let mut c = FixedColumn::new(&path, 8).unwrap();
    c.append_u64(0).unwrap();
    c.stage_appends();
    for v in 1..600u64 {
        c.append_u64(v).unwrap();
    }
    let values: Vec<u8> = (0..600u64).flat_map(u64::to_le_bytes).collect();
    let all: Vec<usize> = (0..600).collect();
    let export = c.export(&all).unwrap();
    assert!(cfg!(not(unix)) || export.is_mapped(), "a dense export of staged rows maps the file");
    assert_eq!(export.as_slice(), &values[..]);
    // The values stay staged: the file counts no rows past the written one
    // until the flush, which writes the same bytes under the mapping.
    assert_eq!(c.read_u64(599).unwrap(), 599);
    c.flush_staged().unwrap();
    assert_eq!(std::fs::read(&path).unwrap(), values);
    assert_eq!(export.as_slice(), &values[..]);
    // A cut of staged rows an export mapped leaves the mapped bytes in place.
    c.stage_appends();
    for v in 600..700u64 {
        c.append_u64(v).unwrap();
    }
    let wider: Vec<usize> = (0..700).collect();
    let export = c.export(&wider).unwrap();
    c.truncate_to_rows(650).unwrap();
    assert_eq!(&export.as_slice()[699 * 8..], &699u64.to_le_bytes());
    assert_eq!(c.len(), 650);
    c.append_u64(1).unwrap();
    c.flush_staged().unwrap();
    drop(export);
    let reopened = FixedColumn::new(&path, 8).unwrap();
    assert!(reopened.len() >= 651, "bytes past the written rows count as rows only until the open's cut");
    assert_eq!(reopened.read_u64(650).unwrap(), 1);
    assert_eq!(reopened.read_u64(649).unwrap(), 649);
}

#[test]
fn a_write_through_a_mapped_export_stays_in_that_export() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("c.bin");
    let mut c = FixedColumn::new(&path, 4).unwrap();
    for v in 0..1024u32 {
        c.append_u32(v).unwrap();
    }
    c.sync_to_drive().unwrap();
    let before = std::fs::read(&path).unwrap();
    let rows: Vec<usize> = (0..1024).collect();
    let written = c.export(&rows).unwrap();
    assert!(cfg!(not(unix)) || written.is_mapped());
    // What a consumer holding the pointer may do (a JavaScript `fill`).
    // SAFETY: the export owns `len()` bytes at `as_ptr()`, mapped privately and
    // writable, and nothing else reads them during the write.
    unsafe { std::ptr::write_bytes(written.as_ptr() as *mut u8, 0xAB, written.len()) };
    assert!(written.as_slice().iter().all(|&b| b == 0xAB));
    let other = c.export(&rows).unwrap();
    assert_eq!(other.as_slice(), &before[..]);
    drop(written);
    assert_eq!(std::fs::read(&path).unwrap(), before);
}

#[test]
fn cutting_under_a_live_mapping_replaces_the_file() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("c.bin");
    let mut c = FixedColumn::new(&path, 8).unwrap();
    for v in 0..1000u64 {
        c.append_u64(v).unwrap();
    }
    let all: Vec<usize> = (0..1000).collect();
    let export = c.export(&all).unwrap();
    c.truncate_to_rows(10).unwrap();
    c.append_u64(7777).unwrap();
    // The mapping still reads the old bytes in full (no SIGBUS, no change).
    let last = &export.as_slice()[999 * 8..];
    assert_eq!(last, &999u64.to_le_bytes());
    assert_eq!(&export.as_slice()[10 * 8..11 * 8], &10u64.to_le_bytes());
    assert_eq!(std::fs::metadata(&path).unwrap().len(), 88);
    assert_eq!(c.read_u64(10).unwrap(), 7777);
    drop(export);
    c.truncate_to_rows(5).unwrap();
    assert_eq!(FixedColumn::new(&path, 8).unwrap().len(), 5);
}

#[test]
fn dir_lock_excludes_a_second_handle_and_releases_on_drop() {
    let dir = tempfile::tempdir().unwrap();
    let root = dir.path().join("data");
    let first = DirLock::acquire(&root).unwrap();
    assert!(root.join(".brintdb.lock").exists());
    let err = DirLock::acquire(&root).unwrap_err();
    assert_eq!(err.kind(), std::io::ErrorKind::WouldBlock);
    assert!(err.to_string().ends_with(".brintdb.lock"), "{err}");
    drop(first);
    acquire_soon(&root);
}

#[test]
fn executed_children_do_not_inherit_the_lock() {
    let dir = tempfile::tempdir().unwrap();
    let lock = DirLock::acquire(dir.path()).unwrap();
    let mut child = Command::new("sleep").arg("10").spawn().unwrap();
    drop(lock);
    acquire_soon(dir.path());
    child.kill().unwrap();
    child.wait().unwrap();
}

/// A child that another thread forked and that has not executed yet holds a
/// copy of the lock's descriptor; dropping the guard releases the lock all
/// the same, so the directory can be opened again at once.
#[cfg(unix)]
#[test]
fn a_forked_child_does_not_keep_a_dropped_lock() {
    let dir = tempfile::tempdir().unwrap();
    let lock = DirLock::acquire(dir.path()).unwrap();
    // SAFETY: the child only sleeps and exits, both async-signal-safe.
    let child = unsafe { libc::fork() };
    assert!(child >= 0, "fork failed");
    if child == 0 {
        // SAFETY: sleep and _exit are async-signal-safe, all a forked child may call.
        unsafe {
            libc::sleep(5);
            libc::_exit(0);
        }
    }
    drop(lock);
    let again = DirLock::acquire(dir.path());
    // SAFETY: ends and reaps the child forked above.
    unsafe {
        libc::kill(child, libc::SIGKILL);
        libc::waitpid(child, std::ptr::null_mut(), 0);
    }
    assert!(again.is_ok(), "the forked child kept the lock: {:?}", again.err());
}

#[test]
fn handles_cross_threads() {
    fn send_sync<T: Send + Sync>() {}
    send_sync::<brintdb_storage::ColumnExport>();
    send_sync::<DirLock>();
    send_sync::<FixedColumn>();
    send_sync::<brintdb_storage::FixedColumnReader>();
    send_sync::<brintdb_storage::VariableColumnReader>();
    send_sync::<brintdb_storage::TombstonesReader>();
}

const CHILD_ENV: &str = "BRINTDB_TEST_LOCK_CHILD";

/// Child side of the cross-process test: hold the lock until killed.
#[test]
fn lock_child_entry() {
    let Ok(root) = std::env::var(CHILD_ENV) else { return };
    let _lock = DirLock::acquire(&root).unwrap();
    println!("LOCKED");
    std::thread::sleep(std::time::Duration::from_secs(30));
}

#[test]
fn dir_lock_excludes_another_process_until_it_dies() {
    let dir = tempfile::tempdir().unwrap();
    let mut child = Command::new(std::env::current_exe().unwrap())
        .args(["--exact", "lock_child_entry", "--nocapture", "--test-threads", "1"])
        .env(CHILD_ENV, dir.path())
        .stdout(Stdio::piped())
        .spawn()
        .unwrap();
    let mut lines = BufReader::new(child.stdout.take().unwrap()).lines();
    assert!(lines.any(|l| l.unwrap().contains("LOCKED")));
    let err = DirLock::acquire(dir.path()).unwrap_err();
    assert_eq!(err.kind(), std::io::ErrorKind::WouldBlock);
    child.kill().unwrap();
    child.wait().unwrap();
    acquire_soon(dir.path());
}
