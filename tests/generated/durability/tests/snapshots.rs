// Snapshot reads (`get_at`, `all_at`, the `_at` finders, reader handles)
// keep the view of their capture while writes, transactions and
// compactions go on, also on another thread; compaction, explicit and
// automatic (the suite sets a dead-version threshold of 8), keeps every
// live row, and every version that a reader's snapshot still sees.
use std::sync::Arc;
use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};

use generated::*;
use generated_durability::{Marks, State, account, check_indexes, data_dir, entry};

/// Random writes of every kind the API has: creates, updates and deletes of
/// both models outside transactions, and transactions that post entries.
struct Churn {
    rng: fastrand::Rng,
    made: u64,
}

impl Churn {
    fn step(&mut self, db: &mut Database) {
        let accounts: Vec<Account> = db.account.all();
        let entries: Vec<Entry> = db.entry.all();
        self.made += 1;
        let n = self.made;
        let roll = if accounts.is_empty() { 0 } else { self.rng.u32(..100) };
        let pick = |rng: &mut fastrand::Rng| accounts[rng.usize(..accounts.len())].clone();
        match roll {
            0..=24 => {
                db.create_account(account(&format!("c{n}"), self.rng.u32(..6))).unwrap();
            }
            25..=54 => {
                let mut a = pick(&mut self.rng);
                a.tier = self.rng.u32(..6);
                a.note = Some(format!("v{n}"));
                assert!(db.update_account(a.id, a).unwrap());
            }
            55..=64 => {
                let a = pick(&mut self.rng);
                if !entries.iter().any(|e| e.account == a.id) {
                    assert!(db.delete_account(a.id).unwrap());
                }
            }
            65..=84 => {
                let a = pick(&mut self.rng);
                let amount = self.rng.i64(1..20);
                db.transaction(|tx| {
                    tx.create_entry(entry(a.id, amount, n))?;
                    let mut rec = tx.get_account(a.id).unwrap();
                    rec.balance += amount;
                    tx.update_account(a.id, rec)?;
                    Ok(())
                })
                .unwrap();
            }
            _ => {
                if let Some(e) = entries.get(self.rng.usize(..entries.len().max(1))) {
                    let e = e.clone();
                    db.transaction(|tx| {
                        tx.delete_entry(e.id)?;
                        let mut rec = tx.get_account(e.account).unwrap();
                        rec.balance -= e.amount;
                        tx.update_account(rec.id, rec)?;
                        Ok(())
                    })
                    .unwrap();
                }
            }
        }
    }
}

/// Every read that a snapshot answers gives the view `want` of its capture:
/// the scans, a point read of every id ever written (present or absent) and
/// the snapshot finders. The writer's finders take their candidates from
/// the current index, so a record whose value has since moved away (or
/// which has since been deleted) may be missing from them, and only from
/// them; what they return is always as of the snapshot.
fn check_view(db: &Database, snap: &DatabaseSnapshot, want: &State, ever: &State, context: &str) {
    let got = State::load_at(db, snap);
    assert!(got.same(want), "{context}: all_at differs\n{}\n--\n{}", got.describe(), want.describe());
    for (id, a) in &ever.accounts {
        let at = db.account.get_at(&snap.account, *id).map(|x| serde_json::to_value(x).unwrap());
        assert_eq!(at, want.accounts.get(id).map(|x| serde_json::to_value(x).unwrap()), "{context}: get_at {id}");
        let by_name = db.account.get_by_name_at(&snap.account, &a.name).map(|x| x.id);
        let owner = want.accounts.values().find(|x| x.name == a.name).map(|x| x.id);
        let unchanged = owner.is_some_and(|o| db.account.get(o).is_some_and(|now| now.name == a.name));
        assert!(by_name == owner || (!unchanged && by_name.is_none()), "{context}: get_by_name_at {}", a.name);
    }
    for t in 0..6 {
        let got: Vec<u64> = db.account.find_by_tier_at(&snap.account, t).iter().map(|a| a.id).collect();
        for id in &got {
            assert_eq!(want.accounts.get(id).map(|a| a.tier), Some(t), "{context}: find_by_tier_at({t}) gave {id}");
        }
        for a in want.accounts.values().filter(|a| a.tier == t) {
            let still = db.account.get(a.id).is_some_and(|now| now.tier == t);
            assert!(!still || got.contains(&a.id), "{context}: find_by_tier_at({t}) misses {}", a.id);
        }
    }
    for id in ever.entries.keys() {
        let at = db.entry.get_at(&snap.entry, *id).map(|x| x.id);
        assert_eq!(at, want.entries.get(id).map(|x| x.id), "{context}: entry get_at {id}");
    }
}

