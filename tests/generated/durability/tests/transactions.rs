// In-process transactions on one `Database`: a commit makes every write of
// every model visible at once and durable; an error, an early `?` or a
// panic rolls all of it back; the transaction reads its own writes; the
// optimistic entry points run the closure once when nothing conflicts,
// never retry a failing closure and leave no snapshot that would hold
// compaction back, not even when the closure panics.
use std::cell::Cell;
use std::panic::{AssertUnwindSafe, catch_unwind};

use generated::*;
use generated_durability::{State, account, check_indexes, data_dir, entry};

/// An account with two entries and a matching balance.
fn seeded(db: &mut Database, name: &str) -> u64 {
    db.transaction(|tx| {
        let id = tx.create_account(account(name, 1))?;
        tx.create_entry(entry(id, 10, 1000 + id))?;
        tx.create_entry(entry(id, 5, 2000 + id))?;
        let mut a = tx.get_account(id).unwrap();
        a.balance = 15;
        tx.update_account(id, a)?;
        Ok(id)
    })
    .unwrap()
}

#[test]
fn commit_makes_every_write_visible_and_durable() {
    let dir = data_dir("commit");
    let mut db = Database::open_at(dir.clone());
    let keep = seeded(&mut db, "keep");
    let gone = seeded(&mut db, "gone");
    let gone_entries: Vec<u64> = db.entry.find_by_account(gone).iter().map(|e| e.id).collect();
    let (fresh, moved) = db
        .transaction(|tx| {
            // Creates, updates and deletes across both models.
            let fresh = tx.create_account(account("fresh", 4))?;
            let moved = tx.create_entry(entry(fresh, 15, 77))?;
            for e in &gone_entries {
                assert!(tx.delete_entry(*e)?);
            }
            assert!(tx.delete_account(gone)?);
            let mut a = tx.get_account(fresh).unwrap();
            a.balance = 15;
            a.note = Some("moved".into());
            assert!(tx.update_account(fresh, a)?);
            Ok((fresh, moved))
        })
        .unwrap();
    let check = |db: &Database| {
        let state = State::load(db);
        assert_eq!(state.accounts.keys().copied().collect::<Vec<_>>(), vec![keep, fresh]);
        assert_eq!(db.account.get(fresh).unwrap().note.as_deref(), Some("moved"));
        assert_eq!(db.entry.get(moved).unwrap().account, fresh);
        assert!(db.account.get_by_name("gone").is_none());
        assert!(gone_entries.iter().all(|e| db.entry.get(*e).is_none()));
        state.check_ledger();
        check_indexes(db, &state);
    };
    check(&db);
    // A transaction that writes nothing commits too.
    db.transaction(|_| Ok(())).unwrap();
    drop(db);
    check(&Database::open_at(dir.clone()));
    std::fs::remove_dir_all(&dir).unwrap();
}

/// Creates an account and an entry, renames and rebalances `a`, deletes
/// the entry `victim`.
fn stage_writes(tx: &mut TxHandle, a: u64, victim: u64) -> Result<u64, TxError> {
    let b = tx.create_account(account("staged", 2))?;
    tx.create_entry(entry(b, 1, 555))?;
    let mut rec = tx.get_account(a).unwrap();
    rec.balance = -1;
    rec.name = "renamed".into();
    tx.update_account(a, rec)?;
    assert!(tx.delete_entry(victim)?);
    Ok(b)
}

