//! The engine over a store laid out as a generated one: recovery at open
//! (short columns redone from the log, a torn column bringing the anchor
//! down, a column new to the manifest backfilled, versions past the anchor
//! redone), the manifest it writes, and the renumbering after a compaction.

#[allow(dead_code)]
mod collection;
use brintdb_storage::engine::{self, ColumnSpec, ModelFiles};
use brintdb_storage::{ColumnType, IdMap, Manifest, ManifestSaves};
use collection::{Collection, Row, raw};
use std::path::Path;

fn row(i: u64) -> Row {
    (i * 10, format!("t{i}"))
}

fn payload(i: u64, deleted: bool) -> Vec<u8> {
    engine::log_payload(i as usize, deleted, &serde_json::to_vec(&row(i)).unwrap())
}

fn rows_of(c: &Collection, n: usize) -> Vec<Row> {
    (0..n).map(|i| (c.fixed.read_u64(i).unwrap(), c.text.read_string(i).unwrap())).collect()
}

/// The manifest of the collection's columns named `fields`.
fn write_manifest(root: &Path, fields: &[&'static str]) {
    write_manifest_of(root, fields, 0);
}

fn write_manifest_of(root: &Path, fields: &[&'static str], rows: usize) {
    use brintdb_storage::engine::ModelRows;
    let columns: Vec<ColumnSpec> = Collection::COLUMNS.iter().filter(|c| fields.contains(&c.name)).cloned().collect();
    engine::write_manifest(&ManifestSaves::default(), &root.join("m/manifest.json"), rows, &columns, 1, 2, &[]).unwrap();
}

#[test]
fn rows_once_committed_that_a_file_lost_are_damage_and_a_torn_tail_is_cut_and_reported() {
    // (fixed rows, text rows, tombstones, log rows, rows the manifest
    // counts, what the log's sync proves, expected: Ok(rows and the files
    // cut) or Err(the file the error names))
    type Case = (u64, u64, u64, std::ops::Range<u64>, usize, Option<usize>, Result<(usize, &'static [&'static str]), &'static str>);
    let cases: [Case; 8] = [
        // a short anchor below the committed rows, the log checkpointed away
        (5, 5, 2, 0..0, 5, Some(usize::MAX), Err("tombstones.bin")),
        // the same when the log does not sync: a power loss may cut it; reported
        (5, 5, 2, 0..0, 5, None, Ok((2, &["u64_0.bin", "string_data_1.bin"]))),
        // rows the log still holds are redone, whatever the anchor lost
        (5, 5, 2, 2..5, 5, Some(usize::MAX), Ok((5, &[]))),
        // a column short of the anchor inside the committed rows
        (5, 3, 5, 0..0, 5, Some(usize::MAX), Err("string_data_1.bin")),
        // ... past them (a torn write): the anchor comes down, reported
        (5, 3, 5, 0..0, 3, Some(usize::MAX), Ok((3, &["u64_0.bin", "tombstones.bin"]))),
        // ... inside rows an open transaction staged, which its mark cuts next
        (5, 3, 5, 0..0, 5, Some(3), Ok((3, &["u64_0.bin", "tombstones.bin"]))),
        // a column past the anchor: the unanchored tail is cut, reported
        (4, 3, 3, 0..0, 3, Some(usize::MAX), Ok((3, &["u64_0.bin"]))),
        // nothing wrong: nothing reported
        (3, 3, 3, 0..0, 3, Some(usize::MAX), Ok((3, &[]))),
    ];
    for (k, (fixed, text, tombstones, log, committed, durable_below, expected)) in cases.into_iter().enumerate() {
        let dir = tempfile::tempdir().unwrap();
        let root = dir.path();
        write_manifest_of(root, &["n", "text"], committed);
        let mut c = raw(root);
        (0..fixed).for_each(|i| c.fixed.append_u64(row(i).0).unwrap());
        (0..text).for_each(|i| c.text.append_string(&row(i).1).unwrap());
        (0..tombstones).for_each(|_| c.tombstones.append(false).unwrap());
        let log: Vec<Vec<u8>> = log.map(|i| payload(i, false)).collect();
        let payloads: Vec<&[u8]> = log.iter().map(|p| p.as_slice()).collect();
        match (engine::recover(&mut c, &root.join("m"), &payloads, durable_below, &[]), expected) {
            (Ok(found), Ok((rows, cut))) => {
                assert_eq!(found.rows, rows, "case {k}");
                let names: Vec<String> =
                    found.cuts.iter().map(|c| c.file.file_name().unwrap().to_string_lossy().into_owned()).collect();
                assert_eq!(names, cut, "case {k}");
                assert!(found.cuts.iter().all(|c| c.rows_after == rows && c.rows_before > rows), "case {k}");
                assert_eq!(rows_of(&c, rows), (0..rows as u64).map(row).collect::<Vec<_>>(), "case {k}");
            }
            (Err(e), Err(file)) => {
                assert_eq!(e.kind(), std::io::ErrorKind::InvalidData, "case {k}");
                assert!(e.to_string().contains(file), "case {k}: {e}");
                // Nothing was cut.
                assert_eq!((c.column_rows(), c.tombstones.len()), (vec![fixed as usize, text as usize], tombstones as usize), "case {k}");
            }
            (found, expected) => panic!("case {k}: {found:?}, expected {expected:?}"),
        }
    }
}

#[test]
fn damaged_flags_entries_and_manifests_refuse_the_open() {
    // (what is damaged, the damage, the text the error holds)
    type Damage = fn(&Path);
    let cases: [(&str, Damage, &str); 4] = [
        ("a flag", |m| std::fs::write(m.join("tombstones.bin"), [0, 7, 0]).unwrap(), "row 1: the flag 7"),
        (
            "a text entry",
            |m| {
                let path = m.join("variable/string_offsets_1.bin");
                let mut bytes = std::fs::read(&path).unwrap();
                bytes[16] ^= 0x40;
                std::fs::write(path, bytes).unwrap();
            },
            "string_offsets_1.bin: row 1",
        ),
        (
            "the manifest's column list",
            |m| {
                let path = m.join("manifest.json");
                let text = std::fs::read_to_string(&path).unwrap().replace("\"U64\"", "\"I64\"");
                std::fs::write(path, text).unwrap();
            },
            "describes the column `n` as I64",
        ),
        (
            "a column the schema lacks",
            |m| {
                let path = m.join("manifest.json");
                let text = std::fs::read_to_string(&path).unwrap().replace("\"name\": \"text\"", "\"name\": \"gone\"");
                std::fs::write(path, text).unwrap();
            },
            "a column `gone` that the schema does not have",
        ),
    ];
    for (what, damage, text) in cases {
        let dir = tempfile::tempdir().unwrap();
        let root = dir.path();
        write_manifest_of(root, &["n", "text"], 3);
        let mut c = raw(root);
        for i in 0..3 {
            c.fixed.append_u64(row(i).0).unwrap();
            c.text.append_string(&row(i).1).unwrap();
            c.tombstones.append(false).unwrap();
        }
        drop(c);
        damage(&root.join("m"));
        let mut c = raw(root);
        let e = engine::recover(&mut c, &root.join("m"), &[], Some(usize::MAX), &[]).unwrap_err();
        assert_eq!(e.kind(), std::io::ErrorKind::InvalidData, "{what}");
        assert!(e.to_string().contains(text), "{what}: {e}");
    }
}

#[test]
fn recovery_redoes_the_log_and_cuts_what_it_cannot_redo() {
    // (rows of the fixed column, rows of the text column, tombstones, log
    // rows, manifest fields) -> rows after recovery
    struct Case {
        fixed: u64,
        text: u64,
        tombstones: u64,
        log: std::ops::Range<u64>,
        manifest: Option<&'static [&'static str]>,
        rows: usize,
    }
    let cases = [
        // the log's versions past the anchor are redone in full
        Case { fixed: 2, text: 2, tombstones: 2, log: 2..4, manifest: None, rows: 4 },
        // a column short of the anchor is redone from the log
        Case { fixed: 3, text: 1, tombstones: 3, log: 1..3, manifest: None, rows: 3 },
        // a short column whose rows the log lost brings the anchor down
        Case { fixed: 3, text: 1, tombstones: 3, log: 0..0, manifest: None, rows: 1 },
        // columns past the anchor are cut
        Case { fixed: 4, text: 3, tombstones: 2, log: 0..0, manifest: None, rows: 2 },
        // a column the manifest does not know is backfilled, not redone
        Case { fixed: 3, text: 0, tombstones: 3, log: 0..0, manifest: Some(&["n"]), rows: 3 },
    ];
    for (k, case) in cases.iter().enumerate() {
        let dir = tempfile::tempdir().unwrap();
        let root = dir.path();
        if let Some(fields) = case.manifest {
            write_manifest(root, fields);
        }
        let mut c = raw(root);
        (0..case.fixed).for_each(|i| c.fixed.append_u64(row(i).0).unwrap());
        (0..case.text).for_each(|i| c.text.append_string(&row(i).1).unwrap());
        (0..case.tombstones).for_each(|_| c.tombstones.append(false).unwrap());
        let log: Vec<Vec<u8>> = case.log.clone().map(|i| payload(i, false)).collect();
        let payloads: Vec<&[u8]> = log.iter().map(|p| p.as_slice()).collect();
        let rows = engine::recover(&mut c, &root.join("m"), &payloads, None, &[]).unwrap().rows;
        assert_eq!(rows, case.rows, "case {k}");
        assert_eq!(c.column_rows(), vec![rows, rows], "case {k}");
        assert_eq!(c.tombstones.len(), rows, "case {k}");
        let expected: Vec<Row> = (0..rows as u64)
            .map(|i| if case.manifest.is_some() { (row(i).0, "default".to_string()) } else { row(i) })
            .collect();
        assert_eq!(rows_of(&c, rows), expected, "case {k}");
    }
}

#[test]
fn a_deleted_version_in_the_log_is_redone_as_deleted() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = raw(dir.path());
    let log = [payload(0, false), payload(1, true)];
    let payloads: Vec<&[u8]> = log.iter().map(|p| p.as_slice()).collect();
    assert_eq!(engine::recover(&mut c, &dir.path().join("m"), &payloads, None, &[]).unwrap().rows, 2);
    assert_eq!((c.tombstones.is_deleted(0).unwrap(), c.tombstones.is_deleted(1).unwrap()), (false, true));
    assert_eq!(engine::split_log_payload(&log[1]).map(|(r, d, _)| (r, d)), Some((1, true)));
    assert_eq!(engine::split_log_payload(&[0u8; 8]), None);
}