fn remember(ever: &mut State, now: &State) {
    ever.accounts.extend(now.accounts.iter().map(|(k, v)| (*k, v.clone())));
    ever.entries.extend(now.entries.iter().map(|(k, v)| (*k, v.clone())));
}

/// A reader's maps are those of its capture, so with a snapshot of the same
/// moment every read it answers, finders included, is exact.
fn reader_view(reader: &DatabaseReader, snap: &Marks, want: &State, context: &str) {
    let got = State::load_reader(reader, snap);
    assert!(got.same(want), "{context}: reader all_at differs\n{}\n--\n{}", got.describe(), want.describe());
    for a in want.accounts.values() {
        assert_eq!(reader.account.get_by_name_at(&snap.account, &a.name).map(|x| x.id), Some(a.id), "{context}");
    }
    for t in 0..6 {
        let mut got: Vec<u64> = reader.account.find_by_tier_at(&snap.account, t).iter().map(|a| a.id).collect();
        got.sort_unstable();
        let want_ids: Vec<u64> = want.accounts.values().filter(|a| a.tier == t).map(|a| a.id).collect();
        assert_eq!(got, want_ids, "{context}: reader find_by_tier_at({t})");
    }
    for e in want.entries.values() {
        assert_eq!(reader.entry.get_by_serial_at(&snap.entry, e.serial).map(|x| x.id), Some(e.id), "{context}");
    }
}

