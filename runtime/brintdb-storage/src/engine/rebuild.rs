//! The rebuild of a store's in-memory maps at open, on several threads.
//!
//! Each map (the identity's rows, its versions, every index) is filled by a
//! pass over the rows of its own, reading its columns through borrowed runs
//! ([`crate::FixedRun`]), and no two passes write the same map. At a million
//! rows each pass is bound by cache misses and by the kernel's first touch
//! of the map's fresh pages, both of which overlap across threads, so the
//! passes run side by side. Each map receives its entries in the order the
//! one-thread rebuild gave them, so it ends up the same.

use std::hash::{BuildHasher, Hash};
use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::AtomicU64;
use std::sync::{Arc, Condvar, Mutex, OnceLock};

use crate::indexes::id_map::{IdMap, IdsOf};
use crate::indexes::index_key::{IndexKey, IndexMap};
use crate::indexes::unique_map::{FillKey, UniqueMap};
use crate::indexes::index_sets::{IdBag, InlineIds, Versions};
use crate::files::large_pages::{LargePages, LargeVec};
use crate::indexes::ordered_map::OrderedMap;
use crate::indexes::live_rows::LiveRows;
use crate::indexes::slot_order::{ORDERED_FILL_SLOTS, in_slot_order};
use crate::files::tombstones::Tombstones;

/// One pass of a rebuild.
pub type RebuildTask<'a> = Box<dyn FnOnce() + Send + 'a>;

/// Below this many rows, the passes run one after another on the calling
/// thread: starting a thread costs more than such a pass.
const PARALLEL_ROWS: usize = 16 * 1024;

/// Runs every task of a rebuild over `rows` rows and returns once all are
/// done. Tasks run on threads of their own (the first on the calling
/// thread) from [`PARALLEL_ROWS`] rows on; a task whose thread cannot be
/// started runs on the calling thread instead. A panic of any task is
/// raised again here, with its own payload, after every task has ended.
pub fn run_rebuild(rows: usize, tasks: Vec<RebuildTask<'_>>) {
    run_tasks(rows >= PARALLEL_ROWS, tasks);
}

fn run_tasks<'a>(parallel: bool, tasks: Vec<RebuildTask<'a>>) {
    if !parallel || tasks.len() < 2 {
        tasks.into_iter().for_each(|task| task());
        return;
    }
    // Each task sits in a slot a thread takes it from, so that one whose
    // thread could not be started is still at hand to run here.
    let slots: Vec<Mutex<Option<RebuildTask<'a>>>> = tasks.into_iter().map(|task| Mutex::new(Some(task))).collect();
    let mut failure = None;
    // No task starts before every thread has: a start maps the thread's
    // stack, which waits for the page faults of the tasks already running.
    let start = Gate::<()>::default();
    std::thread::scope(|scope| {
        let mut handles = Vec::with_capacity(slots.len() - 1);
        let mut unstarted = Vec::new();
        {
            let start = &start;
            let _opens = OpenOnDrop(start);
            for slot in &slots[1..] {
                let started = std::thread::Builder::new().name("brintdb-rebuild".into()).spawn_scoped(scope, move || {
                    start.wait();
                    take(slot).into_iter().for_each(|task| task())
                });
                match started {
                    Ok(handle) => handles.push(handle),
                    Err(_) => unstarted.push(slot),
                }
            }
        }
        // The first task goes before those left here: a later task may wait
        // for what the first one builds (see `StoreRebuild::run`).
        for slot in std::iter::once(&slots[0]).chain(unstarted) {
            if let Err(payload) = run_caught(slot) {
                failure.get_or_insert(payload);
            }
        }
        for handle in handles {
            if let Err(payload) = handle.join() {
                failure.get_or_insert(payload);
            }
        }
    });
    if let Some(payload) = failure {
        panic::resume_unwind(payload);
    }
}

/// A value handed once from the thread that makes it to the threads that
/// wait for it: the start of the rebuild's passes (`Gate<()>`) and the live
/// rows ([`LiveGate`]).
struct Gate<T> {
    value: OnceLock<T>,
    lock: Mutex<()>,
    opened: Condvar,
}

impl<T> Default for Gate<T> {
    fn default() -> Self {
        Gate { value: OnceLock::new(), lock: Mutex::new(()), opened: Condvar::new() }
    }
}

impl<T> Gate<T> {
    /// Opens the gate with `value`; only the first opening counts.
    fn open(&self, value: T) {
        let _held = self.lock.lock().unwrap_or_else(|e| e.into_inner());
        let _ = self.value.set(value);
        self.opened.notify_all();
    }

    /// Waits for the gate to open.
    fn wait(&self) -> &T {
        let mut held = self.lock.lock().unwrap_or_else(|e| e.into_inner());
        loop {
            if let Some(value) = self.value.get() {
                return value;
            }
            held = self.opened.wait(held).unwrap_or_else(|e| e.into_inner());
        }
    }
}

