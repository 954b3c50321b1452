// The end of a handle: a close, a drop, or the idle moments of a shared
// handle. Single writes stay in their model's log and a transaction's rows
// in the journal until a checkpoint (16 writes here); a handle's end makes
// one, so the files hold every acknowledged row and the next open replays
// nothing. A compaction's rewrite, built beside the writer, is exchanged at
// the end too, or while the shared handle is idle, rather than waiting for
// a write that never comes.
use std::path::Path;
use std::time::{Duration, Instant};

use generated::*;
use generated_durability::{account, data_dir, entry};

fn size(root: &Path, file: &str) -> u64 {
    std::fs::metadata(root.join(file)).unwrap_or_else(|e| panic!("{file}: {e}")).len()
}

fn manifest(root: &Path) -> serde_json::Value {
    serde_json::from_slice(&std::fs::read(root.join("account/manifest.json")).unwrap()).unwrap()
}

/// Ends the handle as `ending` says: `close`, or a plain drop.
fn end(db: Database, ending: &str) {
    match ending {
        "close" => db.close().expect("close"),
        _ => drop(db),
    }
}

#[test]
fn a_close_or_a_drop_checkpoints_what_the_logs_and_the_journal_hold() {
    for ending in ["close", "drop"] {
        let root = data_dir(&format!("end-{ending}"));
        let mut db = Database::open_at(root.clone());
        let ids: Vec<u64> = (0..5).map(|i| db.create_account(account(&format!("a{i}"), 1)).unwrap()).collect();
        db.transaction(|tx| tx.create_entry(entry(ids[0], 10, 1)).map(drop)).unwrap();
        assert!(size(&root, "account/wal.log") > 0 && size(&root, "_txn_journal.log") > 0, "{ending}");
        assert_eq!(size(&root, "account/tombstones.bin"), 0, "{ending}: the single writes are in the log only");

        end(db, ending);
        for log in ["account/wal.log", "entry/wal.log", "_txn_journal.log"] {
            assert_eq!(size(&root, log), 0, "{ending}: {log}");
        }
        assert_eq!((size(&root, "account/tombstones.bin"), size(&root, "entry/tombstones.bin")), (5, 1), "{ending}");
        assert_eq!(manifest(&root)["row_count"], 5, "{ending}");
        let db = Database::open_at(root.clone());
        assert!(db.recovery_cuts().is_empty(), "{ending}: {:?}", db.recovery_cuts());
        assert_eq!((db.account.all().len(), db.entry.all().len()), (5, 1), "{ending}");
    }
}

#[test]
fn a_close_or_a_drop_exchanges_the_rewrite_built_beside_the_writer() {
    for ending in ["close", "drop"] {
        let root = data_dir(&format!("rewrite-{ending}"));
        let mut db = Database::open_at(root.clone());
        let ids: Vec<u64> = (0..20).map(|i| db.create_account(account(&format!("a{i}"), 1)).unwrap()).collect();
        // Dead versions from the threshold (8) that are 3 for every 7 live
        // ones start a compaction, its rewrite built on a thread beside the
        // writer: the 9th update of 20 accounts. No write follows it.
        for tier in 2..11 {
            assert!(db.update_account(ids[0], account("a0", tier)).unwrap());
        }
        assert_eq!(manifest(&root)["compaction_epoch"], 0, "{ending}");
        assert_eq!(size(&root, "account/tombstones.bin"), 29, "{ending}: every version is in the files");

        end(db, ending);
        assert_eq!(manifest(&root)["compaction_epoch"], 1, "{ending}: the rewrite was not exchanged");
        assert_eq!(size(&root, "account/tombstones.bin"), 20, "{ending}: the dead versions are still on disk");
        assert!(!root.join("account.compacting").exists(), "{ending}");
        let db = Database::open_at(root.clone());
        assert_eq!(db.account.get(ids[0]).map(|a| a.tier), Some(10), "{ending}");
    }
}

#[test]
fn an_idle_shared_handle_compacts_what_its_commits_left_and_exchanges_the_rewrite() {
    let root = data_dir("idle-shared");
    let db = Database::open_at(root.clone()).shared();
    let ids: Vec<u64> =
        (0..20).map(|i| db.transaction_concurrent(0, |tx| tx.create_account(account(&format!("a{i}"), 1))).unwrap()).collect();
    // Every commit's own snapshot puts off the compaction its dead versions
    // call for: only the handle's idle moments can run it (between the
    // commits too, while one waits for its sync with the database let go).
    for tier in 2..41 {
        db.transaction_concurrent(0, |tx| tx.update_account(ids[0], account("a0", tier))).unwrap();
    }
    let deadline = Instant::now() + Duration::from_secs(60);
    while manifest(&root)["compaction_epoch"] == 0 && Instant::now() < deadline {
        std::thread::sleep(Duration::from_millis(20));
    }
    assert!(manifest(&root)["compaction_epoch"].as_u64().unwrap() >= 1, "the idle handle never compacted");
    assert!(manifest(&root)["row_count"].as_u64().unwrap() < 59, "no dead version was reclaimed");
    let tier = db.transaction_concurrent(0, |tx| Ok(tx.get_account(ids[0]).map(|a| a.tier))).unwrap();
    assert_eq!(tier, Some(40));
}
