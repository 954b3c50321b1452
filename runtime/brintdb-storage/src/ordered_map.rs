//! The map behind an ordered index: each key in order, with the ids that
//! hold it.
//!
//! A tree takes a commit's keys one by one, and at a hundred thousand keys
//! and more every insert misses the cache on its way down. This map keeps
//! its keys in sorted arrays instead, in three tiers: a large `base`, a
//! `mid` tier bounded by about the square root of the base, and a small tree
//! of `fresh` keys for commits of a few rows. A commit's batch is sorted and
//! merged into `mid` in one pass over memory; `mid` is merged into `base`
//! once it outgrows its bound; `fresh` spills into `mid` once it holds a few
//! hundred keys. The arrays also hold a key in far less memory than a tree.
//!
//! A key can sit in more than one tier, each with some of its ids: readers
//! unite them ([`KeyIds`]), and a merge unites them for good. A removal
//! empties an id set in place; the emptied slots are dropped once they are
//! half of a tier.

use std::collections::BTreeMap;
use std::fmt;
use std::iter::Peekable;
use std::ops::{Bound, ControlFlow};

use crate::index_sets::{InlineIds, InlineIdsIter, OrderedIds};

/// Lone keys wait in the tree until it holds more than this many.
const FRESH_KEYS: usize = 256;
/// A batch of at least this many pairs is sorted and merged into the tiers;
/// a smaller one goes into the tree.
const MERGE_BATCH: usize = 64;
/// The least bound on the middle tier; past it the bound grows as the square
/// root of the base, which keeps the copying of both merges per key small.
const MID_FLOOR: usize = 4096;

/// One sorted tier: `keys[i]` holds `ids[i]`, every key once, ascending.
#[derive(Clone)]
struct Tier<K, T> {
    keys: Vec<K>,
    ids: Vec<OrderedIds<T>>,
    /// How many of `ids` are empty.
    hollow: usize,
}

impl<K, T> Default for Tier<K, T> {
    fn default() -> Self {
        Tier { keys: Vec::new(), ids: Vec::new(), hollow: 0 }
    }
}

impl<K: Ord + Copy, T: Ord + Clone> Tier<K, T> {
    /// Keys that hold at least one id.
    fn live(&self) -> usize {
        self.keys.len() - self.hollow
    }

    fn get(&self, key: &K) -> Option<&OrderedIds<T>> {
        let at = self.keys.binary_search(key).ok()?;
        Some(&self.ids[at]).filter(|ids| !ids.is_empty())
    }

    /// The positions of the keys within the bounds.
    fn span(&self, lo: Bound<&K>, hi: Bound<&K>) -> (usize, usize) {
        let start = match lo {
            Bound::Included(k) => self.keys.partition_point(|x| x < k),
            Bound::Excluded(k) => self.keys.partition_point(|x| x <= k),
            Bound::Unbounded => 0,
        };
        let end = match hi {
            Bound::Included(k) => self.keys.partition_point(|x| x <= k),
            Bound::Excluded(k) => self.keys.partition_point(|x| x < k),
            Bound::Unbounded => self.keys.len(),
        };
        (start, end.max(start))
    }

    fn remove(&mut self, key: &K, id: &T) -> bool {
        let Ok(at) = self.keys.binary_search(key) else { return false };
        if !self.ids[at].remove(id) {
            return false;
        }
        if self.ids[at].is_empty() {
            self.hollow += 1;
            if self.hollow * 2 > self.keys.len() {
                self.compact();
            }
        }
        true
    }

    /// Drops the emptied slots.
    fn compact(&mut self) {
        let mut write = 0;
        for read in 0..self.keys.len() {
            if !self.ids[read].is_empty() {
                self.keys[write] = self.keys[read];
                // Everything between `write` and `read` is empty already.
                self.ids.swap(write, read);
                write += 1;
            }
        }
        self.keys.truncate(write);
        self.ids.truncate(write);
        self.hollow = 0;
    }

