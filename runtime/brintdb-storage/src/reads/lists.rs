//! The plan of a list read, written once for every model: a filtered,
//! sorted page of a model's rows answered by its indexes wherever they
//! know the answer.
//!
//! A list asks for the rows that pass its filter, in the order of one field
//! (rows of one value in the order of their identity, in the sort's
//! direction), the window `offset..offset + limit` of them, and how many
//! rows passed. The plan:
//! - no filter, no order: the window of the live rows in row order;
//! - an order an ordered index keeps: a walk of that index that stops at
//!   the window's end; when an equality on an indexed field is the whole
//!   filter, the walk passes over the ids that field's index does not hold
//!   for the value, as long as they are few enough for the walk to reach
//!   the end soon (where the matches are sparse, their rows are ranked);
//! - an equality on an indexed field as the whole filter, no order: its
//!   matches in row order, the dense ones found by a scan of the live rows'
//!   ids that stops at the window's end;
//! - the count from the live rows or from the equality's index, which know it;
//!   a window of no rows is the count alone, unsorted.
//!
//! Whatever no index serves (a filter beyond one indexed equality, an order
//! no index keeps) ranks its candidates: the equality's matches where there
//! is one, else every live row, each tested by the caller's filter.
//!
//! Relied on: an index holds the ids of live rows only (a deleted version
//! leaves every index), so a walk counts the ids
//! before the window without looking their rows up; only the window's rows
//! are looked up.

use std::cmp::Ordering;
use std::hash::Hash;
use std::ops::{Bound, ControlFlow};

use crate::indexes::index_sets::{IdCow, IdSet};
use crate::indexes::ordered_map::{KeyIds, OrderedMap};
use crate::indexes::unique_map::UniqueIds;
use crate::reads::views::{LiveIds, ModelViews, SCAN_BLOCK, with_fast_page, with_page, with_page_rows};

/// One list request: its filter, its order and its window.
#[derive(Clone, Copy, Debug, Default)]
pub struct List<'q> {
    /// An equality of the filter that an index may answer: a field, and the
    /// text of the value it must equal.
    pub equal: Option<(&'q str, &'q str)>,
    /// Whether the filter asks more than `equal`: every candidate row is then
    /// tested by the caller's filter.
    pub more: bool,
    /// The field the rows are sorted by, and whether the sort descends.
    pub sort: Option<(&'q str, bool)>,
    /// Rows of the answer skipped before the window.
    pub offset: usize,
    /// The most rows the window holds.
    pub limit: usize,
}

/// The ids an index holds for one value: what an equality filter on an
/// indexed field matches.
pub enum Matches<'a, Id> {
    /// No row holds the value (or the text names no value of the field).
    None,
    /// The ids of a hash index's key.
    Set(&'a IdSet<Id>),
    /// The ids of an ordered index's key.
    Key(KeyIds<'a, Id>),
    /// The ids of a unique index's key.
    Unique(UniqueIds<'a, Id>),
}

impl<'a, Id> From<Option<&'a IdSet<Id>>> for Matches<'a, Id> {
    fn from(ids: Option<&'a IdSet<Id>>) -> Self {
        ids.map_or(Matches::None, Matches::Set)
    }
}

impl<'a, Id> From<Option<KeyIds<'a, Id>>> for Matches<'a, Id> {
    fn from(ids: Option<KeyIds<'a, Id>>) -> Self {
        ids.map_or(Matches::None, Matches::Key)
    }
}

impl<'a, Id> From<Option<UniqueIds<'a, Id>>> for Matches<'a, Id> {
    fn from(ids: Option<UniqueIds<'a, Id>>) -> Self {
        ids.map_or(Matches::None, Matches::Unique)
    }
}

