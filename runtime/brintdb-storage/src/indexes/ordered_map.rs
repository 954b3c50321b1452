//! The map behind an ordered index: each key in order, with the ids that
//! hold it.
//!
//! A tree takes a commit's keys one by one, and at a hundred thousand keys
//! and more every insert misses the cache on its way down. This map keeps
//! its `(key, id)` pairs in sorted arrays instead, in three tiers: a large
//! `base` (sorted chunks of a few thousand pairs), a `mid` tier bounded by
//! about the square root of the base, and a small tree of `fresh` keys for
//! commits of a few rows. A commit's batch is sorted and merged into `mid`
//! in one pass over memory; `mid` is merged into `base` once it outgrows its
//! bound; `fresh` spills into `mid` once it holds a few hundred keys. A
//! sorted tier holds a pair in the bytes of its key and its id, with no set
//! per key: a key of several ids is a run of equal keys.
//!
//! A key can sit in more than one tier, each with some of its ids: readers
//! unite them ([`KeyIds`]), and a merge unites them for good. A removal
//! marks its pair in place; the marked pairs are dropped once they are half
//! of a tier.

use std::collections::BTreeMap;
use std::fmt;
use std::iter::Peekable;
use std::ops::{Bound, ControlFlow, Range};

use allocator_api2::alloc::Allocator;

use crate::indexes::id_map::{dense_type, dense_u32, key_at};
use crate::indexes::index_sets::{IdCow, InlineIds, InlineIdsIter, OrderedIds};
use crate::files::large_pages::{LargePages, LargeVec};

/// Lone keys wait in the tree until it holds more than this many.
const FRESH_KEYS: usize = 256;
/// A batch of at least this many pairs is sorted and merged into the tiers;
/// a smaller one goes into the tree.
const MERGE_BATCH: usize = 64;
/// The size of a chunk of the base: its pairs fill a few pages, so that the
/// search within it stays on them (small in the tests, so that they cut and
/// merge many). A chunk is cut only between keys, so one key's run may make
/// a chunk longer.
const CHUNK_KEYS: usize = if cfg!(test) { 64 } else { 1024 };
/// The least bound on the middle tier; past it the bound grows as the square
/// root of the base, which keeps the copying of both merges per pair small.
const MID_FLOOR: usize = if cfg!(test) { 512 } else { 4096 };

/// One sorted tier: the pairs `(keys[i], ids[i])`, ascending by key and then
/// by id, each pair once.
#[derive(Clone)]
struct Tier<K, T> {
    keys: Vec<K>,
    col: IdColumn<T>,
    /// How many pairs are removed.
    hollow: usize,
}

impl<K, T> Default for Tier<K, T> {
    fn default() -> Self {
        Tier { keys: Vec::new(), col: IdColumn { ids: Vec::new(), dead: Vec::new() }, hollow: 0 }
    }
}

/// A tier's ids, in the order of its keys, with the marks of removed pairs.
#[derive(Clone)]
struct IdColumn<T> {
    ids: Vec<T>,
    /// A bit a pair, set for a removed one; empty while none is.
    dead: Vec<u64>,
}

/// One past the last position of the run of equal keys that holds `at`:
/// a run of one key is told by one comparison, a long run is searched.
#[inline(always)]
fn run_end<K: Ord>(keys: &[K], at: usize) -> usize {
    let key = &keys[at];
    match keys.get(at + 1) {
        Some(next) if next == key => at + 1 + keys[at + 1..].partition_point(|k| k <= key),
        _ => at + 1,
    }
}

/// The first position of the run of equal keys that holds `at`.
#[inline]
fn run_start<K: Ord>(keys: &[K], at: usize) -> usize {
    let key = &keys[at];
    match at.checked_sub(1) {
        Some(before) if keys[before] == *key => keys[..before].partition_point(|k| k < key),
        _ => at,
    }
}

/// Whether pair `at` is marked in `dead` (empty when none is).
#[inline]
fn is_dead(dead: &[u64], at: usize) -> bool {
    !dead.is_empty() && dead[at / 64] >> (at % 64) & 1 == 1
}

impl<K: Ord + Copy, T: Ord + Clone> Tier<K, T> {
    fn with_capacity(pairs: usize) -> Self {
        Tier { keys: Vec::with_capacity(pairs), col: IdColumn { ids: Vec::with_capacity(pairs), dead: Vec::new() }, hollow: 0 }
    }

    fn len(&self) -> usize {
        self.keys.len()
    }

    /// Appends the pair, which is at least the last pair held (a tier being
    /// built, with no removed pair); an equal pair is not held twice.
    fn push(&mut self, key: K, id: T) {
        if let (Some(last_key), Some(last_id)) = (self.keys.last(), self.col.ids.last())
            && *last_key == key
            && *last_id == id
        {
            return;
        }
        self.keys.push(key);
        self.col.ids.push(id);
    }

    /// Pairs that are not removed.
    fn live(&self) -> usize {
        self.len() - self.hollow
    }

    /// The positions of `key`'s pairs.
    #[inline]
    fn run_of(&self, key: &K) -> Range<usize> {
        let from = self.keys.partition_point(|k| k < key);
        if self.keys.get(from) != Some(key) {
            return from..from;
        }
        from..run_end(&self.keys, from)
    }

    /// The ids at `at`.
    #[inline(always)]
    fn run(&self, at: Range<usize>) -> Ids<'_, T> {
        Span::new(at).of(&self.col)
    }

    fn get(&self, key: &K) -> Option<Ids<'_, T>> {
        Some(self.run(self.run_of(key))).filter(|ids| !ids.is_empty())
    }

    fn remove(&mut self, key: &K, id: &T) -> bool {
        let run = self.run_of(key);
        let Ok(at) = self.col.ids[run.clone()].binary_search(id) else { return false };
        let at = run.start + at;
        if is_dead(&self.col.dead, at) {
            return false;
        }
        if self.col.dead.is_empty() {
            self.col.dead = vec![0; self.len().div_ceil(64)];
        }
        self.col.dead[at / 64] |= 1 << (at % 64);
        self.hollow += 1;
        if self.hollow * 2 > self.len() {
            self.compact();
        }
        true
    }

    /// Drops the removed pairs.
    fn compact(&mut self) {
        if self.hollow == 0 {
            return;
        }
        let mut write = 0;
        for read in 0..self.len() {
            if !is_dead(&self.col.dead, read) {
                self.keys[write] = self.keys[read];
                self.col.ids.swap(write, read);
                write += 1;
            }
        }
        self.keys.truncate(write);
        self.col.ids.truncate(write);
        self.col.dead = Vec::new();
        self.hollow = 0;
    }

    /// Merges `other` in, a pair both hold kept once. The merge runs from
    /// the back of the grown arrays, so that it moves each held pair at
    /// most once and needs no second buffer; `exact` grows them only by what
    /// is needed (for a chunk of the base, which grows rarely).
    fn absorb(&mut self, mut other: Tier<K, T>, exact: bool) {
        other.compact();
        self.compact();
        let (n, m) = (self.len(), other.len());
        if m == 0 {
            return;
        }
        if n == 0 {
            *self = other;
            return;
        }
        if exact {
            self.keys.reserve_exact(m);
            self.col.ids.reserve_exact(m);
        }
        let (key_filler, id_filler) = (self.keys[0], self.col.ids[0].clone());
        self.keys.resize(n + m, key_filler);
        self.col.ids.resize(n + m, id_filler);
        // `read..write` is the gap between the held pairs not yet moved and
        // the merged ones; it is never empty while incoming pairs remain.
        let (mut read, mut write) = (n, n + m);
        for (key, id) in other.keys.into_iter().zip(other.col.ids).rev() {
            while read > 0 && (self.keys[read - 1], &self.col.ids[read - 1]) > (key, &id) {
                read -= 1;
                write -= 1;
                self.keys[write] = self.keys[read];
                self.col.ids.swap(write, read);
            }
            if read > 0 && self.keys[read - 1] == key && self.col.ids[read - 1] == id {
                continue;
            }
            write -= 1;
            self.keys[write] = key;
            self.col.ids[write] = id;
        }
        // Pairs held already left the gap open: close it.
        let gap = write - read;
        if gap > 0 {
            self.keys.copy_within(write.., read);
            self.col.ids[read..].rotate_left(gap);
            self.keys.truncate(n + m - gap);
            self.col.ids.truncate(n + m - gap);
        }
    }
}