#[test]
fn the_manifest_keeps_its_epoch_schema_version_and_higher_floors() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("m/manifest.json");
    let columns = [ColumnSpec::fixed("n", ColumnType::U64, 0, 8, "fixed/u64_0.bin"), ColumnSpec::variable("text", 1, "variable/string_data_1.bin")];
    engine::write_manifest(&ManifestSaves::default(), &path, 3, &columns, 7, 2, &[("n", 5)]).unwrap();
    engine::bump_compaction_epoch(&path);
    engine::write_manifest(&ManifestSaves::default(), &path, 4, &columns, 9, 2, &[("n", 2)]).unwrap();
    let m = Manifest::load_from(&path).unwrap();
    assert_eq!((m.row_count, m.compaction_epoch, m.schema_version, m.auto_sequences["n"]), (4, 1, 7, 5));
    assert_eq!(m.columns.iter().map(|c| c.name.as_str()).collect::<Vec<_>>(), ["n", "text"]);
}

#[cfg(unix)]
#[test]
fn the_manifest_is_replaced_only_when_its_bytes_change() {
    use std::os::unix::fs::MetadataExt;
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("m/manifest.json");
    let columns = [ColumnSpec::fixed("n", ColumnType::U64, 0, 8, "fixed/u64_0.bin")];
    let inode = || std::fs::metadata(&path).unwrap().ino();
    engine::write_manifest(&ManifestSaves::default(), &path, 3, &columns, 7, 2, &[("n", 5)]).unwrap();
    // (what changes since the last write, an edit of the file, the row
    // count, engine version and floor written, whether the file is replaced)
    type Case = (&'static str, fn(&std::path::Path), usize, u32, u64, bool);
    let cases: [Case; 5] = [
        ("nothing", |_| {}, 3, 2, 5, false),
        ("a floor below the stored one", |_| {}, 3, 2, 4, false),
        ("the row count", |_| {}, 4, 2, 5, true),
        ("the engine version", |_| {}, 4, 3, 5, true),
        (
            "an older file without the anchor",
            |p| {
                let mut v: serde_json::Value = serde_json::from_slice(&std::fs::read(p).unwrap()).unwrap();
                v.as_object_mut().unwrap().remove("row_anchor");
                std::fs::write(p, serde_json::to_vec_pretty(&v).unwrap()).unwrap();
            },
            4,
            3,
            5,
            true,
        ),
    ];
    for (change, edit, rows, engine_version, floor, replaced) in cases {
        edit(&path);
        let (before, text) = (inode(), std::fs::read(&path).unwrap());
        engine::write_manifest(&ManifestSaves::default(), &path, rows, &columns, 7, engine_version, &[("n", floor)]).unwrap();
        assert_eq!(inode() != before, replaced, "{change}");
        let m = Manifest::load_from(&path).unwrap();
        assert_eq!((m.row_count, m.engine_version, m.auto_sequences["n"], m.schema_version), (rows, engine_version, 5, 7), "{change}");
        assert!(m.row_anchor.is_some(), "{change}");
        assert_eq!(std::fs::read(&path).unwrap() == text, !replaced, "{change}");
    }
    let names: Vec<_> = std::fs::read_dir(path.parent().unwrap()).unwrap().map(|e| e.unwrap().file_name()).collect();
    assert_eq!(names, vec![std::ffi::OsString::from("manifest.json")], "no temporary file is left");
}

#[test]
fn a_store_saves_changed_counters_on_a_thread_and_a_changed_layout_at_once() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("m/manifest.json");
    let columns = [ColumnSpec::fixed("n", ColumnType::U64, 0, 8, "fixed/u64_0.bin")];
    let wider = [ColumnSpec::fixed("n", ColumnType::U64, 0, 8, "fixed/u64_0.bin"), ColumnSpec::variable("text", 1, "variable/string_data_1.bin")];
    let saves = ManifestSaves::default();
    let rows = |path: &std::path::Path| Manifest::load_from(path).map(|m| (m.row_count, m.columns.len(), m.auto_sequences["n"]));
    // A missing file is written before the call returns, deferred or not.
    saves.defer_next();
    engine::write_manifest(&saves, &path, 1, &columns, 1, 2, &[("n", 1)]).unwrap();
    assert_eq!(rows(&path).unwrap(), (1, 1, 1));
    // Counters only: saved by the time the next save or `wait` returns.
    saves.defer_next();
    engine::write_manifest(&saves, &path, 2, &columns, 1, 2, &[("n", 7)]).unwrap();
    saves.wait();
    assert_eq!(rows(&path).unwrap(), (2, 1, 7));
    saves.defer_next();
    engine::write_manifest(&saves, &path, 3, &columns, 1, 2, &[("n", 8)]).unwrap();
    engine::write_manifest(&saves, &path, 3, &wider, 1, 2, &[]).unwrap();
    assert_eq!(rows(&path).unwrap(), (3, 2, 8), "the second save came after the first");
    // A new column is a layout change: saved before the call returns.
    saves.defer_next();
    engine::write_manifest(&saves, &path, 4, &columns, 1, 2, &[]).unwrap();
    assert_eq!(rows(&path).unwrap(), (4, 1, 8));
    // Dropping the saves waits for the one still running.
    saves.defer_next();
    engine::write_manifest(&saves, &path, 5, &columns, 1, 2, &[]).unwrap();
    drop(saves);
    assert_eq!(rows(&path).unwrap(), (5, 1, 8));
    let names: Vec<_> = std::fs::read_dir(path.parent().unwrap()).unwrap().map(|e| e.unwrap().file_name()).collect();
    assert_eq!(names, vec![std::ffi::OsString::from("manifest.json")], "no temporary file is left");
}

