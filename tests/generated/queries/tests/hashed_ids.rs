//! Models keyed by a uuid and by a text, whose maps keep a hash of each id
//! beside its row: creates, updates that change an indexed key and ones
//! that keep every key, deletes, the same id created again (after its
//! delete, and in the transaction that deletes it), a compaction and a
//! reopen, each read by id, by the unique code, by a range of ranks and by
//! kind, on the store and on a reader at a snapshot, against a plain map.
use std::collections::BTreeMap;

use brintdb_types::{InlineStr, Uuid};
use generated::*;
use generated_queries::*;

const TIERS: [Tier; 3] = [Tier::Bronze, Tier::Silver, Tier::Gold];

/// The fields of either model but its id, as the plain map keeps them.
#[derive(Clone, Debug, PartialEq)]
struct Fields {
    code: String,
    rank: i64,
    kind: Tier,
    note: String,
}

/// One model's writes and reads, the same for both.
macro_rules! hashed_id_model {
    ($name:ident, $Model:ident, $Id:ty, $store:ident, $get:ident, $create:ident, $update:ident, $delete:ident) => {
        mod $name {
            use super::*;

            pub fn record(id: $Id, f: &Fields) -> $Model {
                $Model { id, code: f.code.clone(), rank: f.rank, kind: f.kind, note: f.note.clone() }
            }

            pub fn create(db: &mut Database, id: $Id, f: &Fields) -> $Id {
                db.$create(record(id, f)).unwrap_or_else(|e| panic!("create {f:?}: {e:?}"))
            }

            pub fn update(db: &mut Database, id: $Id, f: &Fields) {
                assert_eq!(db.$update(id.clone(), record(id.clone(), f)), Ok(true), "update {id:?} to {f:?}");
            }

            pub fn delete(db: &mut Database, id: $Id) {
                assert_eq!(db.$delete(id.clone()), Ok(true), "delete {id:?}");
            }

            /// Deletes `id` and creates it again with `f` in one transaction.
            pub fn reborn(db: &mut Database, id: $Id, f: &Fields) {
                db.transaction(|tx| {
                    assert!(tx.$delete(id.clone())?, "the transaction finds {id:?}");
                    assert!(tx.$get(id.clone()).is_none(), "the transaction reads its delete");
                    tx.$create(record(id.clone(), f)).map(|_| ())
                })
                .unwrap_or_else(|e| panic!("delete and create {id:?}: {e:?}"));
            }

            /// Every read against `want`; `gone` are ids no record holds.
            pub fn check(db: &Database, want: &BTreeMap<$Id, Fields>, gone: &[$Id], what: &str) {
                let (reader, snap) = (db.reader(), db.snapshot());
                let (store, seen) = (&db.$store, &reader.$store);
                let as_want = |r: $Model| (r.id.clone(), Fields { code: r.code, rank: r.rank, kind: r.kind, note: r.note });
                for (id, f) in want {
                    let got = Some((id.clone(), f.clone()));
                    assert_eq!(store.get(id.clone()).map(as_want), got, "{what}: get {id:?}");
                    assert_eq!(seen.get_at(&snap.$store, id.clone()).map(as_want), got, "{what}: get {id:?} on a reader");
                    assert_eq!(store.get_by_code(&f.code).map(as_want), got, "{what}: code {}", f.code);
                    assert_eq!(seen.get_by_code_at(&snap.$store, &f.code).map(as_want), got, "{what}: code {} on a reader", f.code);
                }
                for id in gone {
                    assert!(store.get(id.clone()).is_none() && seen.get_at(&snap.$store, id.clone()).is_none(), "{what}: {id:?} is gone");
                }
                assert!(store.get_by_code("no such code").is_none());
                let sorted = |records: Vec<$Model>| {
                    let mut ids: Vec<(i64, $Id)> = records.into_iter().map(|r| (r.rank, r.id)).collect();
                    ids.sort();
                    ids
                };
                for kind in TIERS {
                    let mut ids: Vec<(i64, $Id)> = want.iter().filter(|(_, f)| f.kind == kind).map(|(id, f)| (f.rank, id.clone())).collect();
                    ids.sort();
                    assert_eq!(sorted(store.find_by_kind(kind)), ids, "{what}: kind {kind:?}");
                    assert_eq!(sorted(seen.find_by_kind_at(&snap.$store, kind)), ids, "{what}: kind {kind:?} on a reader");
                }
                for (lo, hi) in [(0, 9), (-5, 0), (7, 7), (i64::MIN, i64::MAX)] {
                    let mut ids: Vec<(i64, $Id)> =
                        want.iter().filter(|(_, f)| (lo..=hi).contains(&f.rank)).map(|(id, f)| (f.rank, id.clone())).collect();
                    ids.sort();
                    let got = store.find_by_rank_range(Some(lo), Some(hi), false, None);
                    assert!(got.windows(2).all(|w| w[0].rank <= w[1].rank), "{what}: ranks {lo}..={hi} in order");
                    assert_eq!(sorted(got), ids, "{what}: ranks {lo}..={hi}");
                }
            }
        }
    };
}

