//! The rewrite in steps, as a store drives it beside its writer: the rows
//! the writer appends to the old files between the build and the exchange
//! are carried over as they are, a rewrite dropped or called off leaves
//! nothing behind, and the new columns are written in large runs.

use brintdb_compaction::{FLUSH_BYTES, ModelRewrite};
mod model;

use brintdb_storage::{FixedColumn, Manifest, Tombstones, VariableColumn};
use std::path::{Path, PathBuf};
use std::sync::atomic::AtomicBool;

/// A model `m` of a u64 column and a text column: row i holds (i, "row i"),
/// deleted where `deleted(i)`.
fn model(root: &Path, rows: u64, deleted: fn(u64) -> bool) -> PathBuf {
    let dir = root.join("m");
    let mut files = Files::open(&dir);
    for i in 0..rows {
        files.append(i, deleted(i));
    }
    std::fs::File::create(dir.join("wal.log")).unwrap();
    Manifest { compaction_epoch: 2, ..model::manifest(rows as usize) }
    .save_to(dir.join("manifest.json"))
    .unwrap();
    dir
}

/// The model's files as a writer appends to them: every column, then the flag.
struct Files {
    n: FixedColumn,
    s: VariableColumn,
    t: Tombstones,
}

impl Files {
    fn open(dir: &Path) -> Files {
        Files {
            n: FixedColumn::new(dir.join("fixed/u64_0.bin"), 8).unwrap(),
            s: VariableColumn::new(dir.join("variable/string_data_1.bin"), dir.join("variable/string_offsets_1.bin")).unwrap(),
            t: Tombstones::new(dir.join("tombstones.bin")).unwrap(),
        }
    }

    fn append(&mut self, value: u64, deleted: bool) {
        self.n.append_u64(value).unwrap();
        self.s.append_string(&format!("row {value}")).unwrap();
        self.t.append(deleted).unwrap();
    }

    /// (value, text, deleted) of every row.
    fn rows(&self) -> Vec<(u64, String, bool)> {
        (0..self.t.len()).map(|i| (self.n.read_u64(i).unwrap(), self.s.read_string(i).unwrap(), self.t.is_deleted(i).unwrap())).collect()
    }
}

fn row(value: u64, deleted: bool) -> (u64, String, bool) {
    (value, format!("row {value}"), deleted)
}

#[test]
fn the_rows_a_writer_appends_during_the_build_follow_the_kept_ones() {
    let root = tempfile::tempdir().unwrap();
    let dir = model(root.path(), 6, |i| i % 2 == 1);
    let mut writer = Files::open(&dir);
    let mut rewrite = ModelRewrite::plan(root.path(), "m", &[4, 0, 2], true).unwrap();
    rewrite.build(&AtomicBool::new(false)).unwrap();
    assert_eq!(rewrite.kept(), [0, 2, 4]);
    writer.append(6, false);
    rewrite.catch_up(7).unwrap();
    writer.append(7, true);
    writer.append(8, false);
    rewrite.catch_up(9).unwrap();
    let old = Files::open(&root.path().join("m.compacting"));
    assert_eq!(old.rows().len(), 6, "the new files hold the kept rows and those caught up");
    drop(old);
    let (old, before, after) = rewrite.exchange().unwrap();
    assert_eq!((before, after), (6, 6));
    assert!(root.path().join("m.compacting").exists(), "the old files went before their handles were dropped");
    drop(old);

    let new = Files::open(&dir);
    assert_eq!(new.rows(), [row(0, false), row(2, false), row(4, false), row(6, false), row(7, true), row(8, false)]);
    let m = Manifest::load_from(dir.join("manifest.json")).unwrap();
    assert_eq!((m.row_count, m.compaction_epoch), (6, 3));
    assert_eq!(std::fs::read_dir(root.path()).unwrap().count(), 1, "the old files are gone");
    // The writer's handles still read the old files, as its reopen will not.
    assert_eq!(writer.rows().len(), 9);
}

#[test]
fn a_rewrite_dropped_or_called_off_leaves_the_model_as_it_was() {
    let root = tempfile::tempdir().unwrap();
    let dir = model(root.path(), 5000, |_| false);
    let before = Files::open(&dir).rows();
    let staging = root.path().join("m.compacting");

    let mut built = ModelRewrite::plan(root.path(), "m", &[1, 2], false).unwrap();
    built.build(&AtomicBool::new(false)).unwrap();
    assert!(staging.exists());
    drop(built);
    assert!(!staging.exists(), "a rewrite dropped before its exchange left its files");

    let mut called_off = ModelRewrite::plan(root.path(), "m", &(0..5000).collect::<Vec<_>>(), false).unwrap().with_batch_rows(16);
    let e = called_off.build(&AtomicBool::new(true)).unwrap_err();
    assert_eq!(e.kind(), std::io::ErrorKind::Interrupted);
    assert!(called_off.catch_up(5000).is_err(), "a rewrite that was not built caught up");
    drop(called_off);
    assert!(!staging.exists());
    assert_eq!(Files::open(&dir).rows(), before);
    assert_eq!(Manifest::load_from(dir.join("manifest.json")).unwrap().compaction_epoch, 2);
}

/// Write system calls this thread has made.
#[cfg(target_os = "linux")]
fn writes_so_far() -> u64 {
    let io = std::fs::read_to_string("/proc/thread-self/io").unwrap();
    io.lines().find_map(|l| l.strip_prefix("syscw: ")).unwrap().trim().parse().unwrap()
}

#[cfg(target_os = "linux")]
#[test]
fn the_new_columns_are_written_in_large_runs() {
    let root = tempfile::tempdir().unwrap();
    let rows = 100_000u64;
    model(root.path(), rows, |i| i % 3 == 0);
    let keep: Vec<usize> = (0..rows as usize).filter(|i| i % 3 != 0).collect();
    let mut rewrite = ModelRewrite::plan(root.path(), "m", &keep, false).unwrap();
    let before = writes_so_far();
    rewrite.build(&AtomicBool::new(false)).unwrap();
    let writes = writes_so_far() - before;
    // Two thirds of 100,000 rows of three files (values, text, entries) and
    // the flags: about 4 MiB in all, so a few writes a file, not one a value.
    let bytes = keep.len() * (8 + 10 + 16 + 1);
    assert!(writes <= (4 * (bytes / FLUSH_BYTES + 1)) as u64, "{writes} writes for {} rows", keep.len());
    drop(rewrite.exchange().unwrap());
}