/// The snapshot reads over a version map keyed by `key` of each name: hashed
/// (text) and dense (small integer) ids answer alike.
fn snapshot_reads_see_the_newest_version<K: Clone + Eq + std::hash::Hash + 'static>(key: impl Fn(&str) -> K) {
    // Mapped as the writes map them: only "a", with three versions, has a
    // list; "b" and "c" are their newest rows alone.
    let writes = [("a", 0), ("c", 1), ("a", 3), ("b", 5), ("a", 7)];
    // Row `r` holds the id written at it (a hashed id is confirmed so).
    let id_at = |row: usize| key(writes.iter().find(|w| w.1 == row).expect("a written row").0);
    let (mut newest, mut versions) = (std::sync::Arc::new(IdMap::<K, usize>::default()), std::sync::Arc::new(IdMap::default()));
    for (id, row) in writes {
        let before = newest.get(&key(id), &brintdb_storage::IdsOf(id_at));
        engine::map_version(&mut newest, Some(&mut versions), &key(id), before, row);
    }
    assert_eq!(versions.len(), 1, "one list, for the one id written more than once");
    assert_eq!(engine::versions_of(&newest, &versions, &key("a"), &brintdb_storage::IdsOf(id_at)).as_deref(), Some(&[0usize, 3, 7][..]));
    assert_eq!(engine::versions_of(&newest, &versions, &key("c"), &brintdb_storage::IdsOf(id_at)).as_deref(), Some(&[1usize][..]));
    assert!(engine::versions_of(&newest, &versions, &key("z"), &brintdb_storage::IdsOf(id_at)).is_none());
    // (watermark, version of "a", every visible row in ascending order)
    let cases: [(usize, Option<usize>, &[usize]); 4] =
        [(0, None, &[]), (1, Some(0), &[0]), (6, Some(3), &[1, 3, 5]), (8, Some(7), &[1, 5, 7])];
    for (watermark, a, rows) in cases {
        assert_eq!(engine::visible_version(&newest, &versions, &key("a"), &brintdb_storage::IdsOf(id_at), watermark), a, "watermark {watermark}");
        let snap = brintdb_storage::Snapshot::new(watermark);
        assert_eq!(snap.version_of(&newest, &versions, &key("a"), &brintdb_storage::IdsOf(id_at)), a, "snapshot at {watermark}");
        assert_eq!(engine::visible_rows(&newest, &versions, watermark), rows, "watermark {watermark}");
    }
    assert_eq!(engine::visible_version(&newest, &versions, &key("b"), &brintdb_storage::IdsOf(id_at), 5), None);
    assert_eq!(engine::visible_version(&newest, &versions, &key("z"), &brintdb_storage::IdsOf(id_at), 8), None);
}

