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
//! A map of rows whose keys take no array slot (uuids, texts, timestamps)
//! holds no key at all: a slot is 32 bits of the key's hash (its tag) and
//! the row, 8 bytes where the key and the row took 24 (`tag_table`). Two
//! keys may share a tag, so a lookup reads the id each row under the tag
//! holds and keeps the row that holds the key: the caller says how a row's
//! id is read ([`RowIds`], from the column or the writes held back from it).
//! What that reader sees, at each moment the map is asked:
//!
//! - A write and a transaction's apply map a row only once it is in the
//!   columns (staged or written), so every row the map holds can be read,
//!   the new one included; an id deleted and created again in one apply is
//!   one key whose newest row moves, its versions listed by their rows.
//! - A reader handle asks the map it holds (cloned or shared at one moment)
//!   through its own columns, which hold every row of that moment.
//! - A compaction's renumbering moves rows under their tags and reads no
//!   column: a tag stays with its id wherever the row goes.
//! - The open's fill has each row's id in hand: only rows of one tag are
//!   told apart by their ids, and those are read again.
//!
//! The version lists keep their keys (few ids have more than one version).
//! A row past `u32::MAX` widens the tag table to rows as they are, until a
//! fill or a compaction's renumbering builds it again from rows that fit.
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

use std::hash::BuildHasher;

