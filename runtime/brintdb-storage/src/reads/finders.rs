//! The equality finders of a model's indexes, written once for every model.
//!
//! A model hands over what its index holds for a key (the candidate ids, or
//! nothing), how to read one id, and, for the snapshot-scoped forms, how to
//! key a record read back. The indexes are not versioned: they hold the ids
//! of the newest values, so a version read as of a snapshot is kept only when
//! its own key is still the one probed for.

use std::hash::Hash;

pub use crate::indexes::probe::Probe;
use crate::indexes::index_sets::IdRef;
use crate::reads::views::{GATHERED_ROWS, LiveIds};

// The finders below are plain loops rather than iterator chains: each is
// compiled once per finder of every model, and a chain of adapters would
// bring its own copies of the adapters along.

/// The records of the candidates that are live, in the index's order: a
/// few read one by one through `get` (a point read by id), more through
/// `read_rows` of their live rows, which reads each column once for all of
/// them.
pub fn read_live<Id: Clone + Eq + Hash + 'static, I: IdRef<Id>, R>(
    ids: Option<impl IntoIterator<Item = I>>,
    live: &LiveIds<'_, Id>,
    mut get: impl FnMut(&Id) -> Option<R>,
    read_rows: impl FnOnce(Vec<usize>) -> Vec<R>,
) -> Vec<R> {
    let Some(ids) = ids else { return Vec::new() };
    let mut ids = ids.into_iter();
    let mut few: [Option<I>; GATHERED_ROWS] = [const { None }; GATHERED_ROWS];
    for slot in &mut few {
        let Some(id) = ids.next() else {
            let mut out = Vec::new();
            for id in few.iter().flatten() {
                out.extend(get(id.id()));
            }
            return out;
        };
        *slot = Some(id);
    }
    let mut rows = Vec::new();
    for id in few.into_iter().flatten().chain(ids) {
        if let Some(row) = live.row(id.id()) {
            rows.push(row);
        }
    }
    read_rows(rows)
}

/// How many records ahead of the one it decodes [`read_found`] has the
/// values of the next ones loading: the fixed values and the variable
/// entries of the record twice this far ahead, the variable values (which
/// lie where their entries say) of the record this far ahead.
const AHEAD: usize = 4;

/// The records of `found` (ids with their live rows), in its order, in a
/// vector of their number: `record` decodes one from the store's own
/// columns, its texts copied once, straight from the column's bytes, while
/// `prefetch` has started the fixed values and variable entries of the
/// rows ahead and `prefetch_values` their variable values. The rows lie
/// anywhere in the columns, so each value misses the cache; started early,
/// the misses of several records overlap instead of queueing. Where a
/// column is not mapped (no `mmap`) a value read is a system call, and
/// `gathered` reads the rows, each column once for all of them, instead.
pub fn read_found<Id: Clone, R>(
    found: Vec<(Id, usize)>,
    gathered: impl FnOnce(Vec<usize>) -> Vec<R>,
    prefetch: impl Fn(usize),
    prefetch_values: impl Fn(usize),
    record: impl Fn(Id, usize) -> R,
) -> Vec<R> {
    if !cfg!(unix) {
        return gathered(found.into_iter().map(|(_, row)| row).collect());
    }
    #[inline(always)]
    fn ahead<Id>(found: &[(Id, usize)], at: usize, load: &impl Fn(usize)) {
        if let Some(&(_, row)) = found.get(at) {
            load(row);
        }
    }
    for at in 0..2 * AHEAD {
        ahead(&found, at, &prefetch);
    }
    for at in 0..AHEAD {
        ahead(&found, at, &prefetch_values);
    }
    let mut out = Vec::with_capacity(found.len());
    for (at, (id, row)) in found.iter().enumerate() {
        ahead(&found, at + 2 * AHEAD, &prefetch);
        ahead(&found, at + AHEAD, &prefetch_values);
        out.push(record(id.clone(), *row));
    }
    out
}

/// The first candidate that reads back.
pub fn live_one<Id, R>(
    ids: Option<impl IntoIterator<Item: IdRef<Id>>>,
    mut read: impl FnMut(&Id) -> Option<R>,
) -> Option<R> {
    for id in ids? {
        if let Some(record) = read(id.id()) {
            return Some(record);
        }
    }
    None
}

/// The first candidate that reads back holding `key` (`key_of` of its
/// record): the point read of a unique index's candidates, which may hold
/// other keys of the same tag.
pub fn live_one_holding<Id, R>(
    ids: Option<impl IntoIterator<Item: IdRef<Id>>>,
    key: &str,
    mut read: impl FnMut(&Id) -> Option<R>,
    key_of: impl Fn(&R) -> crate::IndexKey,
) -> Option<R> {
    for id in ids? {
        if let Some(record) = read(id.id())
            && key_of(&record).as_str() == key
        {
            return Some(record);
        }
    }
    None
}

