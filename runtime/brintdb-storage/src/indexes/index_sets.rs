//! The values the in-memory indexes keep under a key: the ids that hold it,
//! and the row versions of one id.
//!
//! Nearly every key of a field with many distinct values and of an
//! identity's version list holds exactly one entry (a unique field's index
//! has a map of its own, [`crate::UniqueMap`]). These types
//! keep that one entry inline in the map's slot, with no heap block of its
//! own, and fall back to a real set or list only when a second one arrives.

use std::collections::BTreeSet;
use std::hash::Hash;
use std::ops::Deref;

use crate::files::large_pages::{LargePages, LargeVec};
use crate::indexes::flat_map::{FlatMap, Keys};
use crate::indexes::id_map::{dense_index, dense_type, key_at};
use crate::indexes::index_key::IndexSet;
use crate::indexes::live_rows::LiveRowsIter;

/// The ids under one key: none, one inline, or a boxed set `S` of them.
#[derive(Clone, Debug, Default)]
pub enum InlineIds<T, S> {
    #[default]
    Empty,
    One(T),
    Many(Box<S>),
}

/// The ids under one key of a hash index, in no particular order.
pub type IdSet<T> = InlineIds<T, IdHashSet<T>>;
/// The ids under one key of an ordered index, iterated in ascending order.
pub type OrderedIds<T> = InlineIds<T, BTreeSet<T>>;
/// A store's hash index of a field or of several: each key's ids, shared
/// with the store's reader handles.
pub type HashIndex<T> = std::sync::Arc<crate::IndexMap<crate::IndexKey, IdSet<T>>>;
/// A store's index of a unique field.
pub type UniqueIndex<T> = std::sync::Arc<crate::UniqueMap<T>>;
/// A store's ordered index of a field: its values in order, each with its ids.
pub type OrderedIndex<K, T> = std::sync::Arc<crate::OrderedMap<K, T>>;

/// An id as a set gives it out: a reference into the set, or the value of
/// one that the set keeps no copy of (a bitmap's).
#[derive(Clone, Debug)]
pub enum IdCow<'a, T> {
    Held(&'a T),
    Made(T),
}

impl<T> Deref for IdCow<'_, T> {
    type Target = T;

    #[inline(always)]
    fn deref(&self) -> &T {
        match self {
            IdCow::Held(id) => id,
            IdCow::Made(id) => id,
        }
    }
}

/// What the finders take an index's ids as: a reference into the index or
/// an [`IdCow`]. One impl matches each, so the id type follows from it.
pub trait IdRef<T> {
    fn id(&self) -> &T;
}

impl<T> IdRef<T> for &T {
    #[inline(always)]
    fn id(&self) -> &T {
        self
    }
}

impl<T> IdRef<T> for IdCow<'_, T> {
    #[inline(always)]
    fn id(&self) -> &T {
        self
    }
}

/// An id as a set's iteration gives it, made from a reference to one the
/// set holds inline.
pub trait IdItem<'a, T: 'a>: IdRef<T> {
    fn held(id: &'a T) -> Self;
}

impl<'a, T> IdItem<'a, T> for &'a T {
    #[inline(always)]
    fn held(id: &'a T) -> Self {
        id
    }
}

impl<'a, T> IdItem<'a, T> for IdCow<'a, T> {
    #[inline(always)]
    fn held(id: &'a T) -> Self {
        IdCow::Held(id)
    }
}

/// The set an [`InlineIds`] falls back to.
pub trait IdBag<T>: Default {
    type Iter<'a>: Iterator<Item: IdItem<'a, T>>
    where
        Self: 'a,
        T: 'a;
    fn insert(&mut self, id: T) -> bool;
    fn remove(&mut self, id: &T) -> bool;
    fn contains(&self, id: &T) -> bool;
    fn len(&self) -> usize;
    fn is_empty(&self) -> bool {
        self.len() == 0
    }
    fn iter(&self) -> Self::Iter<'_>;
    /// A set of `ids`, all put in at once in the order that suits the set.
    fn filled(ids: LargeVec<T>) -> Self;
}