#[test]
fn failure_inside_a_transaction_leaves_nothing() {
    let dir = data_dir("rollback");
    let mut db = Database::open_at(dir.clone());
    let a = seeded(&mut db, "base");
    let victim = db.entry.find_by_account(a)[0].id;
    let before = State::load(&db);
    let rows = (db.account.row_count(), db.entry.row_count());

    // Staged creates, updates and deletes of both models, then: the closure
    // fails; an early `?` on a refused write; a panic.
    let stage = |tx: &mut TxHandle| stage_writes(tx, a, victim);
    let failed = db.transaction(|tx| {
        stage(tx)?;
        Err::<(), _>(TxError::Io("the caller gave up".into()))
    });
    assert!(matches!(failed, Err(TxError::Io(_))));
    let refused = db.transaction(|tx| {
        stage(tx)?;
        tx.create_entry(entry(999_999, 1, 556))?;
        Ok(())
    });
    assert!(
        matches!(refused, Err(TxError::Validation(ValidationError::DanglingReference { .. }))),
        "{refused:?}"
    );
    let duplicate = db.transaction(|tx| {
        stage(tx)?;
        tx.create_account(account("staged", 3))?;
        Ok(())
    });
    assert!(matches!(duplicate, Err(TxError::Validation(ValidationError::Unique { .. }))), "{duplicate:?}");
    let panicked = catch_unwind(AssertUnwindSafe(|| {
        let _ = db.transaction(|tx| -> Result<(), TxError> {
            stage(tx)?;
            panic!("the closure panicked");
        });
    }));
    assert!(panicked.is_err());

    let check = |db: &Database| {
        let now = State::load(db);
        assert!(now.same(&before), "a rolled-back write is visible:\n{}", now.describe());
        assert!(db.account.get_by_name("staged").is_none());
        assert!(db.account.get_by_name("renamed").is_none());
        assert!(db.entry.get_by_serial(555).is_none());
        check_indexes(db, &now);
    };
    check(&db);
    assert_eq!((db.account.row_count(), db.entry.row_count()), rows, "staged rows were not truncated");
    // Values claimed by rolled-back writes are free again.
    let b = db
        .transaction(|tx| {
            let b = stage(tx)?;
            Ok(b)
        })
        .unwrap();
    assert_eq!(db.account.get_by_name("staged").map(|x| x.id), Some(b));
    assert_eq!(db.account.get_by_name("renamed").map(|x| x.id), Some(a));
    drop(db);
    let db = Database::open_at(dir.clone());
    assert_eq!(db.account.get_by_name("staged").map(|x| x.id), Some(b));
    assert!(db.entry.get(victim).is_none());
    // The open may still be saving its manifest; the drop waits for it.
    drop(db);
    std::fs::remove_dir_all(&dir).unwrap();
}

#[test]
fn a_transaction_reads_its_own_writes() {
    let dir = data_dir("own-writes");
    let mut db = Database::open_at(dir.clone());
    let old = seeded(&mut db, "old");
    db.transaction(|tx| {
        let new = tx.create_account(account("new", 2))?;
        assert_eq!(tx.get_account(new).map(|a| a.name), Some("new".into()));
        // A reference to a record created in the same transaction resolves.
        let e = tx.create_entry(entry(new, 4, 31))?;
        assert_eq!(tx.get_entry(e).map(|x| x.amount), Some(4));

        // Updated twice, keeping its unique name: the later read sees the
        // later version, and the name it already holds is no conflict.
        for balance in [4, 8] {
            let mut a = tx.get_account(new).unwrap();
            a.balance = balance;
            assert!(tx.update_account(new, a)?);
            assert_eq!(tx.get_account(new).unwrap().balance, balance);
        }
        let mut o = tx.get_account(old).unwrap();
        o.tier = 5;
        assert!(tx.update_account(old, o.clone())?);
        assert!(tx.update_account(old, o)?);

        let names: Vec<String> = tx.all_account().into_iter().map(|a| a.name).collect();
        assert_eq!(names.len(), 2, "{names:?}");
        assert!(names.contains(&"new".to_string()) && names.contains(&"old".to_string()));
        assert_eq!(tx.all_account().iter().find(|a| a.id == old).unwrap().tier, 5);

        // Deleted in the transaction: gone from its reads, deletable once.
        assert!(tx.delete_entry(e)?);
        assert!(tx.get_entry(e).is_none());
        assert!(!tx.delete_entry(e)?);
        assert!(!tx.update_entry(e, entry(new, 1, 32))?);
        assert_eq!(tx.all_entry().len(), 2);
        assert!(tx.get_account(999_999).is_none());
        Ok(())
    })
    .unwrap();
    let new = db.account.get_by_name("new").expect("committed");
    assert_eq!(new.balance, 8);
    assert_eq!(db.account.get(old).unwrap().tier, 5);
    assert_eq!(db.entry.all().len(), 2);
    check_indexes(&db, &State::load(&db));
    drop(db);
    std::fs::remove_dir_all(&dir).unwrap();
}

