//! The identity maps of a model store: id → newest row, id → row versions.
//!
//! Most identities are auto sequences or other small integers, handed out
//! densely from 1. Such an id is kept in a `Vec` slot indexed by the id
//! itself: a point read is one array probe, an insert in sequence is a push,
//! and the map costs one value a row instead of a hash table that is up to
//! half empty; a map of rows keeps a row in four bytes while every row is
//! below `u32::MAX` ([`RowArray`]), so its reads give rows by value. Every
//! other key (strings, uuids, timestamps, a stray huge or negative integer)
//! lives in the seeded hash map beside the array.
//!
//! The invariant every method keeps: a key whose dense index falls inside
//! the array lives in the array, never in the hash map, so a lookup probes
//! exactly one of the two. When the array grows over integer keys the hash
//! map holds, they move into it.
//!
//! Iteration walks the array in id order, then the hash map in its seeded
//! order; callers that need an order sort (as they did over a hash map).
//!
//! A map of rows also says where an id's row most likely lies before its
//! slot is read ([`IdMap::likely_row`]): ids handed out in sequence are
//! appended in sequence, so an id whose row never moved lies as far from
//! its row as the newest id does. A point read starts loading that row's
//! values while the slot's own load is on its way.

use std::any::{Any, TypeId};
use std::fmt;
use std::hash::Hash;

use crate::indexes::flat_map::FlatMap;
use crate::indexes::index_sets::Versions;
use crate::files::large_pages::{LargePages, LargeVec};

/// A value an [`IdMap`] keeps in its array: one value of the type stands for
/// "no entry", so a slot needs no `Option` beside it.
pub trait IdSlot: Clone + 'static {
    /// The array the values of dense ids are kept in.
    type Array: SlotArray<Self>;
    /// A value as a read gives it: a row by value, a version list by
    /// reference.
    type Read<'a>: Copy
    where
        Self: 'a;
    /// The value of a slot without an entry.
    fn vacant() -> Self;
    fn is_vacant(&self) -> bool;
    fn read(&self) -> Self::Read<'_>;
    /// The row the value names, for a map of rows.
    #[inline]
    fn row(&self) -> Option<usize> {
        None
    }
}

/// The array of an [`IdMap`]'s dense ids: a slot an id, vacant where the id
/// has no entry.
pub trait SlotArray<V: IdSlot>: Clone {
    fn empty() -> Self;
    fn len(&self) -> usize;
    /// The value at `at`, `None` where the slot is vacant.
    fn read(&self, at: usize) -> Option<V::Read<'_>>;
    /// Sets slot `at` to `value` and returns what it held (maybe vacant).
    fn replace(&mut self, at: usize, value: V) -> V;
    /// Grows or cuts the array to `len` slots, new ones vacant.
    fn resize(&mut self, len: usize);
    fn reserve(&mut self, additional: usize);
    fn clear(&mut self);
    /// The address of slot `at`, for a prefetch.
    fn slot_address(&self, at: usize) -> *const u8;
    /// The slots that hold a value, with their positions, ascending.
    fn reads(&self) -> impl Iterator<Item = (usize, V::Read<'_>)>;
}

/// A row index; no row is ever `usize::MAX`.
impl IdSlot for usize {
    type Array = RowArray;
    type Read<'a> = usize;
    #[inline]
    fn vacant() -> Self {
        usize::MAX
    }
    #[inline]
    fn is_vacant(&self) -> bool {
        *self == usize::MAX
    }
    #[inline]
    fn read(&self) -> usize {
        *self
    }
    #[inline]
    fn row(&self) -> Option<usize> {
        Some(*self)
    }
}

/// A version list; a mapped id always has at least one version.
impl IdSlot for Versions {
    type Array = LargeVec<Versions>;
    type Read<'a> = &'a Versions;
    #[inline]
    fn vacant() -> Self {
        Versions::Empty
    }
    #[inline]
    fn is_vacant(&self) -> bool {
        matches!(self, Versions::Empty)
    }
    #[inline]
    fn read(&self) -> &Versions {
        self
    }
}

/// Values kept as they are, in a large array.
impl<V: IdSlot> SlotArray<V> for LargeVec<V> {
    fn empty() -> Self {
        LargeVec::new_in(LargePages)
    }
    #[inline]
    fn len(&self) -> usize {
        self.as_slice().len()
    }
    #[inline]
    fn read(&self, at: usize) -> Option<V::Read<'_>> {
        let value = &self[at];
        if value.is_vacant() { None } else { Some(value.read()) }
    }
    #[inline]
    fn replace(&mut self, at: usize, value: V) -> V {
        std::mem::replace(&mut self[at], value)
    }
    fn resize(&mut self, len: usize) {
        allocator_api2::vec::Vec::resize(self, len, V::vacant());
    }
    fn reserve(&mut self, additional: usize) {
        allocator_api2::vec::Vec::reserve(self, additional);
    }
    fn clear(&mut self) {
        allocator_api2::vec::Vec::clear(self);
    }
    #[inline]
    fn slot_address(&self, at: usize) -> *const u8 {
        std::ptr::from_ref(&self[at]).cast()
    }
    fn reads(&self) -> impl Iterator<Item = (usize, V::Read<'_>)> {
        self.iter().enumerate().filter(|(_, v)| !v.is_vacant()).map(|(at, v)| (at, v.read()))
    }
}

