//! The scan and page reads of a model store, written once for every model.
//!
//! A read gathers each column it needs in bulk for the rows it visits (one
//! gather per column, not a point read per field and row), then decodes
//! borrowed views over those buffers: narrow scan views for the filter and
//! the order, full page views for the rows a page returns. The model says
//! what its columns and views are through [`ModelViews`]; the walks over the
//! rows, the bounded ranking of a sorted page and the page window are here.
//! The buffers are locals of each read, so the views (higher-ranked in every
//! callback) cannot outlive them; only a callback's return value escapes.

use std::cell::OnceCell;
use std::cmp::Ordering;
use std::ops::{Bound, ControlFlow};

use crate::indexes::id_map::{IdMap, RowIds};
use crate::indexes::ordered_map::OrderedMap;
use crate::indexes::live_rows::LiveRows;
use crate::files::tombstones::Tombstones;
use crate::files::scratch;
use crate::reads::top_rows::TopRows;

/// What a model store gives the shared scan and page reads.
pub trait ModelViews {
    /// One flag per non-identity scan column: which of them a read gathers.
    type Columns;
    /// The model's columns gathered for a list of rows; position i holds
    /// the i-th listed row.
    type Buffers;
    /// The narrow view a filter and an order read.
    type ScanRef<'a>;
    /// The full view of a row a page returns.
    type PageRef<'a>;
    /// The type of the model's identity, which every scan view holds.
    type Identity: Ord + Clone + std::hash::Hash + 'static;

    /// The store's live rows.
    fn live_rows(&self) -> &LiveRows;
    /// Gathers `rows` of the scan columns `columns` names (and the identity),
    /// or of every column when `columns` is `None`; `message` is the panic
    /// of a failed bulk load.
    fn gather(&self, rows: &[usize], columns: Option<&Self::Columns>, message: &str) -> Self::Buffers;
    /// The scan view at position `pos` of buffers gathered with `columns`
    /// for `rows` (position i holds the physical row `rows[i]`, which a value
    /// that does not decode names), for the row at `slot` of the scan's row
    /// list; a column left out holds a placeholder.
    fn scan_view<'a>(buffers: &'a Self::Buffers, pos: usize, slot: usize, rows: &[usize], columns: &Self::Columns) -> Self::ScanRef<'a>;
    /// The page view at `slot` of buffers gathered with every column for
    /// `rows`.
    fn page_view<'a>(buffers: &'a Self::Buffers, slot: usize, rows: &[usize]) -> Self::PageRef<'a>;
    /// The buffer slot a scan view was decoded at.
    fn scan_slot(view: &Self::ScanRef<'_>) -> usize;
    /// The identity a scan view holds.
    fn view_identity<'v>(view: &'v Self::ScanRef<'_>) -> &'v Self::Identity;
}

/// The rows a scan visits: the selection in ascending order, or every live row.
fn selected_rows<S: ModelViews + ?Sized>(store: &S, sel: Option<Vec<usize>>) -> Vec<usize> {
    match sel {
        Some(mut rows) => {
            rows.sort_unstable();
            rows
        }
        None => store.live_rows().to_vec(),
    }
}

