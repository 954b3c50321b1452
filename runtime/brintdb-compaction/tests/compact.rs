use brintdb_compaction::{CompactionConfig, Compactor};
mod model;

use brintdb_storage::{FixedColumn, Manifest, Tombstones, VariableColumn};
use std::collections::BTreeMap;
use std::path::{Path, PathBuf};

const ROWS: u64 = 6;

/// A model directory `user` with a u64 column, a text column and tombstones.
fn build_model(root: &Path) -> PathBuf {
    let dir = root.join("user");
    let mut n = FixedColumn::new(dir.join("fixed/u64_0.bin"), 8).unwrap();
    let mut s = VariableColumn::new(dir.join("variable/string_data_1.bin"), dir.join("variable/string_offsets_1.bin")).unwrap();
    let mut t = Tombstones::new(dir.join("tombstones.bin")).unwrap();
    for i in 0..ROWS {
        n.append_u64(i * 100).unwrap();
        s.append_string(&format!("row {i}")).unwrap();
        t.append(i % 2 == 1).unwrap();
    }
    std::fs::File::create(dir.join("wal.log")).unwrap();
    Manifest {
        compaction_epoch: 4,
        schema_version: 2,
        engine_version: 1,
        auto_sequences: BTreeMap::from([("n".into(), 500)]),
        ..model::manifest(ROWS as usize)
    }
    .save_to(dir.join("manifest.json"))
    .unwrap();
    dir
}

fn snapshot_files(dir: &Path) -> BTreeMap<PathBuf, Vec<u8>> {
    let mut out = BTreeMap::new();
    let mut stack = vec![dir.to_path_buf()];
    while let Some(d) = stack.pop() {
        for e in std::fs::read_dir(&d).unwrap() {
            let p = e.unwrap().path();
            if p.is_dir() { stack.push(p) } else { out.insert(p.clone(), std::fs::read(&p).unwrap()); }
        }
    }
    out
}

#[test]
fn keeps_the_listed_rows_in_ascending_order_with_live_flags() {
    let root = tempfile::tempdir().unwrap();
    let dir = build_model(root.path());
    let before = FixedColumn::new(dir.join("fixed/u64_0.bin"), 8).unwrap();
    let all: Vec<usize> = (0..ROWS as usize).collect();
    let export = before.export(&all).unwrap();
    let outcome = Compactor::new(root.path(), CompactionConfig { batch_rows: 2, ..CompactionConfig::default() }).compact_model_keeping("user", &[4, 0, 2]).unwrap();
    assert_eq!((outcome.rows_before, outcome.rows_after), (6, 3));

    let n = FixedColumn::new(dir.join("fixed/u64_0.bin"), 8).unwrap();
    let s = VariableColumn::new(dir.join("variable/string_data_1.bin"), dir.join("variable/string_offsets_1.bin")).unwrap();
    let t = Tombstones::new(dir.join("tombstones.bin")).unwrap();
    assert_eq!((n.len(), s.len(), t.len()), (3, 3, 3));
    assert_eq!((0..3).map(|i| n.read_u64(i).unwrap()).collect::<Vec<_>>(), [0, 200, 400]);
    assert_eq!((0..3).map(|i| s.read_string(i).unwrap()).collect::<Vec<_>>(), ["row 0", "row 2", "row 4"]);
    assert_eq!(std::fs::read(dir.join("tombstones.bin")).unwrap(), [0, 0, 0]);
    let m = Manifest::load_from(dir.join("manifest.json")).unwrap();
    // The rewrite's manifest carries the next compaction epoch.
    assert_eq!((m.row_count, m.compaction_epoch, m.schema_version), (3, 5, 2));
    assert_eq!(m.auto_sequences["n"], 500);
    assert_eq!(std::fs::read_dir(root.path()).unwrap().count(), 1, "nothing left beside the model directory");
    let stamp: i64 = std::fs::read_to_string(dir.join(".last_compaction")).unwrap().parse().unwrap();
    assert!(stamp > 1_700_000_000);
    // An export taken before still reads the old rows.
    assert_eq!(&export.as_slice()[40..48], &500u64.to_le_bytes());
}

#[test]
fn an_empty_keep_set_empties_the_model() {
    let root = tempfile::tempdir().unwrap();
    let dir = build_model(root.path());
    Compactor::new(root.path(), CompactionConfig::default()).compact_model_keeping("user", &[]).unwrap();
    assert_eq!(std::fs::metadata(dir.join("tombstones.bin")).unwrap().len(), 0);
    assert_eq!(std::fs::metadata(dir.join("fixed/u64_0.bin")).unwrap().len(), 0);
}

#[test]
fn refusals_leave_every_file_as_it_was() {
    type Spoil = fn(&Path);
    let cases: Vec<(&str, Vec<usize>, Spoil)> = vec![
        ("row past the end", vec![1, 6], |_| {}),
        ("non-empty log", vec![1], |d| std::fs::write(d.join("wal.log"), b"x").unwrap()),
        ("short column", vec![1], |d| {
            std::fs::OpenOptions::new().write(true).open(d.join("fixed/u64_0.bin")).unwrap().set_len(16).unwrap()
        }),
        ("malformed manifest", vec![1], |d| std::fs::write(d.join("manifest.json"), b"{").unwrap()),
        ("leftover staging directory is harmless", vec![9], |d| {
            std::fs::create_dir_all(d.parent().unwrap().join("user.compacting/fixed")).unwrap()
        }),
    ];
    for (what, keep, spoil) in cases {
        let root = tempfile::tempdir().unwrap();
        let dir = build_model(root.path());
        spoil(&dir);
        let before = snapshot_files(&dir);
        let res = Compactor::new(root.path(), CompactionConfig::default()).compact_model_keeping("user", &keep);
        assert!(res.is_err(), "{what}");
        assert_eq!(snapshot_files(&dir), before, "{what}");
        assert!(!root.path().join("user.compacting").exists(), "{what}");
    }
    let root = tempfile::tempdir().unwrap();
    for name in ["", "../x", "a/b", ".hidden"] {
        assert!(Compactor::new(root.path(), CompactionConfig::default()).compact_model_keeping(name, &[]).is_err(), "{name}");
    }
}