    /// Merges `other` in, uniting the ids of a key both hold. The merge runs
    /// from the back of the grown arrays, so that it moves each held key at
    /// most once and needs no second buffer; `exact` grows them only by what
    /// is needed (for the base, which is large and grows rarely).
    fn absorb(&mut self, mut other: Tier<K, T>, exact: bool) {
        if other.hollow > 0 {
            other.compact();
        }
        let (n, m) = (self.keys.len(), other.keys.len());
        if m == 0 {
            return;
        }
        if n == self.hollow {
            *self = other;
            return;
        }
        if exact {
            self.keys.reserve_exact(m);
            self.ids.reserve_exact(m);
        }
        let filler = self.keys[0];
        self.keys.resize(n + m, filler);
        self.ids.resize_with(n + m, OrderedIds::default);
        // `read..write` is the gap between the held keys not yet moved and
        // the merged ones; it is never empty while incoming keys remain.
        let (mut read, mut write) = (n, n + m);
        for (key, ids) in other.keys.into_iter().zip(other.ids).rev() {
            while read > 0 && self.keys[read - 1] > key {
                read -= 1;
                write -= 1;
                self.keys[write] = self.keys[read];
                self.ids.swap(write, read);
            }
            write -= 1;
            self.keys[write] = key;
            if read > 0 && self.keys[read - 1] == key {
                read -= 1;
                let mut held = std::mem::take(&mut self.ids[read]);
                if held.is_empty() {
                    self.hollow -= 1;
                }
                unite(&mut held, ids);
                self.ids[write] = held;
            } else {
                self.ids[write] = ids;
            }
        }
        // Keys united with held ones left the gap open: close it.
        let gap = write - read;
        if gap > 0 {
            self.keys.copy_within(write.., read);
            self.ids[read..].rotate_left(gap);
            self.keys.truncate(n + m - gap);
            self.ids.truncate(n + m - gap);
        }
    }
}

/// Adds every id of `from` to `into`.
fn unite<T: Ord>(into: &mut OrderedIds<T>, from: OrderedIds<T>) {
    if into.is_empty() {
        *into = from;
        return;
    }
    match from {
        InlineIds::Empty => {}
        InlineIds::One(id) => {
            into.insert(id);
        }
        InlineIds::Many(ids) => {
            for id in *ids {
                into.insert(id);
            }
        }
    }
}

/// The ordered index of one field: its values in order, each with the ids
/// that hold it. See the module documentation for how it is kept.
pub struct OrderedMap<K, T> {
    base: Tier<K, T>,
    mid: Tier<K, T>,
    fresh: BTreeMap<K, OrderedIds<T>>,
    /// Pairs of a batch being gathered, entered together by [`OrderedMap::finish_batch`].
    staged: Vec<(K, T)>,
}

impl<K, T> Default for OrderedMap<K, T> {
    fn default() -> Self {
        OrderedMap { base: Tier::default(), mid: Tier::default(), fresh: BTreeMap::new(), staged: Vec::new() }
    }
}

impl<K: Clone, T: Clone> Clone for OrderedMap<K, T> {
    fn clone(&self) -> Self {
        OrderedMap {
            base: self.base.clone(),
            mid: self.mid.clone(),
            fresh: self.fresh.clone(),
            staged: self.staged.clone(),
        }
    }
}

impl<K: Ord + Copy + fmt::Debug, T: Ord + Clone + fmt::Debug> fmt::Debug for OrderedMap<K, T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let mut map = f.debug_map();
        self.walk(Bound::Unbounded, Bound::Unbounded, false, |key, ids| {
            map.entry(key, &ids.into_iter().collect::<Vec<_>>());
            ControlFlow::Continue(())
        });
        map.finish()
    }
}

impl<K: Ord + Copy, T: Ord + Clone> OrderedMap<K, T> {
    pub fn new() -> Self {
        Self::default()
    }

    /// Whether no key holds an id.
    pub fn is_empty(&self) -> bool {
        self.base.live() == 0 && self.mid.live() == 0 && self.fresh.is_empty()
    }

    /// Files `id` under `key`.
    pub fn insert(&mut self, key: K, id: T) {
        self.fresh.entry(key).or_default().insert(id);
        if self.fresh.len() > FRESH_KEYS {
            let fresh = std::mem::take(&mut self.fresh);
            let mut tier = Tier { keys: Vec::with_capacity(fresh.len()), ids: Vec::with_capacity(fresh.len()), hollow: 0 };
            for (key, ids) in fresh {
                tier.keys.push(key);
                tier.ids.push(ids);
            }
            self.absorb_mid(tier);
        }
    }

    /// Takes `id` from under `key`; false when it was not there.
    pub fn remove(&mut self, key: &K, id: &T) -> bool {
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
    pub fn get(&self, key: &K) -> Option<KeyIds<'_, T>> {
        let mut ids = KeyIds { sets: [None; 3] };
        let mut len = 0;
        for set in [self.base.get(key), self.mid.get(key), self.fresh.get(key)].into_iter().flatten() {
            ids.sets[len] = Some(set);
            len += 1;
        }
        (len > 0).then_some(ids)
    }

    /// Empties the map.
    pub fn clear(&mut self) {
        *self = Self::default();
    }