/// The rows of dense ids. A row below `u32::MAX` is kept in four bytes
/// (`u32::MAX` marks a vacant slot), which halves the array; the first row
/// past that moves the array to rows as they are, for good.
#[derive(Clone)]
pub enum RowArray {
    Narrow(LargeVec<u32>),
    Wide(LargeVec<usize>),
}

impl RowArray {
    /// The array of rows as they are: where a row has no four-byte form.
    #[cold]
    fn wide(&mut self) -> &mut LargeVec<usize> {
        if let RowArray::Narrow(narrow) = self {
            let mut wide = LargeVec::with_capacity_in(narrow.len(), LargePages);
            wide.extend(narrow.iter().map(|&row| if row == u32::MAX { usize::MAX } else { row as usize }));
            *self = RowArray::Wide(wide);
        }
        match self {
            RowArray::Wide(wide) => wide,
            RowArray::Narrow(_) => unreachable!("the array was just widened"),
        }
    }
}

/// The row of a four-byte slot, or vacant.
#[inline(always)]
fn narrow_row(slot: u32) -> usize {
    if slot == u32::MAX { usize::MAX } else { slot as usize }
}

impl SlotArray<usize> for RowArray {
    fn empty() -> Self {
        RowArray::Narrow(LargeVec::new_in(LargePages))
    }
    #[inline]
    fn len(&self) -> usize {
        match self {
            RowArray::Narrow(rows) => rows.len(),
            RowArray::Wide(rows) => rows.len(),
        }
    }
    #[inline]
    fn read(&self, at: usize) -> Option<usize> {
        let row = match self {
            RowArray::Narrow(rows) => narrow_row(rows[at]),
            RowArray::Wide(rows) => rows[at],
        };
        (!row.is_vacant()).then_some(row)
    }
    #[inline]
    fn replace(&mut self, at: usize, value: usize) -> usize {
        if let RowArray::Narrow(rows) = self {
            // A vacant row is `u32::MAX` in four bytes, as is no other.
            match u32::try_from(value) {
                Ok(slot) if slot != u32::MAX => return narrow_row(std::mem::replace(&mut rows[at], slot)),
                _ if value.is_vacant() => return narrow_row(std::mem::replace(&mut rows[at], u32::MAX)),
                _ => {}
            }
        }
        std::mem::replace(&mut self.wide()[at], value)
    }
    fn resize(&mut self, len: usize) {
        match self {
            RowArray::Narrow(rows) => rows.resize(len, u32::MAX),
            RowArray::Wide(rows) => rows.resize(len, usize::MAX),
        }
    }
    fn reserve(&mut self, additional: usize) {
        match self {
            RowArray::Narrow(rows) => rows.reserve(additional),
            RowArray::Wide(rows) => rows.reserve(additional),
        }
    }
    fn clear(&mut self) {
        *self = Self::empty();
    }
    #[inline]
    fn slot_address(&self, at: usize) -> *const u8 {
        match self {
            RowArray::Narrow(rows) => std::ptr::from_ref(&rows[at]).cast(),
            RowArray::Wide(rows) => std::ptr::from_ref(&rows[at]).cast(),
        }
    }
    fn reads(&self) -> impl Iterator<Item = (usize, usize)> {
        let (narrow, wide) = match self {
            RowArray::Narrow(rows) => (Some(rows.iter().map(|&slot| narrow_row(slot))), None),
            RowArray::Wide(rows) => (None, Some(rows.iter().copied())),
        };
        narrow.into_iter().flatten().chain(wide.into_iter().flatten()).enumerate().filter(|(_, row)| !row.is_vacant())
    }
}