impl<K, T> Tier<K, T> {
    /// The same tier with each id `f` of itself; `f` keeps the ids' order.
    fn map_ids<U>(self, f: impl Fn(T) -> U) -> Tier<K, U> {
        let Tier { keys, col: IdColumn { ids, dead }, hollow } = self;
        Tier { keys, col: IdColumn { ids: ids.into_iter().map(f).collect(), dead }, hollow }
    }
}

/// The ids of one key in one sorted tier, some of which may be removed:
/// positions `from..to` of the tier's ids.
struct Run<'a, T> {
    col: &'a IdColumn<T>,
    from: u32,
    to: u32,
}

impl<T> Clone for Run<'_, T> {
    fn clone(&self) -> Self {
        *self
    }
}

impl<T> Copy for Run<'_, T> {}

impl<'a, T: Ord> Run<'a, T> {
    fn range(&self) -> Range<usize> {
        self.from as usize..self.to as usize
    }

    #[inline(always)]
    fn is_empty(&self) -> bool {
        self.from == self.to || (!self.col.dead.is_empty() && self.range().all(|at| is_dead(&self.col.dead, at)))
    }

    /// The id, when the run is of one live id.
    #[inline(always)]
    fn only(&self) -> Option<&'a T> {
        (self.to - self.from == 1 && !is_dead(&self.col.dead, self.from as usize)).then(|| &self.col.ids[self.from as usize])
    }

    fn contains(&self, id: &T) -> bool {
        let range = self.range();
        let from = range.start;
        self.col.ids[range].binary_search(id).is_ok_and(|at| !is_dead(&self.col.dead, from + at))
    }

    fn iter(&self) -> RunIter<'a, T> {
        RunIter { col: self.col, at: self.range() }
    }
}

/// The ids of a [`Run`] that are not removed, ascending.
pub struct RunIter<'a, T> {
    col: &'a IdColumn<T>,
    at: Range<usize>,
}

impl<'a, T> Iterator for RunIter<'a, T> {
    type Item = &'a T;

    #[inline]
    fn next(&mut self) -> Option<&'a T> {
        let col = self.col;
        self.at.by_ref().find(|&at| !is_dead(&col.dead, at)).map(|at| &col.ids[at])
    }
}

/// Every id of `ids` in ascending order, by value.
fn owned_ids<T: Ord>(ids: OrderedIds<T>) -> impl Iterator<Item = T> {
    let (one, many) = match ids {
        InlineIds::Empty => (None, None),
        InlineIds::One(id) => (Some(id), None),
        InlineIds::Many(ids) => (None, Some(*ids)),
    };
    one.into_iter().chain(many.into_iter().flatten())
}

/// Sorted pairs grouped into tiers of about [`CHUNK_KEYS`] pairs, a key's
/// pairs all in one.
fn group_into_chunks<K: Ord + Copy, T: Ord + Clone>(pairs: impl Iterator<Item = (K, T)>) -> Vec<Tier<K, T>> {
    let mut chunks: Vec<Tier<K, T>> = Vec::new();
    for (key, id) in pairs {
        // A full chunk still takes the pairs of its own last key.
        let full = chunks.last().is_none_or(|last| last.len() >= CHUNK_KEYS && last.keys.last() != Some(&key));
        if full {
            chunks.push(Tier::with_capacity(CHUNK_KEYS));
        }
        chunks.last_mut().expect("a chunk was just made").push(key, id);
    }
    if let Some(last) = chunks.last_mut() {
        last.keys.shrink_to_fit();
        last.col.ids.shrink_to_fit();
    }
    chunks
}

/// The base tier, in chunks of a few thousand pairs: a merge into it grows
/// one chunk at a time, so that it never holds a second copy of the whole
/// base, as growing one large array would whenever the allocator moves it.
#[derive(Clone)]
struct Base<K, T> {
    chunks: Vec<Tier<K, T>>,
    /// The first key of each chunk when it was made: every key of chunk `i`
    /// is at least `firsts[i]` and below `firsts[i + 1]`.
    firsts: Vec<K>,
}

impl<K, T> Default for Base<K, T> {
    fn default() -> Self {
        Base { chunks: Vec::new(), firsts: Vec::new() }
    }
}

impl<K: Ord + Copy, T: Ord + Clone> Base<K, T> {
    fn from_chunks(chunks: Vec<Tier<K, T>>) -> Self {
        let firsts = chunks.iter().map(|chunk| chunk.keys[0]).collect();
        Base { chunks, firsts }
    }

    fn is_empty(&self) -> bool {
        self.chunks.is_empty()
    }

    fn live(&self) -> usize {
        self.chunks.iter().map(Tier::live).sum()
    }

    /// The chunk that holds `key` if any does.
    fn chunk_of(&self, key: &K) -> Option<usize> {
        self.firsts.partition_point(|first| first <= key).checked_sub(1)
    }