#[test]
fn optimistic_transactions_run_once_without_conflict_and_release_their_snapshot() {
    let dir = data_dir("optimistic");
    let mut db = Database::open_at(dir.clone());
    let a = seeded(&mut db, "counter");

    // Serialized transactions on the same row never conflict with each
    // other: each attempt runs once and every increment lands.
    for round in 0..20 {
        let runs = Cell::new(0);
        let got = db
            .transaction_optimistic(|tx| {
                runs.set(runs.get() + 1);
                let mut rec = tx.get_account(a).unwrap();
                rec.tier = round;
                rec.note = Some(format!("round {round}"));
                tx.update_account(a, rec)?;
                Ok(round)
            })
            .unwrap();
        assert_eq!((got, runs.get()), (round, 1));
    }
    assert_eq!(db.account.get(a).unwrap().note.as_deref(), Some("round 19"));

    // A failing closure is not run again, whatever the retry budget, and
    // what it staged is gone.
    for retries in [0, 5] {
        let runs = Cell::new(0);
        let failed = db.transaction_retrying(retries, |tx| {
            runs.set(runs.get() + 1);
            tx.create_account(account("never", 1))?;
            Err::<(), _>(TxError::Io("no".into()))
        });
        assert!(matches!(failed, Err(TxError::Io(_))));
        assert_eq!(runs.get(), 1);
        assert!(db.account.get_by_name("never").is_none());
    }
    let refused = db.transaction_retrying(3, |tx| {
        tx.create_account(account("counter", 1))?;
        Ok(())
    });
    assert!(matches!(refused, Err(TxError::Validation(ValidationError::Unique { .. }))), "{refused:?}");
    // A closure that panics after a write: the write is rolled back.
    let panicked = catch_unwind(AssertUnwindSafe(|| {
        let _ = db.transaction_optimistic(|tx| -> Result<(), TxError> {
            let mut rec = tx.get_account(a).unwrap();
            rec.tier = 99;
            tx.update_account(a, rec)?;
            panic!("the closure panicked");
        });
    }));
    assert!(panicked.is_err());
    assert_eq!(db.account.get(a).unwrap().tier, 19);

    // No snapshot registered by those attempts, the panicked one included,
    // is left live: compaction still reclaims the 20 superseded versions.
    db.compact();
    assert_eq!(db.account.row_count(), 1, "a snapshot left live by an optimistic transaction blocks compaction");
    assert_eq!(db.account.get(a).unwrap().tier, 19);
    check_indexes(&db, &State::load(&db));
    drop(db);
    std::fs::remove_dir_all(&dir).unwrap();
}

#[test]
fn a_directory_left_by_the_earlier_commit_form_opens_with_what_it_committed() {
    use brintdb_wal::{FsyncPolicy, WalEntry, WalManager};
    // Earlier versions wrote a transaction's rows to its models' files and
    // logs, after an intent record in the journal, and its commit record
    // after the logs' sync. A power loss left the logs and the journal, not
    // the row-count anchor: "late" was committed, "cut" never was.
    let dir = data_dir("earlier-form");
    let mut db = Database::open_at(dir.clone());
    db.create_account(account("first", 1)).unwrap();
    db.checkpoint().unwrap();
    db.create_account(account("late", 2)).unwrap();
    db.create_account(account("cut", 3)).unwrap();
    // The log and the manifest as the power loss left them, not the close.
    let lost = ["account/wal.log", "account/manifest.json"].map(|file| (file, std::fs::read(dir.join(file)).unwrap()));
    drop(db);
    for (file, bytes) in lost {
        std::fs::write(dir.join(file), bytes).unwrap();
    }
    std::fs::OpenOptions::new().write(true).open(dir.join("account/tombstones.bin")).unwrap().set_len(1).unwrap();
    // Logs of that form end at their last frame: written here unsynced,
    // which grows no file ahead of its frames.
    let mut log = WalManager::open(dir.join("account/wal.log"), FsyncPolicy::Never).unwrap();
    let frames = log.replay(|_| Ok(())).unwrap();
    assert_eq!(frames.len(), 2);
    log.truncate().unwrap();
    let mut journal = WalManager::open(dir.join("_txn_journal.log"), FsyncPolicy::Never).unwrap();
    journal.truncate().unwrap();
    for (name, pairs) in [("_txn_intent", "[[\"Account\",1]]"), ("_txn", "[[\"Account\",2]]"), ("_txn_intent", "[[\"Account\",2]]")] {
        journal.write(&WalEntry::raw(name, pairs.as_bytes().to_vec())).unwrap();
    }
    for frame in &frames {
        log.write(frame).unwrap();
    }
    drop((log, journal));

    let mut db = Database::open_at(dir.clone());
    let names = |db: &Database| db.account.all().into_iter().map(|a| a.name).collect::<Vec<_>>();
    assert_eq!(names(&db), ["first", "late"]);
    assert_eq!(db.account.row_count(), 2, "the uncommitted row was cut");
    db.transaction(|tx| tx.create_account(account("next", 4)).map(drop)).unwrap();
    drop(db);
    let db = Database::open_at(dir.clone());
    assert_eq!(names(&db), ["first", "late", "next"]);
    check_indexes(&db, &State::load(&db));
}