impl<T: Eq + Hash> IdBag<T> for IndexSet<T> {
    type Iter<'a>
        = std::collections::hash_set::Iter<'a, T>
    where
        T: 'a;
    fn insert(&mut self, id: T) -> bool {
        IndexSet::insert(self, id)
    }
    fn remove(&mut self, id: &T) -> bool {
        IndexSet::remove(self, id)
    }
    fn contains(&self, id: &T) -> bool {
        IndexSet::contains(self, id)
    }
    fn len(&self) -> usize {
        IndexSet::len(self)
    }
    fn iter(&self) -> Self::Iter<'_> {
        IndexSet::iter(self)
    }
    /// With room for every id first, the ids in the order of the table's
    /// slots (see [`crate::extend_hash_index`]): the inserts walk the table
    /// front to back and it never grows.
    fn filled(mut ids: LargeVec<T>) -> Self {
        let mut set = IndexSet::with_capacity_and_hasher(ids.len(), crate::IndexHasher::default());
        let hasher = set.hasher().clone();
        crate::indexes::slot_order::in_slot_order(&mut ids, set.capacity(), crate::indexes::slot_order::ORDERED_FILL_SLOTS, |id| {
            std::hash::BuildHasher::hash_one(&hasher, id)
        });
        set.extend(ids);
        set
    }
}

/// The ids of a hash index's key that many rows share. Ids of an integer
/// type handed out densely (auto sequences) are a bitmap over the stretch
/// of ids the key's rows span: a key that a third of the rows share costs
/// three bits a row where a table of its ids costs eleven bytes, and the
/// open fills it without a hash. Ids of any other type, and a key whose ids
/// lie too far apart for a bitmap to pay, are a table sized to them
/// ([`FlatMap`]), filled at once in the order of its slots. A set leaves its
/// bitmap for a table for good (until the next open) once the bitmap would
/// cost more than the table ([`bits_pay`]); it never goes back.
#[derive(Clone)]
pub struct IdHashSet<T>(Held<T>);

#[derive(Clone)]
enum Held<T> {
    Hashed(FlatMap<T, ()>),
    Bits(IdBits),
}

/// Whether `words` words of bitmap pay for `len` ids of `T`: they take no
/// more than a table of those ids at its fullest (90 %), nor, for a set of
/// few ids, than the least table (eight slots of an id and its byte). A
/// key that a few rows share (a foreign key's children, numbered close
/// together) would otherwise hold a bitmap several times its table.
#[inline]
fn bits_pay<T>(words: usize, len: usize) -> bool {
    let slot = std::mem::size_of::<T>() + 1;
    let table = len.saturating_mul(slot * 10) / 9;
    words.saturating_mul(8) <= table.max(8 * slot)
}

/// Words up to which a bitmap grows to the word it needs and no further:
/// the amortized doubling of a vector would leave a small set's bitmap
/// twice what it pays for.
const EXACT_WORDS: usize = 16;

/// A set of ids by their dense index: bit `i` of word `w` stands for the id
/// of index `64 * (first + w) + i`.
#[derive(Clone)]
struct IdBits {
    first: usize,
    words: LargeVec<u64>,
    len: usize,
}

impl Default for IdBits {
    fn default() -> Self {
        IdBits { first: 0, words: LargeVec::new_in(LargePages), len: 0 }
    }
}

impl IdBits {
    #[inline]
    fn contains(&self, index: usize) -> bool {
        let w = index / 64;
        w >= self.first && self.words.get(w - self.first).is_some_and(|word| word & (1 << (index % 64)) != 0)
    }