    fn get(&self, key: &K) -> Option<Ids<'_, T>> {
        self.chunks[self.chunk_of(key)?].get(key)
    }

    fn remove(&mut self, key: &K, id: &T) -> bool {
        let Some(at) = self.chunk_of(key) else { return false };
        let removed = self.chunks[at].remove(key, id);
        if self.chunks[at].keys.is_empty() {
            // The chunk before it takes over its keys' range.
            self.chunks.remove(at);
            self.firsts.remove(at);
            if at == 0
                && let Some(first) = self.chunks.first()
            {
                self.firsts[0] = first.keys[0];
            }
        }
        removed
    }

    /// Merges `other` in, each chunk taking the pairs of its range; a chunk
    /// grown past twice its size is cut into chunks of the usual size.
    fn absorb(&mut self, mut other: Tier<K, T>) {
        other.compact();
        if other.keys.is_empty() {
            return;
        }
        if self.chunks.is_empty() {
            *self = Self::from_chunks(group_into_chunks(other.keys.into_iter().zip(other.col.ids)));
            return;
        }
        for at in (0..self.chunks.len()).rev() {
            let from = if at == 0 { 0 } else { other.keys.partition_point(|key| *key < self.firsts[at]) };
            if from == other.keys.len() {
                continue;
            }
            let part = Tier { keys: other.keys.split_off(from), col: IdColumn { ids: other.col.ids.split_off(from), dead: Vec::new() }, hollow: 0 };
            self.chunks[at].absorb(part, true);
            if at == 0 {
                self.firsts[0] = self.chunks[0].keys[0];
            }
            let chunk = &self.chunks[at];
            // A chunk of one key's run cannot be cut.
            if chunk.len() > 2 * CHUNK_KEYS && chunk.keys.first() != chunk.keys.last() {
                let grown = std::mem::take(&mut self.chunks[at]);
                let pieces = group_into_chunks(grown.keys.into_iter().zip(grown.col.ids));
                let firsts: Vec<K> = pieces.iter().map(|piece| piece.keys[0]).collect();
                self.chunks.splice(at..=at, pieces);
                // The first piece keeps the chunk's own first key, which may
                // lie below its first key now.
                self.firsts.splice(at + 1..=at, firsts.into_iter().skip(1));
            }
        }
    }
}

/// The three tiers of an ordered index, over ids of one form.
#[derive(Clone)]
struct Tiers<K, T> {
    base: Base<K, T>,
    mid: Tier<K, T>,
    fresh: BTreeMap<K, OrderedIds<T>>,
}

impl<K, T> Default for Tiers<K, T> {
    fn default() -> Self {
        Tiers { base: Base::default(), mid: Tier::default(), fresh: BTreeMap::new() }
    }
}

impl<K: Ord + Copy, T: Ord + Clone> Tiers<K, T> {
    /// Whether no key holds an id.
    fn is_empty(&self) -> bool {
        self.fresh.is_empty() && self.mid.live() == 0 && self.base.chunks.iter().all(|chunk| chunk.live() == 0)
    }

    /// Files `id` under `key`.
    fn insert(&mut self, key: K, id: T) {
        self.fresh.entry(key).or_default().insert(id);
        if self.fresh.len() > FRESH_KEYS {
            let fresh = std::mem::take(&mut self.fresh);
            let mut tier = Tier::with_capacity(fresh.len());
            for (key, ids) in fresh {
                for id in owned_ids(ids) {
                    tier.push(key, id);
                }
            }
            self.absorb_mid(tier);
        }
    }

    /// Takes `id` from under `key`; false when it was not there.
    fn remove(&mut self, key: &K, id: &T) -> bool {
        let mut removed = false;
        if let Some(ids) = self.fresh.get_mut(key)
            && ids.remove(id)
        {
            removed = true;
            if ids.is_empty() {
                self.fresh.remove(key);
            }
        }
        // The same pair may have been filed twice, in two tiers.
        removed |= self.mid.remove(key, id);
        removed |= self.base.remove(key, id);
        removed
    }

    /// The ids under `key`, or `None` when no id holds it.
    fn get(&self, key: &K) -> Option<TierIds<'_, T>> {
        TierIds::of([self.base.get(key), self.mid.get(key), self.fresh.get(key).map(Ids::Set)])
    }

    fn absorb_mid(&mut self, tier: Tier<K, T>) {
        self.mid.absorb(tier, false);
        let base = self.base.live();
        let bound = MID_FLOOR.max(((base as f64) * MID_FLOOR as f64).sqrt() as usize);
        if self.mid.live() > bound {
            let mid = std::mem::take(&mut self.mid);
            self.base.absorb(mid);
        }
    }

    /// Calls `f` with every key within the bounds that holds an id, and its
    /// ids, in key order (`descending` reversing it), until `f` breaks.
    fn walk<'a>(
        &'a self,
        lo: Bound<&'a K>,
        hi: Bound<&'a K>,
        descending: bool,
        mut f: impl FnMut(&'a K, TierIds<'a, T>) -> ControlFlow<()>,
    ) {
        let empty = match (lo, hi) {
            (Bound::Included(l), Bound::Included(h)) => l > h,
            (Bound::Included(l) | Bound::Excluded(l), Bound::Included(h) | Bound::Excluded(h)) => l >= h,
            _ => false,
        };
        if empty {
            return;
        }
        let way = Way { lo, hi, descending };
        let mut base = Ends::new(BaseRun::new(&self.base, way));
        let mut mid = Ends::new(TierRun::new(&self.mid, way, true));
        let mut fresh = Ends::new(FreshRun(self.fresh.range((lo, hi)), descending));
        let before = |a: &K, b: &K| if descending { a > b } else { a < b };
        let first = |held: Option<&'a K>, key: Option<&'a K>| match (held, key) {
            (Some(h), Some(k)) if before(k, h) => Some(k),
            (None, k) => k,
            (h, _) => h,
        };
        loop {
            // The base's keys before the nearest key of the other tiers are
            // its alone: they need no merge. After a load or a merge nearly
            // every key is in the base.
            let other = first(mid.key(), fresh.key());
            while let Some((key, at)) = base.head.filter(|(key, _)| other.is_none_or(|o| before(key, o))) {
                if f(key, TierIds::one(base.pop(at))).is_break() {
                    return;
                }
            }
            let Some(key) = first(base.key(), other) else { return };
            let ids = TierIds::of([base.take(key), mid.take(key), fresh.take(key)]);
            if let Some(ids) = ids
                && f(key, ids).is_break()
            {
                return;
            }
        }
    }
}

/// A walk's bounds and direction.
struct Way<'a, K> {
    lo: Bound<&'a K>,
    hi: Bound<&'a K>,
    descending: bool,
}

impl<K: Ord + Copy, T: Ord + Clone> Tiers<K, T> {
    /// Files pairs sorted by key and then by id, `count` of them at most.
    /// Into empty tiers (the rebuild at open) they become the base directly.
    fn add_sorted(&mut self, pairs: impl Iterator<Item = (K, T)>, count: usize) {
        if self.base.is_empty() && self.mid.keys.is_empty() && self.fresh.is_empty() {
            self.base = Base::from_chunks(group_into_chunks(pairs));
            return;
        }
        let mut tier = Tier::with_capacity(count);
        for (key, id) in pairs {
            tier.push(key, id);
        }
        self.absorb_mid(tier);
    }

    /// The same tiers with each id `f` of itself; `f` keeps the ids' order.
    fn map_ids<U: Ord + Clone>(self, f: impl Fn(T) -> U + Copy) -> Tiers<K, U> {
        let Tiers { base, mid, fresh } = self;
        let fresh = fresh
            .into_iter()
            .map(|(key, ids)| {
                let mut mapped = OrderedIds::default();
                for id in owned_ids(ids) {
                    mapped.insert(f(id));
                }
                (key, mapped)
            })
            .collect();
        Tiers { base: Base { chunks: base.chunks.into_iter().map(|chunk| chunk.map_ids(f)).collect(), firsts: base.firsts }, mid: mid.map_ids(f), fresh }
    }
}

