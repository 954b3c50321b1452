use brintdb_storage::{ColumnKind, ColumnMetadata, ColumnType, Manifest, RowAnchor, Snapshot};
use std::collections::BTreeMap;

fn sample() -> Manifest {
    Manifest {
        row_count: 3,
        columns: vec![
            ColumnMetadata {
                name: "id".to_string(),
                column_type: ColumnType::Uuid,
                column_index: 0,
                value_size: 16,
                kind: ColumnKind::Fixed,
                relative_path: "fixed/uuid_0.bin".to_string(),
            },
            ColumnMetadata {
                name: "age".to_string(),
                column_type: ColumnType::FixedBytes(8),
                column_index: 1,
                value_size: 8,
                kind: ColumnKind::Fixed,
                relative_path: "fixed/u32_1.bin".to_string(),
            },
            ColumnMetadata {
                name: "bio".to_string(),
                column_type: ColumnType::String,
                column_index: 2,
                value_size: 0,
                kind: ColumnKind::Variable,
                relative_path: "variable/string_data_2.bin".to_string(),
            },
        ],
        wal_enabled: false,
        last_checkpoint: 3,
        compaction_epoch: 2,
        schema_version: 1,
        engine_version: 4,
        row_anchor: Some(RowAnchor { relative_path: "tombstones.bin".to_string(), bytes_per_row: 1 }),
        auto_sequences: BTreeMap::from([("number".to_string(), 41)]),
    }
}

#[test]
fn json_form_is_the_shared_one() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("user/manifest.json");
    sample().save_to(&path).unwrap();
    let v: serde_json::Value = serde_json::from_slice(&std::fs::read(&path).unwrap()).unwrap();
    assert_eq!(v["row_count"], 3);
    assert_eq!(v["columns"][0]["column_type"], "Uuid");
    assert_eq!(v["columns"][1]["column_type"], serde_json::json!({"FixedBytes": 8}));
    assert_eq!(v["columns"][2]["kind"], "Variable");
    assert_eq!(v["row_anchor"]["bytes_per_row"], 1);
    assert_eq!(v["auto_sequences"]["number"], 41);
    for key in ["wal_enabled", "last_checkpoint", "compaction_epoch", "schema_version", "engine_version"] {
        assert!(v.get(key).is_some(), "{key}");
    }
    assert_eq!(Manifest::load_from(&path).unwrap(), sample());
    let leftovers: Vec<_> = std::fs::read_dir(path.parent().unwrap()).unwrap().map(|e| e.unwrap().file_name()).collect();
    assert_eq!(leftovers, vec![std::ffi::OsString::from("manifest.json")]);
}

#[test]
fn absent_anchor_is_null_and_missing_keys_default() {
    let mut m = sample();
    m.row_anchor = None;
    let text = serde_json::to_string(&m).unwrap();
    assert!(text.contains("\"row_anchor\":null"));
    let mut v: serde_json::Value = serde_json::from_str(&text).unwrap();
    v.as_object_mut().unwrap().remove("auto_sequences");
    v.as_object_mut().unwrap().remove("row_anchor");
    let back: Manifest = serde_json::from_value(v).unwrap();
    assert!(back.auto_sequences.is_empty());
    assert_eq!(back.effective_row_anchor(), RowAnchor { relative_path: "tombstones.bin".into(), bytes_per_row: 1 });
}

#[test]
fn load_fails_on_missing_or_malformed_files_and_save_replaces() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("manifest.json");
    assert!(Manifest::load_from(&path).is_err());
    std::fs::write(&path, b"{\"row_count\": 1").unwrap();
    assert_eq!(Manifest::load_from(&path).unwrap_err().kind(), std::io::ErrorKind::InvalidData);
    std::fs::write(&path, b"{}").unwrap();
    assert!(Manifest::load_from(&path).is_err());
    let mut m = sample();
    m.save_to(&path).unwrap();
    m.compaction_epoch += 1;
    m.save_to(&path).unwrap();
    assert_eq!(Manifest::load_from(&path).unwrap().compaction_epoch, 3);
}

#[test]
fn snapshot_is_a_row_watermark() {
    let s = Snapshot::new(3);
    assert_eq!(s.watermark(), 3);
    assert!(s.visible(2) && !s.visible(3));
    assert!(!Snapshot::new(0).visible(0));
}

#[test]
fn floors_raise_counters_and_a_missing_manifest_keeps_them() {
    use std::sync::atomic::{AtomicU64, Ordering};
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("manifest.json");
    let (number, other) = (AtomicU64::new(7), AtomicU64::new(50));
    // No file, then a malformed one: nothing is raised.
    Manifest::restore_floors(&path, &[("number", &number)]);
    std::fs::write(&path, b"{").unwrap();
    Manifest::restore_floors(&path, &[("number", &number)]);
    assert_eq!(number.load(Ordering::SeqCst), 7);
    // A floor above the counter raises it, one below leaves it, a field the
    // file has no floor for is left alone.
    sample().save_to(&path).unwrap();
    Manifest::restore_floors(&path, &[("number", &number), ("other", &other)]);
    assert_eq!((number.load(Ordering::SeqCst), other.load(Ordering::SeqCst)), (41, 50));
    let high = AtomicU64::new(500);
    Manifest::restore_floors(&path, &[("number", &high)]);
    assert_eq!(high.load(Ordering::SeqCst), 500);
}

#[test]
fn version_checks_of_fresh_mismatched_damaged_and_unsynced_torn_manifests() {
    use brintdb_storage::VersionRefusal;
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("manifest.json");
    // No manifest yet: a fresh directory.
    assert!(Manifest::check_versions(&path, 1, 4).is_ok());
    sample().save_to(&path).unwrap();
    assert!(Manifest::check_versions(&path, 1, 4).is_ok());
    for (schema, engine, says) in [(2, 4, "schema version v1, but this binary expects v2"), (1, 5, "engine format generation 4, but this binary is generation 5")] {
        match Manifest::check_versions(&path, schema, engine) {
            Err(VersionRefusal::Mismatch(message)) => assert!(message.contains(says), "{message}"),
            other => panic!("{schema}/{engine}: {other:?}"),
        }
    }
    // Skipped and then rewritten as current, a damaged manifest would hide a
    // mismatch. Under fsync = "never" no save was synced: what a power loss
    // leaves of one (nothing, a part, zeros) is a lost manifest, which the
    // open rebuilds; its mismatch, or a manifest that is no file, is refused.
    let text = std::fs::read(&path).unwrap();
    for torn in [&b""[..], &text[..text.len() / 2], &[0u8; 300][..]] {
        std::fs::write(&path, torn).unwrap();
        match Manifest::check_versions(&path, 1, 4) {
            Err(VersionRefusal::Unreadable(e)) => {
                assert_eq!(e.kind(), std::io::ErrorKind::InvalidData);
                assert!(e.to_string().starts_with("BrintDB: cannot read manifest"), "{e}");
            }
            other => panic!("{other:?}"),
        }
        assert!(Manifest::check_versions_unsynced(&path, 1, 4).is_ok(), "{} bytes", torn.len());
    }
    std::fs::write(&path, &text).unwrap();
    assert!(matches!(Manifest::check_versions_unsynced(&path, 2, 4), Err(VersionRefusal::Mismatch(_))));
    std::fs::remove_file(&path).unwrap();
    std::fs::create_dir(&path).unwrap();
    assert!(matches!(Manifest::check_versions_unsynced(&path, 1, 4), Err(VersionRefusal::Unreadable(_))));
}