    /// Files every `(key, id)` pair. Into an empty map (the rebuild at open)
    /// the sorted pairs become the base directly.
    pub fn extend(&mut self, mut pairs: Vec<(K, T)>) {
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
        let mut pairs = std::mem::take(&mut self.staged);
        self.add_pairs(&mut pairs);
        // The buffer is kept for the next batch.
        self.staged = pairs;
    }

    fn add_pairs(&mut self, pairs: &mut Vec<(K, T)>) {
        if pairs.len() < MERGE_BATCH {
            for (key, id) in pairs.drain(..) {
                self.insert(key, id);
            }
            return;
        }
        pairs.sort_unstable();
        let mut tier = Tier { keys: Vec::with_capacity(pairs.len()), ids: Vec::with_capacity(pairs.len()), hollow: 0 };
        for (key, id) in pairs.drain(..) {
            match tier.keys.last() {
                Some(last) if *last == key => {
                    tier.ids.last_mut().expect("a key has its ids").insert(id);
                }
                _ => {
                    tier.keys.push(key);
                    tier.ids.push(InlineIds::One(id));
                }
            }
        }
        if self.base.keys.is_empty() && self.mid.keys.is_empty() && self.fresh.is_empty() {
            tier.keys.shrink_to_fit();
            tier.ids.shrink_to_fit();
            self.base = tier;
        } else {
            self.absorb_mid(tier);
        }
    }

    fn absorb_mid(&mut self, tier: Tier<K, T>) {
        self.mid.absorb(tier, false);
        let base = self.base.live();
        let bound = MID_FLOOR.max(((base as f64) * MID_FLOOR as f64).sqrt() as usize);
        if self.mid.live() > bound {
            let mid = std::mem::take(&mut self.mid);
            self.base.absorb(mid, true);
        }
    }

    /// Calls `f` with every key within the bounds that holds an id, and its
    /// ids, in key order (`descending` reversing it), until `f` breaks.
    pub fn walk<'a>(
        &'a self,
        lo: Bound<&K>,
        hi: Bound<&K>,
        descending: bool,
        mut f: impl FnMut(&'a K, KeyIds<'a, T>) -> ControlFlow<()>,
    ) {
        let empty = match (lo, hi) {
            (Bound::Included(l), Bound::Included(h)) => l > h,
            (Bound::Included(l) | Bound::Excluded(l), Bound::Included(h) | Bound::Excluded(h)) => l >= h,
            _ => false,
        };
        if empty {
            return;
        }
        let tiers = [&self.base, &self.mid];
        let mut spans = tiers.map(|tier| tier.span(lo, hi));
        let mut fresh = self.fresh.range((lo, hi));
        let mut fresh_next = || if descending { fresh.next_back() } else { fresh.next() };
        let mut fresh_head = fresh_next();
        loop {
            // The key at the head of each tier, then the one to visit.
            let heads: [Option<&'a K>; 2] = std::array::from_fn(|t| {
                let (start, end) = spans[t];
                (start < end).then(|| &tiers[t].keys[if descending { end - 1 } else { start }])
            });
            let mut next = fresh_head.map(|(key, _)| key);
            for key in heads.into_iter().flatten() {
                next = match next {
                    Some(held) if (descending && held >= key) || (!descending && held <= key) => Some(held),
                    _ => Some(key),
                };
            }
            let Some(key) = next else { return };
            let mut ids = KeyIds { sets: [None; 3] };
            let mut len = 0;
            for t in 0..2 {
                if heads[t] == Some(key) {
                    let (start, end) = &mut spans[t];
                    let at = if descending {
                        *end -= 1;
                        *end
                    } else {
                        *start += 1;
                        *start - 1
                    };
                    let set = &tiers[t].ids[at];
                    if !set.is_empty() {
                        ids.sets[len] = Some(set);
                        len += 1;
                    }
                }
            }
            if let Some((held, set)) = fresh_head
                && held == key
            {
                ids.sets[len] = Some(set);
                len += 1;
                fresh_head = fresh_next();
            }
            if len > 0 && f(key, ids).is_break() {
                return;
            }
        }
    }
}

/// The ids under one key of an [`OrderedMap`], gathered from its tiers:
/// iterated ascending, each id once.
pub struct KeyIds<'a, T> {
    sets: [Option<&'a OrderedIds<T>>; 3],
}

impl<T> Clone for KeyIds<'_, T> {
    fn clone(&self) -> Self {
        *self
    }
}

impl<T> Copy for KeyIds<'_, T> {}

impl<'a, T: Ord> KeyIds<'a, T> {
    pub fn contains(&self, id: &T) -> bool {
        self.sets.iter().flatten().any(|set| set.contains(id))
    }