use crate::indexes::flat_map::FlatMap;
use crate::indexes::index_key::IndexHasher;
use crate::indexes::index_sets::Versions;
use crate::indexes::radix::sort_pairs;
use crate::indexes::tag_table::{TagIds, TagTable, tag_of};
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
    /// The value that names `row`, for a map of rows.
    #[inline]
    fn of_row(_row: usize) -> Option<Self> {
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
    #[inline]
    fn of_row(row: usize) -> Option<Self> {
        Some(row)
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
    /// The rows of the keys that take no array slot, by tag, in a map of
    /// rows; empty in any other map.
    tagged: TaggedRows,
    hasher: IndexHasher,
}

impl<K, V: IdSlot> Default for IdMap<K, V> {
    fn default() -> Self {
        IdMap {
            dense: V::Array::empty(),
            occupied: 0,
            sparse: FlatMap::default(),
            sparse_floor: usize::MAX,
            shift: 0,
            tagged: TaggedRows::default(),
            hasher: IndexHasher::default(),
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

    /// Whether the map keeps its hashed keys as tags and rows: a map of
    /// rows whose keys take no array slot.
    #[inline(always)]
    fn tags_keys() -> bool {
        !dense_type::<K>() && TypeId::of::<V>() == TypeId::of::<usize>()
    }

    /// Entries held.
    #[inline]
    pub fn len(&self) -> usize {
        self.occupied + self.sparse.len() + self.tagged.len()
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
        } else if Self::tags_keys() {
            self.tagged.reserve(additional);
        } else {
            self.sparse.reserve(additional);
        }
    }

    /// The value of a key held in the array or the hash map.
    #[inline]
    fn untagged_get(&self, key: &K) -> Option<V::Read<'_>> {
        match dense_index(key) {
            Some(i) if i < self.dense.len() => self.dense.read(i),
            _ => self.sparse.get(key).map(V::read),
        }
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
    /// entry (if any) is what a lookup gives. `None` for a key that takes
    /// no array slot.
    #[inline]
    pub fn likely_row(&self, key: &K) -> Option<usize> {
        dense_index(key).map(|i| i.wrapping_add(self.shift))
    }

    /// Sets the value of a key kept in the array or the hash map and returns
    /// the one it replaces. A vacant `value` is not an entry: inserting it
    /// removes the key.
    fn untagged_insert(&mut self, key: K, value: V) -> Option<V> {
        if value.is_vacant() {
            return self.untagged_remove(&key);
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

    /// Takes a key kept in the array or the hash map out and returns its value.
    fn untagged_remove(&mut self, key: &K) -> Option<V> {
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
        self.tagged = TaggedRows::default();
    }

    /// Keeps the entries for which `f`, which may change their value,
    /// returns `true`, in place: no key is hashed again, and a tagged row
    /// keeps its tag.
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
        // Only a map of rows holds tagged rows (`tags_keys`).
        self.tagged.retain_mut(|row| match V::of_row(*row) {
            Some(mut value) => {
                let keep = f(&mut value);
                *row = value.row().unwrap_or(usize::MAX);
                keep && !row.is_vacant()
            }
            None => true,
        });
        // The rows moved: the guess follows the newest array key's.
        if let Some(shift) = newest {
            self.shift = shift;
        }
    }

    /// The values of the array and the hash map, in id order, then the
    /// hashed keys'.
    fn untagged_values(&self) -> impl Iterator<Item = V::Read<'_>> + '_ {
        self.dense.reads().map(|(_, v)| v).chain(self.sparse.values().map(V::read))
    }

    /// The entries of the array and the hash map, in the order of their
    /// values. Keys are given by value: an array slot stores none.
    fn untagged_iter(&self) -> impl Iterator<Item = (K, V::Read<'_>)> + '_ {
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

/// How the id a row holds is read: what confirms a tagged key's row. A
/// store reads it from its column (or the writes held back from it, every
/// `ModelStore`), a reader handle from its own columns, a fill, a test or a
/// model without an id field through a closure ([`IdsOf`]).
pub trait RowIds<K> {
    fn id_of_row(&self, row: usize) -> K;
}

/// The ids of rows as a closure gives them.
pub struct IdsOf<F>(pub F);

impl<K, F: Fn(usize) -> K> RowIds<K> for IdsOf<F> {
    #[inline]
    fn id_of_row(&self, row: usize) -> K {
        (self.0)(row)
    }
}

/// A map of rows. Its reads and writes of a key that takes no array slot
/// say how the id a row holds is read ([`RowIds`]), which confirms a tag.
impl<K: Clone + Eq + Hash + 'static> IdMap<K, usize> {
    /// The tag of a key kept as a tag.
    #[inline]
    fn tag(&self, key: &K) -> u32 {
        let tag = tag_of(self.hasher.hash_one(key));
        // A test may keep a few bits of the tag, so that keys share them.
        #[cfg(test)]
        let tag = (tag & tests::TAG_BITS.with(std::cell::Cell::get)).max(1);
        tag
    }

    /// The row of `key`, if the map holds it, or `Err` with the rows that
    /// may be its: those under its tag, of which the caller keeps the one
    /// whose id is `key` (see [`IdMap::get`]). For a caller that cannot
    /// read a row's id while it holds the map.
    #[inline]
    pub fn lookup(&self, key: &K) -> Result<Option<usize>, TagRows<'_>> {
        if Self::tags_keys() { Err(self.tagged.rows(self.tag(key))) } else { Ok(self.untagged_get(key)) }
    }

    /// The row of `key`.
    #[inline]
    pub fn get(&self, key: &K, ids: &(impl RowIds<K> + ?Sized)) -> Option<usize> {
        match self.lookup(key) {
            Ok(row) => row,
            Err(mut rows) => rows.find(|&row| ids.id_of_row(row) == *key),
        }
    }

    #[inline]
    pub fn contains_key(&self, key: &K, ids: &(impl RowIds<K> + ?Sized)) -> bool {
        self.get(key, ids).is_some()
    }

    /// Maps `key` to `row` where it was mapped to `before` (which a
    /// lookup of it gave) and returns `before`. A vacant `row` takes the
    /// key out.
    pub fn replace(&mut self, key: K, before: Option<usize>, row: usize) -> Option<usize> {
        if !Self::tags_keys() {
            let old = self.untagged_insert(key, row);
            debug_assert_eq!(old, before, "the row a lookup gave");
            return old;
        }
        let tag = self.tag(&key);
        if let Some(old) = before {
            self.tagged.remove(tag, old);
        }
        if !row.is_vacant() {
            self.tagged.insert(tag, row);
        }
        before
    }

    /// Maps `key` to `row` and returns the row it replaces.
    pub fn insert(&mut self, key: K, row: usize, ids: &(impl RowIds<K> + ?Sized)) -> Option<usize> {
        let before = self.get(&key, ids);
        self.replace(key, before, row)
    }

    /// Takes `key` out and returns its row.
    pub fn remove(&mut self, key: &K, ids: &(impl RowIds<K> + ?Sized)) -> Option<usize> {
        let before = self.get(key, ids);
        self.replace(key.clone(), before, usize::MAX)
    }

    /// The rows, dense ids first, in id order, then the hashed keys'.
    pub fn values(&self) -> impl Iterator<Item = usize> + '_ {
        self.untagged_values().chain(self.tagged.iter().map(|(_, row)| row))
    }

    /// The keys, in the order of [`IdMap::values`]; a tagged key is read
    /// from its row.
    pub fn keys<'a>(&'a self, ids: &'a (impl RowIds<K> + ?Sized)) -> impl Iterator<Item = K> + 'a {
        self.iter(ids).map(|(key, _)| key)
    }

    /// The entries, in the order of [`IdMap::values`]; a tagged key is read
    /// from its row.
    pub fn iter<'a>(&'a self, ids: &'a (impl RowIds<K> + ?Sized)) -> impl Iterator<Item = (K, usize)> + 'a {
        self.untagged_iter().chain(self.tagged.iter().map(move |(_, row)| (ids.id_of_row(row), row)))
    }

    /// Maps the id of each row of `0..rows` (`id_at`) to its row as one
    /// [`IdMap::insert`] per row in order would, telling `replaced` of each
    /// id a later row maps again, with the row it held and the new one.
    /// Keys that take no array slot go into their table together: as tags,
    /// sorted, where only the rows of a tag that more than one row holds
    /// have their ids read again.
    pub fn fill_rows(&mut self, rows: usize, id_at: impl Fn(usize) -> K, mut replaced: impl FnMut(&K, usize, usize)) {
        if dense_type::<K>() {
            // The row count is known before the map fills, which spares a
            // reallocation at every doubling. A tagged table is built whole
            // below, so it wants no room reserved ahead of the fill.
            self.reserve(rows);
            for row in 0..rows {
                let key = id_at(row);
                if let Some(before) = self.untagged_insert(key.clone(), row) {
                    replaced(&key, before, row);
                }
            }
            return;
        }
        let held = std::mem::take(&mut self.tagged);
        let tag = |row: usize| self.tag(&id_at(row));
        // Rows below 2^32 (nearly always) sort and fill as four bytes.
        self.tagged = if u32::try_from(rows.max(held.max_row() + 1)).is_ok() {
            let mut pairs = LargeVec::with_capacity_in(rows + held.len(), LargePages);
            pairs.extend(held.iter().map(|(t, row)| (t, row as u32)));
            pairs.extend((0..rows).map(|row| (tag(row), row as u32)));
            newest_of_each(&mut pairs, |row| id_at(row as usize), |key, before, row| replaced(key, before as usize, row as usize));
            let mut table = TagTable::default();
            table.fill_sorted(pairs);
            TaggedRows::Narrow(table)
        } else {
            let mut pairs = LargeVec::with_capacity_in(rows + held.len(), LargePages);
            pairs.extend(held.iter());
            pairs.extend((0..rows).map(|row| (tag(row), row)));
            newest_of_each(&mut pairs, &id_at, &mut replaced);
            let mut table = TagTable::default();
            table.fill_sorted(pairs);
            TaggedRows::Wide(table)
        };
    }
}

/// Sorts `(tag, row)` pairs by tag and keeps, of the rows of one id, the
/// newest, telling `replaced` of each one a later row of its id replaces,
/// in row order. Only the rows of a tag that more than one row holds have
/// their ids read (`id_at`).
fn newest_of_each<K: Eq, R: Copy + Ord + 'static>(
    pairs: &mut LargeVec<(u32, R)>,
    id_at: impl Fn(R) -> K,
    mut replaced: impl FnMut(&K, R, R),
) {
    sort_pairs(pairs);
    let mut kept = 0;
    let mut start = 0;
    while start < pairs.len() {
        let tag = pairs[start].0;
        let end = start + pairs[start..].iter().take_while(|&&(t, _)| t == tag).count();
        if end - start == 1 {
            pairs[kept] = pairs[start];
            kept += 1;
        } else {
            pairs[start..end].sort_unstable();
            let mut ids: Vec<(K, R)> = Vec::with_capacity(end - start);
            for i in start..end {
                let row = pairs[i].1;
                let key = id_at(row);
                match ids.iter_mut().find(|(held, _)| *held == key) {
                    Some((held, newest)) => {
                        replaced(held, *newest, row);
                        *newest = row;
                    }
                    None => ids.push((key, row)),
                }
            }
            for (_, row) in ids {
                pairs[kept] = (tag, row);
                kept += 1;
            }
        }
        start = end;
    }
    pairs.truncate(kept);
}

/// A map whose array keeps its values as they are, which can lend them out
/// to be changed in place (the version lists).
impl<K: Clone + Eq + Hash + 'static, V: IdSlot<Array = LargeVec<V>>> IdMap<K, V> {
    #[inline]
    pub fn get(&self, key: &K) -> Option<V::Read<'_>> {
        self.untagged_get(key)
    }

    #[inline]
    pub fn contains_key(&self, key: &K) -> bool {
        self.get(key).is_some()
    }

    /// Sets the value of `key` and returns the one it replaces. A vacant
    /// `value` is not an entry: inserting it removes the key.
    pub fn insert(&mut self, key: K, value: V) -> Option<V> {
        self.untagged_insert(key, value)
    }

    /// Takes `key` out and returns its value.
    pub fn remove(&mut self, key: &K) -> Option<V> {
        self.untagged_remove(key)
    }

    /// The values, dense ids first, in id order, then the hashed keys'.
    pub fn values(&self) -> impl Iterator<Item = V::Read<'_>> + '_ {
        self.untagged_values()
    }

    /// The keys, in the order of [`IdMap::values`].
    pub fn keys(&self) -> impl Iterator<Item = K> + '_ {
        self.iter().map(|(key, _)| key)
    }

    /// The entries, in the order of [`IdMap::values`]. Keys are given by
    /// value: an array slot stores none.
    pub fn iter(&self) -> impl Iterator<Item = (K, V::Read<'_>)> + '_ {
        self.untagged_iter()
    }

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

/// Equal maps hold the same entries; tagged rows compare as the rows
/// held, since a tag is of one map's seed.
impl<K: Clone + Eq + Hash + 'static, V: IdSlot> PartialEq for IdMap<K, V>
where
    for<'a> V::Read<'a>: PartialEq,
{
    fn eq(&self, other: &Self) -> bool {
        let rows = |map: &Self| {
            let mut rows: Vec<usize> = map.tagged.iter().map(|(_, row)| row).collect();
            rows.sort_unstable();
            rows
        };
        self.len() == other.len()
            && self.untagged_iter().all(|(k, v)| other.untagged_get(&k) == Some(v))
            && rows(self) == rows(other)
    }
}

impl<K: Clone + Eq + Hash + 'static, V: IdSlot> Eq for IdMap<K, V> where for<'a> V::Read<'a>: PartialEq {}

impl<K: Clone + Eq + Hash + fmt::Debug + 'static, V: IdSlot> fmt::Debug for IdMap<K, V>
where
    for<'a> V::Read<'a>: fmt::Debug,
{
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_map().entries(self.untagged_iter()).entries(self.tagged.iter()).finish()
    }
}