/// `f` over the scan views of the selected rows that `keep` accepts, in
/// ascending row order.
pub fn with_scan<S: ModelViews + ?Sized, R>(
    store: &S,
    sel: Option<Vec<usize>>,
    columns: &S::Columns,
    keep: impl Fn(&S::ScanRef<'_>) -> bool,
    f: impl FnOnce(&mut Vec<S::ScanRef<'_>>) -> R,
) -> R {
    // Every live row is listed a block at a time, just before its block is
    // gathered, rather than into one list of every row first.
    let mut live = store.live_rows().blocks();
    let (total, mut listed) = match sel {
        Some(mut rows) => {
            rows.sort_unstable();
            (rows.len(), Some(rows))
        }
        None => (store.live_rows().count(), None),
    };
    let blocks = scan_blocks::<S>(total);
    // Sized for every row scanned, so no write needs a capacity check; the
    // pages a scan leaves untouched are never faulted in.
    let mut refs = scratch::vec(total);
    let mut kept = 0;
    let mut block_rows = Vec::with_capacity(SCAN_BLOCK.min(total));
    let out = refs.spare_capacity_mut().as_mut_ptr();
    for (block, buffers) in blocks.iter().enumerate() {
        let rows: &[usize] = match &listed {
            Some(rows) => &rows[block * SCAN_BLOCK..total.min((block + 1) * SCAN_BLOCK)],
            None => {
                // Never more than `total` rows in all, which the writes
                // below rely on.
                block_rows.clear();
                live.fill(&mut block_rows, SCAN_BLOCK.min(total - block * SCAN_BLOCK));
                &block_rows
            }
        };
        let buffers = buffers.get_or_init(|| store.gather(rows, Some(columns), "Failed to bulk-load scan column"));
        let first = block * SCAN_BLOCK;
        for pos in 0..rows.len() {
            let view = S::scan_view(buffers, pos, first + pos, rows, columns);
            let wanted = keep(&view);
            if std::mem::needs_drop::<S::ScanRef<'_>>() {
                if wanted {
                    // SAFETY: `kept` counts the views written so far, fewer
                    // than the rows scanned so far, below the capacity.
                    unsafe { out.add(kept).write(std::mem::MaybeUninit::new(view)) };
                    kept += 1;
                }
            } else {
                // Written whether kept or not, and counted only when kept: a
                // filter that keeps rows at random costs no mispredicted
                // branch. A view that needs no drop can be overwritten.
                // SAFETY: as above; the slot at `kept` is within the capacity.
                unsafe { out.add(kept).write(std::mem::MaybeUninit::new(view)) };
                kept += usize::from(wanted);
            }
        }
    }
    // SAFETY: the first `kept` slots hold the views written above.
    unsafe { refs.set_len(kept) };
    let result = f(&mut refs);
    scratch::keep(refs);
    drop(blocks);
    if let Some(rows) = listed.take() {
        scratch::keep(rows);
    }
    result
}

/// Rows a scan gathers and decodes at a time: a block's gathered values are
/// read back while they are still in the processor's caches, where a gather
/// of every row first would write them out to memory and read them again.
pub(crate) const SCAN_BLOCK: usize = 4096;

/// One gather per block of `SCAN_BLOCK` rows, each filled when its block is
/// scanned. Every block's buffers live as long as the scan's views, which
/// borrow their text.
fn scan_blocks<S: ModelViews + ?Sized>(rows: usize) -> Vec<OnceCell<S::Buffers>> {
    (0..rows.div_ceil(SCAN_BLOCK)).map(|_| OnceCell::new()).collect()
}

/// Hands `each` the scan view of every row of `rows` in order, gathering
/// each block of them into its cell of `blocks` just before decoding it.
#[inline(always)]
fn scan_views<'b, S: ModelViews + ?Sized>(
    store: &S,
    rows: &[usize],
    blocks: &'b [OnceCell<S::Buffers>],
    columns: &S::Columns,
    mut each: impl FnMut(S::ScanRef<'b>),
) {
    for (block, (buffers, block_rows)) in blocks.iter().zip(rows.chunks(SCAN_BLOCK)).enumerate() {
        let buffers = buffers.get_or_init(|| store.gather(block_rows, Some(columns), "Failed to bulk-load scan column"));
        let first = block * SCAN_BLOCK;
        for pos in 0..block_rows.len() {
            each(S::scan_view(buffers, pos, first + pos, block_rows, columns));
        }
    }
}

/// `f` over the total of the selected rows `keep` accepts and the page
/// `offset..offset + limit` of them ranked by `order` (ties in row order,
/// `descending` reversing the whole ranking). Only the best `offset + limit`
/// are kept while scanning, and only the page's rows are decoded in full.
#[allow(clippy::too_many_arguments)]
pub fn with_page<S: ModelViews + ?Sized, R>(
    store: &S,
    sel: Option<Vec<usize>>,
    columns: &S::Columns,
    keep: impl Fn(&S::ScanRef<'_>) -> bool,
    order: impl Fn(&S::ScanRef<'_>, &S::ScanRef<'_>) -> Ordering,
    descending: bool,
    offset: usize,
    limit: usize,
    f: impl FnOnce(usize, &[S::PageRef<'_>]) -> R,
) -> R {
    let rows = selected_rows(store, sel);
    let blocks = scan_blocks::<S>(rows.len());
    let mut best = TopRows::new(offset.saturating_add(limit), |a: &S::ScanRef<'_>, b: &S::ScanRef<'_>| {
        let o = order(a, b).then(S::scan_slot(a).cmp(&S::scan_slot(b)));
        if descending { o.reverse() } else { o }
    });
    scan_views(store, &rows, &blocks, columns, |view| {
        if keep(&view) {
            best.offer(view);
        }
    });
    let total = best.offered();
    let ranked = best.into_sorted();
    let page_rows: Vec<usize> = ranked[offset.min(ranked.len())..].iter().map(|view| rows[S::scan_slot(view)]).collect();
    drop(ranked);
    drop(blocks);
    scratch::keep(rows);
    with_page_rows(store, &page_rows, total, f)
}

/// The last step of a page read: `f` over `total` and the full views of
/// `page_rows`, each column gathered once for all of them.
pub fn with_page_rows<S: ModelViews + ?Sized, R>(
    store: &S,
    page_rows: &[usize],
    total: usize,
    f: impl FnOnce(usize, &[S::PageRef<'_>]) -> R,
) -> R {
    page_views(store, page_rows, total, "Failed to bulk-load page column", f)
}

/// From how many rows on a read of many records gathers each column once
/// for all of them rather than reading row by row: a gather's buffers cost
/// about what seven point reads do.
pub const GATHERED_ROWS: usize = 8;

/// `f` over the live row count and the page `offset..offset + limit` of the
/// live rows in row order, decoding only the page's rows.
pub fn with_fast_page<S: ModelViews + ?Sized, R>(
    store: &S,
    offset: usize,
    limit: usize,
    f: impl FnOnce(usize, &[S::PageRef<'_>]) -> R,
) -> R {
    let live = store.live_rows();
    let rows = live.window(offset, limit);
    page_views(store, &rows, live.count(), "Failed to bulk-load fast-page column", f)
}

fn page_views<S: ModelViews + ?Sized, R>(
    store: &S,
    rows: &[usize],
    total: usize,
    message: &str,
    f: impl FnOnce(usize, &[S::PageRef<'_>]) -> R,
) -> R {
    let buffers = store.gather(rows, None, message);
    let views: Vec<S::PageRef<'_>> = (0..rows.len()).map(|slot| S::page_view(&buffers, slot, rows)).collect();
    f(total, &views)
}

/// `rows` when `on`, else no rows: what a gather reads for a column a read
/// may leave out.
#[inline]
pub fn rows_if(rows: &[usize], on: bool) -> &[usize] {
    if on { rows } else { &[] }
}

/// The row of `id` in `rows` when the tombstones say it is live: the
/// lookup an ordered walk makes for every id it meets.
#[inline]
pub fn live_row<Id: Clone + Eq + std::hash::Hash + 'static>(
    rows: &IdMap<Id, usize>,
    tombstones: &Tombstones,
    id: &Id,
    ids: &(impl RowIds<Id> + ?Sized),
) -> Option<usize> {
    rows.get(id, ids).filter(|&row| !tombstones.is_deleted(row).unwrap_or(true))
}

/// A store's id map, tombstones and ids, which say where an id's live row
/// is: what an ordered walk looks each id up in. Plain data rather than a
/// closure, so the walks are compiled once per key and id type, not once
/// per model.
pub struct LiveIds<'a, Id>(pub &'a IdMap<Id, usize>, pub &'a Tombstones, pub &'a dyn RowIds<Id>);

impl<Id: Clone + Eq + std::hash::Hash + 'static> LiveIds<'_, Id> {
    /// The row of `id` if that row is live.
    #[inline]
    pub fn row(&self, id: &Id) -> Option<usize> {
        live_row(self.0, self.1, id, self.2)
    }

    /// The newest row of `id`, live or not.
    #[inline]
    pub fn newest(&self, id: &Id) -> Option<usize> {
        self.0.get(id, self.2)
    }
}

/// The rows of the ids an index holds under one key (`None`: no entry),
/// in the index's order; an id without a row in `rows` is left out. The
/// candidate rows an equality filter on an indexed field starts from.
pub fn index_rows<Id: Clone + Eq + std::hash::Hash + 'static>(
    ids: Option<impl IntoIterator<Item: crate::indexes::index_sets::IdRef<Id>>>,
    rows: &IdMap<Id, usize>,
    row_ids: &(impl RowIds<Id> + ?Sized),
) -> Vec<usize> {
    ids.into_iter().flatten().filter_map(|id| rows.get(crate::indexes::index_sets::IdRef::id(&id), row_ids)).collect()
}

/// The live records whose key in an ordered index lies in `[lo, hi]`
/// (either bound left open by `None`), as their ids with their rows, in
/// key order (`descending` reversing it, ids of one key in the index's
/// order), at most `limit` of them. `live` says where an id's row is, if
/// that row is live. The ids come along so that the records' reads need
/// not load them again from their column.
pub fn ordered_range_found<K: Ord + Copy, Id: Ord + Clone + std::hash::Hash + 'static>(
    ordered: &OrderedMap<K, Id>,
    lo: Option<K>,
    hi: Option<K>,
    descending: bool,
    limit: Option<usize>,
    live: LiveIds<'_, Id>,
) -> Vec<(Id, usize)> {
    range_found(ordered, lo, hi, descending, limit, |ids| {
        // The ids' slots first, and the tombstones of the rows they most
        // likely lead to: each lookup below would otherwise wait for its
        // misses before the next one starts.
        for id in ids {
            live.0.prefetch(id);
            if let Some(row) = live.0.likely_row(id) {
                live.1.prefetch(row);
            }
        }
    }, |id| live.row(id))
}

/// [`ordered_range_found`] with `live_row` mapping an id to its row if that
/// row is live; `ahead` is shown each batch of ids before they are looked up.
fn range_found<K: Ord + Copy, Id: Ord + Clone + 'static>(
    ordered: &OrderedMap<K, Id>,
    lo: Option<K>,
    hi: Option<K>,
    descending: bool,
    limit: Option<usize>,
    ahead: impl Fn(&[Id]),
    live_row: impl Fn(&Id) -> Option<usize>,
) -> Vec<(Id, usize)> {
    if let (Some(l), Some(h)) = (lo.as_ref(), hi.as_ref())
        && l > h
    {
        return Vec::new();
    }
    if limit == Some(0) {
        return Vec::new();
    }
    let lo = lo.as_ref().map_or(Bound::Unbounded, Bound::Included);
    let hi = hi.as_ref().map_or(Bound::Unbounded, Bound::Included);
    // The walk gathers ids, and a short loop finds their rows: the row
    // lookups miss the cache, and a loop with nothing else in it keeps
    // several of them in flight at once.
    let mut found = Vec::new();
    // The ids are taken by value, as the records will hold them: an index
    // of four-byte ids keeps none to refer to.
    let mut ids: Vec<Id> = Vec::with_capacity(RESOLVE_IDS);
    let resolve = |ids: &mut Vec<Id>, found: &mut Vec<(Id, usize)>| -> ControlFlow<()> {
        ahead(ids);
        found.reserve(ids.len());
        for id in ids.drain(..) {
            let Some(row) = live_row(&id) else { continue };
            found.push((id, row));
            if limit.is_some_and(|n| found.len() >= n) {
                return ControlFlow::Break(());
            }
        }
        ControlFlow::Continue(())
    };
    ordered.walk(lo, hi, descending, |_, key_ids| {
        key_ids.each_owned(|id| ids.push(id));
        if ids.len() < RESOLVE_IDS {
            return ControlFlow::Continue(());
        }
        resolve(&mut ids, &mut found)
    });
    // The ids the walk gathered last, unless the records are complete already.
    if limit.is_none_or(|n| found.len() < n) {
        let _ = resolve(&mut ids, &mut found);
    }
    found
}

/// How many ids a range walk gathers before it looks their rows up.
const RESOLVE_IDS: usize = 32;

#[cfg(test)]
mod tests {
    use super::{LiveIds, ModelViews, SCAN_BLOCK, range_found, with_page, with_scan};
    use crate::indexes::id_map::IdMap;
    use crate::files::tombstones::Tombstones;
    use crate::indexes::live_rows::LiveRows;
    use crate::indexes::ordered_map::OrderedMap;

    // Keys 10, 20, 30 holding ids; the row of id n is n * 2, and id 5 is
    // deleted. Key 20 holds three ids whose rows are not in id order.
    fn index() -> OrderedMap<i64, u64> {
        let mut map = OrderedMap::new();
        for (key, id) in [(10, 1), (20, 7), (20, 3), (20, 5), (30, 4), (30, 2)] {
            map.insert(key, id);
        }
        map
    }

    fn live_row(id: &u64) -> Option<usize> {
        (*id != 5).then(|| match *id {
            7 => 1, // an update moved id 7 to a low row
            n => n as usize * 2,
        })
    }

    #[test]
    fn ranges_keep_the_live_rows_between_the_bounds() {
        // Ids of one key come in id order: 20 → ids 3, 7 → rows 6, 1.
        type Case = (Option<i64>, Option<i64>, bool, Option<usize>, &'static [u64]);
        let cases: &[Case] = &[
            (None, None, false, None, &[1, 3, 7, 2, 4]),
            (Some(20), Some(20), false, None, &[3, 7]),
            (Some(15), None, true, None, &[2, 4, 3, 7]),
            (None, Some(20), false, Some(2), &[1, 3]),
            (Some(30), Some(10), false, None, &[]),
            (None, None, false, Some(0), &[]),
            (Some(31), None, false, None, &[]),
        ];
        for &(lo, hi, descending, limit, want) in cases {
            let shown = std::cell::Cell::new(0);
            let got = range_found(&index(), lo, hi, descending, limit, |ids| shown.set(shown.get() + ids.len()), live_row);
            let want: Vec<(u64, usize)> = want.iter().map(|&id| (id, live_row(&id).unwrap())).collect();
            assert_eq!(got, want, "lo {lo:?} hi {hi:?} descending {descending} limit {limit:?}");
            assert!(shown.get() >= got.len(), "every id looked up was shown ahead first");
        }
    }

    #[test]
    fn an_id_has_a_live_row_only_when_mapped_and_not_tombstoned() {
        let dir = tempfile::tempdir().unwrap();
        let mut tombstones = Tombstones::new(dir.path().join("tombstones.bin")).unwrap();
        for deleted in [false, true] {
            tombstones.append(deleted).unwrap();
        }
        tombstones.flush_staged().unwrap();
        let mut rows: IdMap<u64, usize> = IdMap::default();
        let id_at = |row: usize| 10 + row as u64;
        rows.insert(10, 0, &crate::IdsOf(id_at));
        rows.insert(11, 1, &crate::IdsOf(id_at));
        rows.insert(12, 2, &crate::IdsOf(id_at));
        let live = LiveIds(&rows, &tombstones, &crate::IdsOf(id_at));
        // Row 2 is past the tombstones' end: not known to be live.
        let got: Vec<_> = [10, 11, 12, 13].iter().map(|id| live.row(id)).collect();
        assert_eq!(got, [Some(0), None, None, None]);
    }

    /// A model of one number and one text per row, its live rows given.
    struct Rows {
        live: LiveRows,
    }

    impl Rows {
        fn new(live: &[usize]) -> Self {
            let mut rows = LiveRows::default();
            for &row in live {
                rows.remap(None, row, true);
            }
            Rows { live: rows }
        }
    }

    fn value(row: usize) -> u64 {
        (row as u64 * 7919) % 1000
    }

    impl ModelViews for Rows {
        type Columns = ();
        type Buffers = (Vec<u64>, Vec<String>);
        type ScanRef<'a> = (usize, u64, &'a str);
        type Identity = usize;
        type PageRef<'a> = (u64, &'a str);

        fn live_rows(&self) -> &LiveRows {
            &self.live
        }
        fn gather(&self, rows: &[usize], _: Option<&()>, _: &str) -> Self::Buffers {
            (rows.iter().map(|&r| value(r)).collect(), rows.iter().map(|r| format!("t{r}")).collect())
        }
        fn scan_view<'a>(buffers: &'a Self::Buffers, pos: usize, slot: usize, rows: &[usize], _: &()) -> Self::ScanRef<'a> {
            assert_eq!(buffers.1[pos], format!("t{}", rows[pos]), "the physical row of the position");
            (slot, buffers.0[pos], &buffers.1[pos])
        }
        fn page_view<'a>(buffers: &'a Self::Buffers, slot: usize, rows: &[usize]) -> Self::PageRef<'a> {
            assert_eq!(buffers.1[slot], format!("t{}", rows[slot]), "the physical row of the slot");
            (buffers.0[slot], &buffers.1[slot])
        }
        fn scan_slot(view: &Self::ScanRef<'_>) -> usize {
            view.0
        }
        fn view_identity<'v>(view: &'v Self::ScanRef<'_>) -> &'v usize {
            &view.0
        }
    }

    #[test]
    fn scans_across_blocks_keep_their_slots_and_text() {
        // More than two blocks of rows, a seventh of them dead; a selection
        // given out of order is scanned in row order.
        let live: Vec<usize> = (0..2 * SCAN_BLOCK + 1000).filter(|r| r % 7 != 3).collect();
        let store = Rows::new(&live);
        let mut picked: Vec<usize> = live.iter().copied().filter(|r| r.is_multiple_of(3)).collect();
        picked.reverse();
        for (sel, rows) in [(None, live.clone()), (Some(picked.clone()), picked.iter().rev().copied().collect::<Vec<_>>())] {
            let want: Vec<(usize, u64, String)> =
                rows.iter().enumerate().filter(|&(_, &r)| value(r) < 400).map(|(slot, &r)| (slot, value(r), format!("t{r}"))).collect();
            let got = with_scan(&store, sel.clone(), &(), |v| v.1 < 400, |views| {
                views.iter().map(|&(slot, n, text)| (slot, n, text.to_string())).collect::<Vec<_>>()
            });
            assert_eq!(got, want, "selection given: {}", sel.is_some());
        }
    }

    /// The same rows with views that own their text, so a scan must not
    /// overwrite a view it rejected without dropping it.
    struct OwnedRows(Rows);

    impl ModelViews for OwnedRows {
        type Columns = ();
        type Buffers = Vec<u64>;
        type ScanRef<'a> = (usize, String);
        type Identity = usize;
        type PageRef<'a> = u64;

        fn live_rows(&self) -> &LiveRows {
            &self.0.live
        }
        fn gather(&self, rows: &[usize], _: Option<&()>, _: &str) -> Vec<u64> {
            rows.iter().map(|&r| value(r)).collect()
        }
        fn scan_view<'a>(buffers: &'a Vec<u64>, pos: usize, slot: usize, _: &[usize], _: &()) -> Self::ScanRef<'a> {
            (slot, buffers[pos].to_string())
        }
        fn page_view(buffers: &Vec<u64>, slot: usize, _: &[usize]) -> u64 {
            buffers[slot]
        }
        fn scan_slot(view: &Self::ScanRef<'_>) -> usize {
            view.0
        }
        fn view_identity<'v>(view: &'v Self::ScanRef<'_>) -> &'v usize {
            &view.0
        }
    }

    #[test]
    fn scans_with_owned_views_keep_exactly_the_accepted_ones() {
        let live: Vec<usize> = (0..SCAN_BLOCK + 500).filter(|r| r % 4 != 1).collect();
        let store = OwnedRows(Rows::new(&live));
        let want: Vec<String> = live.iter().map(|&r| value(r).to_string()).filter(|t| t.ends_with('7')).collect();
        let got = with_scan(&store, None, &(), |v| v.1.ends_with('7'), |views| views.iter().map(|v| v.1.clone()).collect::<Vec<_>>());
        assert_eq!(got, want);
        assert_eq!(with_scan(&store, Some(Vec::new()), &(), |_| true, |views| views.len()), 0);
    }

    #[test]
    fn pages_across_blocks_rank_like_a_stable_sort() {
        let live: Vec<usize> = (0..3 * SCAN_BLOCK).filter(|r| !r.is_multiple_of(5)).collect();
        let store = Rows::new(&live);
        let mut kept: Vec<usize> = live.iter().copied().filter(|&r| value(r).is_multiple_of(2)).collect();
        kept.sort_by_key(|&r| value(r));
        for (descending, offset, limit) in [(false, 0, 20), (false, SCAN_BLOCK + 7, 50), (true, 3000, 25)] {
            let mut order = kept.clone();
            if descending {
                order.reverse();
            }
            let want: Vec<(u64, String)> = order.iter().skip(offset).take(limit).map(|&r| (value(r), format!("t{r}"))).collect();
            let (total, got) = with_page(
                &store,
                None,
                &(),
                |v| v.1.is_multiple_of(2),
                |a, b| a.1.cmp(&b.1),
                descending,
                offset,
                limit,
                |total, page| (total, page.iter().map(|&(n, text)| (n, text.to_string())).collect::<Vec<_>>()),
            );
            assert_eq!(total, kept.len());
            assert_eq!(got, want, "descending {descending} offset {offset} limit {limit}");
        }
    }
}