/// What the identity pass hands the index passes once it is done: the live
/// rows, and the newest row of every id.
struct Identity<'n, Id> {
    live: LiveRows,
    newest: &'n IdMap<Id, usize>,
}

/// The identity, handed from the task that builds it to the index passes
/// waiting for it; `None` if that task failed before it got there.
type LiveGate<'n, Id> = Gate<Option<Identity<'n, Id>>>;

impl<'n, Id: Clone + Eq + Hash + 'static> LiveGate<'n, Id> {
    /// Waits for the identity.
    fn identity(&self) -> Option<&Identity<'n, Id>> {
        self.wait().as_ref()
    }
}

impl<Id: Clone + Eq + Hash + 'static> Identity<'_, Id> {
    /// The pairs an index filled from every row of `0..rows` holds that the
    /// live rows do not give: those of a row that is not live, unless the
    /// live row of its id files the same key. What a pass that filled its
    /// index before the live rows were known takes out again.
    fn stale_pairs<'s, K: PartialEq>(
        &'s self,
        rows: usize,
        key: &'s (dyn Fn(usize) -> K + 's),
        id_at: &'s (dyn Fn(usize) -> Id + 's),
    ) -> impl Iterator<Item = (K, Id)> + 's {
        let all_live = self.live.count() == rows;
        (0..rows).filter(move |&row| !all_live && !self.live.contains(row)).filter_map(move |row| {
            let (k, id) = (key(row), id_at(row));
            let kept = self.newest.get(&id, &IdsOf(id_at)).is_some_and(|now| self.live.contains(now) && key(now) == k);
            (!kept).then_some((k, id))
        })
    }
}

/// Opens the gate with the default value (no live rows; the start) if the
/// code that should open it ends without doing so (a panic, a thread that
/// could not start), so that no thread waits for it forever.
struct OpenOnDrop<'a, T: Default>(&'a Gate<T>);

impl<T: Default> Drop for OpenOnDrop<'_, T> {
    fn drop(&mut self) {
        self.0.open(T::default());
    }
}

/// Fills an identity's two maps from the ids of rows `0..rows` in file
/// order (`id_at`): each id's newest row into `newest`, and all the rows,
/// ascending, of each id that has more than one into `versions`. The maps
/// end as one [`crate::engine::map_version`] per row leaves them.
pub fn rebuild_identity<K>(
    rows: usize,
    newest: &mut IdMap<K, usize>,
    versions: &mut IdMap<K, Versions>,
    id_at: impl Fn(usize) -> K,
) where
    K: Clone + Eq + Hash + 'static,
{
    newest.fill_rows(rows, id_at, |id, before, row| crate::engine::add_version(versions, id, before, row));
}

/// [`rebuild_identity`], then the live rows from its maps: the newest
/// version of every id that `tombstones` does not mark deleted.
pub fn rebuild_identity_live<K>(
    rows: usize,
    newest: &mut IdMap<K, usize>,
    versions: &mut IdMap<K, Versions>,
    tombstones: &Tombstones,
    id_at: impl Fn(usize) -> K + Sync,
) -> LiveRows
where
    K: Clone + Eq + Hash + Send + 'static,
{
    rebuild_identity(rows, newest, versions, id_at);
    LiveRows::from_current(newest.values(), tombstones)
}

/// Adds `(key, id)` pairs to a hash index with room for them reserved. Into
/// a large table they go in the order of the table slots their hashes pick,
/// stretch by stretch, so that the inserts walk the table front to back:
/// in hash order each one would miss the caches and the TLB. The index ends
/// up holding what one insert per pair gives.
pub fn extend_hash_index<K, T, S>(index: &mut IndexMap<K, InlineIds<T, S>>, mut pairs: Vec<(K, T)>)
where
    K: Hash + Eq,
    T: PartialEq,
    S: IdBag<T>,
{
    let hasher = index.hasher();
    in_slot_order(&mut pairs, index.capacity(), ORDERED_FILL_SLOTS, |(key, _)| hasher.hash_one(key));
    for (key, id) in pairs {
        index.entry(key).or_default().insert(id);
    }
}

/// The pass that fills a hash index from the live rows in file order, each
/// row giving its `(key, id)` through `entry`. A unique index, reserved for
/// every live id, takes the pairs of the whole pass in the order of its
/// slots ([`extend_hash_index`]); any other index takes each key as it
/// comes and grows as it must, its key count being possibly far below the
/// row count, with the ids of the keys that rows share kept aside and put in
/// at the end ([`shared_key_fill`]).
pub fn hash_index_pass<'a, K, T, S>(
    live: &'a LiveRows,
    index: &'a mut IndexMap<K, InlineIds<T, S>>,
    unique: bool,
    entry: impl Fn(usize) -> (K, T) + Send + 'a,
) -> RebuildTask<'a>
where
    K: Hash + Eq + Clone + Send,
    T: PartialEq + Send,
    S: IdBag<T> + Send,
{
    if unique {
        return Box::new(move || {
            // At most one key per live id: reserved once, the table never
            // grows during the fill.
            index.reserve(live.count());
            let mut pairs = Vec::with_capacity(live.count());
            pairs.extend(live.iter().map(&entry));
            extend_hash_index(index, pairs);
        });
    }
    Box::new(move || shared_key_fill(index, live.iter().map(entry)))
}