    /// Sets `index`; `None` when the bitmap would grow past what it pays
    /// for (the set is left as it was).
    fn insert<T>(&mut self, index: usize) -> Option<bool> {
        let w = index / 64;
        if self.words.is_empty() {
            self.first = w;
        } else if w < self.first {
            // Room before the lowest word, half as much again as held, so
            // that ids coming in descending order do not move the words at
            // every one.
            let end = self.first + self.words.len();
            let slack = w.saturating_sub(self.words.len() / 2);
            let first = if bits_pay::<T>(end - slack, self.len + 1) { slack } else { w };
            if !bits_pay::<T>(end - first, self.len + 1) {
                return None;
            }
            let mut words = LargeVec::with_capacity_in(end - first, LargePages);
            words.resize(self.first - first, 0);
            words.extend_from_slice(&self.words);
            self.words = words;
            self.first = first;
        }
        let at = w - self.first;
        if at >= self.words.len() {
            if !bits_pay::<T>(at + 1, self.len + 1) {
                return None;
            }
            if at < EXACT_WORDS {
                self.words.reserve_exact(at + 1 - self.words.len());
            }
            self.words.resize(at + 1, 0);
        }
        let bit = 1 << (index % 64);
        let word = &mut self.words[at];
        if *word & bit != 0 {
            return Some(false);
        }
        *word |= bit;
        self.len += 1;
        Some(true)
    }

    fn remove(&mut self, index: usize) -> bool {
        let w = index / 64;
        let Some(word) = w.checked_sub(self.first).and_then(|at| self.words.get_mut(at)) else { return false };
        let bit = 1 << (index % 64);
        if *word & bit == 0 {
            return false;
        }
        *word &= !bit;
        self.len -= 1;
        true
    }

    /// The indexes held, ascending.
    fn iter(&self) -> impl Iterator<Item = usize> + '_ {
        LiveRowsIter::of_words(&self.words).map(|at| at + 64 * self.first)
    }
}

impl<T: 'static> Default for IdHashSet<T> {
    fn default() -> Self {
        IdHashSet(if dense_type::<T>() { Held::Bits(IdBits::default()) } else { Held::Hashed(FlatMap::default()) })
    }
}

impl<T: Eq + Hash + Clone + std::fmt::Debug + 'static> std::fmt::Debug for IdHashSet<T> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_set().entries(self.iter()).finish()
    }
}

impl<T: Eq + Hash + Clone + 'static> IdHashSet<T> {
    /// The set as a table: where a bitmap does not pay for an id.
    fn hashed(&mut self) -> &mut FlatMap<T, ()> {
        if let Held::Bits(bits) = &self.0 {
            let mut table = FlatMap::default();
            let mut pairs = LargeVec::with_capacity_in(bits.len, LargePages);
            pairs.extend(bits.iter().map(|index| (key_at::<T>(index), ())));
            table.fill(pairs, |_, _, _| {});
            self.0 = Held::Hashed(table);
        }
        match &mut self.0 {
            Held::Hashed(table) => table,
            Held::Bits(_) => unreachable!("the bitmap was just replaced"),
        }
    }
}

/// The ids of an [`IdHashSet`]: a table's by reference, a bitmap's by value.
pub enum IdHashIter<'a, T> {
    Hashed(Keys<'a, T, ()>),
    Bits(BitsIterOf<'a, T>),
}

/// A bitmap's ids as ids of their type.
pub struct BitsIterOf<'a, T>(LiveRowsIter<'a>, usize, std::marker::PhantomData<fn() -> T>);

impl<'a, T: 'static> Iterator for IdHashIter<'a, T> {
    type Item = IdCow<'a, T>;

    #[inline]
    fn next(&mut self) -> Option<IdCow<'a, T>> {
        match self {
            IdHashIter::Hashed(keys) => keys.next().map(IdCow::Held),
            IdHashIter::Bits(BitsIterOf(bits, first, _)) => bits.next().map(|at| IdCow::Made(key_at::<T>(at + 64 * *first))),
        }
    }
}

