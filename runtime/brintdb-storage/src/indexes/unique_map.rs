//! The in-memory index of a unique field.
//!
//! Nearly every key of a unique field holds one id, and nearly every key is
//! short. Such a key and its id sit together in a slot of 24 bytes (32 for a
//! 16-byte id), where a map of text keys and id sets takes 40: at 100,000
//! keys that is the difference between a table that stays in the caches and
//! one that misses them at every probe. A key too long for the slot, and a
//! key that holds no single id (a null, which uniqueness does not bind, or a
//! value two ids hold for a moment inside a transaction's apply), is kept in
//! a second map with the id sets every other index uses.

use std::hash::Hash;
use std::sync::Arc;

use crate::indexes::probe::Probe;
use crate::indexes::index_entries::IndexEntries;
use crate::indexes::flat_map::FlatMap;
use crate::indexes::index_key::{IndexKey, IndexMap, key_words};
use crate::indexes::id_map::{dense_index, dense_type, key_at};
use crate::indexes::index_sets::{IdCow, IdHashIter, IdSet, InlineIdsIter};
use crate::files::large_pages::{LargePages, LargeVec};

/// Bytes of key text a slot holds; the last byte of the 16 is the length.
const SHORT: usize = 15;

/// A key of up to [`SHORT`] bytes, held in the slot itself.
#[derive(Clone, Copy, PartialEq, Eq, Hash)]
pub(crate) struct ShortKey([u8; SHORT + 1]);

impl ShortKey {
    /// Stands for a key too long for a slot in a rebuild's pairs; no key's
    /// length byte is this.
    pub(crate) const LONG: ShortKey = ShortKey([u8::MAX; SHORT + 1]);

    #[inline]
    fn text(&self) -> &str {
        let bytes = &self.0[..usize::from(self.0[SHORT]).min(SHORT)];
        // Only whole `&str`s are copied in (`new`).
        std::str::from_utf8(bytes).unwrap_or_default()
    }

    #[inline]
    pub(crate) fn new(text: &str) -> Option<Self> {
        let bytes = text.as_bytes();
        if bytes.len() > SHORT {
            return None;
        }
        let [w0, w1, _] = key_words(bytes);
        Some(Self::of_words(w0, w1, bytes.len()))
    }

    /// The slot key of a stored key, read a word at a time.
    #[inline]
    pub(crate) fn of(key: &IndexKey) -> Option<Self> {
        match key.inline_head() {
            Some(([w0, w1], len)) if len <= SHORT => Some(Self::of_words(w0, w1, len)),
            Some(_) => None,
            None => Self::new(key),
        }
    }

    /// The key of `len` bytes (at most SHORT) whose text, zero past its end,
    /// is the words `w0` and `w1`.
    #[inline(always)]
    fn of_words(w0: u64, w1: u64, len: usize) -> Self {
        let mut key = [0u8; SHORT + 1];
        key[..8].copy_from_slice(&w0.to_le_bytes());
        // At most SHORT bytes, which fits the last byte, zero in `w1`.
        key[8..].copy_from_slice(&(w1 | ((len as u64) << 56)).to_le_bytes());
        ShortKey(key)
    }
}

/// The table of the short keys that hold one id each. An auto-numbered id
/// (an integer type that the identity map keeps in its array) below 2^32
/// is held in four bytes, which makes a slot 20 bytes instead of 24; the
/// first id that does not fit moves the table to ids as they are, for good.
#[derive(Clone)]
enum OneIds<T> {
    Narrow(FlatMap<ShortKey, u32>),
    Wide(FlatMap<ShortKey, T>),
}

impl<T: 'static> Default for OneIds<T> {
    fn default() -> Self {
        if dense_type::<T>() { OneIds::Narrow(FlatMap::default()) } else { OneIds::Wide(FlatMap::default()) }
    }
}

/// The four-byte form of `id`, if it has one.
#[inline]
fn narrow<T: 'static>(id: &T) -> Option<u32> {
    dense_index(id).and_then(|index| u32::try_from(index).ok())
}