/// Every candidate of `index` under `key` that reads back as of the snapshot
/// (`read_at`) with `key_of` of that version equal to `key`, in the index's
/// order. The snapshot forms take their reads as `dyn` and `fn`: a store and
/// its reader handle then share one copy per index, and a snapshot probe
/// that decodes whole records does not feel an indirect call.
pub fn matches_at<'a, K: PartialEq, M: Probe<K, Id>, Id: 'a, R>(
    index: &'a M,
    key: K,
    read_at: &dyn Fn(&Id) -> Option<R>,
    key_of: fn(&R) -> K,
) -> Vec<R> {
    matching_at(index, key, read_at, key_of).collect()
}

/// The first candidate [`matches_at`] would keep.
pub fn match_at<'a, K: PartialEq, M: Probe<K, Id>, Id: 'a, R>(
    index: &'a M,
    key: K,
    read_at: &dyn Fn(&Id) -> Option<R>,
    key_of: fn(&R) -> K,
) -> Option<R> {
    matching_at(index, key, read_at, key_of).next()
}

/// The candidates of [`matches_at`], read one at a time.
fn matching_at<'a, 'r, K: PartialEq, M: Probe<K, Id>, Id: 'a, R>(
    index: &'a M,
    key: K,
    read_at: &'r dyn Fn(&Id) -> Option<R>,
    key_of: fn(&R) -> K,
) -> impl Iterator<Item = R> + use<'a, 'r, K, M, Id, R> {
    let ids = index.probe(&key);
    ids.into_iter().flatten().filter_map(move |id| read_at(id.id()).filter(|record| key_of(record) == key))
}

/// Whether an id other than `id` holds the key: a unique value another record
/// holds refuses the write, the record's own entry never does.
pub fn held_by_other<Id: PartialEq>(ids: Option<impl IntoIterator<Item: IdRef<Id>>>, id: &Id) -> bool {
    ids.is_some_and(|ids| ids.into_iter().any(|held| held.id() != id))
}

/// Who holds a value of a unique field, as a write of the record `id` sees it.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct Holders {
    /// Some id holds it.
    pub any: bool,
    /// An id other than `id` holds it.
    pub other: bool,
    /// `id` itself holds it.
    pub own: bool,
}