hashed_id_model!(badges, Badge, Uuid, badge, get_badge, create_badge, update_badge, delete_badge);
hashed_id_model!(tickets, Ticket, InlineStr<16>, ticket, get_ticket, create_ticket, update_ticket, delete_ticket);

fn fields(rng: &mut fastrand::Rng, n: usize) -> Fields {
    Fields { code: format!("c{n}"), rank: rng.i64(-6..=12), kind: TIERS[rng.usize(..3)], note: format!("n{}", rng.u8(..)) }
}

/// The same writes to either model: `fresh(n)` is the n-th id a create
/// asks for (the nil uuid asks the store for one).
macro_rules! run_writes {
    ($model:ident, $label:expr, $fresh:expr) => {{
        let dir = DataDir::new($label);
        let mut db = dir.open();
        let mut rng = fastrand::Rng::with_seed(7);
        let mut want = BTreeMap::new();
        let mut ids = Vec::new();
        let mut n = 0;
        for _ in 0..600 {
            let f = fields(&mut rng, n);
            let id = $model::create(&mut db, $fresh(n), &f);
            n += 1;
            want.insert(id.clone(), f);
            ids.push(id);
        }
        $model::check(&db, &want, &[], "created");
        // Every third keeps its keys (a new note), every third takes a new
        // code, the others a new rank and kind.
        for (i, id) in ids.iter().enumerate() {
            let mut f = want[id].clone();
            match i % 3 {
                0 => f.note.push('!'),
                1 => f.code = format!("c{n}-moved"),
                _ => (f.rank, f.kind) = (rng.i64(-6..=12), TIERS[(i / 3) % 3]),
            }
            n += 1;
            $model::update(&mut db, id.clone(), &f);
            want.insert(id.clone(), f);
        }
        $model::check(&db, &want, &[], "updated");
        // A fifth deleted; of those, every other created again with the
        // code another deleted one held, and some deleted and created
        // again in one transaction.
        let mut gone = Vec::new();
        for id in ids.iter().step_by(5) {
            $model::delete(&mut db, id.clone());
            gone.push((id.clone(), want.remove(id).unwrap()));
        }
        let mut gone_ids: Vec<_> = gone.iter().map(|(id, _)| id.clone()).collect();
        for pair in gone.chunks(2).filter(|pair| pair.len() == 2) {
            let f = Fields { code: pair[1].1.code.clone(), ..pair[0].1.clone() };
            assert_eq!($model::create(&mut db, pair[0].0.clone(), &f), pair[0].0);
            want.insert(pair[0].0.clone(), f);
            gone_ids.retain(|id| *id != pair[0].0);
        }
        for id in ids.iter().skip(1).step_by(7).take(40) {
            let Some(f) = want.get(id).cloned() else { continue };
            let f = Fields { code: format!("{}-reborn", f.code), rank: f.rank + 1, ..f };
            $model::reborn(&mut db, id.clone(), &f);
            want.insert(id.clone(), f);
        }
        $model::check(&db, &want, &gone_ids, "deleted and created again");
        db.compact();
        $model::check(&db, &want, &gone_ids, "compacted");
        // After the compaction moved the rows, writes find each id's new row.
        for id in ids.iter().skip(2).step_by(11) {
            let Some(mut f) = want.get(id).cloned() else { continue };
            f.code.push('+');
            $model::update(&mut db, id.clone(), &f);
            want.insert(id.clone(), f);
        }
        drop(db);
        let db = dir.open();
        $model::check(&db, &want, &gone_ids, "reopened");
    }};
}

#[test]
fn uuid_ids_read_back_through_every_map() {
    run_writes!(badges, "hashed-uuid", |n: usize| if n % 2 == 0 { Uuid::nil() } else { Uuid::from_bytes((n as u128 | 1 << 100).to_le_bytes()) });
}

#[test]
fn text_ids_read_back_through_every_map() {
    run_writes!(tickets, "hashed-text", |n: usize| InlineStr::<16>::try_from(format!("t{n}").as_str()).unwrap());
}