/// The rows of a map of rows whose keys take no array slot, each under its
/// key's tag. A row below 2^32 is kept in four bytes; the first that is not
/// moves the table to rows as they are, until a fill or a renumbering builds
/// it again from rows that fit.
#[derive(Clone)]
enum TaggedRows {
    Narrow(TagTable<u32>),
    Wide(TagTable<usize>),
}

impl Default for TaggedRows {
    fn default() -> Self {
        TaggedRows::Narrow(TagTable::default())
    }
}

impl TaggedRows {
    #[inline]
    fn len(&self) -> usize {
        match self {
            TaggedRows::Narrow(table) => table.len(),
            TaggedRows::Wide(table) => table.len(),
        }
    }

    #[inline]
    fn is_empty(&self) -> bool {
        self.len() == 0
    }

    /// The largest row held; 0 when none is.
    fn max_row(&self) -> usize {
        self.iter().map(|(_, row)| row).max().unwrap_or(0)
    }

    /// The rows under `tag`.
    #[inline]
    fn rows(&self, tag: u32) -> TagRows<'_> {
        match self {
            TaggedRows::Narrow(table) => TagRows(TagRowsOf::Narrow(table.ids(tag))),
            TaggedRows::Wide(table) => TagRows(TagRowsOf::Wide(table.ids(tag))),
        }
    }

    /// The entries, as `(tag, row)`.
    fn iter(&self) -> impl Iterator<Item = (u32, usize)> + '_ {
        let (narrow, wide) = match self {
            TaggedRows::Narrow(table) => (Some(table.iter().map(|(tag, row)| (tag, row as usize))), None),
            TaggedRows::Wide(table) => (None, Some(table.iter())),
        };
        narrow.into_iter().flatten().chain(wide.into_iter().flatten())
    }

    /// The table of rows as they are: where a row has no four-byte form.
    #[cold]
    fn wide(&mut self) -> &mut TagTable<usize> {
        if let TaggedRows::Narrow(table) = self {
            let mut pairs = LargeVec::with_capacity_in(table.len(), LargePages);
            pairs.extend(table.iter().map(|(tag, row)| (tag, row as usize)));
            let mut wide = TagTable::default();
            wide.fill(pairs);
            *self = TaggedRows::Wide(wide);
        }
        match self {
            TaggedRows::Wide(table) => table,
            TaggedRows::Narrow(_) => unreachable!("the table was just widened"),
        }
    }

    fn insert(&mut self, tag: u32, row: usize) {
        if let TaggedRows::Narrow(table) = self
            && let Ok(narrow) = u32::try_from(row)
        {
            table.insert(tag, narrow);
            return;
        }
        self.wide().insert(tag, row);
    }

    fn remove(&mut self, tag: u32, row: usize) {
        match self {
            TaggedRows::Narrow(table) => {
                if let Ok(row) = u32::try_from(row) {
                    table.remove(tag, row);
                }
            }
            TaggedRows::Wide(table) => {
                table.remove(tag, row);
            }
        }
    }

    fn reserve(&mut self, additional: usize) {
        match self {
            TaggedRows::Narrow(table) => table.reserve(additional),
            TaggedRows::Wide(table) => table.reserve(additional),
        }
    }

    /// Fills the empty table with `pairs`, no row twice.
    fn fill(&mut self, pairs: LargeVec<(u32, usize)>) {
        debug_assert!(self.is_empty());
        if pairs.iter().all(|&(_, row)| u32::try_from(row).is_ok()) {
            let mut narrow = LargeVec::with_capacity_in(pairs.len(), LargePages);
            narrow.extend(pairs.into_iter().map(|(tag, row)| (tag, row as u32)));
            let mut table = TagTable::default();
            table.fill(narrow);
            *self = TaggedRows::Narrow(table);
        } else {
            let mut table = TagTable::default();
            table.fill(pairs);
            *self = TaggedRows::Wide(table);
        }
    }

    /// Keeps the rows for which `f`, which may move them, returns `true`;
    /// each keeps its tag.
    fn retain_mut(&mut self, mut f: impl FnMut(&mut usize) -> bool) {
        if self.is_empty() {
            return;
        }
        let mut pairs = LargeVec::with_capacity_in(self.len(), LargePages);
        pairs.extend(self.iter().filter_map(|(tag, mut row)| f(&mut row).then_some((tag, row))));
        *self = TaggedRows::default();
        self.fill(pairs);
    }
}