/// Array slots that may be added past the occupied ones before a key goes to
/// the hash map instead: enough for ids that start above 1 or leave gaps,
/// small enough that one stray id cannot make the array far larger than the
/// entries it holds.
const DENSE_SLACK: usize = 1024;

/// Calls `$m` with the integer key types that can take an array slot, so
/// that the three type tests below name them once.
macro_rules! with_dense_types {
    ($m:ident) => {
        $m!(u64, u32, u16, u8, usize, i64, i32, i16, i8)
    };
}

/// Whether keys of type `K` are integers that can take an array slot.
#[inline]
pub(crate) fn dense_type<K: 'static>() -> bool {
    let t = TypeId::of::<K>();
    macro_rules! is_one_of {
        ($($t:ty),*) => { $(t == TypeId::of::<$t>())||* };
    }
    with_dense_types!(is_one_of)
}

/// The array slot of `key`: its value, for a non-negative integer that fits
/// a `usize`; `None` for any other key. The type tests fold away in each
/// instance.
#[inline]
pub(crate) fn dense_index<K: 'static>(key: &K) -> Option<usize> {
    macro_rules! to_index {
        ($($t:ty),*) => {$(
            // The type test is a constant of each instance; the downcast
            // after it cannot fail.
            if TypeId::of::<K>() == TypeId::of::<$t>()
                && let Some(v) = (key as &dyn Any).downcast_ref::<$t>()
            {
                return usize::try_from(*v).ok();
            }
        )*};
    }
    with_dense_types!(to_index);
    None
}

/// The four-byte form of `key`: its array slot, when that is below 2^32.
#[inline]
pub(crate) fn dense_u32<K: 'static>(key: &K) -> Option<u32> {
    dense_index(key).and_then(|index| u32::try_from(index).ok())
}

/// The key whose array slot is `index`: the inverse of [`dense_index`],
/// called only for slots that a key of type `K` filled.
#[inline]
pub(crate) fn key_at<K: 'static>(index: usize) -> K {
    let mut key: Option<K> = None;
    macro_rules! from_index {
        ($($t:ty),*) => {$(
            if TypeId::of::<K>() == TypeId::of::<$t>()
                && let Some(out) = (&mut key as &mut dyn Any).downcast_mut::<Option<$t>>()
            {
                *out = <$t>::try_from(index).ok();
            }
        )*};
    }
    with_dense_types!(from_index);
    key.expect("an array slot is filled only by an integer key that fits it")
}

/// Identity → value, dense integer ids in an array, every other key hashed.
#[derive(Clone)]
pub struct IdMap<K, V: IdSlot> {
    /// A large array at a few hundred thousand rows.
    dense: V::Array,
    /// Slots of `dense` that hold an entry.
    occupied: usize,
    sparse: FlatMap<K, V>,
    /// No key of `sparse` has a dense index below this; `usize::MAX` when
    /// none has one. Lowered on insert, never raised on remove, so it may
    /// be stale-low, which costs a needless scan at the next growth only.
    sparse_floor: usize,
    /// The row of the newest array key when it was inserted, less its
    /// index (wrapping): what [`IdMap::likely_row`] adds to a key's index.
    shift: usize,
}

impl<K, V: IdSlot> Default for IdMap<K, V> {
    fn default() -> Self {
        IdMap {
            dense: V::Array::empty(),
            occupied: 0,
            sparse: FlatMap::default(),
            sparse_floor: usize::MAX,
            shift: 0,
        }
    }
}