/// Adds `(key, id)` pairs to a hash index whose keys many rows may share. A
/// key's first id goes in inline as it comes; the further ids of a key are
/// listed aside, and each such key's set is filled once at the end, with
/// room for all of them and in the order of its table's slots
/// ([`IdBag::filled`]). Inserted one by one, the ids of a key that a third
/// of a million rows share would grow its set twenty times over, each insert
/// a cache miss once the set outgrows the caches. The index ends up holding
/// what one insert per pair gives.
pub fn shared_key_fill<K, T, S>(index: &mut IndexMap<K, InlineIds<T, S>>, pairs: impl IntoIterator<Item = (K, T)>)
where
    K: Hash + Eq + Clone,
    T: PartialEq,
    S: IdBag<T>,
{
    // The keys that rows share, each with its further ids, found by the
    // hash the index takes of it: a row of such a key looks up nothing else.
    let hasher = index.hasher().clone();
    // The further ids on mapped pages of their own: a list that grows to a
    // third of the rows would otherwise leave its freed copies resident.
    let mut more: hashbrown::HashTable<(K, LargeVec<T>)> = hashbrown::HashTable::new();
    for (key, id) in pairs {
        let hash = (!more.is_empty()).then(|| hasher.hash_one(&key));
        if let Some(hash) = hash
            && let Some((_, ids)) = more.find_mut(hash, |(shared, _)| *shared == key)
        {
            ids.push(id);
            continue;
        }
        match index.entry(key) {
            std::collections::hash_map::Entry::Vacant(slot) => {
                slot.insert(InlineIds::One(id));
            }
            std::collections::hash_map::Entry::Occupied(slot) => {
                let hash = hash.unwrap_or_else(|| hasher.hash_one(slot.key()));
                let mut ids = LargeVec::new_in(LargePages);
                ids.push(id);
                more.insert_unique(hash, (slot.key().clone(), ids), |(shared, _)| hasher.hash_one(shared));
            }
        }
    }
    for (key, ids) in more {
        if let Some(held) = index.get_mut(&key) {
            held.insert_all(ids);
        }
    }
}

/// The pass that fills an ordered index from the live rows: the pairs of the
/// whole pass go in at its end, sorted, in one build, where random inserts
/// would miss the cache at every one.
pub fn ordered_index_pass<'a, K, T>(
    live: &'a LiveRows,
    index: &'a mut OrderedMap<K, T>,
    entry: impl Fn(usize) -> (K, T) + Send + 'a,
) -> RebuildTask<'a>
where
    K: Ord + Copy + Send + 'static,
    T: Ord + Clone + Send + 'static,
{
    Box::new(move || {
        let mut pairs = LargeVec::with_capacity_in(live.count(), LargePages);
        pairs.extend(live.iter().map(&entry));
        index.extend(pairs);
    })
}

/// A pass of [`StoreRebuild::run`] over the live rows, given the row count,
/// the gate it waits at for the live rows, which come once the newest rows
/// are built (what needs no live rows it does before it waits), and the id
/// at a row.
type LivePass<'a, Id> = Box<dyn for<'r, 'n> FnOnce(usize, &'r LiveGate<'n, Id>, RowId<'r, Id>) + Send + 'a>;

