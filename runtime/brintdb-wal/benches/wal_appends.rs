//! Appends per second of the write-ahead log under each fsync policy.
//! Run with `cargo bench -p brintdb-wal` (optionally `-- <records>`).

use brintdb_wal::{FsyncPolicy, WalEntry, WalManager};
use std::time::Instant;

fn main() {
    let records: usize = std::env::args().skip(1).find_map(|a| a.parse().ok()).unwrap_or(2_000);
    let dir = tempfile::tempdir().expect("temporary directory");
    let payload = vec![0x5au8; 128];
    for (name, policy, buffered) in [
        ("write, FsyncPolicy::Always", FsyncPolicy::Always, false),
        ("write, FsyncPolicy::Never", FsyncPolicy::Never, false),
        ("write_buffered + one flush, FsyncPolicy::Always", FsyncPolicy::Always, true),
    ] {
        let path = dir.path().join(format!("{}.log", name.len()));
        let mut wal = WalManager::open(&path, policy).expect("open log");
        let start = Instant::now();
        for _ in 0..records {
            let entry = WalEntry::raw("Bench", payload.clone());
            if buffered { wal.write_buffered(&entry) } else { wal.write(&entry) }.expect("append");
        }
        wal.flush().expect("flush");
        let secs = start.elapsed().as_secs_f64();
        println!("{name:<48} {records:>8} records of 128 bytes  {:>12.0} appends/s", records as f64 / secs);
    }
}