#[test]
fn a_snapshot_sees_the_newest_version_below_its_watermark() {
    snapshot_reads_see_the_newest_version(|id| id.to_string());
    snapshot_reads_see_the_newest_version(|id| u64::from(id.as_bytes()[0] - b'a'));
}

fn renumbering_moves_kept_rows_to_their_rank_by<K: Clone + Eq + std::hash::Hash + 'static>(key: impl Fn(&str) -> K) {
    // The rows before and after: a renumbering reads no id, and after it
    // an id is confirmed at its new row.
    let before = |row: usize| key(["", "a", "", "", "b", "", "c"][row]);
    let after = |row: usize| key(["a", "c"][row]);
    let mut old: IdMap<K, usize> = IdMap::default();
    old.insert(key("a"), 1, &brintdb_storage::IdsOf(before));
    old.insert(key("b"), 4, &brintdb_storage::IdsOf(before));
    old.insert(key("c"), 6, &brintdb_storage::IdsOf(before));
    let (ids, versions) = engine::renumber(&old, &[1, 6]);
    assert_eq!((ids.get(&key("a"), &brintdb_storage::IdsOf(after)), ids.get(&key("b"), &brintdb_storage::IdsOf(after)), ids.get(&key("c"), &brintdb_storage::IdsOf(after))), (Some(0), None, Some(1)));
    assert_eq!(engine::versions_of(&ids, &versions, &key("c"), &brintdb_storage::IdsOf(after)).as_deref(), Some(&[1][..]));
    assert_eq!((ids.len(), versions.len()), (2, 0), "every kept id has one version, so no list");
}