/// The [`Holders`] of the ids an index holds under a key (`None`: no entry).
pub fn holders<Id: PartialEq>(ids: Option<impl IntoIterator<Item: IdRef<Id>>>, id: &Id) -> Holders {
    let mut held = Holders::default();
    for holder in ids.into_iter().flatten() {
        held.any = true;
        if holder.id() == id {
            held.own = true;
        } else {
            held.other = true;
        }
    }
    held
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::HashMap;
    use std::sync::Arc;

    use crate::OrderedMap;

    // Ids 1..=4 hold (value as of the snapshot, value now); the index is keyed
    // by the value now, so an id whose value moved since the snapshot is a
    // candidate that the snapshot forms must leave out. Id 4 does not read
    // back (deleted).
    type Rows = HashMap<u64, (&'static str, &'static str)>;
    type Index = HashMap<&'static str, Vec<u64>>;
    // key, then the ids of: read_live, live_one, matches_at, match_at
    type Case = (&'static str, Vec<u64>, Option<u64>, Vec<u64>, Option<u64>);

    fn fixture() -> (Rows, Index) {
        let rows = HashMap::from([(1, ("a", "a")), (2, ("b", "a")), (3, ("a", "a")), (5, ("c", "c"))]);
        let index = HashMap::from([("a", vec![1, 2, 3, 4]), ("c", vec![5])]);
        (rows, index)
    }

    #[test]
    #[cfg(unix)]
    fn found_records_come_in_their_order_each_row_loaded_before_it_is_read() {
        use std::cell::RefCell;
        // Fewer rows than the loads run ahead, and more.
        for n in [0usize, 1, 3, 2 * AHEAD + 5] {
            let found: Vec<(u64, usize)> = (0..n).map(|i| (100 + i as u64, (i * 7) % 31)).collect();
            let events = RefCell::new(Vec::new());
            let got = read_found(
                found.clone(),
                |_| panic!("the rows are read from the columns on this platform"),
                |row| events.borrow_mut().push(('e', row)),
                |row| events.borrow_mut().push(('v', row)),
                |id, row| {
                    events.borrow_mut().push(('r', row));
                    (id, row)
                },
            );
            assert_eq!(got, found, "{n} rows");
            let events = events.into_inner();
            for &(_, row) in &found {
                let at = |kind| events.iter().position(|&e| e == (kind, row));
                let (e, v, r) = (at('e'), at('v'), at('r'));
                assert!(e < v && v < r && e.is_some(), "{n} rows: row {row} loaded in order before it was read: {events:?}");
            }
            assert_eq!(events.len(), 3 * n, "{n} rows: each row loaded and read once");
        }
    }

    #[test]
    fn the_point_read_and_the_uniqueness_check_keep_only_the_keys_own_ids_when_every_key_shares_a_tag() {
        let mut map = crate::UniqueMap::<u64>::with_forced_tags(|_| 7);
        let rows: std::collections::BTreeMap<u64, &str> = std::collections::BTreeMap::from([(1, "\u{1}a"), (2, "\u{1}b"), (3, "\u{1}c")]);
        for (&id, key) in &rows {
            map.insert(crate::IndexKey::from(*key), id);
        }
        let read = |id: &u64| rows.get(id).map(|key| (*id, *key));
        let key_of = |id: &u64| rows.get(id).map(|key| crate::IndexKey::from(*key));
        assert_eq!(map.candidates("\u{1}b").map(|ids| ids.len()), Some(3), "every id shares the tag");
        for (key, holder) in [("\u{1}b", Some(2)), ("\u{1}c", Some(3)), ("\u{1}z", None)] {
            let found = live_one_holding(map.candidates(key), key, read, |r| crate::IndexKey::from(r.1));
            assert_eq!(found.map(|r| r.0), holder, "{key:?}");
            // A write of id 1 with the key is refused only by the key's holder.
            assert_eq!(held_by_other(map.get(key, key_of), &1), holder.is_some(), "{key:?}");
            assert!(!held_by_other(map.get(key, key_of), &holder.unwrap_or(1)), "{key:?}: its own holder");
        }
    }

    #[test]
    fn finders_keep_what_reads_back_with_the_probed_key() {
        let (rows, index) = fixture();
        let now = |id: &u64| rows.get(id).map(|r| (*id, r.1));
        let then = |id: &u64| rows.get(id).map(|r| (*id, r.0));
        let key_of: fn(&(u64, &'static str)) -> &'static str = |r| r.1;
        // The row of id n is n; id 4's row is deleted.
        let dir = tempfile::tempdir().unwrap();
        let mut tombstones = crate::files::tombstones::Tombstones::new(dir.path().join("tombstones.bin")).unwrap();
        let mut id_rows: crate::indexes::id_map::IdMap<u64, usize> = Default::default();
        let id_at = |row: usize| row as u64;
        for id in 0..6u64 {
            tombstones.append(id == 4).unwrap();
            id_rows.insert(id, id as usize, &crate::IdsOf(id_at));
        }
        tombstones.flush_staged().unwrap();
        let live = LiveIds(&id_rows, &tombstones, &crate::IdsOf(id_at));
        let cases: [Case; 3] = [
            ("a", vec![1, 2, 3], Some(1), vec![1, 3], Some(1)),
            ("c", vec![5], Some(5), vec![5], Some(5)),
            ("z", vec![], None, vec![], None),
        ];
        for (key, all, one, at, one_at) in cases {
            let ids = index.get(key);
            let ids_of = |v: Vec<(u64, &str)>| v.into_iter().map(|r| r.0).collect::<Vec<_>>();
            // Few candidates are read by id, many from their live rows.
            let got = read_live(ids, &live, |id| now(id).map(|r| r.0), |rows| rows.into_iter().map(|r| r as u64).collect());
            assert_eq!(got, all, "read_live {key}");
            assert_eq!(live_one(ids, now).map(|r| r.0), one, "live_one {key}");
            assert_eq!(ids_of(matches_at(&index, key, &then, key_of)), at, "matches_at {key}");
            assert_eq!(match_at(&index, key, &then, key_of).map(|r| r.0), one_at, "match_at {key}");
        }
        // held by another, then any, other, own
        type Held = (Option<Vec<u64>>, u64, bool, (bool, bool, bool));
        let held_cases: [Held; 5] = [
            (Some(vec![1]), 1, false, (true, false, true)),
            (Some(vec![1, 2]), 1, true, (true, true, true)),
            (Some(vec![2]), 1, true, (true, true, false)),
            (None, 1, false, (false, false, false)),
            (Some(vec![]), 1, false, (false, false, false)),
        ];
        let many: Vec<u64> = (0..40).collect();
        let rows_read = std::cell::Cell::new(false);
        let read = read_live(Some(&many), &live, |_| None, |rows| {
            rows_read.set(true);
            rows.into_iter().map(|r| r as u64).collect()
        });
        assert!(rows_read.get() && read == [0, 1, 2, 3, 5], "many candidates: the live rows, id 4's deleted row left out");
        for (ids, id, other, (any, other_too, own)) in held_cases {
            assert_eq!(held_by_other(ids.as_ref(), &id), other, "{ids:?} {id}");
            assert_eq!(holders(ids.as_ref(), &id), Holders { any, other: other_too, own }, "{ids:?} {id}");
        }
        // A unique probe whose only candidate moved away finds nothing, in an
        // ordered index as in a hash one, and through a shared handle.
        let moved = std::sync::Arc::new(HashMap::from([("a", vec![2u64])]));
        assert_eq!(match_at(&moved, "a", &then, key_of), None);
        assert_eq!(matches_at(&moved, "a", &now, key_of).len(), 1);
        let mut ordered = OrderedMap::new();
        ordered.insert(10u32, 2u64);
        let ordered = Arc::new(ordered);
        let key_of: fn(&(u64, &'static str)) -> u32 = |r| if r.1 == "a" { 10 } else { 11 };
        assert_eq!(match_at(&ordered, 10, &then, key_of), None);
        assert_eq!(matches_at(&ordered, 10, &now, key_of).len(), 1);
        assert!(matches_at(&ordered, 11, &now, key_of).is_empty());
    }
}