impl<T: Eq + Hash + Clone + 'static> OneIds<T> {
    #[inline]
    fn get(&self, short: &ShortKey) -> Option<IdCow<'_, T>> {
        match self {
            OneIds::Narrow(table) => table.get(short).map(|&id| IdCow::Made(key_at::<T>(id as usize))),
            OneIds::Wide(table) => table.get(short).map(IdCow::Held),
        }
    }

    /// The table of ids as they are: where an id has no four-byte form.
    fn wide(&mut self) -> &mut FlatMap<ShortKey, T> {
        if let OneIds::Narrow(table) = self {
            let mut pairs = LargeVec::with_capacity_in(table.len(), LargePages);
            pairs.extend(table.iter().map(|(short, &id)| (*short, key_at::<T>(id as usize))));
            let mut wide = FlatMap::default();
            wide.fill(pairs, |_, _, _| {});
            *self = OneIds::Wide(wide);
        }
        match self {
            OneIds::Wide(table) => table,
            OneIds::Narrow(_) => unreachable!("the table was just widened"),
        }
    }

    fn insert(&mut self, short: ShortKey, id: T) {
        if let OneIds::Narrow(table) = self
            && let Some(id) = narrow(&id)
        {
            table.insert(short, id);
            return;
        }
        self.wide().insert(short, id);
    }

    fn remove(&mut self, short: &ShortKey) -> Option<T> {
        match self {
            OneIds::Narrow(table) => table.remove(short).map(|id| key_at::<T>(id as usize)),
            OneIds::Wide(table) => table.remove(short),
        }
    }

    fn len(&self) -> usize {
        match self {
            OneIds::Narrow(table) => table.len(),
            OneIds::Wide(table) => table.len(),
        }
    }

    fn is_empty(&self) -> bool {
        match self {
            OneIds::Narrow(table) => table.is_empty(),
            OneIds::Wide(table) => table.is_empty(),
        }
    }

    /// Forgets every entry and gives the table's memory back.
    fn clear(&mut self) {
        *self = OneIds::default();
    }

    fn reserve(&mut self, additional: usize) {
        match self {
            OneIds::Narrow(table) => table.reserve(additional),
            OneIds::Wide(table) => table.reserve(additional),
        }
    }

    /// [`FlatMap::fill`] of either table from at most `count` pairs: the
    /// narrow one while every id has a four-byte form. The pairs are taken
    /// straight into the table's own form, with no copy of them all.
    fn fill(&mut self, mut pairs: impl Iterator<Item = (ShortKey, T)>, count: usize, mut replaced: impl FnMut(&ShortKey, T, &T)) {
        if let OneIds::Narrow(table) = self {
            let mut narrowed = LargeVec::with_capacity_in(count, LargePages);
            for (short, id) in pairs.by_ref() {
                match narrow(&id) {
                    Some(id) => narrowed.push((short, id)),
                    None => {
                        let mut wide = LargeVec::with_capacity_in(count, LargePages);
                        wide.extend(narrowed.drain(..).map(|(short, id)| (short, key_at::<T>(id as usize))));
                        drop(narrowed);
                        wide.push((short, id));
                        wide.extend(pairs);
                        self.wide().fill(wide, replaced);
                        return;
                    }
                }
            }
            table.fill(narrowed, |short, before, now| replaced(short, key_at::<T>(before as usize), &key_at::<T>(*now as usize)));
            return;
        }
        let mut wide = LargeVec::with_capacity_in(count, LargePages);
        wide.extend(pairs);
        self.wide().fill(wide, replaced);
    }

    #[cfg(test)]
    fn entries(&self) -> Vec<(ShortKey, T)> {
        match self {
            OneIds::Narrow(table) => table.iter().map(|(short, &id)| (*short, key_at::<T>(id as usize))).collect(),
            OneIds::Wide(table) => table.iter().map(|(short, id)| (*short, id.clone())).collect(),
        }
    }
}

/// The index of a unique field: each key with the ids that hold it.
#[derive(Clone)]
pub struct UniqueMap<T> {
    /// Short keys that hold exactly one id: the table of nearly every key,
    /// a large array.
    one: OneIds<T>,
    /// Every other key: too long for a slot, or held by more than one id.
    /// A key is in one of the two maps at most.
    rest: IndexMap<IndexKey, IdSet<T>>,
}

impl<T: 'static> Default for UniqueMap<T> {
    fn default() -> Self {
        UniqueMap { one: OneIds::default(), rest: IndexMap::default() }
    }
}