impl<T: Eq + Hash + Clone + 'static> IdBag<T> for IdHashSet<T> {
    type Iter<'a>
        = IdHashIter<'a, T>
    where
        T: 'a;
    fn insert(&mut self, id: T) -> bool {
        if let Held::Bits(bits) = &mut self.0
            && let Some(inserted) = dense_index(&id).and_then(|index| bits.insert::<T>(index))
        {
            return inserted;
        }
        self.hashed().insert(id, ()).is_none()
    }
    fn remove(&mut self, id: &T) -> bool {
        match &mut self.0 {
            Held::Hashed(table) => table.remove(id).is_some(),
            Held::Bits(bits) => {
                let removed = dense_index(id).is_some_and(|index| bits.remove(index));
                // Emptied by far, the bitmap leaves for a table.
                if removed && !bits_pay::<T>(bits.words.len() / 4, bits.len) {
                    self.hashed();
                }
                removed
            }
        }
    }
    fn contains(&self, id: &T) -> bool {
        match &self.0 {
            Held::Hashed(table) => table.get(id).is_some(),
            Held::Bits(bits) => dense_index(id).is_some_and(|index| bits.contains(index)),
        }
    }
    fn len(&self) -> usize {
        match &self.0 {
            Held::Hashed(table) => table.len(),
            Held::Bits(bits) => bits.len,
        }
    }
    fn iter(&self) -> Self::Iter<'_> {
        match &self.0 {
            Held::Hashed(table) => IdHashIter::Hashed(table.keys()),
            Held::Bits(bits) => IdHashIter::Bits(BitsIterOf(LiveRowsIter::of_words(&bits.words), bits.first, std::marker::PhantomData)),
        }
    }
    /// A bitmap when every id has a dense index and their stretch pays for
    /// one, else a table.
    fn filled(ids: LargeVec<T>) -> Self {
        if dense_type::<T>() {
            let mut span: Option<(usize, usize)> = Some((usize::MAX, 0));
            for id in &ids {
                span = span.zip(dense_index(id)).map(|((lo, hi), index)| (lo.min(index), hi.max(index)));
            }
            if let Some((lo, hi)) = span.filter(|(lo, hi)| lo <= hi && bits_pay::<T>(hi / 64 - lo / 64 + 1, ids.len())) {
                let mut bits = IdBits { first: lo / 64, words: LargeVec::with_capacity_in(hi / 64 - lo / 64 + 1, LargePages), len: 0 };
                bits.words.resize(hi / 64 - lo / 64 + 1, 0);
                for id in &ids {
                    let index = dense_index(id).expect("every id has a dense index");
                    let word = &mut bits.words[index / 64 - bits.first];
                    let bit = 1 << (index % 64);
                    bits.len += usize::from(*word & bit == 0);
                    *word |= bit;
                }
                return IdHashSet(Held::Bits(bits));
            }
        }
        let mut set = FlatMap::default();
        let mut pairs = LargeVec::with_capacity_in(ids.len(), LargePages);
        pairs.extend(ids.into_iter().map(|id| (id, ())));
        set.fill(pairs, |_, _, _| {});
        IdHashSet(Held::Hashed(set))
    }
}

impl<T: Ord> IdBag<T> for BTreeSet<T> {
    type Iter<'a>
        = std::collections::btree_set::Iter<'a, T>
    where
        T: 'a;
    fn insert(&mut self, id: T) -> bool {
        BTreeSet::insert(self, id)
    }
    fn remove(&mut self, id: &T) -> bool {
        BTreeSet::remove(self, id)
    }
    fn contains(&self, id: &T) -> bool {
        BTreeSet::contains(self, id)
    }
    fn len(&self) -> usize {
        BTreeSet::len(self)
    }
    fn iter(&self) -> Self::Iter<'_> {
        BTreeSet::iter(self)
    }
    /// Sorted, then built at once.
    fn filled(ids: LargeVec<T>) -> Self {
        ids.into_iter().collect()
    }
}

impl<T: PartialEq, S: IdBag<T>> InlineIds<T, S> {
    /// Adds `id`; false when it was held already.
    pub fn insert(&mut self, id: T) -> bool {
        match self {
            Self::Empty => {
                *self = Self::One(id);
                true
            }
            Self::One(held) if *held == id => false,
            Self::One(_) => {
                let Self::One(held) = std::mem::take(self) else { unreachable!() };
                let mut set = S::default();
                set.insert(held);
                set.insert(id);
                *self = Self::Many(Box::new(set));
                true
            }
            Self::Many(set) => set.insert(id),
        }
    }

