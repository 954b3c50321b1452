//! A process killed at random points while it compacts a model: afterwards
//! the model directory is always whole, holding either the old or the new
//! rows, and the next compaction clears what the killed one left behind.

use brintdb_compaction::{CompactionConfig, Compactor};
use brintdb_storage::{ColumnKind, ColumnMetadata, ColumnType, FixedColumn, Manifest, Tombstones};
use std::io::{BufRead, BufReader};
use std::path::Path;
use std::process::{Command, Stdio};
use std::time::{Duration, Instant};

const CHILD_ENV: &str = "BRINTDB_TEST_COMPACT_CHILD";
const ROWS: u64 = 2000;

fn build(root: &Path) {
    let dir = root.join("m");
    let mut c = FixedColumn::new(dir.join("fixed/u64_0.bin"), 8).unwrap();
    let mut t = Tombstones::new(dir.join("tombstones.bin")).unwrap();
    for i in 0..ROWS {
        c.append_u64(i).unwrap();
        t.append(false).unwrap();
    }
    Manifest {
        row_count: ROWS as usize,
        columns: vec![ColumnMetadata {
            name: "n".into(),
            column_type: ColumnType::U64,
            column_index: 0,
            value_size: 8,
            kind: ColumnKind::Fixed,
            relative_path: "fixed/u64_0.bin".into(),
        }],
        wal_enabled: false,
        last_checkpoint: 0,
        compaction_epoch: 0,
        schema_version: 1,
        engine_version: 1,
        row_anchor: None,
        auto_sequences: Default::default(),
    }
    .save_to(dir.join("manifest.json"))
    .unwrap();
}

/// Rows left after compaction round k keep every value; a whole directory
/// holds values 0..n in order, for its own n.
fn check_whole(root: &Path) -> usize {
    let dir = root.join("m");
    let t = Tombstones::new(dir.join("tombstones.bin")).unwrap();
    let c = FixedColumn::new(dir.join("fixed/u64_0.bin"), 8).unwrap();
    let m = Manifest::load_from(dir.join("manifest.json")).unwrap();
    assert_eq!(c.len(), t.len(), "column and anchor agree");
    assert_eq!(m.row_count, t.len(), "manifest and anchor agree");
    for i in 0..c.len() {
        assert_eq!(c.read_u64(i).unwrap(), i as u64);
    }
    t.len()
}

#[test]
fn compact_crash_child_entry() {
    let Ok(root) = std::env::var(CHILD_ENV) else { return };
    let root = Path::new(&root);
    let compactor = Compactor::new(root, CompactionConfig { batch_rows: 64, ..CompactionConfig::default() });
    loop {
        let rows = Tombstones::new(root.join("m/tombstones.bin")).unwrap().len();
        // Keep all rows but the last: the values stay 0..n in order.
        let keep: Vec<usize> = (0..rows.saturating_sub(1).max(1)).collect();
        compactor.compact_model_keeping("m", &keep).unwrap();
        println!("DONE {}", keep.len());
    }
}

#[test]
fn killed_compaction_leaves_a_whole_directory() {
    let dir = tempfile::tempdir().unwrap();
    build(dir.path());
    let mut rng = (std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().subsec_nanos() as u64) | 1;
    let deadline = Instant::now() + Duration::from_secs(3);
    let mut rounds = 0;
    while Instant::now() < deadline || rounds < 3 {
        rounds += 1;
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        let before = check_whole(dir.path());
        let mut child = Command::new(std::env::current_exe().unwrap())
            .args(["--exact", "compact_crash_child_entry", "--nocapture", "--test-threads", "1"])
            .env(CHILD_ENV, dir.path())
            .stdout(Stdio::piped())
            .spawn()
            .unwrap();
        let stdout = child.stdout.take().unwrap();
        let reader = std::thread::spawn(move || {
            BufReader::new(stdout).lines().filter_map(|l| l.unwrap().strip_prefix("DONE ").map(|n| n.parse::<usize>().unwrap())).last()
        });
        std::thread::sleep(Duration::from_millis(5 + rng % 60));
        child.kill().unwrap();
        child.wait().unwrap();
        let last_done = reader.join().unwrap();
        let after = check_whole(dir.path());
        assert!(after <= before);
        if let Some(n) = last_done {
            assert!(after <= n, "round {rounds}: a finished compaction to {n} rows was undone ({after} rows)");
        }
    }
    Compactor::new(dir.path(), CompactionConfig::default()).compact_model_keeping("m", &[0]).unwrap();
    assert_eq!(std::fs::read_dir(dir.path()).unwrap().count(), 1, "leftovers cleared");
}