/// The ids a [`UniqueMap`] holds under one key.
pub enum UniqueIds<'a, T> {
    One(IdCow<'a, T>),
    Set(&'a IdSet<T>),
}

impl<'a, T: Clone> Clone for UniqueIds<'a, T> {
    fn clone(&self) -> Self {
        match self {
            UniqueIds::One(id) => UniqueIds::One(id.clone()),
            UniqueIds::Set(set) => UniqueIds::Set(set),
        }
    }
}

/// The ids of a [`UniqueIds`].
pub enum UniqueIdsIter<'a, T> {
    One(Option<IdCow<'a, T>>),
    Set(InlineIdsIter<'a, T, IdHashIter<'a, T>>),
}

impl<'a, T: Clone + 'static> Iterator for UniqueIdsIter<'a, T> {
    type Item = IdCow<'a, T>;

    #[inline]
    fn next(&mut self) -> Option<IdCow<'a, T>> {
        match self {
            UniqueIdsIter::One(id) => id.take(),
            UniqueIdsIter::Set(ids) => ids.next(),
        }
    }
}

impl<'a, T: Eq + Hash + Clone + 'static> UniqueIds<'a, T> {
    pub fn iter(&self) -> UniqueIdsIter<'a, T> {
        match self {
            UniqueIds::One(id) => UniqueIdsIter::One(Some(id.clone())),
            UniqueIds::Set(set) => UniqueIdsIter::Set(set.iter()),
        }
    }

    pub fn len(&self) -> usize {
        match self {
            UniqueIds::One(_) => 1,
            UniqueIds::Set(set) => set.len(),
        }
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn contains(&self, id: &T) -> bool {
        match self {
            UniqueIds::One(held) => **held == *id,
            UniqueIds::Set(set) => set.contains(id),
        }
    }
}

impl<'a, T: Eq + Hash + Clone + 'static> IntoIterator for UniqueIds<'a, T> {
    type Item = IdCow<'a, T>;
    type IntoIter = UniqueIdsIter<'a, T>;

    fn into_iter(self) -> Self::IntoIter {
        match self {
            UniqueIds::One(id) => UniqueIdsIter::One(Some(id)),
            UniqueIds::Set(set) => UniqueIdsIter::Set(set.iter()),
        }
    }
}

impl<T: Eq + Hash + Clone + 'static> UniqueMap<T> {
    /// The ids under `key` (its text as the index stores it), if any.
    #[inline]
    pub fn get(&self, key: &(impl AsRef<str> + ?Sized)) -> Option<UniqueIds<'_, T>> {
        let key = key.as_ref();
        if let Some(short) = ShortKey::new(key)
            && let Some(id) = self.one.get(&short)
        {
            return Some(UniqueIds::One(id));
        }
        if self.rest.is_empty() {
            return None;
        }
        self.rest.get(key).map(UniqueIds::Set)
    }

    /// Files `id` under `key`; false when it was filed there already.
    pub fn insert(&mut self, key: IndexKey, id: T) -> bool {
        match ShortKey::of(&key) {
            Some(short) => self.insert_short(short, id, || key),
            None => self.rest.entry(key).or_default().insert(id),
        }
    }

    /// [`UniqueMap::insert`] of a key short enough for a slot; `key` makes
    /// its stored form if it must move to the set map.
    fn insert_short(&mut self, short: ShortKey, id: T, key: impl FnOnce() -> IndexKey) -> bool {
        if !self.rest.is_empty()
            && let Some(set) = self.rest.get_mut(short.text())
        {
            return set.insert(id);
        }
        match self.one.get(&short) {
            None => {
                self.one.insert(short, id);
                true
            }
            Some(held) if *held == id => false,
            Some(_) => {
                // A second id: the key leaves its slot for a set.
                let held = self.one.remove(&short).expect("the key is held");
                let mut set = IdSet::default();
                set.insert(held);
                set.insert(id);
                self.rest.insert(key(), set);
                true
            }
        }
    }

    /// Takes `id` from under `key`; a key left without ids leaves the map.
    pub fn remove(&mut self, key: &str, id: &T) -> bool {
        if let Some(short) = ShortKey::new(key)
            && let Some(held) = self.one.get(&short)
        {
            if *held == *id {
                self.one.remove(&short);
                return true;
            }
            return false;
        }
        let Some(set) = self.rest.get_mut(key) else { return false };
        let removed = set.remove(id);
        if set.is_empty() {
            self.rest.remove(key);
        }
        removed
    }

    /// Keys held.
    pub fn len(&self) -> usize {
        self.one.len() + self.rest.len()
    }

    pub fn is_empty(&self) -> bool {
        self.one.is_empty() && self.rest.is_empty()
    }

    /// Room for `additional` more single-id keys without growing.
    pub fn reserve(&mut self, additional: usize) {
        self.one.reserve(additional);
    }

    pub fn clear(&mut self) {
        self.one.clear();
        self.rest.clear();
    }

    /// Fills the map with the pairs of a rebuild, as one insert per pair
    /// would; pairs of [`ShortKey::LONG`] are left out (the caller enters
    /// those keys itself). The keys go into the table together, in the order
    /// of its slots ([`FlatMap::fill`]); a key that a later pair gives again
    /// (a null, or a value two ids held for a moment) moves to the sets.
    pub(crate) fn fill(&mut self, pairs: impl ExactSizeIterator<Item = (ShortKey, T)>) {
        let count = pairs.len();
        let pairs = pairs.filter(|(short, _)| *short != ShortKey::LONG);
        if !self.one.is_empty() || !self.rest.is_empty() {
            for (short, id) in pairs {
                self.insert_short(short, id, || IndexKey::from(short.text()));
            }
            return;
        }
        let mut shared: Vec<(ShortKey, T)> = Vec::new();
        // A pair given twice (two versions of a row that kept the key) is one.
        self.one.fill(pairs, count, |short, before, now| {
            if before != *now {
                shared.push((*short, before));
            }
        });
        for (short, id) in shared {
            let held = self.one.remove(&short);
            let set = self.rest.entry(IndexKey::from(short.text())).or_default();
            set.insert(id);
            if let Some(held) = held {
                set.insert(held);
            }
        }
    }
}