    /// Adds every one of `ids`: a set made at once ([`IdBag::filled`]) where
    /// more than one id ends up held.
    pub fn insert_all(&mut self, mut ids: LargeVec<T>) {
        match std::mem::take(self) {
            Self::Many(mut set) => {
                for id in ids {
                    set.insert(id);
                }
                *self = Self::Many(set);
            }
            held => {
                if let Self::One(id) = held {
                    ids.push(id);
                }
                if ids.len() <= 1 {
                    for id in ids {
                        self.insert(id);
                    }
                } else {
                    *self = Self::Many(Box::new(S::filled(ids)));
                }
            }
        }
    }

    /// Takes `id` out; false when it was not held.
    pub fn remove(&mut self, id: &T) -> bool {
        match self {
            Self::Empty => false,
            Self::One(held) if held == id => {
                *self = Self::Empty;
                true
            }
            Self::One(_) => false,
            Self::Many(set) => {
                let removed = set.remove(id);
                if set.is_empty() {
                    *self = Self::Empty;
                }
                removed
            }
        }
    }

    pub fn contains(&self, id: &T) -> bool {
        match self {
            Self::Empty => false,
            Self::One(held) => held == id,
            Self::Many(set) => set.contains(id),
        }
    }

    pub fn len(&self) -> usize {
        match self {
            Self::Empty => 0,
            Self::One(_) => 1,
            Self::Many(set) => set.len(),
        }
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn iter(&self) -> InlineIdsIter<'_, T, S::Iter<'_>> {
        match self {
            Self::Empty => InlineIdsIter::One(None),
            Self::One(held) => InlineIdsIter::One(Some(held)),
            Self::Many(set) => InlineIdsIter::Many(set.iter()),
        }
    }
}

pub enum InlineIdsIter<'a, T, I> {
    One(Option<&'a T>),
    Many(I),
}

impl<'a, T, I: Iterator<Item: IdItem<'a, T>>> Iterator for InlineIdsIter<'a, T, I> {
    type Item = I::Item;

    #[inline]
    fn next(&mut self) -> Option<I::Item> {
        match self {
            Self::One(held) => held.take().map(IdItem::held),
            Self::Many(iter) => iter.next(),
        }
    }
}

impl<'a, T: PartialEq, S: IdBag<T>> IntoIterator for &'a InlineIds<T, S> {
    type Item = <S::Iter<'a> as Iterator>::Item;
    type IntoIter = InlineIdsIter<'a, T, S::Iter<'a>>;

    fn into_iter(self) -> Self::IntoIter {
        self.iter()
    }
}

/// The rows that hold versions of one id, ascending. Read as a slice; a
/// single version, the common case, is kept inline, and the whole value is
/// two words, so the version map's slots stay small.
#[derive(Clone, Debug, Default)]
pub enum Versions {
    #[default]
    Empty,
    One(usize),
    // Boxed, so that the common inline case is not the size of a `Vec`.
    #[allow(clippy::box_collection)]
    Many(Box<Vec<usize>>),
}

impl Versions {
    #[inline]
    pub fn one(row: usize) -> Self {
        Self::One(row)
    }

    /// Appends `row`, a version newer than every one held.
    #[inline]
    pub fn push(&mut self, row: usize) {
        match self {
            Self::Empty => *self = Self::One(row),
            Self::One(held) => *self = Self::Many(Box::new(vec![*held, row])),
            Self::Many(rows) => rows.push(row),
        }
    }

    #[inline]
    pub fn as_slice(&self) -> &[usize] {
        match self {
            Self::Empty => &[],
            Self::One(row) => std::slice::from_ref(row),
            Self::Many(rows) => rows,
        }
    }
}

impl Deref for Versions {
    type Target = [usize];