/// The id at a row, as the index passes read it: behind a reference to a
/// trait object, so that a pass's code is compiled once per key and id
/// type, not once per store.
type RowId<'r, Id> = &'r (dyn Fn(usize) -> Id + Sync + 'r);

/// The key a row files under in one index, boxed for the same reason.
type RowKey<'a, K> = Box<dyn Fn(usize) -> K + Send + 'a>;

/// A closure as a [`LivePass`]: the bound gives the closure its signature.
fn live_pass<'a, Id, P>(pass: P) -> LivePass<'a, Id>
where
    P: for<'r, 'n> FnOnce(usize, &'r LiveGate<'n, Id>, RowId<'r, Id>) + Send + 'a,
{
    Box::new(pass)
}

/// A raise of a sequence counter from the ids of a filled identity map.
type SequenceRaise<'a, Id> = Box<dyn FnOnce(&IdMap<Id, usize>) + 'a>;

/// The rebuild of one store's maps at open, written once for every model.
/// The store gives the identity at a row (`id_at`, over borrowed runs of its
/// columns) and each of its indexes with the key a row files under it;
/// [`StoreRebuild::run`] fills the identity maps from every row, each index
/// from the live rows once the newest rows are known, then raises the
/// identity's sequence counter, every map on a pass of its own ([`rebuild_identity_live`],
/// [`hash_index_pass`], [`ordered_index_pass`], all through
/// [`run_rebuild`]). Each row's entry is its key and its id, the
/// id read again by the pass that needs it rather than kept for every row.
pub struct StoreRebuild<'a, Id, F> {
    tombstones: &'a Tombstones,
    id_at: F,
    passes: Vec<LivePass<'a, Id>>,
    /// Sequence counters raised from the ids once the identity maps are filled.
    raises: Vec<SequenceRaise<'a, Id>>,
}

impl<'a, Id, F> StoreRebuild<'a, Id, F>
where
    Id: Clone + Eq + Hash + Send + Sync + 'static,
    F: Fn(usize) -> Id + Copy + Send + Sync + 'a,
{
    /// A rebuild of every row `tombstones` counts, whose ids `id_at` reads.
    pub fn new(tombstones: &'a Tombstones, id_at: F) -> Self {
        StoreRebuild { tombstones, id_at, passes: Vec::new(), raises: Vec::new() }
    }

    /// Raises `counter` to the largest value `value` gives of the store's
    /// ids (an identity that is its own sequence), deleted ones included.
    pub fn sequence(&mut self, counter: &'a AtomicU64, value: impl Fn(Id) -> u64 + 'a) {
        let id_at = self.id_at;
        self.raises.push(Box::new(move |ids| crate::engine::sequence::raise_to_max(counter, ids.keys(&IdsOf(id_at)).map(value))));
    }

    /// A hash index whose keys any number of rows may share.
    pub fn index<K, S>(&mut self, index: &'a mut Arc<IndexMap<K, InlineIds<Id, S>>>, key: impl Fn(usize) -> K + Send + 'a)
    where
        K: Hash + Eq + Clone + Send + Sync,
        S: IdBag<Id> + Clone + Send + Sync,
    {
        self.passes.push(index_pass(index, Box::new(key)));
    }

    /// The index of a unique field: nearly every row is a key of its own.
    /// The keys its table takes (as tags, for an integer id: all but a
    /// null; else those short enough for a slot) go in together
    /// (`UniqueMap::fill`); the others, in a second pass over the live rows,
    /// only if there are any.
    pub fn unique(&mut self, index: &'a mut Arc<UniqueMap<Id>>, key: impl Fn(usize) -> IndexKey + Send + 'a) {
        self.passes.push(unique_pass(index, Box::new(key)));
    }

    /// An ordered index.
    pub fn ordered<K>(&mut self, index: &'a mut Arc<OrderedMap<K, Id>>, key: impl Fn(usize) -> K + Send + 'a)
    where
        K: Ord + Copy + Send + Sync + 'static,
        Id: Ord,
    {
        self.passes.push(ordered_pass(index, Box::new(key)));
    }

    /// Fills `newest` and `versions` from every row, then every index from
    /// the live rows, and returns the live rows. Every pass's thread starts
    /// at once, and the index passes wait only for the newest rows, from
    /// which the live rows come (what they can do before, they do). The
    /// calling thread fills the newest rows, then the versions, which no
    /// pass needs; the sequence counters are raised once all are done.
    pub fn run(self, newest: &mut Arc<IdMap<Id, usize>>, versions: &mut Arc<IdMap<Id, Versions>>) -> LiveRows {
        let rows = self.tombstones.len();
        let (newest, versions) = (Arc::make_mut(newest), Arc::make_mut(versions));
        let StoreRebuild { tombstones, id_at, passes, raises } = self;
        let held = LiveGate::default();
        let gate = &held;
        let filled = &mut *newest;
        let mut tasks: Vec<RebuildTask<'_>> = vec![Box::new(move || {
            let _opens = OpenOnDrop(gate);
            rebuild_identity(rows, filled, versions, id_at);
            let filled: &IdMap<Id, usize> = filled;
            gate.open(Some(Identity { live: LiveRows::from_current(filled.values(), tombstones), newest: filled }));
        })];
        let id_row: RowId<'_, Id> = &id_at;
        tasks.extend(passes.into_iter().map(|pass| -> RebuildTask<'_> { Box::new(move || pass(rows, gate, id_row)) }));
        run_rebuild(rows, tasks);
        // A failed task raised its panic above, so the gate holds the rows.
        let live = held.value.into_inner().flatten().map(|found| found.live).unwrap_or_default();
        for raise in raises {
            raise(newest);
        }
        live
    }
}

// Each index pass fills its index from every row while the identity pass
// runs (nearly every row is live), then, once the live rows are known, takes
// out the pairs of the rows that are not ([`Identity::stale_pairs`]). A pass
// whose identity never came (that pass failed) leaves its index empty.

/// The pass of [`StoreRebuild::index`].
fn index_pass<'a, Id, K, S>(index: &'a mut Arc<IndexMap<K, InlineIds<Id, S>>>, key: RowKey<'a, K>) -> LivePass<'a, Id>
where
    Id: Clone + Eq + Hash + Send + Sync + 'static,
    K: Hash + Eq + Clone + Send + Sync,
    S: IdBag<Id> + Clone + Send + Sync,
{
    // Its keys may be far fewer than the rows: each goes in as it comes.
    live_pass(move |rows, gate, id_at| {
        let index = Arc::make_mut(index);
        shared_key_fill(index, (0..rows).map(|row| (key(row), id_at(row))));
        let Some(found) = gate.identity() else { return index.clear() };
        for (k, id) in found.stale_pairs(rows, &key, id_at) {
            if let Some(ids) = index.get_mut(&k) {
                ids.remove(&id);
                if ids.is_empty() {
                    index.remove(&k);
                }
            }
        }
    })
}

