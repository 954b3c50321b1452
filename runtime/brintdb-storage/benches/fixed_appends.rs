//! Appends per second of a fixed column (8-byte values), with one sync at the
//! end and with a sync after every append. Run with
//! `cargo bench -p brintdb-storage` (optionally `-- <values>`).

use brintdb_storage::FixedColumn;
use std::time::Instant;

fn main() {
    let values: u64 = std::env::args().skip(1).find_map(|a| a.parse().ok()).unwrap_or(100_000);
    let dir = tempfile::tempdir().expect("temporary directory");
    for (name, sync_each) in [("append_u64, one sync at the end", false), ("append_u64 + sync_to_drive each", true)] {
        let count = if sync_each { values.min(2_000) } else { values };
        let mut col = FixedColumn::new(dir.path().join(format!("{sync_each}.bin")), 8).expect("open column");
        let start = Instant::now();
        for v in 0..count {
            col.append_u64(v).expect("append");
            if sync_each {
                col.sync_to_drive().expect("sync");
            }
        }
        col.sync_to_drive().expect("sync");
        let secs = start.elapsed().as_secs_f64();
        println!("{name:<36} {count:>8} values  {:>12.0} appends/s", count as f64 / secs);
    }
}
