//! An open-addressed hash table of fixed-size entries, for the maps that
//! hold an entry for nearly every row: the hashed identities and the short
//! keys of a unique index.
//!
//! A general hash table keeps its slot count a power of two and grows it by
//! doubling, so that a table of a million entries has two million slots and
//! is between 44 % and 88 % full depending on where the count falls. This
//! one takes any slot count (a key's first slot is its hash scaled to the
//! count), is sized at 80 % full when its entry count is known (the rebuild
//! at open) and grows by half when it passes 90 %. Probing is linear, over a
//! byte per slot that holds seven bits of the key's hash, so that a probe
//! compares a key only where its byte matches; a removal shifts the entries
//! after it back instead of leaving a marker, so a probe never walks over
//! dead slots.
//!
//! Invariants: `ctrl[i] != EMPTY` exactly when `slots[i]` holds an entry;
//! every entry lies in the run of full slots that starts at or before its
//! first slot (wrapping at the end) with no empty slot between them.

use std::borrow::Borrow;
use std::hash::{BuildHasher, Hash};
use std::mem::MaybeUninit;

use crate::files::large_pages::{LargePages, LargeVec};
use crate::indexes::index_key::IndexHasher;
use crate::indexes::slot_order::order_by_stretch;

const EMPTY: u8 = 0;
/// Slots whose entries a fill puts in together: a stretch of the table that
/// fits the caches.
const STRETCH_SLOTS: usize = 512;
/// A fill from this many entries puts them in the order of their slots.
const ORDERED_FILL: usize = 1 << 14;

/// The byte a slot holding a key of hash `hash` carries: never `EMPTY`. Its
/// bits are the hash's lowest, the first slot comes from its highest.
#[inline(always)]
fn tag(hash: u64) -> u8 {
    (hash as u8) | 0x80
}

/// The first slot of a key of hash `hash` in a table of `slots` slots.
#[inline(always)]
fn home(hash: u64, slots: usize) -> usize {
    ((u128::from(hash) * slots as u128) >> 64) as usize
}

/// Whether `entries` entries leave `slots` slots at most 90 % full.
#[inline(always)]
pub(crate) fn fits(entries: usize, slots: usize) -> bool {
    entries.saturating_mul(10) <= slots.saturating_mul(9)
}

/// Slots for `entries` entries at 80 % full.
pub(crate) fn slots_for(entries: usize) -> usize {
    entries.saturating_add(entries / 4).max(8)
}

pub struct FlatMap<K, V> {
    ctrl: LargeVec<u8>,
    slots: LargeVec<MaybeUninit<(K, V)>>,
    len: usize,
    hasher: IndexHasher,
}

impl<K, V> Default for FlatMap<K, V> {
    fn default() -> Self {
        FlatMap { ctrl: LargeVec::new_in(LargePages), slots: LargeVec::new_in(LargePages), len: 0, hasher: IndexHasher::default() }
    }
}

impl<K, V> Drop for FlatMap<K, V> {
    fn drop(&mut self) {
        if std::mem::needs_drop::<(K, V)>() {
            self.drop_entries();
        }
    }
}

impl<K: Clone, V: Clone> Clone for FlatMap<K, V> {
    fn clone(&self) -> Self {
        let mut slots = LargeVec::with_capacity_in(self.slots.len(), LargePages);
        for (i, slot) in self.slots.iter().enumerate() {
            slots.push(if self.ctrl[i] == EMPTY {
                MaybeUninit::uninit()
            } else {
                // SAFETY: a slot whose byte is not EMPTY holds an entry.
                MaybeUninit::new(unsafe { slot.assume_init_ref() }.clone())
            });
        }
        FlatMap { ctrl: self.ctrl.clone(), slots, len: self.len, hasher: self.hasher.clone() }
    }
}

impl<K, V> FlatMap<K, V> {
    #[inline]
    pub fn len(&self) -> usize {
        self.len
    }

    #[inline]
    pub fn is_empty(&self) -> bool {
        self.len == 0
    }