/// The pass of [`StoreRebuild::unique`].
fn unique_pass<'a, Id>(index: &'a mut Arc<UniqueMap<Id>>, key: RowKey<'a, IndexKey>) -> LivePass<'a, Id>
where
    Id: Clone + Eq + Hash + Send + Sync + 'static,
{
    live_pass(move |rows, gate, id_at| {
        let mut apart = false;
        let index = Arc::make_mut(index);
        let keys = index.fill_keys();
        index.fill((0..rows).map(|row| {
            let fill = keys.of(&key(row));
            apart |= fill == FillKey::Apart;
            (fill, id_at(row))
        }));
        let Some(found) = gate.identity() else { return index.clear() };
        for (k, id) in found.stale_pairs(rows, &key, id_at) {
            let fill = keys.of(&k);
            // A tag that the live row's other key shares is that row's pair
            // as well: taken out, the live key would be lost.
            let live = found.newest.get(&id, &IdsOf(id_at)).filter(|&now| found.live.contains(now)).map(|now| keys.of(&key(now)));
            if fill != FillKey::Apart && live != Some(fill) {
                index.remove(&k, &id);
            }
        }
        if apart {
            for row in found.live.iter() {
                let key = key(row);
                if keys.of(&key) == FillKey::Apart {
                    index.insert(key, id_at(row));
                }
            }
        }
    })
}

/// The pass of [`StoreRebuild::ordered`].
fn ordered_pass<'a, Id, K>(index: &'a mut Arc<OrderedMap<K, Id>>, key: RowKey<'a, K>) -> LivePass<'a, Id>
where
    Id: Clone + Eq + Hash + Ord + Send + Sync + 'static,
    K: Ord + Copy + Send + Sync + 'static,
{
    live_pass(move |rows, gate, id_at| {
        let mut pairs = LargeVec::with_capacity_in(rows, LargePages);
        pairs.extend((0..rows).map(|row| (key(row), id_at(row))));
        let index = Arc::make_mut(index);
        index.extend(pairs);
        let Some(found) = gate.identity() else { return index.clear() };
        for (k, id) in found.stale_pairs(rows, &key, id_at) {
            index.remove(&k, &id);
        }
    })
}

/// Runs the task still in `slot` here, its panic caught.
fn run_caught(slot: &Mutex<Option<RebuildTask<'_>>>) -> std::thread::Result<()> {
    panic::catch_unwind(AssertUnwindSafe(|| take(slot).into_iter().for_each(|task| task())))
}