/// The ordered index of one field: its values in order, each with the ids
/// that hold it. See the module documentation for how it is kept.
#[derive(Clone)]
pub struct OrderedMap<K, T> {
    tiers: Form<K, T>,
    /// Pairs of a batch being gathered, entered together by [`OrderedMap::finish_batch`].
    staged: LargeVec<(K, T)>,
}

/// The tiers over ids of one form. An auto-numbered id (an integer type
/// that the identity map keeps in its array) below 2^32 is held in four
/// bytes, which makes a pair of an 8-byte key 12 bytes instead of 16; the
/// first id without that form moves the index to ids as they are, for good.
#[derive(Clone)]
enum Form<K, T> {
    Narrow(Tiers<K, u32>),
    Wide(Tiers<K, T>),
}

impl<K, T: 'static> Default for OrderedMap<K, T> {
    fn default() -> Self {
        let tiers = if dense_type::<T>() { Form::Narrow(Tiers::default()) } else { Form::Wide(Tiers::default()) };
        OrderedMap { tiers, staged: LargeVec::new_in(LargePages) }
    }
}

impl<K: Ord + Copy + fmt::Debug, T: Ord + Clone + fmt::Debug + 'static> fmt::Debug for OrderedMap<K, T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let mut map = f.debug_map();
        self.walk(Bound::Unbounded, Bound::Unbounded, false, |key, ids| {
            map.entry(key, &ids.into_iter().map(|id| (*id).clone()).collect::<Vec<_>>());
            ControlFlow::Continue(())
        });
        map.finish()
    }
}

/// The id whose four-byte form is `id`.
#[inline(always)]
fn widened<T: 'static>(id: u32) -> T {
    key_at::<T>(id as usize)
}

impl<K: Ord + Copy, T: Ord + Clone + 'static> OrderedMap<K, T> {
    pub fn new() -> Self {
        Self::default()
    }

    /// Whether no key holds an id.
    pub fn is_empty(&self) -> bool {
        match &self.tiers {
            Form::Narrow(tiers) => tiers.is_empty(),
            Form::Wide(tiers) => tiers.is_empty(),
        }
    }

    /// Files `id` under `key`.
    pub fn insert(&mut self, key: K, id: T) {
        if let Form::Narrow(tiers) = &mut self.tiers
            && let Some(id) = dense_u32(&id)
        {
            tiers.insert(key, id);
            return;
        }
        self.wide().insert(key, id);
    }

    /// Takes `id` from under `key`; false when it was not there.
    pub fn remove(&mut self, key: &K, id: &T) -> bool {
        match &mut self.tiers {
            // An id without a four-byte form was never filed in them.
            Form::Narrow(tiers) => dense_u32(id).is_some_and(|id| tiers.remove(key, &id)),
            Form::Wide(tiers) => tiers.remove(key, id),
        }
    }

    /// The ids under `key`, or `None` when no id holds it.
    pub fn get(&self, key: &K) -> Option<KeyIds<'_, T>> {
        match &self.tiers {
            Form::Narrow(tiers) => tiers.get(key).map(KeyIds::Narrow),
            Form::Wide(tiers) => tiers.get(key).map(KeyIds::Wide),
        }
    }

    /// Empties the map.
    pub fn clear(&mut self) {
        *self = Self::default();
    }

    /// Calls `f` with every key within the bounds that holds an id, and its
    /// ids, in key order (`descending` reversing it), until `f` breaks.
    pub fn walk<'a>(
        &'a self,
        lo: Bound<&'a K>,
        hi: Bound<&'a K>,
        descending: bool,
        mut f: impl FnMut(&'a K, KeyIds<'a, T>) -> ControlFlow<()>,
    ) {
        match &self.tiers {
            Form::Narrow(tiers) => tiers.walk(lo, hi, descending, |key, ids| f(key, KeyIds::Narrow(ids))),
            Form::Wide(tiers) => tiers.walk(lo, hi, descending, |key, ids| f(key, KeyIds::Wide(ids))),
        }
    }

    /// The tiers of ids as they are: where an id has no four-byte form.
    fn wide(&mut self) -> &mut Tiers<K, T> {
        if let Form::Narrow(tiers) = &mut self.tiers {
            let narrow = std::mem::take(tiers);
            self.tiers = Form::Wide(narrow.map_ids(widened::<T>));
        }
        match &mut self.tiers {
            Form::Wide(tiers) => tiers,
            Form::Narrow(_) => unreachable!("the index was just widened"),
        }
    }

    #[cfg(test)]
    fn is_narrow(&self) -> bool {
        matches!(self.tiers, Form::Narrow(_))
    }
}

/// The batch paths, which sort: an integer key is sorted by its bytes
/// ([`crate::indexes::radix`]), which needs its type.
impl<K: Ord + Copy + 'static, T: Ord + Clone + 'static> OrderedMap<K, T> {
    /// Files every `(key, id)` pair. Into an empty map (the rebuild at open)
    /// the sorted pairs become the base directly.
    pub fn extend<A: Allocator>(&mut self, mut pairs: allocator_api2::vec::Vec<(K, T), A>) {
        self.add_pairs(&mut pairs);
    }

    /// Holds `(key, id)` back for [`OrderedMap::finish_batch`], which enters
    /// a commit's pairs in one merge.
    #[inline]
    pub fn stage(&mut self, key: K, id: T) {
        self.staged.push((key, id));
    }

    /// Files the pairs [`OrderedMap::stage`] held back.
    pub fn finish_batch(&mut self) {
        let mut pairs = std::mem::replace(&mut self.staged, LargeVec::new_in(LargePages));
        self.add_pairs(&mut pairs);
        // The buffer is kept for the next batch.
        self.staged = pairs;
    }

    fn add_pairs<A: Allocator>(&mut self, pairs: &mut allocator_api2::vec::Vec<(K, T), A>) {
        if pairs.len() < MERGE_BATCH {
            for (key, id) in pairs.drain(..) {
                self.insert(key, id);
            }
            return;
        }
        crate::indexes::radix::sort_pairs(pairs);
        // The sort orders by key alone: a key's ids are put in order here.
        for run in pairs.chunk_by_mut(|a, b| a.0 == b.0).filter(|run| run.len() > 1) {
            run.sort_unstable_by(|a, b| a.1.cmp(&b.1));
        }
        let count = pairs.len();
        if let Form::Narrow(tiers) = &mut self.tiers
            && pairs.iter().all(|(_, id)| dense_u32(id).is_some())
        {
            // The four-byte forms keep the ids' order.
            tiers.add_sorted(pairs.drain(..).filter_map(|(key, id)| Some((key, dense_u32(&id)?))), count);
            return;
        }
        self.wide().add_sorted(pairs.drain(..), count);
    }
}

impl<K> Clone for Way<'_, K> {
    fn clone(&self) -> Self {
        *self
    }
}

impl<K> Copy for Way<'_, K> {}