#[test]
fn renumbering_moves_kept_rows_to_their_rank() {
    renumbering_moves_kept_rows_to_their_rank_by(|id| id.to_string());
    renumbering_moves_kept_rows_to_their_rank_by(|id| i64::from(id.as_bytes()[0] - b'a') + 1);
}

#[test]
fn a_commit_whose_log_is_on_disk_is_redone_whole_whatever_its_files_kept() {
    // A transaction of rows 2..5 (row 3 a deletion) after a checkpoint at 2:
    // its commit writes the columns, then the tombstones, then the log, and
    // syncs only the log. A power loss after it keeps any prefix of each
    // unsynced file: (rows of the fixed column, of the text column, of the
    // tombstones) after the loss.
    let cases: [(u64, u64, u64); 7] = [
        (2, 2, 2), // nothing but the log reached the disk
        (5, 5, 2), // the columns, not the tombstones
        (4, 2, 2), // a column torn in the middle of its write
        (5, 3, 5), // the tombstones and part of a column
        (2, 2, 5), // the tombstones alone
        (5, 4, 3), // every file torn
        (5, 5, 5), // every file
    ];
    let deleted = |i: u64| i == 3;
    for (fixed, text, tombstones) in cases {
        let dir = tempfile::tempdir().unwrap();
        let root = dir.path();
        let mut c = raw(root);
        (0..fixed).for_each(|i| c.fixed.append_u64(row(i).0).unwrap());
        (0..text).for_each(|i| c.text.append_string(&row(i).1).unwrap());
        (0..tombstones).for_each(|i| c.tombstones.append(deleted(i)).unwrap());
        drop(c);
        let mut c = raw(root);
        let log: Vec<Vec<u8>> = (2..5).map(|i| payload(i, deleted(i))).collect();
        let payloads: Vec<&[u8]> = log.iter().map(|p| p.as_slice()).collect();
        let case = format!("{fixed}/{text}/{tombstones}");
        assert_eq!(engine::recover(&mut c, &root.join("m"), &payloads, None, &[]).unwrap().rows, 5, "{case}");
        assert_eq!(c.column_rows(), vec![5, 5], "{case}");
        assert_eq!(rows_of(&c, 5), (0..5).map(row).collect::<Vec<_>>(), "{case}");
        let flags: Vec<bool> = (0..5).map(|i| c.tombstones.is_deleted(i).unwrap()).collect();
        assert_eq!(flags, (0..5).map(deleted).collect::<Vec<_>>(), "{case}");
        // The redone rows are on disk: a second open finds them without the log.
        drop(c);
        let mut c = raw(root);
        assert_eq!(engine::recover(&mut c, &root.join("m"), &[], None, &[]).unwrap().rows, 5, "{case}");
    }
}