/// The task still in `slot`, taken out of it.
fn take<'a>(slot: &Mutex<Option<RebuildTask<'a>>>) -> Option<RebuildTask<'a>> {
    slot.lock().unwrap_or_else(|e| e.into_inner()).take()
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::BTreeMap;
    use std::ops::{Bound, ControlFlow};

    fn ordered_entries(index: &OrderedMap<usize, u64>) -> Vec<(usize, Vec<u64>)> {
        let mut out = Vec::new();
        index.walk(Bound::Unbounded, Bound::Unbounded, false, |key, ids| {
            out.push((*key, ids.into_iter().map(|id| *id).collect()));
            ControlFlow::Continue(())
        });
        out
    }

    #[test]
    fn every_task_runs_once_inline_and_on_threads() {
        for parallel in [false, true] {
            let mut sums = [0u64; 4];
            let tasks: Vec<RebuildTask<'_>> = sums
                .iter_mut()
                .enumerate()
                .map(|(i, sum)| -> RebuildTask<'_> { Box::new(move || *sum = (0..1000u64).map(|v| v * (i as u64 + 1)).sum()) })
                .collect();
            run_tasks(parallel, tasks);
            assert_eq!(sums, [499_500, 999_000, 1_498_500, 1_998_000], "parallel: {parallel}");
        }
        run_tasks(true, Vec::new());
    }

    #[test]
    fn identity_maps_rebuilt_at_once_hold_what_inserts_one_by_one_give() {
        // Ids that come again (an update's new version), inline and on
        // threads; integer ids (the array) and text ids (the hash map).
        fn check<K: Clone + Eq + Hash + Send + std::fmt::Debug + 'static>(rows: usize, id: impl Fn(usize) -> K + Sync) {
            let (mut newest, mut versions) = (IdMap::default(), IdMap::default());
            rebuild_identity(rows, &mut newest, &mut versions, &id);
            let mut want_newest: IdMap<K, usize> = IdMap::default();
            let mut want_versions: std::collections::HashMap<K, Vec<usize>> = Default::default();
            for row in 0..rows {
                want_newest.insert(id(row), row, &IdsOf(&id));
                want_versions.entry(id(row)).or_default().push(row);
            }
            assert!(newest == want_newest, "{rows} rows: the newest rows differ");
            let listed = want_versions.values().filter(|rows_of| rows_of.len() > 1).count();
            assert_eq!(versions.len(), listed, "{rows} rows: a list for each id of several versions, and only those");
            for (key, rows_of) in &want_versions {
                let got = crate::engine::versions_of(&newest, &versions, key, &IdsOf(&id));
                assert_eq!(got.as_deref(), Some(rows_of.as_slice()), "id {key:?}");
            }
        }
        for rows in [10, PARALLEL_ROWS + 100] {
            check(rows, |row| (row % (rows - 7) + 1) as u64);
            check(rows, |row| format!("k{}", row % (rows / 2)));
        }
    }

    #[test]
    fn the_live_rows_are_the_newest_versions_not_deleted() {
        let dir = tempfile::tempdir().unwrap();
        let mut tombstones = crate::Tombstones::new(dir.path().join("t.bin")).unwrap();
        // Ids 1, 2, 1 (a new version of 1), 3 deleted.
        let ids = [1u64, 2, 1, 3];
        for deleted in [false, false, false, true] {
            tombstones.append(deleted).unwrap();
        }
        let (mut newest, mut versions) = (IdMap::default(), IdMap::default());
        let live = rebuild_identity_live(ids.len(), &mut newest, &mut versions, &tombstones, |row| ids[row]);
        assert_eq!(live.to_vec(), vec![1, 2]);
        assert_eq!(newest.get(&1, &IdsOf(|row| ids[row])), Some(2));
        assert_eq!(crate::engine::versions_of(&newest, &versions, &1, &IdsOf(|row| ids[row])).as_deref(), Some(&[0usize, 2][..]));
        assert!(versions.get(&2).is_none(), "an id of one version has no list");
    }

    #[test]
    fn a_hash_index_filled_in_slot_order_holds_what_inserts_one_by_one_give() {
        use crate::{IdSet, IndexKey};
        // Below and above the size from which the table is filled in order;
        // a key every seven pairs is held twice, under two ids.
        for n in [100usize, 70_000] {
            let key = |i: usize| {
                let mut k = IndexKey::new();
                k.push_str(&format!("\u{1}k{}", i + usize::from(i.is_multiple_of(7))));
                k
            };
            let pairs: Vec<(IndexKey, u64)> = (0..n).map(|i| (key(i), i as u64)).collect();
            let mut one_by_one: IndexMap<IndexKey, IdSet<u64>> = IndexMap::default();
            one_by_one.reserve(n);
            for (k, id) in pairs.clone() {
                one_by_one.entry(k).or_default().insert(id);
            }
            let mut filled: IndexMap<IndexKey, IdSet<u64>> = IndexMap::default();
            filled.reserve(n);
            extend_hash_index(&mut filled, pairs);
            assert_eq!(filled.len(), one_by_one.len(), "{n} pairs");
            for (k, ids) in &one_by_one {
                let mut want: Vec<u64> = ids.iter().map(|id| *id).collect();
                let mut got: Vec<u64> = filled.get(k).map(|ids| ids.iter().map(|id| *id).collect()).unwrap_or_default();
                want.sort_unstable();
                got.sort_unstable();
                assert_eq!(got, want, "key {:?}", &**k);
            }
        }
    }

    #[test]
    fn index_passes_fill_from_the_live_rows_alone() {
        use crate::{IdSet, IndexKey, Tombstones};
        let dir = tempfile::tempdir().unwrap();
        let mut tombstones = Tombstones::new(dir.path().join("t.bin")).unwrap();
        // Every fifth row deleted; keys shared by pairs of rows.
        let rows = 40_000usize;
        for row in 0..rows {
            tombstones.append(row % 5 == 0).unwrap();
        }
        let live = LiveRows::from_current(0..rows, &tombstones);
        let key = |row: usize| {
            let mut k = IndexKey::new();
            k.push_str(&format!("\u{1}k{}", row / 2));
            k
        };
        let entry = |row: usize| (key(row), row as u64);
        let mut want: IndexMap<IndexKey, IdSet<u64>> = IndexMap::default();
        let mut want_ordered: BTreeMap<usize, Vec<u64>> = BTreeMap::new();
        for row in (0..rows).filter(|r| r % 5 != 0) {
            want.entry(key(row)).or_default().insert(row as u64);
            want_ordered.entry(row / 2).or_default().push(row as u64);
        }
        for unique in [true, false] {
            let mut index: IndexMap<IndexKey, IdSet<u64>> = IndexMap::default();
            index.reserve(rows);
            hash_index_pass(&live, &mut index, unique, entry)();
            assert_eq!(index.len(), want.len(), "unique: {unique}");
            for (k, ids) in &want {
                let mut got: Vec<u64> = index.get(k).map(|ids| ids.iter().map(|id| *id).collect()).unwrap_or_default();
                let mut expected: Vec<u64> = ids.iter().map(|id| *id).collect();
                got.sort_unstable();
                expected.sort_unstable();
                assert_eq!(got, expected, "key {:?}, unique: {unique}", &**k);
            }
        }
        let mut ordered = OrderedMap::new();
        ordered_index_pass(&live, &mut ordered, |row| (row / 2, row as u64))();
        assert_eq!(ordered_entries(&ordered), want_ordered.into_iter().collect::<Vec<_>>(), "the ordered index differs");
    }

    #[test]
    fn a_shared_key_fill_holds_what_one_insert_per_pair_gives() {
        use crate::IdBag;
        // The sorted ids under each key, whatever the set.
        fn held<S: IdBag<u64>>(index: &IndexMap<u32, InlineIds<u64, S>>) -> BTreeMap<u32, Vec<u64>> {
            let sorted = |ids: &InlineIds<u64, S>| {
                let mut ids: Vec<u64> = ids.iter().map(|id| *crate::IdRef::id(&id)).collect();
                ids.sort_unstable();
                ids
            };
            index.iter().map(|(k, ids)| (*k, sorted(ids))).collect()
        }
        fn check<S: IdBag<u64>>(what: &str, before: &[(u32, u64)], pairs: &[(u32, u64)]) {
            let mut want: IndexMap<u32, InlineIds<u64, S>> = IndexMap::default();
            for &(k, id) in before.iter().chain(pairs) {
                want.entry(k).or_default().insert(id);
            }
            let mut index: IndexMap<u32, InlineIds<u64, S>> = IndexMap::default();
            for &(k, id) in before {
                index.entry(k).or_default().insert(id);
            }
            shared_key_fill(&mut index, pairs.iter().copied());
            assert_eq!(index.len(), want.len(), "{what}: keys");
            assert_eq!(held(&index), held(&want), "{what}: ids");
        }
        // Three keys of 70,000 ids each, enough for their sets to be filled
        // in slot order; a key per id; pairs of ids per key; an id given
        // twice; keys held already, by one id and by several.
        type Pairs = Vec<(u32, u64)>;
        let cases: [(&str, Pairs, Pairs); 5] = [
            ("three shared keys", vec![], (0..210_000u64).map(|id| ((id % 3) as u32, id)).collect()),
            ("a key per id", vec![], (0..5_000u64).map(|id| (id as u32, id)).collect()),
            ("pairs", vec![], (0..5_000u64).map(|id| ((id / 2) as u32, id)).collect()),
            ("an id twice", vec![], vec![(1, 5), (1, 5), (2, 6), (2, 6), (2, 7)]),
            ("keys held already", vec![(1, 1), (2, 2), (2, 3)], vec![(1, 4), (2, 5), (3, 6), (1, 1), (3, 7)]),
        ];
        for (what, before, pairs) in &cases {
            check::<crate::IndexSet<u64>>(what, before, pairs);
            check::<crate::IdHashSet<u64>>(what, before, pairs);
            check::<std::collections::BTreeSet<u64>>(what, before, pairs);
        }
    }

    #[test]
    fn a_store_rebuild_fills_what_the_passes_one_by_one_give() {
        use crate::{IdSet, IndexKey, Tombstones};
        let dir = tempfile::tempdir().unwrap();
        let mut tombstones = Tombstones::new(dir.path().join("t.bin")).unwrap();
        // Ids repeat every 30,000 rows (newer versions), every eleventh row
        // is deleted; inline and, past the thread threshold, on threads.
        for rows in [50usize, 40_000] {
            tombstones.truncate_to_rows(0).unwrap();
            for row in 0..rows {
                tombstones.append(row % 11 == 0).unwrap();
            }
            let id_at = |row: usize| (row % 30_000) as u64;
            // Keys by row: many rows share some, one is too long for a
            // unique slot, and (every twentieth row) keys of a row of their
            // own. Keys by id: an id's versions share theirs (a version that
            // is not live files the key its live one files), ids 29,000
            // apart share one, and a deleted id's key leaves the index.
            let by_row = |row: usize| {
                let mut k = IndexKey::new();
                match (row % 20, row % 7) {
                    (0, _) => k.push_str(&format!("\u{1}r{row}")),
                    (_, 6) => k.push_str("\u{1}a key too long for a slot"),
                    (_, n) => k.push_str(&format!("\u{1}k{n}")),
                }
                k
            };
            let by_id = |row: usize| IndexKey::from(format!("\u{1}i{}", id_at(row) % 29_000).as_str());
            type Keys<'k> = (&'k (dyn Fn(usize) -> IndexKey + Sync), &'k (dyn Fn(usize) -> usize + Sync));
            let keyings: [(&str, Keys<'_>); 2] =
                [("by row", (&by_row, &|row| row / 3)), ("by id", (&by_id, &|row| id_at(row) as usize % 997))];
            for (what, (key, rank)) in keyings {
                let (mut newest, mut versions) = (Arc::new(IdMap::default()), Arc::new(IdMap::default()));
                let mut shared: Arc<IndexMap<IndexKey, IdSet<u64>>> = Arc::default();
                let mut unique: Arc<UniqueMap<u64>> = Arc::default();
                let mut ordered: Arc<OrderedMap<usize, u64>> = Arc::default();
                let mut rebuild = StoreRebuild::new(&tombstones, id_at);
                rebuild.index(&mut shared, key);
                rebuild.unique(&mut unique, key);
                rebuild.ordered(&mut ordered, rank);
                let counter = AtomicU64::new(7);
                rebuild.sequence(&counter, |id| id * 2);
                let live = rebuild.run(&mut newest, &mut versions);
                assert_eq!(counter.load(std::sync::atomic::Ordering::SeqCst), 2 * (rows.min(30_000) as u64 - 1), "{rows} rows");

                let (mut want_newest, mut want_versions) = (IdMap::default(), IdMap::default());
                let want_live = rebuild_identity_live(rows, &mut want_newest, &mut want_versions, &tombstones, id_at);
                assert_eq!(live.to_vec(), want_live.to_vec(), "{rows} rows");
                assert!(*newest == want_newest, "{rows} rows: the newest rows differ");
                assert_eq!(versions.len(), want_versions.len(), "{rows} rows");
                let mut want_index: IndexMap<IndexKey, IdSet<u64>> = IndexMap::default();
                hash_index_pass(&want_live, &mut want_index, false, |row| (key(row), id_at(row)))();
                let sorted = |ids: Option<Vec<u64>>| {
                    let mut v = ids.unwrap_or_default();
                    v.sort_unstable();
                    v
                };
                assert_eq!(shared.len(), want_index.len(), "{rows} rows, {what}, shared");
                // The unique map's table holds a pair per key and id.
                let pairs: usize = want_index.values().map(|ids| ids.len()).sum();
                assert_eq!(unique.len(), pairs, "{rows} rows, {what}, unique");
                let key_of = |id: &u64| newest.get(id, &IdsOf(id_at)).filter(|&row| live.contains(row)).map(key);
                for (k, ids) in &want_index {
                    let want = sorted(Some(ids.iter().map(|id| *id).collect()));
                    let got = sorted(shared.get(k).map(|ids| ids.iter().map(|id| *id).collect()));
                    assert_eq!(got, want, "{rows} rows, {what}, shared, key {:?}", &**k);
                    let got = sorted(unique.get(k, key_of).map(|ids| ids.iter().map(|id| *id).collect()));
                    assert_eq!(got, want, "{rows} rows, {what}, unique, key {:?}", &**k);
                }
                let mut want_ordered = OrderedMap::new();
                ordered_index_pass(&want_live, &mut want_ordered, |row| (rank(row), id_at(row)))();
                assert_eq!(ordered_entries(&ordered), ordered_entries(&want_ordered), "{rows} rows, {what}: the ordered index differs");
            }
        }
    }

    #[test]
    fn a_failed_identity_pass_stops_the_waiting_index_passes() {
        use crate::{IndexKey, Tombstones};
        let dir = tempfile::tempdir().unwrap();
        let mut tombstones = Tombstones::new(dir.path().join("t.bin")).unwrap();
        // Inline and on threads: the index passes must not wait forever
        // for live rows that never come.
        for rows in [50usize, PARALLEL_ROWS + 10] {
            tombstones.truncate_to_rows(0).unwrap();
            for _ in 0..rows {
                tombstones.append(false).unwrap();
            }
            let id_at = move |row: usize| if row + 1 == rows { panic!("Failed to read from column") } else { row as u64 };
            let (mut newest, mut versions) = (Arc::new(IdMap::default()), Arc::new(IdMap::default()));
            let mut unique: Arc<UniqueMap<u64>> = Arc::default();
            let mut ordered: Arc<OrderedMap<usize, u64>> = Arc::default();
            let caught = panic::catch_unwind(AssertUnwindSafe(|| {
                let mut rebuild = StoreRebuild::new(&tombstones, id_at);
                rebuild.unique(&mut unique, |_| IndexKey::new());
                rebuild.ordered(&mut ordered, |row| row);
                rebuild.run(&mut newest, &mut versions);
            }));
            let payload = caught.expect_err("the pass's panic comes through");
            assert_eq!(payload.downcast_ref::<&str>(), Some(&"Failed to read from column"), "{rows} rows");
            assert!(unique.is_empty() && ordered.is_empty(), "{rows} rows: no index pass ran");
        }
    }

    #[test]
    fn a_task_panic_is_raised_with_its_own_message_after_all_ended() {
        for parallel in [false, true] {
            let mut done = false;
            let caught = panic::catch_unwind(AssertUnwindSafe(|| {
                run_tasks(parallel, vec![Box::new(|| panic!("Failed to read from column")), Box::new(|| done = true)])
            }));
            let payload = caught.expect_err("the task's panic comes through");
            assert_eq!(payload.downcast_ref::<&str>(), Some(&"Failed to read from column"), "parallel: {parallel}");
            assert!(done || !parallel, "the other task ran to its end");
        }
    }
}
