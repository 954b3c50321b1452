// The manifests an open writes: a manifest that already says what the open
// would write is left as it is (same file, nothing synced), one whose row
// count or sequence floor is behind is brought up to date by the time the
// database is dropped, an older one is upgraded, and a compaction right
// after an open still leaves the compacted count, the floor and a new
// epoch behind it.
use std::os::unix::fs::MetadataExt;
use std::path::Path;

use generated::*;
use generated_durability::{account, data_dir};

fn manifest(root: &Path) -> serde_json::Value {
    serde_json::from_slice(&std::fs::read(root.join("account/manifest.json")).unwrap()).unwrap()
}

fn inode(root: &Path) -> u64 {
    std::fs::metadata(root.join("account/manifest.json")).unwrap().ino()
}

fn leftovers(root: &Path) -> Vec<String> {
    std::fs::read_dir(root.join("account"))
        .unwrap()
        .map(|e| e.unwrap().file_name().to_string_lossy().into_owned())
        .filter(|name| name.starts_with("manifest.json."))
        .collect()
}

#[test]
fn an_open_rewrites_a_manifest_only_when_it_would_change() {
    let root = data_dir("manifests");
    {
        let mut db = Database::open_at(root.clone());
        for i in 0..5 {
            db.create_account(account(&format!("a{i}"), 1)).unwrap();
        }
    }
    assert_eq!(manifest(&root)["row_count"], 5, "counted by the close");

    // (what the open finds, whether it replaces the file)
    fn edit(root: &Path, change: fn(&mut serde_json::Map<String, serde_json::Value>)) {
        let mut m = manifest(root);
        change(m.as_object_mut().unwrap());
        std::fs::write(root.join("account/manifest.json"), serde_json::to_vec_pretty(&m).unwrap()).unwrap();
    }
    // As a writer killed before its first checkpoint leaves it.
    let behind = |root: &Path| edit(root, |m| drop(m.insert("row_count".into(), 0.into())));
    let older = |root: &Path| edit(root, |m| drop(m.remove("row_anchor")));
    let cases: [(&str, fn(&Path), bool); 3] =
        [("a row count behind", behind, true), ("an up-to-date manifest", |_| {}, false), ("an older manifest", older, true)];
    for (found, edit, replaced) in cases {
        edit(&root);
        let (before, bytes) = (inode(&root), std::fs::read(root.join("account/manifest.json")).unwrap());
        let db = Database::open_at(root.clone());
        assert_eq!(db.account.get(5).map(|a| a.name), Some("a4".to_string()), "{found}");
        drop(db);
        assert_eq!(inode(&root) != before, replaced, "{found}");
        assert_eq!(std::fs::read(root.join("account/manifest.json")).unwrap() != bytes, replaced, "{found}");
        let m = manifest(&root);
        assert_eq!((m["row_count"].as_u64(), m["auto_sequences"]["id"].as_u64()), (Some(5), Some(5)), "{found}");
        assert!(m["row_anchor"].is_object(), "{found}");
        assert_eq!(leftovers(&root), Vec::<String>::new(), "{found}");
    }

    // The highest id deleted, then compacted away right after an open that
    // had counters to save: the compaction's manifest is the one left, and
    // the id is not handed out again.
    {
        let mut db = Database::open_at(root.clone());
        assert!(db.delete_account(5).unwrap());
    }
    {
        let mut db = Database::open_at(root.clone());
        db.compact();
    }
    let m = manifest(&root);
    assert_eq!((m["row_count"].as_u64(), m["compaction_epoch"].as_u64()), (Some(4), Some(1)));
    assert_eq!(m["auto_sequences"]["id"].as_u64(), Some(5));
    let mut db = Database::open_at(root.clone());
    assert_eq!(db.create_account(account("a5", 1)).unwrap(), 6);
    drop(db);
    assert_eq!(leftovers(&root), Vec::<String>::new());
    let _ = std::fs::remove_dir_all(&root);
}