impl<K: Clone + Eq + Hash + 'static, V: IdSlot> IdMap<K, V> {
    /// A map with room for `capacity` entries, in the array for integer keys.
    pub fn with_capacity(capacity: usize) -> Self {
        let mut map = Self::default();
        map.reserve(capacity);
        map
    }

    /// Entries held.
    #[inline]
    pub fn len(&self) -> usize {
        self.occupied + self.sparse.len()
    }

    #[inline]
    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    /// Room for `additional` more entries. Integer keys reserve the array
    /// (address space only until the slots are written), others the hash map.
    pub fn reserve(&mut self, additional: usize) {
        if dense_type::<K>() {
            // Ids counted from 1 leave slot 0 empty.
            self.dense.reserve(additional.saturating_add(1));
        } else {
            self.sparse.reserve(additional);
        }
    }

    #[inline]
    pub fn get(&self, key: &K) -> Option<V::Read<'_>> {
        match dense_index(key) {
            Some(i) if i < self.dense.len() => self.dense.read(i),
            _ => self.sparse.get(key).map(V::read),
        }
    }

    #[inline]
    pub fn contains_key(&self, key: &K) -> bool {
        self.get(key).is_some()
    }

    /// Starts loading the array slot of `key` for a lookup that follows
    /// shortly; a key that takes no slot loads nothing.
    #[inline]
    pub fn prefetch(&self, key: &K) {
        if let Some(i) = dense_index(key)
            && i < self.dense.len()
        {
            crate::files::hint::prefetch(self.dense.slot_address(i));
        }
    }

    /// Where the row of `key` lies if its id came in sequence and its row
    /// never moved: as far from the key as the newest key's first row was
    /// from it. A guess for loads to start early, never an answer: the
    /// entry (if any) is what [`IdMap::get`] gives. `None` for a key that
    /// takes no array slot.
    #[inline]
    pub fn likely_row(&self, key: &K) -> Option<usize> {
        dense_index(key).map(|i| i.wrapping_add(self.shift))
    }

    /// Sets the value of `key` and returns the one it replaces. A vacant
    /// `value` is not an entry: inserting it removes the key.
    pub fn insert(&mut self, key: K, value: V) -> Option<V> {
        if value.is_vacant() {
            return self.remove(&key);
        }
        let newest = dense_index(&key).is_some_and(|i| i >= self.dense.len());
        match self.slot_for(&key) {
            Some(i) => {
                if newest && let Some(row) = value.row() {
                    self.shift = row.wrapping_sub(i);
                }
                let old = self.dense.replace(i, value);
                if old.is_vacant() {
                    self.occupied += 1;
                    None
                } else {
                    Some(old)
                }
            }
            None => self.sparse.insert(key, value),
        }
    }

    /// Takes `key` out and returns its value.
    pub fn remove(&mut self, key: &K) -> Option<V> {
        match dense_index(key) {
            Some(i) if i < self.dense.len() => {
                let old = self.dense.replace(i, V::vacant());
                if old.is_vacant() {
                    None
                } else {
                    self.occupied -= 1;
                    Some(old)
                }
            }
            _ => self.sparse.remove(key),
        }
    }

    /// Forgets every entry.
    pub fn clear(&mut self) {
        self.dense.clear();
        self.occupied = 0;
        self.sparse.clear();
        self.sparse_floor = usize::MAX;
        self.shift = 0;
    }

    /// Keeps the entries for which `f`, which may change their value,
    /// returns `true`, in place: no key is hashed again.
    pub fn retain_mut(&mut self, mut f: impl FnMut(&mut V) -> bool) {
        let mut newest = None;
        for i in 0..self.dense.len() {
            let mut value = self.dense.replace(i, V::vacant());
            if value.is_vacant() {
                continue;
            }
            if f(&mut value) {
                if let Some(row) = value.row() {
                    newest = Some(row.wrapping_sub(i));
                }
                self.dense.replace(i, value);
            } else {
                self.occupied -= 1;
            }
        }
        self.sparse.retain(|_, value| f(value));
        // The rows moved: the guess follows the newest array key's.
        if let Some(shift) = newest {
            self.shift = shift;
        }
    }

    /// The values, dense ids first, in id order, then the hashed keys'.
    pub fn values(&self) -> impl Iterator<Item = V::Read<'_>> + '_ {
        self.dense.reads().map(|(_, v)| v).chain(self.sparse.values().map(V::read))
    }

    /// The keys, in the order of [`IdMap::values`].
    pub fn keys(&self) -> impl Iterator<Item = K> + '_ {
        self.iter().map(|(key, _)| key)
    }

    /// The entries, in the order of [`IdMap::values`]. Keys are given by
    /// value: an array slot stores none.
    pub fn iter(&self) -> impl Iterator<Item = (K, V::Read<'_>)> + '_ {
        self.dense.reads().map(|(i, v)| (key_at::<K>(i), v)).chain(self.sparse.iter().map(|(k, v)| (k.clone(), v.read())))
    }

    /// The array slot `key` belongs in, growing the array when the key is
    /// close enough past its end; `None` sends the key to the hash map.
    #[inline]
    fn slot_for(&mut self, key: &K) -> Option<usize> {
        let i = dense_index(key)?;
        if i < self.dense.len() {
            return Some(i);
        }
        if i >= self.occupied.saturating_mul(2).saturating_add(DENSE_SLACK) {
            self.sparse_floor = self.sparse_floor.min(i);
            return None;
        }
        self.dense.resize(i + 1);
        if self.sparse_floor <= i {
            self.take_from_sparse();
        }
        Some(i)
    }

    /// Moves the hashed keys that the grown array now covers into it.
    #[cold]
    fn take_from_sparse(&mut self) {
        let len = self.dense.len();
        let covered: Vec<K> = self.sparse.keys().filter(|k| dense_index(*k).is_some_and(|i| i < len)).cloned().collect();
        for key in covered {
            if let (Some(i), Some(value)) = (dense_index(&key), self.sparse.remove(&key)) {
                self.dense.replace(i, value);
                self.occupied += 1;
            }
        }
        self.sparse_floor = self.sparse.keys().filter_map(dense_index).min().unwrap_or(usize::MAX);
    }
}