#[test]
fn the_journal_rows_of_the_files_epoch_are_redone_in_row_order_beside_the_log() {
    // Rows 0..2 are in the files, compacted into epoch 3. The model's log
    // holds direct writes, the journal committed transactions' rows, each
    // with the epoch of the files it was written to: rows of epoch 2 were
    // renumbered by the compaction, which holds them, and are left out.
    let other = |i: u64| engine::log_payload(i as usize, false, &serde_json::to_vec(&(7u64, "stale")).unwrap());
    // (the log's rows, the journal's rows with their epochs, the rows after)
    type Case<'a> = (&'a [u64], &'a [(u64, Vec<u8>)], usize);
    let cases: [Case; 4] = [
        (&[], &[(3, payload(2, false)), (3, payload(3, true))], 4),
        // The log's row 2 and 5 around a transaction's rows 3 and 4.
        (&[2, 5], &[(3, payload(3, false)), (3, payload(4, false))], 6),
        (&[2], &[(2, other(3)), (3, payload(3, false))], 4),
        // A row that the log and the journal both hold is redone once.
        (&[2], &[(3, payload(2, false))], 3),
    ];
    for (k, (log, journal, rows)) in cases.into_iter().enumerate() {
        let dir = tempfile::tempdir().unwrap();
        let root = dir.path();
        let mut c = raw(root);
        for i in 0..2 {
            engine::ModelRows::append_columns(&mut c, &row(i)).unwrap();
            c.tombstones.append(false).unwrap();
        }
        write_manifest_of(root, &["n", "text"], 2);
        let mut manifest = Manifest::load_from(root.join("m/manifest.json")).unwrap();
        manifest.compaction_epoch = 3;
        manifest.save_to(root.join("m/manifest.json")).unwrap();
        let log: Vec<Vec<u8>> = log.iter().map(|&i| payload(i, false)).collect();
        let payloads: Vec<&[u8]> = log.iter().map(|p| p.as_slice()).collect();
        let found = engine::recover(&mut c, &root.join("m"), &payloads, None, journal).unwrap();
        assert_eq!(found.rows, rows, "case {k}");
        assert_eq!(rows_of(&c, rows), (0..rows as u64).map(row).collect::<Vec<_>>(), "case {k}");
        assert_eq!(c.tombstones.is_deleted(3).unwrap_or(false), k == 0, "case {k}");
    }
}