    pub fn is_empty(&self) -> bool {
        self.sets.iter().flatten().all(|set| set.is_empty())
    }

    pub fn iter(&self) -> KeyIdsIter<'a, T> {
        KeyIdsIter { iters: self.sets.map(|set| set.map(|set| set.iter().peekable())) }
    }
}

impl<'a, T: Ord> IntoIterator for KeyIds<'a, T> {
    type Item = &'a T;
    type IntoIter = KeyIdsIter<'a, T>;

    fn into_iter(self) -> KeyIdsIter<'a, T> {
        self.iter()
    }
}

type SetIter<'a, T> = InlineIdsIter<'a, T, std::collections::btree_set::Iter<'a, T>>;

/// The iterator of [`KeyIds`]: a merge of the tiers' ascending sets.
pub struct KeyIdsIter<'a, T> {
    iters: [Option<Peekable<SetIter<'a, T>>>; 3],
}

impl<'a, T: Ord> Iterator for KeyIdsIter<'a, T> {
    type Item = &'a T;

    fn next(&mut self) -> Option<&'a T> {
        if let [Some(only), None, None] = &mut self.iters {
            return only.next();
        }
        let mut least: Option<&'a T> = None;
        for iter in self.iters.iter_mut().flatten() {
            if let Some(&id) = iter.peek()
                && least.is_none_or(|held| id < held)
            {
                least = Some(id);
            }
        }
        let least = least?;
        for iter in self.iters.iter_mut().flatten() {
            if iter.peek().is_some_and(|&id| id == least) {
                iter.next();
            }
        }
        Some(least)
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
            out.push((*key, ids.into_iter().copied().collect()));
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
        for key in (0..keys).step_by(keys / 200) {
            let want: Vec<u64> = reference.get(&key).map(|ids| ids.iter().copied().collect()).unwrap_or_default();
            let got: Vec<u64> = map.get(&key).map(|ids| ids.into_iter().copied().collect()).unwrap_or_default();
            assert_eq!(got, want, "step {step}: key {key}");
            assert_eq!(map.get(&key).is_some(), !want.is_empty(), "step {step}: key {key}");
            for id in [0u64, 7, 501] {
                assert_eq!(map.get(&key).is_some_and(|ids| ids.contains(&id)), want.contains(&id));
            }
        }
        assert_eq!(map.is_empty(), reference.values().all(BTreeSet::is_empty), "step {step}");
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
        // that the middle tier outgrows its bound and merges into the base.
        for (seed, keys, steps) in [(1u64, 200usize, 160), (2, 200, 160), (3, 200, 160), (4, 20_000, 60), (5, 20_000, 60)] {
            let mut rng = Lcg(seed);
            let mut map: OrderedMap<usize, u64> = OrderedMap::new();
            let mut reference = Reference::new();
            let mut filed: Vec<(usize, u64)> = Vec::new();
            // Over many keys, fewer removes, so that the tiers grow.
            let ops = if keys > 1000 { 4 } else { 6 };
            let mut merged = false;
            for step in 0..steps {
                let before = map.base.keys.len();
                match rng.below(ops) {
                    0 | 1 => {
                        let size = [1, 10, 63, 64, 300, 2000][rng.below(6) as usize];
                        let pairs: Vec<(usize, u64)> =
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
                merged |= before > 0 && map.base.keys.len() > before;
                check(&map, &reference, keys, step);
            }
            assert!(keys < 1000 || merged, "seed {seed}: the middle tier never merged into the base");
            let copy = map.clone();
            map.clear();
            assert!(map.is_empty() && map.get(&0).is_none());
            check(&copy, &reference, keys, usize::MAX);
        }
    }

    #[test]
    fn a_batch_into_an_empty_map_becomes_its_base() {
        let mut map: OrderedMap<usize, u64> = OrderedMap::new();
        let pairs: Vec<(usize, u64)> = (0..5000u64).map(|i| ((i * 7919 % 1000) as usize, i)).collect();
        let mut reference = Reference::new();
        for &(key, id) in &pairs {
            reference.entry(key).or_default().insert(id);
        }
        map.extend(pairs);
        assert!(map.mid.keys.is_empty() && map.fresh.is_empty());
        assert_eq!(map.base.keys.len(), 1000);
        check(&map, &reference, 1000, 0);
        // A walk stops where its callback breaks.
        let mut seen = Vec::new();
        map.walk(Bound::Included(&10), Bound::Unbounded, true, |key, _| {
            seen.push(*key);
            if seen.len() == 3 { ControlFlow::Break(()) } else { ControlFlow::Continue(()) }
        });
        assert_eq!(seen, [999, 998, 997]);
    }
}