impl<Id: Eq + Hash + Clone + 'static> IndexEntries<Id> for Arc<UniqueMap<Id>> {
    type Key = IndexKey;
    type Map = UniqueMap<Id>;
    #[inline]
    fn add(&mut self, key: IndexKey, id: &Id) {
        Arc::make_mut(self).insert(key, id.clone());
    }
    #[inline]
    fn remove(&mut self, key: &IndexKey, id: &Id) {
        Arc::make_mut(self).remove(key, id);
    }
    fn for_batch(&mut self, additional: usize, reserve: bool) -> &mut Self::Map {
        crate::indexes::index_entries::reserved(self, additional, reserve, UniqueMap::reserve)
    }
    #[inline]
    fn add_to(map: &mut Self::Map, key: IndexKey, id: &Id) {
        map.insert(key, id.clone());
    }
    fn clear(&mut self) {
        crate::indexes::index_entries::clear_shared(self, UniqueMap::clear);
    }
}

impl<Id: Eq + Hash + Clone + 'static> Probe<IndexKey, Id> for UniqueMap<Id> {
    type Ids<'a>
        = UniqueIds<'a, Id>
    where
        Self: 'a,
        Id: 'a;

    #[inline]
    fn probe<'a>(&'a self, key: &IndexKey) -> Option<UniqueIds<'a, Id>> {
        self.get(key)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::{BTreeMap, BTreeSet};

    #[test]
    fn a_stored_key_and_its_text_make_one_slot_key() {
        for n in 0..=20 {
            let text: String = "é".repeat(n / 2) + &"x".repeat(n % 2);
            for key in [crate::indexes::index_key::text_key(&text), IndexKey::from(text.as_str())] {
                let short = ShortKey::of(&key);
                assert!(short == ShortKey::new(&key), "{key:?}");
                assert_eq!(short.is_some(), key.len() <= SHORT, "{key:?}");
                if let Some(short) = short {
                    assert_eq!(short.text(), key.as_str());
                }
            }
        }
    }

    fn contents(map: &UniqueMap<u64>) -> BTreeMap<String, BTreeSet<u64>> {
        let mut out = BTreeMap::new();
        for key in map.rest.keys() {
            out.insert(key.to_string(), map.get(key).unwrap().iter().map(|id| *id).collect());
        }
        for (short, id) in map.one.entries() {
            let text = std::str::from_utf8(&short.0[..usize::from(short.0[SHORT])]).unwrap().to_string();
            assert!(out.insert(text, BTreeSet::from([id])).is_none(), "a key in both maps");
        }
        out
    }

    #[test]
    fn keys_short_and_long_with_one_id_or_several_read_back_as_a_plain_map_gives() {
        // Short and long keys (around the slot's size), a key two ids hold
        // and then one again, a key emptied and refilled, a repeated insert.
        let long = "k".repeat(40);
        let edge = "e".repeat(SHORT);
        let past = "p".repeat(SHORT + 1);
        let ops: Vec<(bool, &str, u64)> = vec![
            (true, "\u{1}a", 1),
            (true, &edge, 2),
            (true, &past, 3),
            (true, &long, 4),
            (true, "\u{0}", 5),
            (true, "\u{0}", 6),
            (true, "\u{1}a", 7),
            (true, "\u{1}a", 7),
            (false, "\u{1}a", 1),
            (true, "\u{1}b", 8),
            (false, "\u{1}b", 8),
            (true, "\u{1}b", 9),
            (false, &edge, 99),
            (false, &long, 4),
            (true, "\u{1}a", 10),
        ];
        // The same ids in four bytes throughout, and from id 8 on past them,
        // which widens the table between one operation and the next.
        let wide = 1u64 << 33;
        for widen_from in [u64::MAX, 8] {
            let id_of = |id: u64| if id >= widen_from { id + wide } else { id };
            let mut map = UniqueMap::default();
            let mut want: BTreeMap<String, BTreeSet<u64>> = BTreeMap::new();
            for &(add, key, id) in &ops {
                let id = id_of(id);
                if add {
                    assert_eq!(map.insert(IndexKey::from(key), id), want.entry(key.to_string()).or_default().insert(id));
                } else {
                    let held = want.get_mut(key).is_some_and(|set| set.remove(&id));
                    assert_eq!(map.remove(key, &id), held);
                    want.retain(|_, set| !set.is_empty());
                }
                assert_eq!(contents(&map), want);
                assert_eq!(map.len(), want.len());
            }
            assert_eq!(matches!(map.one, OneIds::Narrow(_)), widen_from == u64::MAX);
            assert!(map.get("\u{1}zz").is_none());
            assert!(map.get(&IndexKey::from("\u{1}b")).unwrap().contains(&id_of(9)));
        }
        // Ids no array slot takes are held as they are from the start.
        let mut signed = UniqueMap::<i64>::default();
        assert!(signed.insert(IndexKey::from("\u{1}a"), -4) && signed.insert(IndexKey::from("\u{1}b"), 6));
        assert!(!matches!(signed.one, OneIds::Narrow(_)));
        assert!(signed.get("\u{1}a").unwrap().contains(&-4) && signed.remove("\u{1}b", &6));
    }

    #[test]
    fn a_fill_from_pairs_holds_what_inserts_one_by_one_give() {
        // Enough pairs for the fill in slot order, a key many ids hold, and
        // long keys, which the fill leaves to its caller; once with every id
        // in four bytes, once with the last one past them.
        for wide_last in [false, true] {
            let keys: Vec<(String, u64)> = (0..20_000u64)
                .map(|i| {
                    let text = match i % 1000 {
                        7 => "\u{1}same".to_string(),
                        8 => format!("\u{1}a long key of many bytes {i}"),
                        _ => format!("\u{1}C{i:011}"),
                    };
                    (text, if wide_last && i == 19_999 { i + (1 << 40) } else { i })
                })
                .collect();
            let mut filled = UniqueMap::default();
            filled.fill(keys.iter().map(|(text, id)| (ShortKey::new(text).unwrap_or(ShortKey::LONG), *id)));
            let mut inserted = UniqueMap::default();
            for (text, id) in &keys {
                if text.len() <= SHORT {
                    inserted.insert(IndexKey::from(text.as_str()), *id);
                }
            }
            assert_eq!(contents(&filled), contents(&inserted));
            assert_eq!(matches!(filled.one, OneIds::Narrow(_)), !wide_last);
            assert_eq!(filled.get("\u{1}same").unwrap().len(), 20);
            assert!(filled.get("\u{1}a long key of many bytes 8").is_none());
        }
    }
}