    /// The entries, in slot order.
    pub fn iter(&self) -> impl Iterator<Item = (&K, &V)> + '_ {
        self.ctrl.iter().zip(self.slots.iter()).filter(|(c, _)| **c != EMPTY).map(|(_, slot)| {
            // SAFETY: a slot whose byte is not EMPTY holds an entry.
            let (k, v) = unsafe { slot.assume_init_ref() };
            (k, v)
        })
    }

    /// The keys, in slot order.
    pub fn keys(&self) -> Keys<'_, K, V> {
        Keys { ctrl: self.ctrl.iter(), slots: self.slots.iter() }
    }

    pub fn values(&self) -> impl Iterator<Item = &V> + '_ {
        self.iter().map(|(_, v)| v)
    }

    /// Forgets every entry and gives the table's memory back.
    pub fn clear(&mut self) {
        if std::mem::needs_drop::<(K, V)>() {
            self.drop_entries();
        }
        self.ctrl = LargeVec::new_in(LargePages);
        self.slots = LargeVec::new_in(LargePages);
        self.len = 0;
    }

    fn drop_entries(&mut self) {
        for (i, slot) in self.slots.iter_mut().enumerate() {
            if self.ctrl[i] != EMPTY {
                self.ctrl[i] = EMPTY;
                // SAFETY: the slot holds an entry, dropped once: its byte is
                // cleared first.
                unsafe { slot.assume_init_drop() };
            }
        }
        self.len = 0;
    }

    #[inline(always)]
    fn next(&self, i: usize) -> usize {
        if i + 1 == self.ctrl.len() { 0 } else { i + 1 }
    }

    #[inline(always)]
    fn entry_at(&self, i: usize) -> &(K, V) {
        debug_assert!(self.ctrl[i] != EMPTY);
        // SAFETY: called only for a slot whose byte is not EMPTY.
        unsafe { self.slots[i].assume_init_ref() }
    }
}

impl<K: Hash + Eq, V> FlatMap<K, V> {
    #[inline]
    fn hash_of<Q: Hash + ?Sized>(&self, key: &Q) -> u64 {
        self.hasher.hash_one(key)
    }

    /// The slot that holds `key` (`Ok`), or the empty slot that ends its run
    /// (`Err`); the table has at least one empty slot.
    #[inline]
    fn find<Q>(&self, hash: u64, key: &Q) -> Result<usize, usize>
    where
        K: Borrow<Q>,
        Q: Eq + ?Sized,
    {
        let want = tag(hash);
        let mut i = home(hash, self.ctrl.len());
        loop {
            let c = self.ctrl[i];
            if c == EMPTY {
                return Err(i);
            }
            if c == want && self.entry_at(i).0.borrow() == key {
                return Ok(i);
            }
            i = self.next(i);
        }
    }

    /// The slot that holds `key`, if any.
    #[inline]
    fn slot_of<Q>(&self, key: &Q) -> Option<usize>
    where
        K: Borrow<Q>,
        Q: Hash + Eq + ?Sized,
    {
        if self.len == 0 {
            return None;
        }
        self.find(self.hash_of(key), key).ok()
    }

    #[inline]
    pub fn get<Q>(&self, key: &Q) -> Option<&V>
    where
        K: Borrow<Q>,
        Q: Hash + Eq + ?Sized,
    {
        self.slot_of(key).map(|i| &self.entry_at(i).1)
    }

    #[inline]
    pub fn get_mut<Q>(&mut self, key: &Q) -> Option<&mut V>
    where
        K: Borrow<Q>,
        Q: Hash + Eq + ?Sized,
    {
        let i = self.slot_of(key)?;
        // SAFETY: the slot holds the key's entry.
        Some(&mut unsafe { self.slots[i].assume_init_mut() }.1)
    }

    /// Room for `additional` more entries without growing.
    pub fn reserve(&mut self, additional: usize) {
        let wanted = self.len.saturating_add(additional);
        if !fits(wanted, self.ctrl.len()) {
            self.resize(slots_for(wanted));
        }
    }

    /// Sets the value of `key`, returning the one it replaces.
    pub fn insert(&mut self, key: K, value: V) -> Option<V> {
        let hash = self.hash_of(&key);
        if self.len > 0
            && let Ok(i) = self.find(hash, &key)
        {
            // SAFETY: `find` gave a slot that holds an entry.
            let held = unsafe { self.slots[i].assume_init_mut() };
            return Some(std::mem::replace(&mut held.1, value));
        }
        self.insert_new(hash, key, value);
        None
    }

    /// The value of `key`, `make` giving it first when it has none.
    pub fn get_or_insert_with(&mut self, key: K, make: impl FnOnce() -> V) -> &mut V {
        let hash = self.hash_of(&key);
        let i = match (self.len > 0).then(|| self.find(hash, &key)) {
            Some(Ok(i)) => i,
            _ => self.insert_new(hash, key, make()),
        };
        // SAFETY: the slot holds the key's entry.
        &mut unsafe { self.slots[i].assume_init_mut() }.1
    }

    /// Puts in a key the table does not hold; returns its slot.
    fn insert_new(&mut self, hash: u64, key: K, value: V) -> usize {
        if !fits(self.len + 1, self.ctrl.len()) {
            let grown = (self.ctrl.len() + self.ctrl.len() / 2).max(slots_for(self.len + 1));
            self.resize(grown);
        }
        let mut i = home(hash, self.ctrl.len());
        while self.ctrl[i] != EMPTY {
            i = self.next(i);
        }
        self.ctrl[i] = tag(hash);
        self.slots[i] = MaybeUninit::new((key, value));
        self.len += 1;
        i
    }