    #[inline]
    fn deref(&self) -> &[usize] {
        self.as_slice()
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn sorted(ids: impl IntoIterator<Item: IdRef<u64>>) -> Vec<u64> {
        let mut held: Vec<u64> = ids.into_iter().map(|id| *id.id()).collect();
        held.sort_unstable();
        held
    }

    #[test]
    fn inline_ids_answer_as_their_set_does() {
        let mut hashed = IdSet::default();
        let mut ordered = OrderedIds::default();
        let mut set = BTreeSet::new();
        // Adds and removes through one id, two, three, and back.
        for (add, id) in [(true, 1u64), (true, 1), (true, 2), (false, 1), (false, 1), (true, 3), (true, 0),
                          (false, 2), (false, 3), (false, 0), (false, 3), (true, 4)] {
            let expected = if add { set.insert(id) } else { set.remove(&id) };
            if add {
                assert_eq!(hashed.insert(id), expected);
                assert_eq!(ordered.insert(id), expected);
            } else {
                assert_eq!(hashed.remove(&id), expected);
                assert_eq!(ordered.remove(&id), expected);
            }
            for probe in 0..=4 {
                assert_eq!(hashed.contains(&probe), set.contains(&probe));
                assert_eq!(ordered.contains(&probe), set.contains(&probe));
            }
            assert_eq!((hashed.len(), hashed.is_empty()), (set.len(), set.is_empty()));
            assert_eq!((ordered.len(), ordered.is_empty()), (set.len(), set.is_empty()));
            assert_eq!(sorted(&hashed), sorted(&set));
            // The ordered form iterates ascending without a sort.
            assert_eq!(ordered.iter().copied().collect::<Vec<_>>(), set.iter().copied().collect::<Vec<_>>());
        }
        assert!(matches!(hashed, InlineIds::One(4)));
        assert!(matches!(ordered, InlineIds::One(4)));
    }

    /// Whether a set of ids is held as a bitmap.
    fn is_bits<T>(set: &IdHashSet<T>) -> bool {
        matches!(set.0, Held::Bits(_))
    }

    /// Runs `ops` (true: insert) on a set of `T`, checking it against a
    /// `BTreeSet` after each, and gives the set.
    fn replay<T: Ord + Hash + Clone + std::fmt::Debug + 'static>(ops: &[(bool, T)], probes: &[T]) -> IdHashSet<T> {
        let mut set = IdHashSet::<T>::default();
        let mut want = BTreeSet::new();
        for (add, id) in ops {
            if *add {
                assert_eq!(set.insert(id.clone()), want.insert(id.clone()), "insert {id:?}");
            } else {
                assert_eq!(set.remove(id), want.remove(id), "remove {id:?}");
            }
            assert_eq!(set.len(), want.len());
        }
        for probe in probes.iter().chain(want.iter()) {
            assert_eq!(set.contains(probe), want.contains(probe), "contains {probe:?}");
        }
        let mut held: Vec<T> = set.iter().map(|id| (*id).clone()).collect();
        held.sort();
        assert_eq!(held, want.iter().cloned().collect::<Vec<_>>());
        set
    }