#[test]
fn a_store_whose_saves_are_unsynced_reads_a_torn_manifest_as_lost_and_a_misplaced_entry_as_a_tear() {
    // Three rows in the files, the journal's rows 3 and 4 of epoch 0 behind
    // them. Under fsync = "always" (`Some`) a damaged entry is refused; under
    // "never" (`None`) no row is durable, and what a power loss leaves of the
    // manifest's save or of a page of entries is a tear: the manifest is
    // rebuilt without the journal's rows (their epoch, and so their
    // numbering, went with it), the column is cut at the entry.
    type Damage = fn(&Path);
    let torn_manifest: Damage = |m| std::fs::write(m.join("manifest.json"), b"{\n  \"row_count\": 3,\n  \"colu").unwrap();
    let missing_manifest: Damage = |m| std::fs::remove_file(m.join("manifest.json")).unwrap();
    let zeroed_entry: Damage = |m| {
        let path = m.join("variable/string_offsets_1.bin");
        let mut bytes = std::fs::read(&path).unwrap();
        bytes[16..32].fill(0);
        std::fs::write(path, bytes).unwrap();
    };
    // (the damage, durable_below, the journal's rows, the rows after (those
    // of the records the journal holds last) or the refusal's text, the
    // files cut)
    type Case = (Option<Damage>, Option<usize>, bool, Result<(usize, &'static [u64]), &'static str>, &'static [&'static str]);
    let cases: [Case; 7] = [
        (None, None, true, Ok((5, &[0, 1, 2, 3, 4])), &[]),
        (Some(torn_manifest), None, true, Ok((3, &[0, 1, 2])), &[]),
        (Some(missing_manifest), None, true, Ok((3, &[0, 1, 2])), &[]),
        (Some(zeroed_entry), None, false, Ok((1, &[0])), &["u64_0.bin", "tombstones.bin", "string_data_1.bin"]),
        // The journal's rows past the rows the files lost have no row to go to.
        (Some(zeroed_entry), None, true, Ok((1, &[0])), &["u64_0.bin", "tombstones.bin", "string_data_1.bin"]),
        (Some(zeroed_entry), Some(usize::MAX), false, Err("string_offsets_1.bin: row 1"), &[]),
        // A missing manifest of a synced store is a new one's, as before.
        (Some(missing_manifest), Some(usize::MAX), true, Ok((5, &[0, 1, 2, 3, 4])), &[]),
    ];
    for (k, (damage, durable_below, journal, expected, cut)) in cases.into_iter().enumerate() {
        let journal = if journal { vec![(0, payload(3, false)), (0, payload(4, false))] } else { Vec::new() };
        let dir = tempfile::tempdir().unwrap();
        let root = dir.path();
        write_manifest_of(root, &["n", "text"], 3);
        let mut c = raw(root);
        for i in 0..3 {
            engine::ModelRows::append_columns(&mut c, &row(i)).unwrap();
            c.tombstones.append(false).unwrap();
        }
        drop(c);
        if let Some(damage) = damage {
            damage(&root.join("m"));
        }
        let mut c = raw(root);
        match (engine::recover(&mut c, &root.join("m"), &[], durable_below, &journal), expected) {
            (Ok(found), Ok((rows, records))) => {
                assert_eq!(found.rows, rows, "case {k}");
                assert_eq!(rows_of(&c, rows), records.iter().map(|&i| row(i)).collect::<Vec<_>>(), "case {k}");
                let names: Vec<String> =
                    found.cuts.iter().map(|c| c.file.file_name().unwrap().to_string_lossy().into_owned()).collect();
                assert_eq!(names, cut, "case {k}");
                assert_eq!(found.left_behind, journal.len() == 2 && rows < 3, "case {k}");
            }
            (Err(e), Err(text)) => assert!(e.to_string().contains(text), "case {k}: {e}"),
            (found, expected) => panic!("case {k}: {found:?}, expected {expected:?}"),
        }
    }
}

/// Columns of every fill, beside twins written with the typed appends that a
/// field's zero or absent value is written with.
struct Filled {
    columns: Vec<Box<dyn engine::StoredColumn>>,
    tombstones: brintdb_storage::Tombstones,
}

impl ModelFiles for Filled {
    fn each_column(&mut self, visit: &mut engine::ColumnVisit<'_>) -> std::io::Result<()> {
        for c in &mut self.columns {
            visit(c.as_mut())?;
        }
        Ok(())
    }
    fn tombstones(&mut self) -> &mut brintdb_storage::Tombstones {
        &mut self.tombstones
    }
}

