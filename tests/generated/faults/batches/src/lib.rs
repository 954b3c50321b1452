//! What the batch kill loop shares between its writer and its checks: the
//! transactions of a thousand rows the writer performs and reports, a plain
//! model of the rows they should leave, and the same operations on both
//! generated cores (`always` and `never`, one per fsync policy) behind one
//! trait.
use std::collections::{BTreeMap, BTreeSet};
use std::path::Path;

use brintdb_types::Uuid;
use serde::{Deserialize, Serialize};

/// Rows per transaction.
pub const BATCH: usize = 1000;
/// Scores are drawn from `0..SCORES`, so each value is shared by many rows.
pub const SCORES: i64 = 400;

#[derive(Clone, Debug, PartialEq, Eq, Serialize, Deserialize)]
pub struct Row {
    pub id: Uuid,
    pub code: String,
    pub score: i64,
    pub label: String,
}

fn mix(mut z: u64) -> u64 {
    z = (z ^ (z >> 30)).wrapping_mul(0xBF58_476D_1CE4_E5B9);
    z = (z ^ (z >> 27)).wrapping_mul(0x94D0_49BB_1331_11EB);
    z ^ (z >> 31)
}

/// The `k`-th row the writer of `round` inserts.
pub fn inserted(round: u64, k: u64) -> Row {
    let h = mix(round << 32 | k);
    Row {
        id: Uuid::from_bytes(((u128::from(round) + 1) << 64 | u128::from(k)).to_be_bytes()),
        code: format!("r{round}-{k}"),
        score: (h % SCORES as u64) as i64,
        label: "x".repeat((h >> 16) as usize % 40),
    }
}

/// `row` as an update tagged `tag` leaves it: a new score and a new label.
pub fn updated(row: &Row, tag: u64) -> Row {
    let h = mix(tag ^ u128::from_be_bytes(row.id.into_bytes()) as u64);
    Row { score: (h % SCORES as u64) as i64, label: format!("update {tag} {}", "y".repeat(h as usize % 30)), ..row.clone() }
}

/// One operation of the writer; all but the last two are one transaction.
#[derive(Clone, Debug, Serialize, Deserialize)]
pub enum Op {
    /// Inserts `inserted(round, first..first + count)`.
    Insert { round: u64, first: u64, count: u64 },
    /// Replaces each row of `State::pick(pick)` by `updated(row, tag)`.
    Update { pick: u64, tag: u64 },
    /// Deletes the rows of `State::pick(pick)`.
    Delete { pick: u64 },
    Checkpoint,
    Compact,
}

/// The live rows, by id.
#[derive(Clone, Debug, Default, PartialEq)]
pub struct State {
    pub rows: BTreeMap<Uuid, Row>,
}

impl State {
    /// The live rows an update or a delete drawn with `pick` names: a
    /// thousand of them, or all when fewer are live. The writer and the
    /// checks draw them from the same state, so a report needs no list.
    pub fn pick(&self, pick: u64) -> Vec<Uuid> {
        let mut ids: Vec<Uuid> = self.rows.keys().copied().collect();
        fastrand::Rng::with_seed(pick).shuffle(&mut ids);
        ids.truncate(BATCH);
        ids
    }

    /// The state after `op` returned `Ok`.
    pub fn apply(&mut self, op: &Op) {
        match op {
            Op::Insert { round, first, count } => {
                for k in *first..first + count {
                    let row = inserted(*round, k);
                    self.rows.insert(row.id, row);
                }
            }
            Op::Update { pick, tag } => {
                for id in self.pick(*pick) {
                    let row = self.rows.get_mut(&id).expect("an update names live rows");
                    *row = updated(row, *tag);
                }
            }
            Op::Delete { pick } => {
                for id in self.pick(*pick) {
                    self.rows.remove(&id);
                }
            }
            Op::Checkpoint | Op::Compact => {}
        }
    }

    /// What differs from `other`, briefly: the ids present in one only and
    /// the ids whose rows differ.
    pub fn diff(&self, other: &State) -> String {
        let mine: BTreeSet<_> = self.rows.keys().collect();
        let theirs: BTreeSet<_> = other.rows.keys().collect();
        let changed = mine.intersection(&theirs).filter(|id| self.rows[**id] != other.rows[**id]).count();
        format!(
            "{} rows here only, {} there only, {changed} rows differ (of {} and {})",
            mine.difference(&theirs).count(),
            theirs.difference(&mine).count(),
            self.rows.len(),
            other.rows.len()
        )
    }
}