impl<'a, Id: Ord + Hash + Clone + 'static> Matches<'a, Id> {
    /// How many rows match.
    pub fn len(&self) -> usize {
        match self {
            Matches::None => 0,
            Matches::Set(ids) => ids.len(),
            // An id can stand in two tiers of an ordered index; its
            // iterator gives each once.
            Matches::Key(ids) => ids.iter().count(),
            Matches::Unique(ids) => ids.len(),
        }
    }

    /// True when no row matches.
    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    /// True when the row of `id` matches.
    #[inline]
    pub fn contains(&self, id: &Id) -> bool {
        match self {
            Matches::None => false,
            Matches::Set(ids) => ids.contains(id),
            Matches::Key(ids) => ids.contains(id),
            Matches::Unique(ids) => ids.contains(id),
        }
    }

    /// `f` with every matching id, in the index's order.
    pub fn for_each(&self, mut f: impl FnMut(&Id)) {
        match self {
            Matches::None => {}
            Matches::Set(ids) => ids.iter().for_each(|id| f(&id)),
            Matches::Key(ids) => ids.iter().for_each(|id| f(&id)),
            Matches::Unique(ids) => ids.iter().for_each(|id| f(&id)),
        }
    }
}

/// An ordered index as a list walks it: its keys in order, each with its
/// ids. Behind a reference to this, a walk is compiled once per id type,
/// not once per key type and model.
pub trait IndexOrder<Id> {
    /// Calls `f` with the ids of every key that holds one, in key order
    /// (`descending` reversing it), until `f` breaks.
    fn walk_ids<'a>(&'a self, descending: bool, f: &mut dyn FnMut(KeyIds<'a, Id>) -> ControlFlow<()>);
}

impl<K: Ord + Copy, Id: Ord + Clone + 'static> IndexOrder<Id> for OrderedMap<K, Id> {
    fn walk_ids<'a>(&'a self, descending: bool, f: &mut dyn FnMut(KeyIds<'a, Id>) -> ControlFlow<()>) {
        self.walk(Bound::Unbounded, Bound::Unbounded, descending, |_, ids| f(ids));
    }
}

/// How a list sorts by one field.
pub struct Order<'a, S: ModelViews + ?Sized> {
    /// The ascending order of two rows' values of the field.
    pub compare: for<'x, 'y> fn(&S::ScanRef<'x>, &S::ScanRef<'y>) -> Ordering,
    /// Marks the scan column `compare` reads.
    pub column: fn(&mut S::Columns),
    /// The field's ordered index, when its order is `compare`'s.
    pub index: Option<&'a dyn IndexOrder<S::Identity>>,
}

/// What the plan reads of a model store beside its views: the indexes that
/// answer an equality and an order, and where an id's row is.
pub trait ListModel: ModelViews<Columns: Copy + Default> {
    /// The ids the index of `field` holds for the value `value` names;
    /// `None` when no index answers an equality on `field`.
    fn matches(&self, field: &str, value: &str) -> Option<Matches<'_, Self::Identity>>;
    /// How a list sorts by `field`; `None` for a field it cannot sort by,
    /// which leaves the rows unsorted.
    fn order(&self, field: &str) -> Option<Order<'_, Self>>;
    /// The store's id map and tombstones.
    fn live_ids(&self) -> LiveIds<'_, Self::Identity>;
}