/// The rows under one tag, from [`IdMap::lookup`]: the rows that may hold
/// the key looked up.
pub struct TagRows<'a>(TagRowsOf<'a>);

enum TagRowsOf<'a> {
    Narrow(TagIds<'a, u32>),
    Wide(TagIds<'a, usize>),
}

impl Iterator for TagRows<'_> {
    type Item = usize;

    #[inline]
    fn next(&mut self) -> Option<usize> {
        match &mut self.0 {
            TagRowsOf::Narrow(rows) => rows.next().map(|row| row as usize),
            TagRowsOf::Wide(rows) => rows.next(),
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::cell::Cell;
    use std::collections::{BTreeMap, HashMap};

    thread_local! {
        /// The bits of a key's tag that a map of rows keeps, in this thread.
        pub(super) static TAG_BITS: Cell<u32> = const { Cell::new(u32::MAX) };
    }

    /// The id reader of a map of integer keys, which never reads one.
    fn no_ids<K>(_: usize) -> K {
        unreachable!("an integer key is never read back from its row")
    }

    /// Runs the same inserts and removes against an `IdMap` and a `BTreeMap`
    /// and checks that they answer alike. A row holds the key last inserted
    /// with it, which is what a tagged key is confirmed against.
    fn agrees_with_a_map<K: Clone + Eq + Hash + Ord + fmt::Debug + 'static>(steps: &[(bool, K, usize)], probes: &[K]) {
        let holds: HashMap<usize, K> = steps.iter().filter(|s| s.0).map(|(_, key, row)| (*row, key.clone())).collect();
        let id_at = |row: usize| holds[&row].clone();
        let mut map: IdMap<K, usize> = IdMap::default();
        let mut expected: BTreeMap<K, usize> = BTreeMap::new();
        for (step, (insert, key, row)) in steps.iter().enumerate() {
            if *insert {
                assert_eq!(map.insert(key.clone(), *row, &IdsOf(id_at)), expected.insert(key.clone(), *row), "insert {key:?}");
            } else {
                assert_eq!(map.remove(key, &IdsOf(id_at)), expected.remove(key), "remove {key:?}");
            }
            assert_eq!(map.len(), expected.len());
            // The whole state now and then: a long run checked at every
            // step would be quadratic.
            if step > 40 && step % 61 != 0 && step + 1 != steps.len() {
                continue;
            }
            for probe in probes.iter().chain(expected.keys()) {
                assert_eq!(map.get(probe, &IdsOf(id_at)), expected.get(probe).copied(), "get {probe:?}");
            }
            let mut entries: Vec<(K, usize)> = map.iter(&IdsOf(id_at)).collect();
            entries.sort();
            assert_eq!(entries, expected.iter().map(|(k, v)| (k.clone(), *v)).collect::<Vec<_>>());
            let mut keys: Vec<K> = map.keys(&IdsOf(id_at)).collect();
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
    fn hashed_keys_under_shared_tags_answer_as_a_map_does() {
        // Every tag bit, three (eight tags), one (every key under one tag):
        // a key is told apart from the others under its tag by its row's id.
        let k = |i: usize| format!("k{i}");
        let far = u32::MAX as usize + 3;
        let mut steps: Vec<(bool, String, usize)> = (0..300).map(|i| (true, k(i), i)).collect();
        steps.extend((0..60).map(|i| (true, k(i * 5), 300 + i)));
        steps.extend((0..40).map(|i| (false, k(i * 7), 0)));
        // Deleted and mapped again, then a row past four bytes.
        steps.extend((0..20).map(|i| (true, k(i * 7), 400 + i)));
        steps.extend([(true, k(1), far), (true, k(1000), far + 1), (false, k(2), 0), (true, k(1), 500)]);
        let probes = [k(999), k(7), String::new()];
        for bits in [u32::MAX, 0b111, 1] {
            TAG_BITS.with(|b| b.set(bits));
            agrees_with_a_map(&steps, &probes);
        }
        TAG_BITS.with(|b| b.set(u32::MAX));
    }

    #[test]
    fn hashed_keys_fill_rename_and_widen_as_inserts_would() {
        // Row `r` holds id `r % 97`, some of them more than once (versions),
        // from a few rows to past the fill that puts them in slot order.
        let id_at = |row: usize| format!("id{}", row % 97 + row / 1000);
        for bits in [u32::MAX, 0b11] {
            TAG_BITS.with(|b| b.set(bits));
            for rows in [0usize, 1, 96, 300, 20_000] {
                let (mut filled, mut inserted): (IdMap<String, usize>, IdMap<String, usize>) = Default::default();
                let (mut told, mut want_told) = (Vec::new(), Vec::new());
                filled.fill_rows(rows, id_at, |id, before, row| told.push((id.clone(), before, row)));
                for row in 0..rows {
                    if let Some(before) = inserted.insert(id_at(row), row, &IdsOf(id_at)) {
                        want_told.push((id_at(row), before, row));
                    }
                }
                told.sort();
                want_told.sort();
                assert_eq!(told, want_told, "{rows} rows: the rows replaced");
                let entries = |map: &IdMap<String, usize>| {
                    let mut all: Vec<(String, usize)> = map.iter(&IdsOf(id_at)).collect();
                    all.sort();
                    all
                };
                assert_eq!(entries(&filled), entries(&inserted), "{rows} rows");
                assert!(filled == inserted && filled.len() == inserted.len());
                // A renumbering keeps every third row, moving each to its
                // rank, and reads no id: the ids follow their rows.
                let before = entries(&filled);
                let mut moved = filled.clone();
                moved.retain_mut(|row| {
                    let kept = *row % 3 == 0;
                    *row /= 3;
                    kept
                });
                let moved_id_at = |row: usize| id_at(row * 3);
                let mut want: Vec<(String, usize)> = before.iter().filter(|(_, r)| r % 3 == 0).map(|(id, r)| (id.clone(), r / 3)).collect();
                want.sort();
                let mut got: Vec<(String, usize)> = moved.iter(&IdsOf(moved_id_at)).collect();
                got.sort();
                assert_eq!(got, want, "{rows} rows renumbered");
                for (id, row) in &want {
                    assert_eq!(moved.get(id, &IdsOf(moved_id_at)), Some(*row));
                }
                // The clone a reader took is unchanged.
                assert_eq!(entries(&filled), before);
                // A row past four bytes widens the table, which then answers
                // for every key as before.
                let far = u32::MAX as usize + 7;
                let wide_id_at = |row: usize| if row == far { "far".to_string() } else { id_at(row) };
                filled.insert("far".to_string(), far, &IdsOf(wide_id_at));
                assert!(matches!(filled.tagged, TaggedRows::Wide(_)), "{rows} rows: widened");
                assert_eq!(filled.get(&"far".to_string(), &IdsOf(wide_id_at)), Some(far));
                for (id, row) in &before {
                    assert_eq!(filled.get(id, &IdsOf(wide_id_at)), Some(*row), "{rows} rows: {id} once widened");
                }
            }
        }
        TAG_BITS.with(|b| b.set(u32::MAX));
    }

    #[test]
    fn a_sequence_of_ids_fills_the_array_alone() {
        let mut map: IdMap<u64, usize> = IdMap::with_capacity(100);
        for id in 1..=5000u64 {
            assert_eq!(map.insert(id, id as usize * 2, &IdsOf(no_ids)), None);
        }
        assert_eq!((map.sparse.len(), map.occupied, map.dense.len()), (0, 5000, 5001));
        assert_eq!(map.get(&4321, &IdsOf(no_ids)), Some(8642));
        // A vacant value is not an entry.
        assert_eq!(map.insert(7, usize::MAX, &IdsOf(no_ids)), Some(14));
        assert_eq!((map.get(&7, &IdsOf(no_ids)), map.len()), (None, 4999));
        // Iteration walks the array in id order.
        assert_eq!(map.keys(&IdsOf(no_ids)).take(3).collect::<Vec<_>>(), [1, 2, 3]);
        map.clear();
        assert!(map.is_empty() && map.get(&1, &IdsOf(no_ids)).is_none());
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
            map.insert(id, row, &IdsOf(no_ids));
            for &(key, want) in guesses {
                assert_eq!(map.likely_row(&key), want, "after {id} at row {row}: the guess for {key}");
            }
            assert_eq!(map.get(&id, &IdsOf(no_ids)), Some(row), "the slot answers");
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
                map.insert(id, id as usize, &IdsOf(no_ids));
            }
            map.insert(50, big - 1, &IdsOf(no_ids));
            assert!(map.remove(&7, &IdsOf(no_ids)).is_some());
            assert!(!wide(&map), "{case}: u32::MAX - 1 fits");
            let grown = match arrives {
                0 => {
                    map.insert(3, big, &IdsOf(no_ids));
                    big
                }
                1 => {
                    map.insert(101, big + 9, &IdsOf(no_ids));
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
            let mut got: Vec<(u64, usize)> = map.iter(&IdsOf(no_ids)).collect();
            got.sort_unstable();
            assert_eq!(got, want.into_iter().collect::<Vec<_>>(), "{case}");
            assert_eq!((map.get(&7, &IdsOf(no_ids)), map.get(&50, &IdsOf(no_ids)), map.len()), (None, Some(big - 1), 99 + usize::from(arrives == 1)), "{case}");
            // Narrow rows go on into the wide array.
            map.insert(7, 70, &IdsOf(no_ids));
            assert_eq!(map.get(&7, &IdsOf(no_ids)), Some(70));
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