    /// Takes `key` out and returns its value.
    pub fn remove<Q>(&mut self, key: &Q) -> Option<V>
    where
        K: Borrow<Q>,
        Q: Hash + Eq + ?Sized,
    {
        let i = self.slot_of(key)?;
        Some(self.take_at(i).1)
    }

    /// Takes the entry at slot `i` out, moving back the entries of its run
    /// that may no longer be found past the hole.
    fn take_at(&mut self, mut hole: usize) -> (K, V) {
        self.ctrl[hole] = EMPTY;
        // SAFETY: the slot held an entry; its byte now says it is empty.
        let taken = unsafe { self.slots[hole].assume_init_read() };
        self.len -= 1;
        let slots = self.ctrl.len();
        let mut j = self.next(hole);
        while self.ctrl[j] != EMPTY {
            let first = home(self.hash_of(&self.entry_at(j).0), slots);
            // The entry at `j` may move to the hole unless its first slot
            // lies in the wrapped range `(hole, j]`.
            let stays = if hole <= j { hole < first && first <= j } else { hole < first || first <= j };
            if !stays {
                self.ctrl[hole] = self.ctrl[j];
                self.ctrl[j] = EMPTY;
                // SAFETY: `j` holds an entry and `hole` none; the entry moves.
                let moved = unsafe { self.slots[j].assume_init_read() };
                self.slots[hole] = MaybeUninit::new(moved);
                hole = j;
            }
            j = self.next(j);
        }
        taken
    }

    /// Keeps the entries for which `f`, which may change their value,
    /// returns `true`.
    pub fn retain(&mut self, mut f: impl FnMut(&K, &mut V) -> bool) {
        let mut gone = false;
        for i in 0..self.ctrl.len() {
            if self.ctrl[i] == EMPTY {
                continue;
            }
            // SAFETY: the slot holds an entry.
            let (k, v) = unsafe { self.slots[i].assume_init_mut() };
            if !f(k, v) {
                self.ctrl[i] = EMPTY;
                // SAFETY: dropped once: its byte says empty now.
                unsafe { self.slots[i].assume_init_drop() };
                self.len -= 1;
                gone = true;
            }
        }
        if gone {
            // Holes break the runs: place every entry again.
            self.resize(self.ctrl.len());
        }
    }

    /// Moves every entry into a table of `slots` slots (more than the entries).
    fn resize(&mut self, slots: usize) {
        let slots = slots.max(self.len + 1);
        let mut ctrl = LargeVec::with_capacity_in(slots, LargePages);
        ctrl.resize(slots, EMPTY);
        let mut fresh = LargeVec::with_capacity_in(slots, LargePages);
        fresh.resize_with(slots, MaybeUninit::uninit);
        let old_ctrl = std::mem::replace(&mut self.ctrl, ctrl);
        let mut old = std::mem::replace(&mut self.slots, fresh);
        let len = std::mem::take(&mut self.len);
        for (i, c) in old_ctrl.iter().enumerate() {
            if *c != EMPTY {
                // SAFETY: the slot holds an entry, read once; `old` is then
                // freed without dropping its slots.
                let (k, v) = unsafe { old[i].assume_init_read() };
                let hash = self.hash_of(&k);
                self.insert_new(hash, k, v);
            }
        }
        debug_assert_eq!(self.len, len);
        old.clear();
    }

    /// Puts in `pairs` as one [`FlatMap::insert`] per pair in their order
    /// would, with room made first and `replaced` told of each value a later
    /// pair of the same key replaces: a large fill goes in the order of the
    /// slots (the pairs of one key keep theirs), so that it walks the table
    /// front to back instead of missing the caches at every entry.
    pub fn fill(&mut self, mut pairs: LargeVec<(K, V)>, mut replaced: impl FnMut(&K, V, &V)) {
        self.reserve(pairs.len());
        let slots = self.ctrl.len();
        if pairs.len() >= ORDERED_FILL {
            let mut stretch: Vec<u32> = pairs.iter().map(|(k, _)| (home(self.hash_of(k), slots) / STRETCH_SLOTS) as u32).collect();
            order_by_stretch(&mut pairs, &mut stretch, slots.div_ceil(STRETCH_SLOTS));
        }
        for (k, v) in pairs {
            let hash = self.hash_of(&k);
            match (self.len > 0).then(|| self.find(hash, &k)) {
                Some(Ok(i)) => {
                    // SAFETY: `find` gave a slot that holds an entry.
                    let held = unsafe { self.slots[i].assume_init_mut() };
                    let old = std::mem::replace(&mut held.1, v);
                    replaced(&held.0, old, &held.1);
                }
                _ => {
                    self.insert_new(hash, k, v);
                }
            }
        }
    }
}