impl<K: Ord> Way<'_, K> {
    /// Whether `key` lies before the bound the walk goes towards.
    #[inline]
    fn before_end(&self, key: &K) -> bool {
        match (self.descending, self.lo, self.hi) {
            (true, Bound::Included(l), _) => key >= l,
            (true, Bound::Excluded(l), _) => key > l,
            (false, _, Bound::Included(h)) => key <= h,
            (false, _, Bound::Excluded(h)) => key < h,
            _ => true,
        }
    }

    /// Where a walk of the sorted `keys` starts: ascending, the position of
    /// the first key within the low bound; descending, the count of keys
    /// within the high bound.
    fn start(&self, keys: &[K]) -> usize {
        match (self.descending, self.lo, self.hi) {
            (true, _, Bound::Included(h)) => keys.partition_point(|k| k <= h),
            (true, _, Bound::Excluded(h)) => keys.partition_point(|k| k < h),
            (true, _, Bound::Unbounded) => keys.len(),
            (false, Bound::Included(l), _) => keys.partition_point(|k| k < l),
            (false, Bound::Excluded(l), _) => keys.partition_point(|k| k <= l),
            (false, Bound::Unbounded, _) => 0,
        }
    }
}

/// Where a walk is in one tier: what it yields per key, small enough to come
/// back from a call in registers, and how that gives the key's ids.
trait Walker<'a, K: 'a, T: 'a> {
    type At: Copy;
    fn next_at(&mut self) -> Option<(&'a K, Self::At)>;
    /// The ids at `at`, the last position `next_at` gave.
    fn ids(&self, at: Self::At) -> Ids<'a, T>;
}

/// The positions of a key's run in a tier, the first in the low half and one
/// past the last in the high: one word, so that a walker's item is a pair of
/// words, which a call returns in registers.
#[derive(Clone, Copy)]
struct Span(u64);

impl Span {
    #[inline(always)]
    fn new(run: Range<usize>) -> Self {
        let pairs = "a tier holds fewer than 2^32 pairs";
        Span(u64::from(u32::try_from(run.start).expect(pairs)) | u64::from(u32::try_from(run.end).expect(pairs)) << 32)
    }

    #[inline(always)]
    fn of<'a, T>(self, col: &'a IdColumn<T>) -> Ids<'a, T> {
        Ids::Run(Run { col, from: self.0 as u32, to: (self.0 >> 32) as u32 })
    }
}

/// A walk over one sorted tier, a key's run at a time, passing over runs
/// wholly removed. Only its start is searched for; it stops at the first key
/// past its end bound, which is what a short range costs.
struct TierRun<'a, K, T> {
    tier: &'a Tier<K, T>,
    /// Ascending, the next position; descending, one past it.
    at: usize,
    way: Way<'a, K>,
    /// Whether the walk met a key past its end bound.
    past: bool,
}

impl<'a, K: Ord + Copy, T: Ord + Clone> TierRun<'a, K, T> {
    /// A walk of `tier` from the start bound, or else (`search` false) from
    /// the tier's own end, for a tier that lies wholly within it.
    fn new(tier: &'a Tier<K, T>, way: Way<'a, K>, search: bool) -> Self {
        let at = match (search, way.descending) {
            (true, _) => way.start(&tier.keys),
            (false, false) => 0,
            (false, true) => tier.len(),
        };
        TierRun { tier, at, way, past: false }
    }
}

impl<'a, K: Ord + Copy, T: Ord + Clone> Walker<'a, K, T> for TierRun<'a, K, T> {
    type At = Span;

    #[inline(always)]
    fn next_at(&mut self) -> Option<(&'a K, Span)> {
        let keys = &self.tier.keys;
        loop {
            let at = if self.way.descending { self.at.checked_sub(1)? } else { self.at };
            let key = keys.get(at)?;
            if !self.way.before_end(key) {
                self.past = true;
                return None;
            }
            let run = if self.way.descending {
                let from = run_start(keys, at);
                self.at = from;
                from..at + 1
            } else {
                let to = run_end(keys, at);
                self.at = to;
                at..to
            };
            // Nothing to pass over while no pair of the tier is removed.
            if self.tier.col.dead.is_empty() || !self.tier.run(run.clone()).is_empty() {
                return Some((key, Span::new(run)));
            }
        }
    }

    #[inline(always)]
    fn ids(&self, at: Span) -> Ids<'a, T> {
        at.of(&self.tier.col)
    }
}

/// A walk over the chunks of the base: the chunk that holds the start
/// bound is searched, the chunks after it are walked from their ends.
struct BaseRun<'a, K, T> {
    chunks: &'a [Tier<K, T>],
    chunk: usize,
    run: Option<TierRun<'a, K, T>>,
}

impl<'a, K: Ord + Copy, T: Ord + Clone> BaseRun<'a, K, T> {
    fn new(base: &'a Base<K, T>, way: Way<'a, K>) -> Self {
        // The chunk whose range holds the start bound; none when every key
        // lies past it.
        let first = match (way.descending, way.lo, way.hi) {
            (false, Bound::Included(l) | Bound::Excluded(l), _) => Some(base.chunk_of(l).unwrap_or(0)),
            (false, Bound::Unbounded, _) => Some(0),
            (true, _, Bound::Included(h)) => base.chunk_of(h),
            (true, _, Bound::Excluded(h)) => base.firsts.partition_point(|first| first < h).checked_sub(1),
            (true, _, Bound::Unbounded) => base.chunks.len().checked_sub(1),
        };
        let chunks = &base.chunks[..];
        let first = first.filter(|&at| at < chunks.len());
        BaseRun { chunks, chunk: first.unwrap_or(0), run: first.map(|at| TierRun::new(&chunks[at], way, true)) }
    }
}

impl<'a, K: Ord + Copy, T: Ord + Clone> Walker<'a, K, T> for BaseRun<'a, K, T> {
    type At = Span;

    #[inline]
    fn next_at(&mut self) -> Option<(&'a K, Span)> {
        loop {
            let run = self.run.as_mut()?;
            if let Some(entry) = run.next_at() {
                return Some(entry);
            }
            let way = run.way;
            let next = if way.descending { self.chunk.checked_sub(1) } else { Some(self.chunk + 1) };
            match next.filter(|&at| !run.past && at < self.chunks.len()) {
                Some(at) => {
                    self.chunk = at;
                    self.run = Some(TierRun::new(&self.chunks[at], way, false));
                }
                None => {
                    self.run = None;
                    return None;
                }
            }
        }
    }

    /// The run's chunk is the one `next_at` last gave a position in: it
    /// moves on only when that chunk is done.
    #[inline(always)]
    fn ids(&self, at: Span) -> Ids<'a, T> {
        at.of(&self.chunks[self.chunk].col)
    }
}

/// A walk over the tree of fresh keys, in the walk's direction.
struct FreshRun<'a, K, T>(std::collections::btree_map::Range<'a, K, OrderedIds<T>>, bool);

impl<'a, K, T> Walker<'a, K, T> for FreshRun<'a, K, T> {
    type At = &'a OrderedIds<T>;

    #[inline]
    fn next_at(&mut self) -> Option<(&'a K, &'a OrderedIds<T>)> {
        if self.1 { self.0.next_back() } else { self.0.next() }
    }

    #[inline(always)]
    fn ids(&self, at: &'a OrderedIds<T>) -> Ids<'a, T> {
        Ids::Set(at)
    }
}