/// `f` over the number of rows that pass the list's filter and the full
/// views of the window of them, in the list's order, read as the module
/// documentation says. `filter` names the scan columns `keep` reads; `keep`
/// is the whole filter (the equality included), and runs only where an
/// index does not decide the filter alone.
pub fn page<S: ListModel + ?Sized, R>(
    store: &S,
    list: &List<'_>,
    filter: &S::Columns,
    keep: impl Fn(&S::ScanRef<'_>) -> bool,
    f: impl FnOnce(usize, &[S::PageRef<'_>]) -> R,
) -> R {
    let List { equal, more, sort, offset, limit } = *list;
    // An empty window asks for the count alone, which no order changes.
    let sort = sort.filter(|_| limit > 0);
    let matches = equal.and_then(|(field, value)| store.matches(field, value));
    let order = sort.and_then(|(field, descending)| Some((store.order(field)?, descending)));
    let live = store.live_ids();
    let live_count = store.live_rows().count();
    let decided = !more && (equal.is_none() || matches.is_some());
    if decided {
        let total = matches.as_ref().map_or(live_count, Matches::len);
        let end = offset.saturating_add(limit).min(total);
        let walk = match &order {
            Some((Order { index: Some(index), .. }, descending))
                if matches.is_none() || walk_is_short(end, total, live_count) =>
            {
                Some((*index, *descending))
            }
            _ => None,
        };
        if let Some((index, descending)) = walk {
            let rows = walk_rows(index, matches.as_ref(), offset, end, descending, &live);
            return with_page_rows(store, &rows, total, f);
        }
        match (&matches, &order) {
            (None, None) => return with_fast_page(store, offset, limit, f),
            (Some(m), None) => {
                let rows = matches_in_row_order(store, m, offset, end, live_count, &live);
                return with_page_rows(store, &rows, total, f);
            }
            _ => {}
        }
    }
    // Ranked: the candidates are the equality's matches, or every live row.
    let candidates = matches.as_ref().map(|m| match_rows(m, &live));
    let mut columns = if decided { S::Columns::default() } else { *filter };
    let keep = |view: &S::ScanRef<'_>| decided || keep(view);
    match order {
        Some((order, descending)) => {
            (order.column)(&mut columns);
            let by_value_then_identity = |a: &S::ScanRef<'_>, b: &S::ScanRef<'_>| {
                (order.compare)(a, b).then_with(|| S::view_identity(a).cmp(S::view_identity(b)))
            };
            with_page(store, candidates, &columns, keep, by_value_then_identity, descending, offset, limit, f)
        }
        None => with_page(store, candidates, &columns, keep, |_, _| Ordering::Equal, false, offset, limit, f),
    }
}

/// Whether a walk over `live` rows, `matched` of which match, is expected to
/// meet the first `end` matches in fewer steps than there are matches, the
/// cost of going through the matches themselves.
fn walk_is_short(end: usize, matched: usize, live: usize) -> bool {
    // About `live / matched` rows walked per match met.
    (end as u128) * (live as u128) <= (matched as u128) * (matched as u128)
}

/// The rows of the ids `matches` holds (every live row's id, without it)
/// from the `offset`-th to before the `end`-th in the order of an ordered
/// index (`descending` reversing it, the ids of one key in their order,
/// reversed too when descending). The walk stops at the `end`-th.
fn walk_rows<Id: Ord + Hash + Clone + 'static>(
    index: &dyn IndexOrder<Id>,
    matches: Option<&Matches<'_, Id>>,
    offset: usize,
    end: usize,
    descending: bool,
    live: &LiveIds<'_, Id>,
) -> Vec<usize> {
    let mut rows = Vec::with_capacity(end.saturating_sub(offset));
    if end <= offset {
        return rows;
    }
    let mut seen = 0usize;
    let mut visit = |id: &Id| {
        if seen < offset {
            seen += 1;
            return ControlFlow::Continue(());
        }
        // The page's rows are looked up; one the index holds in error is
        // passed over rather than shown.
        let Some(row) = live.row(id) else { return ControlFlow::Continue(()) };
        rows.push(row);
        seen += 1;
        if seen == end { ControlFlow::Break(()) } else { ControlFlow::Continue(()) }
    };
    let Some(matches) = matches else {
        let mut tied = Vec::new();
        index.walk_ids(descending, &mut |ids| {
            if let Some(id) = ids.only() {
                return visit(&id);
            }
            tied.clear();
            tied.extend(ids.iter());
            if descending {
                tied.reverse();
            }
            tied.iter().try_for_each(|id| visit(id))
        });
        return rows;
    };
    // The ids are tested against the matches a batch at a time: each test
    // misses the cache at random, and a loop with nothing else in it keeps
    // many of them in flight at once.
    let mut batch: Vec<IdCow<'_, Id>> = Vec::with_capacity(MATCH_BATCH);
    let mut held = [false; MATCH_BATCH];
    let mut flush = |batch: &mut Vec<IdCow<'_, Id>>| {
        for (hit, id) in held.iter_mut().zip(batch.iter()) {
            *hit = matches.contains(id);
        }
        let flow = batch.iter().zip(held).filter(|(_, hit)| *hit).try_for_each(|(id, _)| visit(id));
        batch.clear();
        flow
    };
    let mut tied = Vec::new();
    let mut stopped = false;
    index.walk_ids(descending, &mut |ids| {
        let flow = match ids.only() {
            Some(id) => {
                batch.push(id);
                if batch.len() == MATCH_BATCH { flush(&mut batch) } else { ControlFlow::Continue(()) }
            }
            None => {
                tied.clear();
                tied.extend(ids.iter());
                if descending {
                    tied.reverse();
                }
                tied.drain(..).try_for_each(|id| {
                    batch.push(id);
                    if batch.len() == MATCH_BATCH { flush(&mut batch) } else { ControlFlow::Continue(()) }
                })
            }
        };
        stopped = flow.is_break();
        flow
    });
    if !stopped {
        let _ = flush(&mut batch);
    }
    rows
}

/// How many ids a filtered walk tests against the matches at a time.
const MATCH_BATCH: usize = 64;

/// The rows of `matches` from the `offset`-th to before the `end`-th in row
/// order, out of `live` live rows: dense matches by a scan of the live rows'
/// ids that stops at the `end`-th, sparse ones from their own rows.
fn matches_in_row_order<S: ListModel + ?Sized>(
    store: &S,
    matches: &Matches<'_, S::Identity>,
    offset: usize,
    end: usize,
    live: usize,
    id_rows: &LiveIds<'_, S::Identity>,
) -> Vec<usize> {
    if end <= offset {
        return Vec::new();
    }
    let matched = matches.len();
    if !walk_is_short(end, matched, live) {
        let mut rows = match_rows(matches, id_rows);
        if end < rows.len() {
            rows.select_nth_unstable(end);
            rows.truncate(end);
        }
        rows.sort_unstable();
        return rows.split_off(offset.min(rows.len()));
    }
    let identity_only = S::Columns::default();
    let mut live_rows = store.live_rows().blocks();
    let (mut block, mut page) = (Vec::new(), Vec::with_capacity(end - offset));
    let mut seen = 0;
    loop {
        // Blocks about as long as the rows left to walk, so that a short
        // window reads few ids.
        let wanted = ((end - seen) as u128 * live as u128 / matched.max(1) as u128) as usize;
        block.clear();
        live_rows.fill(&mut block, wanted.saturating_add(64).min(SCAN_BLOCK));
        if block.is_empty() {
            return page;
        }
        let buffers = store.gather(&block, Some(&identity_only), "Failed to bulk-load scan column");
        for (pos, &row) in block.iter().enumerate() {
            let view = S::scan_view(&buffers, pos, pos, &block, &identity_only);
            if matches.contains(S::view_identity(&view)) {
                if seen >= offset {
                    page.push(row);
                }
                seen += 1;
                if seen == end {
                    return page;
                }
            }
        }
    }
}

/// The rows of every id `matches` holds, in the index's order.
fn match_rows<Id: Ord + Hash + Clone + 'static>(matches: &Matches<'_, Id>, id_rows: &LiveIds<'_, Id>) -> Vec<usize> {
    let mut rows = Vec::with_capacity(matches.len());
    matches.for_each(|id| rows.extend(id_rows.newest(id)));
    rows
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::files::tombstones::Tombstones;
    use crate::indexes::id_map::IdMap;
    /// The id reader of a map of integer ids, which never reads one.
    const NO_IDS: crate::IdsOf<fn(usize) -> u64> = crate::IdsOf(|_| unreachable!("an integer id is never read back"));
    use crate::indexes::live_rows::LiveRows;

    /// One version of a record: its id, a key an ordered index keeps and a
    /// tag a hash index keeps.
    #[derive(Clone, Copy, Debug, PartialEq)]
    struct Version {
        id: u64,
        key: i64,
        tag: u8,
    }

    #[derive(Clone, Copy, Default)]
    struct Columns {
        key: bool,
        tag: bool,
    }

    /// A model's rows as the plan meets them: versions appended, the newest
    /// of each id live unless deleted, and both indexes over the live ones.
    struct Store {
        versions: Vec<Version>,
        live: LiveRows,
        ids: IdMap<u64, usize>,
        tombstones: Tombstones,
        by_key: OrderedMap<i64, u64>,
        by_tag: [IdSet<u64>; 4],
        /// Every live id: an equality every row passes.
        everyone: IdSet<u64>,
        _dir: tempfile::TempDir,
    }

    impl Store {
        /// `n` records, then a third of them moved to new rows with new keys
        /// and tags, and one in eleven deleted. Ids run against row order;
        /// keys repeat (fifty of them), so the order's ties show; tag 3 is
        /// rare (sparse matches), the others a third of the rows each.
        fn new(n: usize) -> Store {
            let dir = tempfile::tempdir().unwrap();
            let tombstones = Tombstones::new(dir.path().join("tombstones.bin")).unwrap();
            let mut store = Store {
                versions: Vec::new(),
                live: LiveRows::default(),
                ids: IdMap::default(),
                tombstones,
                by_key: OrderedMap::new(),
                by_tag: Default::default(),
                everyone: IdSet::default(),
                _dir: dir,
            };
            let version = |id: u64, salt: u64| {
                let h = id.wrapping_mul(0x9E37_79B9_7F4A_7C15).wrapping_add(salt).rotate_left(17);
                let tag = if h % 97 == 5 { 3 } else { (h % 3) as u8 };
                Version { id, key: (h % 50) as i64, tag }
            };
            let ids: Vec<u64> = (0..n as u64).map(|r| (r * 2_654_435_761) % (1 << 32)).collect();
            for &id in &ids {
                store.put(version(id, 0), false);
            }
            for &id in ids.iter().step_by(3) {
                store.put(version(id, 1), false);
            }
            for &id in ids.iter().skip(1).step_by(11) {
                let old = store.versions[store.ids.get(&id, &NO_IDS).unwrap()];
                store.put(old, true);
            }
            store.tombstones.flush_staged().unwrap();
            store
        }

        fn put(&mut self, v: Version, deleted: bool) {
            let row = self.versions.len();
            if let Some(old) = self.ids.get(&v.id, &NO_IDS) {
                let was = self.versions[old];
                self.by_key.remove(&was.key, &was.id);
                self.by_tag[was.tag as usize].remove(&was.id);
                self.everyone.remove(&was.id);
                self.live.remap(Some(old), row, !deleted);
            } else {
                self.live.remap(None, row, !deleted);
            }
            if !deleted {
                self.by_key.insert(v.key, v.id);
                self.by_tag[v.tag as usize].insert(v.id);
                self.everyone.insert(v.id);
            }
            self.versions.push(v);
            self.ids.insert(v.id, row, &NO_IDS);
            self.tombstones.append(deleted).unwrap();
        }

        /// The live versions in row order.
        fn live_versions(&self) -> Vec<Version> {
            self.live.iter().map(|row| self.versions[row]).collect()
        }
    }

    impl ModelViews for Store {
        type Columns = Columns;
        type Buffers = Vec<Version>;
        type ScanRef<'a> = (usize, Version);
        type PageRef<'a> = Version;
        type Identity = u64;

        fn live_rows(&self) -> &LiveRows {
            &self.live
        }
        // A column left out reads as a placeholder, so a plan that forgets
        // the column its order reads orders wrongly.
        fn gather(&self, rows: &[usize], columns: Option<&Columns>, _: &str) -> Vec<Version> {
            let all = Columns { key: true, tag: true };
            let c = columns.copied().unwrap_or(all);
            rows.iter()
                .map(|&r| {
                    let v = self.versions[r];
                    Version { id: v.id, key: if c.key { v.key } else { -1 }, tag: if c.tag { v.tag } else { 9 } }
                })
                .collect()
        }
        fn scan_view(buffers: &Vec<Version>, pos: usize, slot: usize, _: &[usize], _: &Columns) -> (usize, Version) {
            (slot, buffers[pos])
        }
        fn page_view(buffers: &Vec<Version>, slot: usize, _: &[usize]) -> Version {
            buffers[slot]
        }
        fn scan_slot(view: &(usize, Version)) -> usize {
            view.0
        }
        fn view_identity(view: &(usize, Version)) -> &u64 {
            &view.1.id
        }
    }

    impl ListModel for Store {
        fn matches(&self, field: &str, value: &str) -> Option<Matches<'_, u64>> {
            Some(match field {
                "key" => value.parse::<i64>().map_or(Matches::None, |k| Matches::from(self.by_key.get(&k))),
                "any" => Matches::from(Some(&self.everyone)),
                "tag" => match value.parse::<usize>() {
                    Ok(t) if t < 4 => Matches::from(Some(&self.by_tag[t])),
                    _ => Matches::None,
                },
                _ => return None,
            })
        }
        fn order(&self, field: &str) -> Option<Order<'_, Self>> {
            Some(match field {
                "id" => Order { compare: |a, b| a.1.id.cmp(&b.1.id), column: |_| {}, index: None },
                "key" => Order { compare: |a, b| a.1.key.cmp(&b.1.key), column: |c| c.key = true, index: Some(&self.by_key) },
                "tag" => Order { compare: |a, b| a.1.tag.cmp(&b.1.tag), column: |c| c.tag = true, index: None },
                _ => return None,
            })
        }
        fn live_ids(&self) -> LiveIds<'_, u64> {
            LiveIds(&self.ids, &self.tombstones, &NO_IDS)
        }
    }

    /// The answer a list must give, from the live versions: filtered, in row
    /// order, then sorted stably by the field and the id, reversed for a
    /// descending sort.
    fn reference(store: &Store, list: &List<'_>, keep: fn(&Version) -> bool) -> (usize, Vec<Version>) {
        let mut rows: Vec<Version> = store.live_versions();
        if let Some((field, value)) = list.equal {
            rows.retain(|v| match field {
                "any" => true,
                "key" => value.parse() == Ok(v.key),
                _ => value.parse() == Ok(v.tag),
            });
        }
        rows.retain(|v| !list.more || keep(v));
        if let Some((field, descending)) = list.sort.filter(|(field, _)| ["id", "key", "tag"].contains(field)) {
            rows.sort_by_key(|v| (if field == "key" { v.key } else if field == "tag" { v.tag as i64 } else { 0 }, v.id));
            if descending {
                rows.reverse();
            }
        }
        (rows.len(), rows.into_iter().skip(list.offset).take(list.limit).collect())
    }

    #[test]
    fn every_plan_answers_as_the_sorted_filtered_rows() {
        let store = Store::new(2 * SCAN_BLOCK + 700);
        let live = store.live.count();
        let even_key: fn(&Version) -> bool = |v| v.key % 2 == 0;
        // Dense matches, sparse ones, none, and every row (whose walk runs to
        // the index's end).
        let equals: [Option<(&str, &str)>; 7] = [
            None,
            Some(("tag", "1")),
            Some(("tag", "3")),
            Some(("key", "17")),
            Some(("tag", "x")),
            Some(("tag", "2")),
            Some(("any", "")),
        ];
        let sorts: [Option<(&str, bool)>; 7] =
            [None, Some(("key", false)), Some(("key", true)), Some(("tag", true)), Some(("id", true)), Some(("name", true)), Some(("tag", false))];
        let windows = [(0, 20), (7, 5), (980, 20), (live - 3, 10), (live + 4, 5), (3, 0), (0, usize::MAX)];
        for equal in equals {
            for sort in sorts {
                for more in [false, true] {
                    for (offset, limit) in windows {
                        let list = List { equal, more, sort, offset, limit };
                        let columns = Columns { key: more, tag: false };
                        let got = page(&store, &list, &columns, |v| even_key(&v.1), |total, page| (total, page.to_vec()));
                        assert_eq!(got, reference(&store, &list, even_key), "{list:?}");
                    }
                }
            }
        }
    }

    #[test]
    fn matches_count_and_hold_what_the_index_holds() {
        let store = Store::new(500);
        for tag in 0..4 {
            let want: Vec<u64> = store.live_versions().iter().filter(|v| v.tag == tag).map(|v| v.id).collect();
            let matches = store.matches("tag", &tag.to_string()).unwrap();
            assert_eq!(matches.len(), want.len());
            let mut got = Vec::new();
            matches.for_each(|id| got.push(*id));
            got.sort_unstable();
            let mut sorted = want.clone();
            sorted.sort_unstable();
            assert_eq!(got, sorted);
            assert!(want.iter().all(|id| matches.contains(id)) && !matches.contains(&u64::MAX));
        }
        assert!(store.matches("tag", "7").unwrap().is_empty() && store.matches("name", "x").is_none());
    }
}