#[test]
fn snapshots_keep_their_view_while_writes_go_on() {
    let dir = data_dir("snapshots");
    let mut db = Database::open_at(dir.clone());
    let mut churn = Churn { rng: fastrand::Rng::with_seed(19), made: 0 };
    let empty = db.snapshot().account;
    // A live snapshot holds off every compaction: the views are checked
    // every few writes, no compaction may renumber rows while one is held,
    // and every 40 writes they are checked and dropped, and the database
    // compacted. Readers hold their own files and maps, so their views,
    // read through the watermarks alone, must survive the compactions.
    let mut views: Vec<(DatabaseSnapshot, State)> = Vec::new();
    let mut readers: Vec<(DatabaseReader, Marks, State)> = Vec::new();
    let mut ever = State::default();
    let mut compactions = 0;
    let rows = |db: &Database| (db.account.row_count(), db.entry.row_count());
    let shrunk = |before: (usize, usize), after: (usize, usize)| after.0 < before.0 || after.1 < before.1;
    // The loop ends with views held, for the checks after it.
    for step in 0..190 {
        if step % 5 == 0 {
            for (i, (snap, want)) in views.iter().enumerate() {
                check_view(&db, snap, want, &ever, &format!("view {i} of step {step}"));
            }
        }
        let before = rows(&db);
        churn.step(&mut db);
        if shrunk(before, rows(&db)) {
            assert!(views.is_empty(), "step {step}: a compaction renumbered rows under {} live snapshots", views.len());
            compactions += 1;
        }
        let now = State::load(&db);
        remember(&mut ever, &now);
        if step % 10 == 0 {
            readers.push((db.reader(), Marks::of(&db.snapshot()), now.clone()));
        }
        if step % 40 == 39 {
            for (i, (snap, want)) in views.iter().enumerate() {
                check_view(&db, snap, want, &ever, &format!("view {i} before the compaction of step {step}"));
            }
            views.clear();
            let before = rows(&db);
            db.compact();
            compactions += usize::from(shrunk(before, rows(&db)));
            assert!(State::load(&db).same(&now), "step {step}: the compaction changed what a scan reads");
        } else {
            views.push((db.snapshot(), now));
        }
    }
    assert!(compactions >= 2, "the churn compacted {compactions} times; the readers were not put to the test");
    assert!(db.account.all_at(&empty).is_empty(), "a snapshot taken before any write sees nothing");
    for (i, (snap, want)) in views.iter().enumerate() {
        check_view(&db, snap, want, &ever, &format!("snapshot {i}"));
    }
    for (i, (reader, snap, want)) in readers.iter().enumerate() {
        reader_view(reader, snap, want, &format!("reader {i}"));
    }
    drop(readers);
    // Updated, deleted and newer records were all in play.
    let last = &views.last().unwrap().1;
    assert!(ever.accounts.len() > last.accounts.len(), "the churn deleted no account");

    // A snapshot captured before a transaction does not see its writes.
    let before = db.snapshot();
    let want = State::load(&db);
    let a = db.create_account(account("late", 1)).unwrap();
    let before_tx = db.snapshot();
    let with_late = State::load(&db);
    db.transaction(|tx| {
        tx.create_entry(entry(a, 3, 999_999))?;
        let mut rec = tx.get_account(a).unwrap();
        rec.balance = 3;
        tx.update_account(a, rec)?;
        Ok(())
    })
    .unwrap();
    remember(&mut ever, &State::load(&db));
    check_view(&db, &before, &want, &ever, "before the late account");
    check_view(&db, &before_tx, &with_late, &ever, "before the transaction");
    check_indexes(&db, &State::load(&db));
    drop(db);
    std::fs::remove_dir_all(&dir).unwrap();
}

#[test]
fn readers_keep_their_snapshot_through_writes_and_compactions() {
    let dir = data_dir("readers");
    let mut db = Database::open_at(dir.clone());
    let mut churn = Churn { rng: fastrand::Rng::with_seed(7), made: 0 };
    for _ in 0..60 {
        churn.step(&mut db);
    }
    // Readers captured at several points, one of them on another thread
    // that keeps checking while this thread writes and compacts.
    let mut held: Vec<(DatabaseReader, Marks, State)> = Vec::new();
    for _ in 0..3 {
        held.push((db.reader(), Marks::of(&db.snapshot()), State::load(&db)));
        for _ in 0..40 {
            churn.step(&mut db);
        }
    }
    let (reader, snap, want) = (db.reader(), Marks::of(&db.snapshot()), State::load(&db));
    let stop = Arc::new(AtomicBool::new(false));
    let checks = Arc::new(AtomicUsize::new(0));
    let watcher = {
        let (stop, checks) = (stop.clone(), checks.clone());
        std::thread::spawn(move || {
            while !stop.load(Ordering::SeqCst) {
                reader_view(&reader, &snap, &want, "reader thread");
                checks.fetch_add(1, Ordering::SeqCst);
            }
            reader_view(&reader, &snap, &want, "reader thread, after the writes");
        })
    };
    for i in 0..200 {
        churn.step(&mut db);
        if i % 50 == 49 {
            let live = db.account.all().len();
            db.compact();
            assert_eq!(db.account.row_count(), live, "compaction left dead account rows");
            assert_eq!(db.entry.row_count(), db.entry.all().len(), "compaction left dead entry rows");
        }
    }
    while checks.load(Ordering::SeqCst) < 3 {
        std::thread::yield_now();
    }
    stop.store(true, Ordering::SeqCst);
    watcher.join().expect("the reader thread saw its snapshot change");
    for (i, (reader, snap, want)) in held.iter().enumerate() {
        reader_view(reader, snap, want, &format!("held reader {i}"));
    }

    // Compaction lost nothing live, in memory or on disk.
    let now = State::load(&db);
    now.check_ledger();
    check_indexes(&db, &now);
    drop(held);
    drop(db);
    let db = Database::open_at(dir.clone());
    assert!(State::load(&db).same(&now), "the compacted database reopened differently");
    check_indexes(&db, &now);
    drop(db);
    std::fs::remove_dir_all(&dir).unwrap();
}