/// One tier's keys in a walk, with the key it is at.
struct Ends<'a, K, T, W: Walker<'a, K, T>> {
    walker: W,
    head: Option<(&'a K, W::At)>,
    _ids: std::marker::PhantomData<&'a T>,
}

impl<'a, K: Ord, T, W: Walker<'a, K, T>> Ends<'a, K, T, W> {
    fn new(mut walker: W) -> Self {
        let head = walker.next_at();
        Ends { walker, head, _ids: std::marker::PhantomData }
    }

    #[inline]
    fn key(&self) -> Option<&'a K> {
        self.head.map(|(key, _)| key)
    }

    /// The ids at the head, moving past them.
    #[inline(always)]
    fn pop(&mut self, at: W::At) -> Ids<'a, T> {
        let ids = self.walker.ids(at);
        self.head = self.walker.next_at();
        ids
    }

    /// The ids at the head if its key is `key`, moving past them.
    #[inline]
    fn take(&mut self, key: &K) -> Option<Ids<'a, T>> {
        let (_, at) = self.head.filter(|(held, _)| *held == key)?;
        Some(self.pop(at))
    }
}

/// The ids of one key in one tier: a sorted tier's run, or the tree's set.
enum Ids<'a, T> {
    Run(Run<'a, T>),
    Set(&'a OrderedIds<T>),
}

impl<T> Clone for Ids<'_, T> {
    fn clone(&self) -> Self {
        *self
    }
}

impl<T> Copy for Ids<'_, T> {}

impl<'a, T: Ord> Ids<'a, T> {
    fn is_empty(&self) -> bool {
        match self {
            Ids::Run(run) => run.is_empty(),
            Ids::Set(set) => set.is_empty(),
        }
    }

    fn contains(&self, id: &T) -> bool {
        match self {
            Ids::Run(run) => run.contains(id),
            Ids::Set(set) => set.contains(id),
        }
    }

    fn iter(&self) -> IdsIter<'a, T> {
        match self {
            Ids::Run(run) => IdsIter::Run(run.iter()),
            Ids::Set(set) => IdsIter::Set(set.iter()),
        }
    }
}

type SetIter<'a, T> = InlineIdsIter<'a, T, std::collections::btree_set::Iter<'a, T>>;

/// The ids of one key in one tier, ascending.
pub enum IdsIter<'a, T> {
    Run(RunIter<'a, T>),
    Set(SetIter<'a, T>),
}

impl<'a, T> Iterator for IdsIter<'a, T> {
    type Item = &'a T;

    #[inline]
    fn next(&mut self) -> Option<&'a T> {
        match self {
            IdsIter::Run(iter) => iter.next(),
            IdsIter::Set(iter) => iter.next(),
        }
    }
}

/// The ids under one key of one form's tiers: iterated ascending, each id
/// once.
pub struct TierIds<'a, T> {
    /// The first `len` hold the ids; the rest repeat the first.
    sets: [Ids<'a, T>; 3],
    len: u8,
}

impl<T> Clone for TierIds<'_, T> {
    fn clone(&self) -> Self {
        *self
    }
}

impl<T> Copy for TierIds<'_, T> {}

impl<'a, T: Ord> TierIds<'a, T> {
    /// The ids of a key that stands in one tier, with `ids`.
    #[inline]
    fn one(ids: Ids<'a, T>) -> Self {
        TierIds { sets: [ids; 3], len: 1 }
    }

    /// The tiers' non-empty sets among `sets`, or `None` when there are none.
    #[inline]
    fn of(sets: [Option<Ids<'a, T>>; 3]) -> Option<Self> {
        let mut held = sets.into_iter().flatten().filter(|set| !set.is_empty());
        let mut ids = TierIds::one(held.next()?);
        for set in held {
            ids.sets[usize::from(ids.len)] = set;
            ids.len += 1;
        }
        Some(ids)
    }

    fn sets(&self) -> &[Ids<'a, T>] {
        &self.sets[..usize::from(self.len)]
    }

    pub fn contains(&self, id: &T) -> bool {
        self.sets().iter().any(|set| set.contains(id))
    }

    /// The id, when the key holds exactly one (in one tier): most keys of a
    /// field with many distinct values.
    #[inline]
    pub fn only(&self) -> Option<&'a T> {
        match (self.len, self.sets[0]) {
            (1, Ids::Run(run)) => run.only(),
            (1, Ids::Set(InlineIds::One(id))) => Some(id),
            _ => None,
        }
    }

    pub fn iter(&self) -> TierIdsIter<'a, T> {
        match self.len {
            // Nearly every key stands in one tier: its own iterator.
            1 => TierIdsIter::One(self.sets[0].iter()),
            len => TierIdsIter::Merge(std::array::from_fn(|at| (at < usize::from(len)).then(|| self.sets[at].iter().peekable()))),
        }
    }
}

impl<'a, T: Ord> IntoIterator for TierIds<'a, T> {
    type Item = &'a T;
    type IntoIter = TierIdsIter<'a, T>;

    fn into_iter(self) -> TierIdsIter<'a, T> {
        self.iter()
    }
}

/// The iterator of [`TierIds`]: one tier's ids, or a merge of the tiers'
/// ascending ids.
pub enum TierIdsIter<'a, T> {
    One(IdsIter<'a, T>),
    Merge([Option<Peekable<IdsIter<'a, T>>>; 3]),
}

impl<'a, T: Ord> Iterator for TierIdsIter<'a, T> {
    type Item = &'a T;

    #[inline]
    fn next(&mut self) -> Option<&'a T> {
        let iters = match self {
            Self::One(iter) => return iter.next(),
            Self::Merge(iters) => iters,
        };
        let mut least: Option<&'a T> = None;
        for iter in iters.iter_mut().flatten() {
            if let Some(&id) = iter.peek()
                && least.is_none_or(|held| id < held)
            {
                least = Some(id);
            }
        }
        let least = least?;
        for iter in iters.iter_mut().flatten() {
            if iter.peek().is_some_and(|&id| id == least) {
                iter.next();
            }
        }
        Some(least)
    }
}

/// The ids under one key of an [`OrderedMap`], gathered from its tiers:
/// iterated ascending, each id once; made from their four-byte forms, or
/// by reference to the ids the index holds as they are.
pub enum KeyIds<'a, T> {
    Narrow(TierIds<'a, u32>),
    Wide(TierIds<'a, T>),
}

impl<T> Clone for KeyIds<'_, T> {
    fn clone(&self) -> Self {
        *self
    }
}

impl<T> Copy for KeyIds<'_, T> {}

impl<'a, T: Ord + Clone + 'static> KeyIds<'a, T> {
    pub fn contains(&self, id: &T) -> bool {
        match self {
            KeyIds::Narrow(ids) => dense_u32(id).is_some_and(|id| ids.contains(&id)),
            KeyIds::Wide(ids) => ids.contains(id),
        }
    }

    /// The id, when the key holds exactly one (in one tier): most keys of a
    /// field with many distinct values.
    #[inline]
    pub fn only(&self) -> Option<IdCow<'a, T>> {
        match self {
            KeyIds::Narrow(ids) => ids.only().map(|&id| IdCow::Made(widened(id))),
            KeyIds::Wide(ids) => ids.only().map(IdCow::Held),
        }
    }

    /// `f` with each id by value, ascending: the form is told once, not
    /// at every id.
    #[inline]
    pub fn each_owned(self, mut f: impl FnMut(T)) {
        match self {
            KeyIds::Narrow(ids) => ids.iter().for_each(|&id| f(widened(id))),
            KeyIds::Wide(ids) => ids.iter().for_each(|id| f(id.clone())),
        }
    }

    pub fn iter(&self) -> KeyIdsIter<'a, T> {
        match self {
            KeyIds::Narrow(ids) => KeyIdsIter::Narrow(ids.iter()),
            KeyIds::Wide(ids) => KeyIdsIter::Wide(ids.iter()),
        }
    }
}

