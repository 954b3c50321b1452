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
use crate::indexes::index_key::IndexSet;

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

/// The set an [`InlineIds`] falls back to.
pub trait IdBag<T>: Default {
    type Iter<'a>: Iterator<Item = &'a T>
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

/// The ids of a hash index's key that many rows share: a table sized to
/// them ([`FlatMap`]), filled at once in the order of its slots.
#[derive(Clone)]
pub struct IdHashSet<T>(FlatMap<T, ()>);

impl<T> Default for IdHashSet<T> {
    fn default() -> Self {
        IdHashSet(FlatMap::default())
    }
}

impl<T: std::fmt::Debug> std::fmt::Debug for IdHashSet<T> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_set().entries(self.0.keys()).finish()
    }
}

impl<T: Eq + Hash> IdBag<T> for IdHashSet<T> {
    type Iter<'a>
        = Keys<'a, T, ()>
    where
        T: 'a;
    fn insert(&mut self, id: T) -> bool {
        self.0.insert(id, ()).is_none()
    }
    fn remove(&mut self, id: &T) -> bool {
        self.0.remove(id).is_some()
    }
    fn contains(&self, id: &T) -> bool {
        self.0.get(id).is_some()
    }
    fn len(&self) -> usize {
        self.0.len()
    }
    fn iter(&self) -> Self::Iter<'_> {
        self.0.keys()
    }
    fn filled(ids: LargeVec<T>) -> Self {
        let mut set = FlatMap::default();
        let mut pairs = LargeVec::with_capacity_in(ids.len(), LargePages);
        pairs.extend(ids.into_iter().map(|id| (id, ())));
        set.fill(pairs, |_, _, _| {});
        IdHashSet(set)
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

impl<'a, T, I: Iterator<Item = &'a T>> Iterator for InlineIdsIter<'a, T, I> {
    type Item = &'a T;

    fn next(&mut self) -> Option<&'a T> {
        match self {
            Self::One(held) => held.take(),
            Self::Many(iter) => iter.next(),
        }
    }
}

impl<'a, T: PartialEq, S: IdBag<T>> IntoIterator for &'a InlineIds<T, S> {
    type Item = &'a T;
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

    fn sorted<'a>(ids: impl IntoIterator<Item = &'a u64>) -> Vec<u64> {
        let mut held: Vec<u64> = ids.into_iter().copied().collect();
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