/// One generated core, as the writer and the checks use it.
pub trait Store: Sized {
    fn open(dir: &Path) -> Self;
    /// Performs `op` through the generated API on the database holding
    /// `state`; panics unless it succeeds.
    fn perform(&mut self, op: &Op, state: &State);
    /// Every live row, read with the full scan.
    fn scan(&self) -> State;
    /// Every finder agrees with `state`, the scan's result: the id map, the
    /// unique code index (also for the codes in `gone`, which no live row
    /// holds) and the ordered score index, by value and by range.
    fn check_indexes(&self, state: &State, gone: &BTreeSet<String>);
}

macro_rules! store {
    ($store:ident, $core:ident) => {
        pub struct $store($core::Database);

        impl $store {
            fn item(row: &Row) -> $core::Item {
                $core::Item { id: row.id, code: row.code.clone(), score: row.score, label: row.label.clone() }
            }

            fn row(item: $core::Item) -> Row {
                Row { id: item.id, code: item.code, score: item.score, label: item.label }
            }

            fn ids(items: Vec<$core::Item>) -> Vec<Uuid> {
                items.into_iter().map(|i| i.id).collect()
            }
        }

        impl Store for $store {
            fn open(dir: &Path) -> Self {
                $store($core::Database::open_at(dir.to_path_buf()))
            }

            fn perform(&mut self, op: &Op, state: &State) {
                let db = &mut self.0;
                match op {
                    Op::Insert { round, first, count } => db
                        .transaction(|tx| {
                            for k in *first..first + count {
                                let row = inserted(*round, k);
                                assert_eq!(tx.create_item(Self::item(&row))?, row.id);
                            }
                            Ok(())
                        })
                        .expect("an insert transaction"),
                    Op::Update { pick, tag } => db
                        .transaction(|tx| {
                            for id in state.pick(*pick) {
                                let row = Self::row(tx.get_item(id).expect("an update names live rows"));
                                assert!(tx.update_item(id, Self::item(&updated(&row, *tag)))?);
                            }
                            Ok(())
                        })
                        .expect("an update transaction"),
                    Op::Delete { pick } => db
                        .transaction(|tx| {
                            for id in state.pick(*pick) {
                                assert!(tx.delete_item(id)?);
                            }
                            Ok(())
                        })
                        .expect("a delete transaction"),
                    Op::Checkpoint => db.checkpoint().expect("checkpoint"),
                    Op::Compact => db.compact(),
                }
            }

            fn scan(&self) -> State {
                State { rows: self.0.item.all().into_iter().map(|i| (i.id, Self::row(i))).collect() }
            }

            fn check_indexes(&self, state: &State, gone: &BTreeSet<String>) {
                let item = &self.0.item;
                for row in state.rows.values() {
                    assert_eq!(item.get(row.id).map(Self::row).as_ref(), Some(row), "get {}", row.id);
                    assert_eq!(item.get_by_code(&row.code).map(|i| i.id), Some(row.id), "get_by_code {}", row.code);
                }
                for code in gone {
                    assert!(item.get_by_code(code).is_none(), "get_by_code {code} of a row no longer live");
                }
                let mut by_score: BTreeMap<i64, Vec<Uuid>> = BTreeMap::new();
                for row in state.rows.values() {
                    by_score.entry(row.score).or_default().push(row.id);
                }
                for score in 0..SCORES {
                    let mut found = Self::ids(item.find_by_score(score));
                    found.sort();
                    assert_eq!(found, by_score.get(&score).cloned().unwrap_or_default(), "find_by_score {score}");
                }
                let in_order: Vec<i64> = item.find_by_score_range(None, None, false, None).iter().map(|i| i.score).collect();
                let mut want: Vec<i64> = state.rows.values().map(|r| r.score).collect();
                want.sort();
                assert_eq!(in_order, want, "find_by_score_range over every score");
                let window = Self::ids(item.find_by_score_range(Some(SCORES / 4), Some(SCORES / 2), true, None));
                let want = by_score.range(SCORES / 4..=SCORES / 2).map(|(_, ids)| ids.len()).sum::<usize>();
                assert_eq!(window.len(), want, "find_by_score_range of a window");
            }
        }
    };
}

store!(Always, always);
store!(Never, never);