#[test]
fn a_backfill_appends_what_the_typed_appends_of_the_zero_value_append() {
    use brintdb_storage::{FixedColumn, VariableColumn};
    let dir = tempfile::tempdir().unwrap();
    let p = |name: &str| dir.path().join(name);
    let fixed = |name: &str, width| FixedColumn::new(p(name), width).unwrap();
    let variable = |name: &str| VariableColumn::new(p(&format!("{name}.data")), p(&format!("{name}.offsets"))).unwrap();
    let specs = [
        ColumnSpec::fixed("u", ColumnType::U64, 0, 8, "fixed/u64_0.bin"),
        ColumnSpec::fixed("code", ColumnType::FixedBytes(33), 1, 33, "fixed/inline_string_1.bin"),
        ColumnSpec::fixed("level", ColumnType::FixedBytes(2), 2, 2, "fixed/enum_2.bin"),
        ColumnSpec::fixed("price", ColumnType::FixedBytes(16), 3, 16, "fixed/decimal_3.bin"),
        ColumnSpec::fixed("wide", ColumnType::FixedBytes(100), 4, 100, "fixed/bytes_4.bin"),
        ColumnSpec::fixed("flag", ColumnType::Bool, 5, 1, "fixed/bool_5.bin"),
        ColumnSpec::variable("s", 6, "variable/string_data_6.bin"),
        ColumnSpec::optional_string("os", 7, "variable/string_data_7.bin"),
        ColumnSpec::json("j", 8, "variable/string_data_8.bin"),
        ColumnSpec::optional_json("oj", 9, "variable/string_data_9.bin"),
    ];
    let mut files = Filled {
        columns: vec![
            Box::new(fixed("u", 8)),
            Box::new(fixed("code", 33)),
            Box::new(fixed("level", 2)),
            Box::new(fixed("price", 16)),
            Box::new(fixed("wide", 100)),
            Box::new(fixed("flag", 1)),
            Box::new(variable("s")),
            Box::new(variable("os")),
            Box::new(variable("j")),
            Box::new(variable("oj")),
        ],
        tombstones: brintdb_storage::Tombstones::new(p("tombstones.bin")).unwrap(),
    };
    for column in 0..specs.len() {
        assert!(engine::backfill(&mut files, &specs, column), "column {column}");
    }
    assert!(!engine::backfill(&mut files, &specs, specs.len()), "no such column");
    let unfilled = [ColumnSpec::unfilled("js", 0, "variable/string_data_0.bin")];
    assert!(!engine::backfill(&mut files, &unfilled, 0), "a column without a fill");
    drop(files);
    let mut twins = (fixed("u.t", 8), fixed("code.t", 33), fixed("level.t", 2), fixed("price.t", 16));
    twins.0.append_u64(0).unwrap();
    twins.1.append_bytes(&[0u8; 33]).unwrap();
    twins.2.append_bytes(&[0u8, 0u8]).unwrap();
    // A zero decimal's 16-byte form: no sign, scale 0, mantissa 0.
    twins.3.append_uuid([0u8; 16]).unwrap();
    let (mut wide, mut flag) = (fixed("wide.t", 100), fixed("flag.t", 1));
    wide.append_bytes(&[0u8; 100]).unwrap();
    flag.append_bool(false).unwrap();
    let (mut s, mut os, mut j, mut oj) = (variable("s.t"), variable("os.t"), variable("j.t"), variable("oj.t"));
    s.append_string("").unwrap();
    os.append_tagged(0u8, "").unwrap();
    j.append_string("null").unwrap();
    oj.append_tagged(0u8, "").unwrap();
    drop((twins, wide, flag, s, os, j, oj));
    for name in ["u", "code", "level", "price", "wide", "flag"] {
        assert_eq!(std::fs::read(p(name)).unwrap(), std::fs::read(p(&format!("{name}.t"))).unwrap(), "{name}");
    }
    for name in ["s", "os", "j", "oj"] {
        for part in ["data", "offsets"] {
            let (got, want) = (p(&format!("{name}.{part}")), p(&format!("{name}.t.{part}")));
            assert_eq!(std::fs::read(got).unwrap(), std::fs::read(want).unwrap(), "{name} {part}");
        }
    }
}

#[test]
fn a_fill_of_the_other_column_kind_is_fatal() {
    let dir = tempfile::tempdir().unwrap();
    let mut files = raw(dir.path());
    let specs = [ColumnSpec::variable("n", 0, "variable/string_data_0.bin")];
    let caught = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| engine::backfill(&mut files, &specs, 0)));
    let message = *caught.unwrap_err().downcast::<String>().unwrap();
    assert!(message.starts_with("Failed to backfill string column"), "{message}");
}