    #[test]
    fn dense_ids_are_a_bitmap_that_leaves_for_a_table_where_it_would_not_pay() {
        let up: Vec<(bool, u64)> = (0..3000).step_by(3).map(|i| (true, i)).chain([(false, 3), (false, 2999), (true, 3), (true, 3)]).collect();
        let down: Vec<(bool, u64)> = (0..5000).rev().step_by(2).map(|i| (true, i + 64 * 1000)).collect();
        let far = [(true, 1u64), (true, 10_000_000), (true, 5), (false, 1), (true, 10_000_001)];
        let ends = [(true, 0u64), (true, u64::MAX), (false, 0)];
        // Filled densely, then emptied down to a few ids far apart.
        let emptied: Vec<(bool, u64)> = (0..60_000).map(|i| (true, i)).chain((0..60_000).filter(|i| i % 20_000 != 7).map(|i| (false, i))).collect();
        // What the case is, its inserts (true) and removes, whether a bitmap ends holding them.
        type Case<'a> = (&'a str, &'a [(bool, u64)], bool);
        let cases: [Case<'_>; 5] =
            [("ascending", &up, true), ("descending", &down, true), ("far apart", &far, false), ("both ends", &ends, false), ("emptied", &emptied, false)];
        let probes = [0, 1, 2, 63, 64, 65, 64_000, 10_000_000, u64::MAX];
        for (what, ops, bits) in cases {
            assert_eq!(is_bits(&replay(ops, &probes)), bits, "{what}");
        }
        // A negative id has no place in a bitmap; a text id never does.
        let signed = replay(&[(true, 4i64), (true, -3), (true, 9), (false, 4), (true, -3)], &[-3, 0, 4, 9]);
        assert!(!is_bits(&signed));
        let texts = replay(&[(true, "b".to_string()), (true, "a".to_string()), (false, "b".to_string())], &["b".to_string()]);
        assert!(!is_bits(&texts));
    }

    #[test]
    fn a_filled_set_holds_its_ids_as_a_bitmap_only_where_they_lie_close() {
        let filled = |ids: Vec<u64>| {
            let mut held = LargeVec::new_in(LargePages);
            held.extend(ids.iter().copied());
            let set = IdHashSet::filled(held);
            let mut got: Vec<u64> = set.iter().map(|id| *id).collect();
            got.sort_unstable();
            let mut want = ids;
            want.sort_unstable();
            want.dedup();
            assert_eq!(got, want);
            assert_eq!(set.len(), want.len());
            assert!(want.iter().all(|id| set.contains(id)) && !set.contains(&u64::MAX.wrapping_sub(1)));
            is_bits(&set)
        };
        assert!(filled((0..10_000).rev().map(|i| i * 3).chain([9, 9]).collect()));
        assert!(!filled((0..1000).map(|i| i * 1_000_003).collect()));
        assert!(!filled(vec![7, u64::MAX]));
    }

    #[test]
    fn a_few_ids_close_together_cost_no_more_as_a_bitmap_than_as_a_table() {
        // A foreign key's children: a few ids a key, numbered near each other.
        let bytes = |set: &IdHashSet<u64>| match &set.0 {
            Held::Bits(bits) => bits.words.capacity() * 8,
            Held::Hashed(table) => table.heap_bytes(),
        };
        for (count, spread) in [(2u64, 60u64), (2, 500), (2, 4_000), (3, 1_000), (5, 4_000), (8, 640), (40, 4_000)] {
            let ids: Vec<u64> = (0..count).map(|i| 70_000 + i * spread / (count - 1)).collect();
            let mut pairs = LargeVec::new_in(LargePages);
            pairs.extend(ids.iter().map(|&id| (id, ())));
            // Each against the table the same way made: at once, or id by id.
            let mut table_filled = FlatMap::default();
            table_filled.fill(pairs, |_, _, _| {});
            let mut table_inserted = FlatMap::default();
            let mut held = LargeVec::new_in(LargePages);
            held.extend(ids.iter().copied());
            let filled = IdHashSet::filled(held);
            let mut inserted = IdHashSet::default();
            for &id in &ids {
                inserted.insert(id);
                table_inserted.insert(id, ());
            }
            for (how, set, table) in [("filled", &filled, &table_filled), ("inserted", &inserted, &table_inserted)] {
                assert_eq!(sorted(set.iter()), ids, "{how} {count} over {spread}");
                assert!(bytes(set) <= table.heap_bytes(), "{how} {count} ids over {spread}: {} bytes against a table's {}", bytes(set), table.heap_bytes());
            }
        }
    }

    #[test]
    fn versions_read_as_the_list_they_were_pushed_as() {
        let mut versions = Versions::default();
        let mut list = Vec::new();
        assert!(versions.is_empty());
        for row in [3usize, 8, 9, 20] {
            versions.push(row);
            list.push(row);
            assert_eq!(&*versions, list.as_slice());
            assert_eq!(versions.partition_point(|&r| r < 9), list.partition_point(|&r| r < 9));
        }
        assert_eq!(&*Versions::one(5), &[5]);
        assert_eq!(std::mem::size_of::<Versions>(), 16);
    }
}