#[test]
fn compaction_runs_at_its_thresholds_and_keeps_every_live_row() {
    let dir = data_dir("thresholds");
    let mut db = Database::open_at(dir.clone());
    let ids: Vec<u64> = (0..5).map(|i| db.create_account(account(&format!("t{i}"), i)).unwrap()).collect();
    let bump = |db: &mut Database, n: u32| {
        let mut a = db.account.get(ids[0]).unwrap();
        a.note = Some(format!("version {n}"));
        a.tier = n % 6;
        assert!(db.update_account(a.id, a).unwrap());
    };
    // Below the threshold of 8 dead versions nothing is due, however large
    // their share; the 8th starts a compaction whose rewrite is built beside
    // the writer and exchanged by a later write or by `maintain`.
    for n in 1..=7 {
        bump(&mut db, n);
    }
    db.maintain();
    assert_eq!(db.account.row_count(), 12, "compacted below the threshold");
    bump(&mut db, 8);
    assert_eq!(db.account.row_count(), 13, "the write that started the compaction waited for it");
    db.maintain();
    assert_eq!(db.account.row_count(), 5, "maintain did not finish the compaction");
    db.maintain();
    assert_eq!(db.account.row_count(), 5);
    // Whether or not the rewrites beside the writer keep up, the dead
    // versions never reach the ceiling (four times the threshold): the
    // write that would reach it compacts at once.
    for n in 9..=40 {
        bump(&mut db, n);
        assert!(db.account.row_count() < 5 + 32, "{n}: the dead versions reached the ceiling");
    }
    // The first maintain finishes the rewrite under way, which carries the
    // versions written meanwhile as they are; the second runs the
    // compaction those call for, if any. Fewer than the threshold are left.
    db.maintain();
    db.maintain();
    assert!(db.account.row_count() < 5 + 8, "maintain left {} versions", db.account.row_count());
    assert_eq!(db.account.get(ids[0]).unwrap().note.as_deref(), Some("version 40"));

    // Deleting the newest records and compacting keeps the id floor: new
    // records never reuse an id.
    let top = db.create_account(account("top", 1)).unwrap();
    assert!(db.delete_account(top).unwrap());
    assert!(db.delete_account(ids[4]).unwrap());
    db.compact();
    assert_eq!(db.account.row_count(), 4);
    let next = db.create_account(account("next", 1)).unwrap();
    assert!(next > top, "id {next} reissued after compaction (highest was {top})");
    drop(db);
    let mut db = Database::open_at(dir.clone());
    let again = db.create_account(account("again", 1)).unwrap();
    assert!(again > next, "id {again} reissued after compaction and reopen");
    let now = State::load(&db);
    assert_eq!(now.accounts.len(), 6);
    check_indexes(&db, &now);

    // A compaction that is due when a long transaction commits runs after
    // it and keeps every version the transaction wrote last.
    for n in 41..=48 {
        bump(&mut db, n);
    }
    db.transaction(|tx| {
        for n in 0..40 {
            let mut a = tx.get_account(ids[1]).unwrap();
            a.balance = n;
            tx.update_account(a.id, a)?;
        }
        Ok(())
    })
    .unwrap();
    db.maintain();
    assert_eq!(db.account.get(ids[1]).unwrap().balance, 39);
    assert_eq!(db.account.row_count(), db.account.all().len(), "maintain after the transaction did not compact");
    check_indexes(&db, &State::load(&db));
    drop(db);
    std::fs::remove_dir_all(&dir).unwrap();
}