impl<K: Clone + Eq + Hash + 'static> IdMap<K, usize> {
    /// Maps each pair's key to its row as one [`IdMap::insert`] per pair in
    /// their order would (rows ascend), telling `replaced` of each key a
    /// later pair maps again, with the row it held and the new one. Keys
    /// that take no array slot go into the hash table together, in the
    /// order of its slots.
    pub fn fill_rows(&mut self, pairs: impl ExactSizeIterator<Item = (K, usize)>, mut replaced: impl FnMut(&K, usize, usize)) {
        if dense_type::<K>() {
            for (key, row) in pairs {
                if let Some(before) = self.insert(key.clone(), row) {
                    replaced(&key, before, row);
                }
            }
            return;
        }
        let mut hashed = LargeVec::with_capacity_in(pairs.len(), LargePages);
        hashed.extend(pairs);
        self.sparse.fill(hashed, |key, before, row| replaced(key, before, *row));
    }

}

/// A map whose array keeps its values as they are, which can lend them out
/// to be changed in place (the version lists).
impl<K: Clone + Eq + Hash + 'static, V: IdSlot<Array = LargeVec<V>>> IdMap<K, V> {
    #[inline]
    pub fn get_mut(&mut self, key: &K) -> Option<&mut V> {
        match dense_index(key) {
            Some(i) if i < self.dense.len() => {
                let value = &mut self.dense[i];
                if value.is_vacant() { None } else { Some(value) }
            }
            _ => self.sparse.get_mut(key),
        }
    }

    /// The entry of `key`, for an update in place or an insert.
    pub fn entry(&mut self, key: K) -> IdEntry<'_, K, V> {
        IdEntry { map: self, key }
    }
}

/// One key's place in an [`IdMap`], from [`IdMap::entry`].
pub struct IdEntry<'a, K, V: IdSlot> {
    map: &'a mut IdMap<K, V>,
    key: K,
}

impl<'a, K: Clone + Eq + Hash + 'static, V: IdSlot<Array = LargeVec<V>>> IdEntry<'a, K, V> {
    /// The key's value, set to `default` first when it has none. The caller
    /// must not leave it vacant.
    pub fn or_insert(self, default: V) -> &'a mut V {
        let IdEntry { map, key } = self;
        match map.slot_for(&key) {
            Some(i) => {
                if map.dense[i].is_vacant() {
                    map.occupied += 1;
                    map.dense[i] = default;
                }
                &mut map.dense[i]
            }
            None => map.sparse.get_or_insert_with(key, || default),
        }
    }

    /// The key's value, set to `V::default()` first when it has none. The
    /// caller must not leave it vacant (a default version list is: push a
    /// row into it).
    pub fn or_default(self) -> &'a mut V
    where
        V: Default,
    {
        self.or_insert(V::default())
    }
}

impl<K: Clone + Eq + Hash + 'static, V: IdSlot> PartialEq for IdMap<K, V>
where
    for<'a> V::Read<'a>: PartialEq,
{
    fn eq(&self, other: &Self) -> bool {
        self.len() == other.len() && self.iter().all(|(k, v)| other.get(&k) == Some(v))
    }
}

impl<K: Clone + Eq + Hash + 'static, V: IdSlot> Eq for IdMap<K, V> where for<'a> V::Read<'a>: PartialEq {}