impl<'a, T: Ord + Clone + 'static> IntoIterator for KeyIds<'a, T> {
    type Item = IdCow<'a, T>;
    type IntoIter = KeyIdsIter<'a, T>;

    fn into_iter(self) -> KeyIdsIter<'a, T> {
        self.iter()
    }
}

/// The iterator of [`KeyIds`].
pub enum KeyIdsIter<'a, T> {
    Narrow(TierIdsIter<'a, u32>),
    Wide(TierIdsIter<'a, T>),
}

impl<'a, T: Ord + Clone + 'static> Iterator for KeyIdsIter<'a, T> {
    type Item = IdCow<'a, T>;

    #[inline]
    fn next(&mut self) -> Option<IdCow<'a, T>> {
        match self {
            KeyIdsIter::Narrow(iter) => iter.next().map(|&id| IdCow::Made(widened(id))),
            KeyIdsIter::Wide(iter) => iter.next().map(IdCow::Held),
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::BTreeSet;
    use std::ops::RangeBounds;

    type Reference = BTreeMap<usize, BTreeSet<u64>>;

    fn entries(map: &OrderedMap<usize, u64>, lo: Bound<&usize>, hi: Bound<&usize>, descending: bool) -> Vec<(usize, Vec<u64>)> {
        let mut out = Vec::new();
        map.walk(lo, hi, descending, |key, ids| {
            out.push((*key, ids.into_iter().map(|id| *id).collect()));
            ControlFlow::Continue(())
        });
        out
    }

    fn expected(reference: &Reference, lo: Bound<&usize>, hi: Bound<&usize>, descending: bool) -> Vec<(usize, Vec<u64>)> {
        let mut out: Vec<(usize, Vec<u64>)> = reference
            .iter()
            .filter(|(key, ids)| !ids.is_empty() && (lo, hi).contains(*key))
            .map(|(key, ids)| (*key, ids.iter().copied().collect()))
            .collect();
        if descending {
            out.reverse();
        }
        out
    }

    fn check(map: &OrderedMap<usize, u64>, reference: &Reference, keys: usize, step: usize) {
        let bounds = [
            (Bound::Unbounded, Bound::Unbounded),
            (Bound::Included(&40), Bound::Included(&90)),
            (Bound::Excluded(&40), Bound::Excluded(&90)),
            (Bound::Included(&120), Bound::Unbounded),
            (Bound::Unbounded, Bound::Excluded(&3)),
            (Bound::Included(&70), Bound::Included(&70)),
            (Bound::Excluded(&70), Bound::Excluded(&70)),
            (Bound::Included(&90), Bound::Included(&40)),
        ];
        for (lo, hi) in bounds {
            for descending in [false, true] {
                assert_eq!(
                    entries(map, lo, hi, descending),
                    expected(reference, lo, hi, descending),
                    "step {step}: {lo:?}..{hi:?} descending {descending}"
                );
            }
        }
        for key in (0..keys).step_by((keys / 200).max(1)) {
            let want: Vec<u64> = reference.get(&key).map(|ids| ids.iter().copied().collect()).unwrap_or_default();
            let got: Vec<u64> = map.get(&key).map(|ids| ids.into_iter().map(|id| *id).collect()).unwrap_or_default();
            assert_eq!(got, want, "step {step}: key {key}");
            assert_eq!(map.get(&key).is_some(), !want.is_empty(), "step {step}: key {key}");
            for id in [0u64, 7, 501, WIDE + 5] {
                assert_eq!(map.get(&key).is_some_and(|ids| ids.contains(&id)), want.contains(&id));
            }
        }
        assert_eq!(map.is_empty(), reference.values().all(BTreeSet::is_empty), "step {step}");
    }

    /// The smallest id without a four-byte form.
    const WIDE: u64 = 1 << 32;

    /// The base's chunks as their first and last keys and their pairs, the
    /// pairs of the middle tier and the keys of the tree, of either form.
    type Shape = (Vec<(Option<usize>, Option<usize>, usize)>, usize, usize);

    fn shape(map: &OrderedMap<usize, u64>) -> Shape {
        fn of<T>(tiers: &Tiers<usize, T>) -> Shape {
            let chunks = tiers.base.chunks.iter().map(|chunk| (chunk.keys.first().copied(), chunk.keys.last().copied(), chunk.keys.len())).collect();
            (chunks, tiers.mid.keys.len(), tiers.fresh.len())
        }
        match &map.tiers {
            Form::Narrow(tiers) => of(tiers),
            Form::Wide(tiers) => of(tiers),
        }
    }

    fn base_keys(map: &OrderedMap<usize, u64>) -> usize {
        shape(map).0.iter().map(|chunk| chunk.2).sum()
    }

    /// A small deterministic generator, so a failure replays.
    struct Lcg(u64);
    impl Lcg {
        fn below(&mut self, n: u64) -> u64 {
            self.0 = self.0.wrapping_mul(6364136223846793005).wrapping_add(1442695040888963407);
            (self.0 >> 33) % n
        }
    }

    #[test]
    fn answers_as_a_tree_of_sets_through_inserts_batches_and_removes() {
        // Small and large batches, lone inserts past the spill of the fresh
        // keys, and removes of held and unheld pairs: over few keys, so
        // that a key gathers ids in several tiers, and over enough keys
        // that the middle tier outgrows its bound and merges into the base;
        // over a handful of keys, so that one key's run is longer than a
        // chunk of the base. Each with ids in four bytes and as they are.
        let cases = [(1u64, 200usize, 120), (2, 200, 120), (3, 3000, 60), (4, 3000, 60), (5, 6, 80)];
        for ((seed, keys, steps), wide) in cases.into_iter().flat_map(|case| [(case, false), (case, true)]) {
            let mut rng = Lcg(seed);
            let mut map: OrderedMap<usize, u64> = OrderedMap::new();
            if wide {
                map.insert(0, WIDE);
                assert!(map.remove(&0, &WIDE));
            }
            assert_eq!(map.is_narrow(), !wide);
            let mut reference = Reference::new();
            let mut filed: Vec<(usize, u64)> = Vec::new();
            // Over many keys, fewer removes, so that the tiers grow.
            let ops = if keys > 1000 { 4 } else { 6 };
            let (mut merged, mut chunks) = (false, 0);
            for step in 0..steps {
                let before = base_keys(&map);
                match rng.below(ops) {
                    0 | 1 => {
                        let size = [1, 10, 63, 64, 300, 2000][rng.below(6) as usize];
                        let pairs: allocator_api2::vec::Vec<(usize, u64)> =
                            (0..size).map(|_| (rng.below(keys as u64) as usize, rng.below(5000))).collect();
                        for &(key, id) in &pairs {
                            reference.entry(key).or_default().insert(id);
                            filed.push((key, id));
                        }
                        if rng.below(2) == 0 {
                            map.extend(pairs);
                        } else {
                            for (key, id) in pairs {
                                map.stage(key, id);
                            }
                            map.finish_batch();
                        }
                    }
                    2 => {
                        for _ in 0..rng.below(400) {
                            let (key, id) = (rng.below(keys as u64) as usize, rng.below(5000));
                            reference.entry(key).or_default().insert(id);
                            filed.push((key, id));
                            map.insert(key, id);
                        }
                    }
                    _ => {
                        for _ in 0..rng.below(700) {
                            let (key, id) = match filed.len() {
                                0 => (0, 0),
                                len => filed.swap_remove(rng.below(len as u64) as usize),
                            };
                            let held = reference.get_mut(&key).is_some_and(|ids| ids.remove(&id));
                            assert_eq!(map.remove(&key, &id), held, "seed {seed} step {step}: remove ({key}, {id})");
                        }
                        assert!(!map.remove(&7, &9999), "an unfiled pair is not there");
                    }
                }
                merged |= before > 0 && base_keys(&map) > before;
                chunks = chunks.max(shape(&map).0.len());
                check(&map, &reference, keys, step);
            }
            assert!(keys < 1000 || merged, "seed {seed}: the middle tier never merged into the base");
            assert!(keys < 1000 || chunks > 2, "seed {seed}: no chunk of the base was ever cut");
            assert_eq!(map.is_narrow(), !wide, "seed {seed}: the ids' form changed");
            let copy = map.clone();
            map.clear();
            assert!(map.is_empty() && map.get(&0).is_none());
            check(&copy, &reference, keys, usize::MAX);
        }
    }

    #[test]
    fn a_batch_into_an_empty_map_becomes_its_base() {
        let mut map: OrderedMap<usize, u64> = OrderedMap::new();
        let pairs: allocator_api2::vec::Vec<(usize, u64)> = (0..10_000u64).map(|i| ((i * 7919 % 5000) as usize, i)).collect();
        let mut reference = Reference::new();
        for &(key, id) in &pairs {
            reference.entry(key).or_default().insert(id);
        }
        map.extend(pairs);
        let (chunks, mid, fresh) = shape(&map);
        assert_eq!((mid, fresh), (0, 0));
        // Chunks of pairs, each key's two pairs in one chunk.
        let sizes: Vec<usize> = chunks.iter().map(|chunk| chunk.2).collect();
        assert_eq!((sizes.len(), sizes[0], sizes[sizes.len() - 1]), (10_000usize.div_ceil(CHUNK_KEYS), CHUNK_KEYS, 10_000 % CHUNK_KEYS));
        assert!(chunks.windows(2).all(|pair| pair[0].1 < pair[1].0));
        check(&map, &reference, 5000, 0);
        // A walk stops where its callback breaks.
        let mut seen = Vec::new();
        map.walk(Bound::Included(&10), Bound::Unbounded, true, |key, _| {
            seen.push(*key);
            if seen.len() == 3 { ControlFlow::Break(()) } else { ControlFlow::Continue(()) }
        });
        assert_eq!(seen, [4999, 4998, 4997]);
    }

    #[test]
    fn an_id_past_four_bytes_widens_the_map_for_good_whatever_tier_it_meets() {
        // A narrow map with pairs in every tier, some removed in place; the
        // first id past 2^32 comes alone, in a small batch or in a large
        // one. The largest four-byte id keeps the map narrow.
        for (arrival, size) in [("alone", 1usize), ("small batch", 10), ("large batch", 300)] {
            let mut rng = Lcg(size as u64);
            let mut map: OrderedMap<usize, u64> = OrderedMap::new();
            let mut reference = Reference::new();
            let file = |map: &mut OrderedMap<usize, u64>, reference: &mut Reference, pairs: &[(usize, u64)]| {
                for &(key, id) in pairs {
                    reference.entry(key).or_default().insert(id);
                }
                match pairs {
                    [(key, id)] => map.insert(*key, *id),
                    _ => map.extend(pairs.iter().copied().collect()),
                }
            };
            let random = |rng: &mut Lcg, n: usize| -> Vec<(usize, u64)> { (0..n).map(|_| (rng.below(300) as usize, rng.below(100_000))).collect() };
            file(&mut map, &mut reference, &random(&mut rng, 3000));
            file(&mut map, &mut reference, &random(&mut rng, 600));
            for pair in random(&mut rng, 40) {
                file(&mut map, &mut reference, &[pair]);
            }
            file(&mut map, &mut reference, &[(7, u64::from(u32::MAX))]);
            let (chunks, mid, fresh) = shape(&map);
            assert!(map.is_narrow() && chunks.len() > 1 && mid > 0 && fresh > 0, "{arrival}: every tier holds pairs");
            let removes: Vec<(usize, u64)> = reference.iter().step_by(3).filter_map(|(key, ids)| Some((*key, *ids.iter().next()?))).collect();
            for (key, id) in removes {
                assert!(map.remove(&key, &id));
                reference.get_mut(&key).map(|ids| ids.remove(&id));
            }
            assert!(!map.remove(&7, &(WIDE + 5)), "an id of no four-byte form is in no narrow map");

            let mut pairs = random(&mut rng, size - 1);
            pairs.push((7, WIDE + 5));
            file(&mut map, &mut reference, &pairs);
            assert!(!map.is_narrow(), "{arrival}");
            check(&map, &reference, 300, 0);
            // Under one key, the ids stay in order across both forms.
            let seven: Vec<u64> = map.get(&7).expect("key 7").into_iter().map(|id| *id).collect();
            assert!(seven.ends_with(&[u64::from(u32::MAX), WIDE + 5]) && seven.is_sorted(), "{arrival}: {seven:?}");

            // Removing the wide id leaves the map wide; four-byte ids still go in.
            assert!(map.remove(&7, &(WIDE + 5)));
            reference.get_mut(&7).map(|ids| ids.remove(&(WIDE + 5)));
            file(&mut map, &mut reference, &[(400, 3)]);
            file(&mut map, &mut reference, &[(401, WIDE)]);
            assert!(!map.is_narrow());
            assert_eq!(map.get(&401).and_then(|ids| ids.only()).map(|id| *id), Some(WIDE));
            assert_eq!(map.get(&400).and_then(|ids| ids.only()).map(|id| *id), Some(3));
            check(&map, &reference, 402, 1);
        }
    }
}