/// The keys of a [`FlatMap`], from [`FlatMap::keys`].
pub struct Keys<'a, K, V> {
    ctrl: std::slice::Iter<'a, u8>,
    slots: std::slice::Iter<'a, MaybeUninit<(K, V)>>,
}

impl<'a, K, V> Iterator for Keys<'a, K, V> {
    type Item = &'a K;

    #[inline]
    fn next(&mut self) -> Option<&'a K> {
        loop {
            let (c, slot) = (self.ctrl.next()?, self.slots.next()?);
            if *c != EMPTY {
                // SAFETY: a slot whose byte is not EMPTY holds an entry.
                return Some(&unsafe { slot.assume_init_ref() }.0);
            }
        }
    }
}

impl<K: Hash + Eq + std::fmt::Debug, V: std::fmt::Debug> std::fmt::Debug for FlatMap<K, V> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_map().entries(self.iter()).finish()
    }
}

#[cfg(test)]
impl<K, V> FlatMap<K, V> {
    /// The bytes the table's arrays hold.
    pub(crate) fn heap_bytes(&self) -> usize {
        self.ctrl.capacity() + self.slots.capacity() * std::mem::size_of::<(K, V)>()
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::HashMap;

    /// Runs inserts and removes against a `FlatMap` and a `HashMap`, through
    /// growth, runs that wrap the table's end and removals inside runs.
    #[test]
    fn answers_as_a_map_does_through_growth_wraps_and_removals() {
        for keys in [10u64, 3_000, 40_000] {
            let mut map: FlatMap<String, u64> = FlatMap::default();
            let mut want: HashMap<String, u64> = HashMap::new();
            let mut rng = 7u64;
            for step in 0..keys * 3 {
                rng = rng.wrapping_mul(6_364_136_223_846_793_005).wrapping_add(1_442_695_040_888_963_407);
                let key = format!("k{}", (rng >> 33) % keys);
                match step % 5 {
                    0..=2 => assert_eq!(map.insert(key.clone(), step), want.insert(key, step)),
                    3 => assert_eq!(map.remove(key.as_str()), want.remove(&key)),
                    _ => {
                        *map.get_or_insert_with(key.clone(), || 0) += 1;
                        *want.entry(key).or_insert(0) += 1;
                    }
                }
                assert_eq!(map.len(), want.len());
            }
            for (k, v) in &want {
                assert_eq!(map.get(k.as_str()), Some(v), "{keys} keys: {k}");
            }
            assert_eq!(map.iter().count(), want.len());
            map.retain(|_, v| *v % 2 == 0);
            want.retain(|_, v| *v % 2 == 0);
            assert_eq!(map.len(), want.len());
            for (k, v) in &want {
                assert_eq!(map.get(k.as_str()), Some(v), "{keys} keys after retain: {k}");
            }
            assert!(map.get("absent").is_none());
            let copy = map.clone();
            assert_eq!(copy.len(), map.len());
            map.clear();
            assert!(map.is_empty() && map.get("k1").is_none());
            assert_eq!(copy.iter().count(), want.len(), "a clone keeps its entries");
        }
    }

    #[test]
    fn a_fill_holds_what_inserts_give_and_takes_four_fifths_of_its_slots() {
        for n in [0usize, 100, 50_000] {
            let mut pairs = LargeVec::new_in(LargePages);
            pairs.extend((0..n as u64).map(|i| (i.wrapping_mul(0x9E37_79B9_7F4A_7C15), i)));
            // Every tenth key comes again, later, with another value.
            pairs.extend((0..n as u64).step_by(10).map(|i| (i.wrapping_mul(0x9E37_79B9_7F4A_7C15), i + 1)));
            let mut map: FlatMap<u64, u64> = FlatMap::default();
            let mut replaced = Vec::new();
            map.fill(pairs, |_, old, new| replaced.push((old, *new)));
            assert_eq!(map.len(), n);
            for i in 0..n as u64 {
                let want = if i % 10 == 0 { i + 1 } else { i };
                assert_eq!(map.get(&i.wrapping_mul(0x9E37_79B9_7F4A_7C15)), Some(&want));
            }
            replaced.sort_unstable();
            assert_eq!(replaced, (0..n as u64).step_by(10).map(|i| (i, i + 1)).collect::<Vec<_>>());
            assert!(map.ctrl.len() <= slots_for(n + n / 10), "{n} entries in {} slots", map.ctrl.len());
        }
    }
}