impl<K: Clone + Eq + Hash + fmt::Debug + 'static, V: IdSlot> fmt::Debug for IdMap<K, V>
where
    for<'a> V::Read<'a>: fmt::Debug,
{
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_map().entries(self.iter()).finish()
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::BTreeMap;

    /// Runs the same inserts and removes against an `IdMap` and a `BTreeMap`
    /// and checks that they answer alike.
    fn agrees_with_a_map<K: Clone + Eq + Hash + Ord + fmt::Debug + 'static>(steps: &[(bool, K, usize)], probes: &[K]) {
        let mut map: IdMap<K, usize> = IdMap::default();
        let mut expected: BTreeMap<K, usize> = BTreeMap::new();
        for (step, (insert, key, row)) in steps.iter().enumerate() {
            if *insert {
                assert_eq!(map.insert(key.clone(), *row), expected.insert(key.clone(), *row), "insert {key:?}");
            } else {
                assert_eq!(map.remove(key), expected.remove(key), "remove {key:?}");
            }
            assert_eq!(map.len(), expected.len());
            // The whole state now and then: a long run checked at every
            // step would be quadratic.
            if step > 40 && step % 61 != 0 && step + 1 != steps.len() {
                continue;
            }
            for probe in probes.iter().chain(expected.keys()) {
                assert_eq!(map.get(probe), expected.get(probe).copied(), "get {probe:?}");
            }
            let mut entries: Vec<(K, usize)> = map.iter().collect();
            entries.sort();
            assert_eq!(entries, expected.iter().map(|(k, v)| (k.clone(), *v)).collect::<Vec<_>>());
            let mut keys: Vec<K> = map.keys().collect();
            keys.sort();
            assert_eq!(keys, expected.keys().cloned().collect::<Vec<_>>());
            let mut values: Vec<usize> = map.values().collect();
            values.sort_unstable();
            let mut want: Vec<usize> = expected.values().copied().collect();
            want.sort_unstable();
            assert_eq!(values, want);
        }
    }

    #[test]
    fn integer_ids_dense_sparse_and_moved_answer_as_a_map_does() {
        // A run from 1, an overwrite, a stray huge id, a negative one, a gap
        // past the slack that the array later grows over, and removes.
        let far = 3 * DENSE_SLACK as i64;
        let mut steps: Vec<(bool, i64, usize)> = (1..=10).map(|i| (true, i, i as usize)).collect();
        steps.extend([
            (true, 3, 30),
            (true, i64::MAX, 7),
            (true, -5, 8),
            (true, far, 9),
            (false, 4, 0),
            (false, 4, 0),
            (false, -5, 0),
        ]);
        steps.extend((11..far + 5).map(|i| (true, i, i as usize)));
        steps.extend([(true, far, 99), (false, i64::MAX, 0), (false, far, 0), (true, far, 100)]);
        agrees_with_a_map(&steps, &[0, 4, far, far + 10, -1, i64::MIN, i64::MAX]);
    }

    #[test]
    fn unsigned_and_string_keys_answer_as_a_map_does() {
        agrees_with_a_map(
            &[(true, 0u32, 1), (true, u32::MAX, 2), (true, 1, 3), (false, 0, 0), (true, 0, 4)],
            &[2, u32::MAX - 1],
        );
        let s = |t: &str| t.to_string();
        agrees_with_a_map(&[(true, s("a"), 1), (true, s("b"), 2), (true, s("a"), 3), (false, s("b"), 0)], &[s("z")]);
    }

    #[test]
    fn a_sequence_of_ids_fills_the_array_alone() {
        let mut map: IdMap<u64, usize> = IdMap::with_capacity(100);
        for id in 1..=5000u64 {
            assert_eq!(map.insert(id, id as usize * 2), None);
        }
        assert_eq!((map.sparse.len(), map.occupied, map.dense.len()), (0, 5000, 5001));
        assert_eq!(map.get(&4321), Some(8642));
        // A vacant value is not an entry.
        assert_eq!(map.insert(7, usize::MAX), Some(14));
        assert_eq!((map.get(&7), map.len()), (None, 4999));
        // Iteration walks the array in id order.
        assert_eq!(map.keys().take(3).collect::<Vec<_>>(), [1, 2, 3]);
        map.clear();
        assert!(map.is_empty() && map.get(&1).is_none());
    }

    #[test]
    fn the_likely_row_is_where_an_unmoved_id_of_the_sequence_lies() {
        // Ids 1..=4 at rows 0..=3, then id 2 moved to row 4 and id 5 at row 5.
        // Each step: an id and its row, then keys and the guess for each.
        type Step<'a> = (u64, usize, &'a [(u64, Option<usize>)]);
        let mut map: IdMap<u64, usize> = IdMap::default();
        let steps: &[Step<'_>] = &[
            (1, 0, &[(1, Some(0)), (9, Some(8))]),
            (2, 1, &[(1, Some(0)), (2, Some(1))]),
            (3, 2, &[]),
            (4, 3, &[(4, Some(3))]),
            // A moved row is found through its slot; the others' guess holds.
            (2, 4, &[(2, Some(1)), (3, Some(2))]),
            // A new id after the move: the newest id's distance counts.
            (5, 5, &[(5, Some(5)), (6, Some(6)), (1, Some(1))]),
            // A stray id kept in the hash map leaves the guess as it was.
            (u64::MAX, 6, &[(5, Some(5)), (7, Some(7))]),
        ];
        for &(id, row, guesses) in steps {
            map.insert(id, row);
            for &(key, want) in guesses {
                assert_eq!(map.likely_row(&key), want, "after {id} at row {row}: the guess for {key}");
            }
            assert_eq!(map.get(&id), Some(row), "the slot answers");
        }
        let strings: IdMap<String, usize> = IdMap::default();
        assert_eq!(strings.likely_row(&"a".to_string()), None, "a key without a slot has no guess");
        map.clear();
        assert_eq!(map.likely_row(&3), Some(3));
    }

    #[test]
    fn a_row_past_four_bytes_widens_the_array_for_good() {
        // Rows up to u32::MAX - 1 take four bytes; u32::MAX is the vacant
        // mark there, so it widens as a larger row does, whether it comes
        // in by an insert or a renumbering.
        let wide = |map: &IdMap<u64, usize>| matches!(map.dense, RowArray::Wide(_));
        let big = u32::MAX as usize;
        for (case, arrives) in [("insert of u32::MAX", 0usize), ("insert past 2^32", 1), ("renumbering", 2)] {
            let mut map: IdMap<u64, usize> = IdMap::default();
            for id in 1..=100u64 {
                map.insert(id, id as usize);
            }
            map.insert(50, big - 1);
            assert!(map.remove(&7).is_some());
            assert!(!wide(&map), "{case}: u32::MAX - 1 fits");
            let grown = match arrives {
                0 => {
                    map.insert(3, big);
                    big
                }
                1 => {
                    map.insert(101, big + 9);
                    big + 9
                }
                _ => {
                    map.retain_mut(|row| {
                        *row = if *row == 3 { big + 1 } else { *row };
                        true
                    });
                    big + 1
                }
            };
            assert!(wide(&map), "{case}");
            let mut want: BTreeMap<u64, usize> = (1..=100u64).filter(|&id| id != 7).map(|id| (id, id as usize)).collect();
            want.insert(50, big - 1);
            match arrives {
                1 => want.insert(101, grown),
                _ => want.insert(3, grown),
            };
            let mut got: Vec<(u64, usize)> = map.iter().collect();
            got.sort_unstable();
            assert_eq!(got, want.into_iter().collect::<Vec<_>>(), "{case}");
            assert_eq!((map.get(&7), map.get(&50), map.len()), (None, Some(big - 1), 99 + usize::from(arrives == 1)), "{case}");
            // Narrow rows go on into the wide array.
            map.insert(7, 70);
            assert_eq!(map.get(&7), Some(70));
            assert!(wide(&map), "{case}: for good");
        }
    }

    #[test]
    fn version_lists_grow_through_their_entry() {
        let mut map: IdMap<u64, Versions> = IdMap::default();
        for (id, row) in [(1u64, 0usize), (2, 1), (1, 2), (u64::MAX, 3), (u64::MAX, 4)] {
            map.entry(id).or_default().push(row);
        }
        assert_eq!(map.len(), 3);
        assert_eq!(map.get(&1).map(|v| v.to_vec()), Some(vec![0, 2]));
        assert_eq!(map.get(&u64::MAX).map(|v| v.to_vec()), Some(vec![3, 4]));
        assert!(map.get(&3).is_none());
        let copy = map.clone();
        assert_eq!(copy.iter().map(|(k, v)| (k, v.to_vec())).collect::<Vec<_>>().len(), 3);
    }
}
