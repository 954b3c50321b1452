//! The in-memory index of a unique field.
//!
//! Nearly every key of a unique field holds one id. For an integer id (a
//! type the identity map keeps in its array) the table holds no key at all:
//! a slot is 32 bits of the key's hash (its tag) and the id, 8 bytes where
//! a slot of the key and the id took 20 (`tag_table`). Two keys may share a
//! tag, so a probe reads the key of each id under the probed tag back from
//! the row that id holds and keeps the ids whose key it is: the caller of
//! [`UniqueMap::get`] says how that key is read, and nothing else of the map
//! reads a key. (A point read, which reads each candidate's record anyway,
//! takes [`UniqueMap::candidates`] and checks the key of the record.) What
//! that reader sees, at each moment the index is asked:
//!
//! - A write's check and a transaction's claims probe the store between
//!   writes: the id map and the columns (with the writes held back from
//!   the files) give each id's live row, whose key is the one the index
//!   holds the id under.
//! - A transaction's apply only files and takes out pairs, removing an id's
//!   old key before it adds the new one, and probes nothing: that two ids
//!   hold a key for a moment, or that a row's key is changing, is two pairs
//!   of the table for that moment.
//! - A reader handle probes the maps it holds (cloned or shared with the
//!   store at one moment) with the key read through its own id map and
//!   columns, taken at the same moment. A read as of a snapshot keeps only
//!   the candidates whose version as of the snapshot holds the key.
//! - A compaction's renumbering moves rows, not ids: the table is left as
//!   it is and reads no column.
//! - The open's fill takes each row's key as the rebuild reads it, as a tag.
//!
//! Other ids (uuids, texts) sit beside a short key in a slot of 24 bytes (32
//! for a 16-byte id), where a map of text keys and id sets takes 40. A key
//! too long for that slot, and a key that holds no single id, is kept in a
//! second map with the id sets every other index uses. Beside the tags, that
//! map holds the keys without a value's text (a null, which uniqueness does
//! not bind, so that any number of rows hold it).

use std::any::Any;
use std::hash::{BuildHasher, Hash};
use std::sync::Arc;

use crate::indexes::probe::Probe;
use crate::indexes::index_entries::IndexEntries;
use crate::indexes::flat_map::FlatMap;
use crate::indexes::index_key::{IndexHasher, IndexKey, IndexMap, key_words};
use crate::indexes::id_map::{dense_type, dense_u32, key_at};
use crate::indexes::index_sets::{IdCow, IdHashIter, IdSet, InlineIdsIter};
use crate::indexes::tag_table::{TagIds, TagTable, tag_of};
use crate::files::large_pages::{LargePages, LargeVec};

/// Bytes of key text a slot holds; the last byte of the 16 is the length.
const SHORT: usize = 15;

/// A key of up to [`SHORT`] bytes, held in the slot itself.
#[derive(Clone, Copy, PartialEq, Eq, Hash)]
pub(crate) struct ShortKey([u8; SHORT + 1]);

impl ShortKey {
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

/// The table of the keys that hold one id each (of every key, for an
/// integer id). An integer id whose array slot is below 2^32 is held in four
/// bytes; the first that is not moves the table to 64 bits an id, for good.
#[derive(Clone)]
enum OneIds<T> {
    Narrow(TagTable<u32>),
    /// Integer ids as their 64 bits ([`id_bits`]).
    Dense(TagTable<u64>),
    /// Ids of any other type, each beside its short key.
    Wide(FlatMap<ShortKey, T>),
}

impl<T: 'static> Default for OneIds<T> {
    fn default() -> Self {
        if dense_type::<T>() { OneIds::Narrow(TagTable::default()) } else { OneIds::Wide(FlatMap::default()) }
    }
}

/// Calls `$m` with the integer id types a tag table holds (those the
/// identity map keeps in its array), the unsigned ones first.
macro_rules! with_integer_ids {
    ($m:ident) => {
        $m!(u64, u32, u16, u8, usize; i64, i32, i16, i8)
    };
}

/// The 64 bits of an integer id (sign-extended), which [`id_of_bits`]
/// turns back into it; 0 for an id of any other type, which no tag table
/// holds. The type tests fold away in each instance.
#[inline]
fn id_bits<T: 'static>(id: &T) -> u64 {
    macro_rules! to_bits {
        ($($u:ty),*; $($i:ty),*) => {
            $(if let Some(v) = (id as &dyn Any).downcast_ref::<$u>() {
                return *v as u64;
            })*
            $(if let Some(v) = (id as &dyn Any).downcast_ref::<$i>() {
                return *v as i64 as u64;
            })*
        };
    }
    with_integer_ids!(to_bits);
    0
}

#[inline]
fn id_of_bits<T: 'static>(bits: u64) -> T {
    let mut id: Option<T> = None;
    macro_rules! from_bits {
        ($($u:ty),*; $($i:ty),*) => {
            // The bits of an id of the type (`id_bits`): each cast is exact.
            $(if let Some(out) = (&mut id as &mut dyn Any).downcast_mut::<Option<$u>>() {
                *out = Some(bits as $u);
            })*
            $(if let Some(out) = (&mut id as &mut dyn Any).downcast_mut::<Option<$i>>() {
                *out = Some(bits as i64 as $i);
            })*
        };
    }
    with_integer_ids!(from_bits);
    id.expect("a tag table holds integer ids only")
}

impl<T: Eq + Hash + Clone + 'static> OneIds<T> {
    fn tagged(&self) -> bool {
        !matches!(self, OneIds::Wide(_))
    }

    fn get(&self, short: &ShortKey) -> Option<IdCow<'_, T>> {
        match self {
            OneIds::Wide(table) => table.get(short).map(IdCow::Held),
            _ => None,
        }
    }

    /// The table of ids past four bytes, where an id has no four-byte form.
    fn dense(&mut self) -> &mut TagTable<u64> {
        if let OneIds::Narrow(table) = self {
            let mut pairs = LargeVec::with_capacity_in(table.len(), LargePages);
            pairs.extend(table.iter().map(|(tag, id)| (tag, id_bits(&key_at::<T>(id as usize)))));
            let mut dense = TagTable::default();
            dense.fill(pairs);
            *self = OneIds::Dense(dense);
        }
        match self {
            OneIds::Dense(table) => table,
            _ => unreachable!("a table of integer ids was just widened"),
        }
    }

    fn insert_tag(&mut self, tag: u32, id: &T) -> bool {
        if let OneIds::Narrow(table) = self
            && let Some(id) = dense_u32(id)
        {
            return table.insert(tag, id);
        }
        self.dense().insert(tag, id_bits(id))
    }

    fn remove_tag(&mut self, tag: u32, id: &T) -> bool {
        match self {
            OneIds::Narrow(table) => dense_u32(id).is_some_and(|id| table.remove(tag, id)),
            OneIds::Dense(table) => table.remove(tag, id_bits(id)),
            OneIds::Wide(_) => false,
        }
    }

    fn len(&self) -> usize {
        match self {
            OneIds::Narrow(table) => table.len(),
            OneIds::Dense(table) => table.len(),
            OneIds::Wide(table) => table.len(),
        }
    }

    fn is_empty(&self) -> bool {
        match self {
            OneIds::Narrow(table) => table.is_empty(),
            OneIds::Dense(table) => table.is_empty(),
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
            OneIds::Dense(table) => table.reserve(additional),
            OneIds::Wide(table) => table.reserve(additional),
        }
    }

    /// Fills a table of tags from at most `count` pairs: in four bytes an id
    /// while every id has that form. The pairs are taken straight into the
    /// table's own form, with no copy of them all.
    fn fill_tags(&mut self, mut pairs: impl Iterator<Item = (u32, T)>, count: usize) {
        if let OneIds::Narrow(table) = self {
            let mut narrowed = LargeVec::with_capacity_in(count, LargePages);
            for (tag, id) in pairs.by_ref() {
                match dense_u32(&id) {
                    Some(id) => narrowed.push((tag, id)),
                    None => {
                        let mut dense = LargeVec::with_capacity_in(count, LargePages);
                        dense.extend(narrowed.drain(..).map(|(tag, id)| (tag, id_bits(&key_at::<T>(id as usize)))));
                        drop(narrowed);
                        dense.push((tag, id_bits(&id)));
                        dense.extend(pairs.map(|(tag, id)| (tag, id_bits(&id))));
                        self.dense().fill(dense);
                        return;
                    }
                }
            }
            table.fill(narrowed);
            return;
        }
        let mut dense = LargeVec::with_capacity_in(count, LargePages);
        dense.extend(pairs.map(|(tag, id)| (tag, id_bits(&id))));
        self.dense().fill(dense);
    }

    #[cfg(test)]
    fn wide_entries(&self) -> Vec<(ShortKey, T)> {
        match self {
            OneIds::Wide(table) => table.iter().map(|(short, id)| (*short, id.clone())).collect(),
            _ => Vec::new(),
        }
    }
}

/// How a unique map hashes a key to its tag; the same in every clone of the
/// map, so that a clone finds what the map filed.
#[derive(Clone, Default)]
pub(crate) struct Tags {
    hasher: IndexHasher,
    /// A tag function in place of the hash, that makes keys share tags.
    #[cfg(test)]
    forced: Option<fn(&str) -> u32>,
}

impl Tags {
    #[inline]
    fn tag(&self, key: &str) -> u32 {
        #[cfg(test)]
        if let Some(forced) = self.forced {
            return forced(key).max(1);
        }
        tag_of(self.hasher.hash_one(key))
    }
}

/// Where a rebuild files a key in a [`UniqueMap`]: the slot key of a short
/// key, the tag of any key of an integer id, or the set map.
#[derive(Clone, Copy, PartialEq, Eq)]
pub(crate) enum FillKey {
    Short(ShortKey),
    Tag(u32),
    /// In the set map, which the rebuild fills itself.
    Apart,
}

/// What a rebuild needs to turn its keys into [`FillKey`]s, apart from the
/// map it fills.
#[derive(Clone)]
pub(crate) struct FillKeys {
    tags: Tags,
    tagged: bool,
}

impl FillKeys {
    #[inline]
    pub(crate) fn of(&self, key: &IndexKey) -> FillKey {
        if self.tagged {
            return if apart_of_tags(key) { FillKey::Apart } else { FillKey::Tag(self.tags.tag(key)) };
        }
        ShortKey::of(key).map_or(FillKey::Apart, FillKey::Short)
    }
}

/// Whether a key of a map of tags is kept in the set map: a key without a
/// value's text (a null), which any number of rows may hold.
#[inline(always)]
fn apart_of_tags(key: &str) -> bool {
    key.len() <= 1
}

/// The index of a unique field: each key with the ids that hold it.
#[derive(Clone)]
pub struct UniqueMap<T> {
    /// The table of nearly every key, a large array: the tags of an integer
    /// id's keys, or the short keys that hold exactly one id.
    one: OneIds<T>,
    /// Every other key: without a value (beside tags); too long for a slot,
    /// or held by more than one id (beside short keys). A key is in one of
    /// the two maps at most.
    rest: IndexMap<IndexKey, IdSet<T>>,
    tags: Tags,
}

impl<T: 'static> Default for UniqueMap<T> {
    fn default() -> Self {
        UniqueMap { one: OneIds::default(), rest: IndexMap::default(), tags: Tags::default() }
    }
}

#[cfg(test)]
impl<T: 'static> UniqueMap<T> {
    /// A map whose tags `forced` gives instead of the hash: keys made to
    /// share tags.
    pub(crate) fn with_forced_tags(forced: fn(&str) -> u32) -> Self {
        let mut map = UniqueMap::default();
        map.tags.forced = Some(forced);
        map
    }
}

/// The ids a [`UniqueMap`] holds under one key.
pub enum UniqueIds<'a, T> {
    One(IdCow<'a, T>),
    Set(&'a IdSet<T>),
    /// Ids of a table of tags that more than one row holding the key gave
    /// (for a moment, inside a transaction's apply).
    Listed(Vec<T>),
}

impl<'a, T: Clone> Clone for UniqueIds<'a, T> {
    fn clone(&self) -> Self {
        match self {
            UniqueIds::One(id) => UniqueIds::One(id.clone()),
            UniqueIds::Set(set) => UniqueIds::Set(set),
            UniqueIds::Listed(ids) => UniqueIds::Listed(ids.clone()),
        }
    }
}

/// The ids of a [`UniqueIds`].
pub enum UniqueIdsIter<'a, T> {
    One(Option<IdCow<'a, T>>),
    Set(InlineIdsIter<'a, T, IdHashIter<'a, T>>),
    Listed(std::vec::IntoIter<T>),
}

impl<'a, T: Clone + 'static> Iterator for UniqueIdsIter<'a, T> {
    type Item = IdCow<'a, T>;

    #[inline]
    fn next(&mut self) -> Option<IdCow<'a, T>> {
        match self {
            UniqueIdsIter::One(id) => id.take(),
            UniqueIdsIter::Set(ids) => ids.next(),
            UniqueIdsIter::Listed(ids) => ids.next().map(IdCow::Made),
        }
    }
}

impl<'a, T: Eq + Hash + Clone + 'static> UniqueIds<'a, T> {
    pub fn iter(&self) -> UniqueIdsIter<'a, T> {
        self.clone().into_iter()
    }

    pub fn len(&self) -> usize {
        match self {
            UniqueIds::One(_) => 1,
            UniqueIds::Set(set) => set.len(),
            UniqueIds::Listed(ids) => ids.len(),
        }
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn contains(&self, id: &T) -> bool {
        match self {
            UniqueIds::One(held) => **held == *id,
            UniqueIds::Set(set) => set.contains(id),
            UniqueIds::Listed(ids) => ids.contains(id),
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
            UniqueIds::Listed(ids) => UniqueIdsIter::Listed(ids.into_iter()),
        }
    }
}

/// The ids of `ids` that `holds` keeps, as [`UniqueIds`]: nearly always one.
#[inline]
fn kept<'a, T>(ids: impl Iterator<Item = T>, holds: impl Fn(&T) -> bool) -> Option<UniqueIds<'a, T>> {
    let mut first = None;
    let mut more = Vec::new();
    for id in ids {
        if holds(&id) {
            if first.is_none() {
                first = Some(id);
            } else {
                more.push(id);
            }
        }
    }
    let first = first?;
    if more.is_empty() {
        return Some(UniqueIds::One(IdCow::Made(first)));
    }
    more.insert(0, first);
    Some(UniqueIds::Listed(more))
}

/// The ids of a table of tags under a tag, as the id type.
enum TaggedIds<'a> {
    Narrow(TagIds<'a, u32>),
    Dense(TagIds<'a, u64>),
}

impl<T: Eq + Hash + Clone + 'static> UniqueMap<T> {
    /// The ids under `key` (its text as the index stores it), if any.
    /// `key_of` reads the key that the live row of an id holds, as its
    /// caller sees the rows (the store's, a reader handle's); an id of a
    /// table of tags is kept only where that is `key`, since another key
    /// may share its tag. No other id is read.
    #[inline]
    pub fn get(&self, key: &(impl AsRef<str> + ?Sized), key_of: impl Fn(&T) -> Option<IndexKey>) -> Option<UniqueIds<'_, T>> {
        let key = key.as_ref();
        if self.one.tagged() {
            if apart_of_tags(key) {
                return self.rest.get(key).map(UniqueIds::Set);
            }
            let holds = |id: &T| key_of(id).is_some_and(|held| held.as_str() == key);
            return match self.tagged_ids(self.tags.tag(key)) {
                TaggedIds::Narrow(ids) => kept(ids.map(|id| key_at::<T>(id as usize)), holds),
                TaggedIds::Dense(ids) => kept(ids.map(id_of_bits::<T>), holds),
            };
        }
        self.candidates(key)
    }

    fn tagged_ids(&self, tag: u32) -> TaggedIds<'_> {
        match &self.one {
            OneIds::Narrow(table) => TaggedIds::Narrow(table.ids(tag)),
            OneIds::Dense(table) => TaggedIds::Dense(table.ids(tag)),
            OneIds::Wide(_) => unreachable!("a table of short keys has no tags"),
        }
    }

    /// The ids the map may hold under `key`: those of [`UniqueMap::get`] and,
    /// from a table of tags, those of other keys of the same tag. Only for a
    /// caller that keeps no record whose key is not `key`: a point read that
    /// reads each candidate's record anyway checks it there
    /// (`finders::live_one_holding`), rather than read its key twice.
    pub fn candidates(&self, key: &(impl AsRef<str> + ?Sized)) -> Option<UniqueIds<'_, T>> {
        let key = key.as_ref();
        if self.one.tagged() {
            if apart_of_tags(key) {
                return self.rest.get(key).map(UniqueIds::Set);
            }
            return match self.tagged_ids(self.tags.tag(key)) {
                TaggedIds::Narrow(ids) => kept(ids.map(|id| key_at::<T>(id as usize)), |_| true),
                TaggedIds::Dense(ids) => kept(ids.map(id_of_bits::<T>), |_| true),
            };
        }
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
        if self.one.tagged() {
            if apart_of_tags(&key) {
                return self.rest.entry(key).or_default().insert(id);
            }
            let tag = self.tags.tag(&key);
            return self.one.insert_tag(tag, &id);
        }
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
        let OneIds::Wide(table) = &mut self.one else { unreachable!("short keys sit beside ids of other types") };
        match table.get(&short) {
            None => {
                table.insert(short, id);
                true
            }
            Some(held) if *held == id => false,
            Some(_) => {
                // A second id: the key leaves its slot for a set.
                let held = table.remove(&short).expect("the key is held");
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
        if self.one.tagged() {
            if !apart_of_tags(key) {
                let tag = self.tags.tag(key);
                return self.one.remove_tag(tag, id);
            }
        } else if let Some(short) = ShortKey::new(key)
            && let OneIds::Wide(table) = &mut self.one
            && let Some(held) = table.get(&short)
        {
            if *held == *id {
                table.remove(&short);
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

    /// Keys held (of a table of tags: the pairs of its keys and ids).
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

    /// How a rebuild turns its keys into the pairs of [`UniqueMap::fill`].
    pub(crate) fn fill_keys(&self) -> FillKeys {
        FillKeys { tags: self.tags.clone(), tagged: self.one.tagged() }
    }

    /// Fills the map with the pairs of a rebuild, as one insert per pair
    /// would; pairs of [`FillKey::Apart`] are left out (the caller enters
    /// those keys itself). The keys go into the table together, in the order
    /// of its slots; a pair given twice (two versions of a row that kept the
    /// key) is one, and beside short keys a key that a later pair gives
    /// again with another id (a null, or a value two ids held for a moment)
    /// moves to the sets.
    pub(crate) fn fill(&mut self, pairs: impl ExactSizeIterator<Item = (FillKey, T)>) {
        let count = pairs.len();
        if self.one.tagged() {
            let pairs = pairs.filter_map(|(key, id)| match key {
                FillKey::Tag(tag) => Some((tag, id)),
                _ => None,
            });
            if !self.one.is_empty() {
                for (tag, id) in pairs {
                    self.one.insert_tag(tag, &id);
                }
                return;
            }
            return self.one.fill_tags(pairs, count);
        }
        let pairs = pairs.filter_map(|(key, id)| match key {
            FillKey::Short(short) => Some((short, id)),
            _ => None,
        });
        if !self.one.is_empty() || !self.rest.is_empty() {
            for (short, id) in pairs {
                self.insert_short(short, id, || IndexKey::from(short.text()));
            }
            return;
        }
        let OneIds::Wide(table) = &mut self.one else { unreachable!("short keys sit beside ids of other types") };
        let mut all = LargeVec::with_capacity_in(count, LargePages);
        all.extend(pairs);
        let mut shared: Vec<(ShortKey, T)> = Vec::new();
        table.fill(all, |short, before, now| {
            if before != *now {
                shared.push((*short, before));
            }
        });
        for (short, id) in shared {
            let held = table.remove(&short);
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

    /// The candidates of the key: a finder that probes through this keeps
    /// only the records whose key reads back as the probed one
    /// (`finders::matches_at`).
    #[inline]
    fn probe<'a>(&'a self, key: &IndexKey) -> Option<UniqueIds<'a, Id>> {
        self.candidates(key)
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

    /// The ids `map` holds under each of `keys`, where the row of an id
    /// holds the key `rows` gives it.
    fn contents<T: Eq + Hash + Clone + Ord + 'static>(map: &UniqueMap<T>, keys: &[&str], rows: &BTreeMap<T, String>) -> BTreeMap<String, BTreeSet<T>> {
        let key_of = |id: &T| rows.get(id).map(|key| IndexKey::from(key.as_str()));
        let mut out = BTreeMap::new();
        for key in keys {
            if let Some(ids) = map.get(*key, key_of) {
                let ids: BTreeSet<T> = ids.iter().map(|id| (*id).clone()).collect();
                assert!(!ids.is_empty(), "{key:?}: a key without ids");
                out.insert(key.to_string(), ids);
            }
        }
        // Beside short keys, a key is in one of the two maps at most.
        for (short, _) in map.one.wide_entries() {
            assert!(!map.rest.contains_key(short.text()), "a key in both maps");
        }
        out
    }

    /// Tag functions that make keys share tags: every key one tag, keys of
    /// one length one tag, and keys spread over a few thousand tags.
    const FORCED: [fn(&str) -> u32; 3] = [
        |_| 7,
        |key| key.len() as u32,
        // Spread over the range, as a tag's first slot grows with it.
        |key| (key.bytes().fold(0u32, |h, b| h.wrapping_mul(31).wrapping_add(u32::from(b))) % 4093 + 1) << 20,
    ];

    /// Maps of every form: tags of four-byte ids and of wider ones (from
    /// the hash, and forced to collide by `forced`), and short keys beside
    /// other ids.
    fn forms<T: 'static>(forced: &[fn(&str) -> u32]) -> Vec<UniqueMap<T>> {
        let mut maps = vec![UniqueMap::default()];
        for &forced in forced {
            maps.push(UniqueMap::<T>::with_forced_tags(forced));
        }
        maps
    }

    fn run_ops<T: Eq + Hash + Clone + Ord + std::fmt::Debug + 'static>(ops: &[(bool, &str, u64)], id_of: impl Fn(u64) -> T, tagged: bool) {
        // The key of each id's row: an id holds one key throughout.
        let rows: BTreeMap<T, String> = ops.iter().map(|&(_, key, id)| (id_of(id), key.to_string())).collect();
        let mut keys: Vec<&str> = ops.iter().map(|op| op.1).collect();
        keys.push("\u{1}zz");
        for mut map in forms::<T>(&FORCED) {
            let mut want: BTreeMap<String, BTreeSet<T>> = BTreeMap::new();
            for &(add, key, id) in ops {
                let id = id_of(id);
                if add {
                    assert_eq!(map.insert(IndexKey::from(key), id.clone()), want.entry(key.to_string()).or_default().insert(id));
                } else {
                    let held = want.get_mut(key).is_some_and(|set| set.remove(&id));
                    assert_eq!(map.remove(key, &id), held);
                    want.retain(|_, set| !set.is_empty());
                }
                assert_eq!(contents(&map, &keys, &rows), want);
                // Beside tags, the table holds a pair per key and id.
                let pairs = |set: (&String, &BTreeSet<T>)| if apart_of_tags(set.0) { 1 } else { set.1.len() };
                assert_eq!(map.len(), if tagged { want.iter().map(pairs).sum() } else { want.len() });
            }
            assert_eq!(map.one.tagged(), tagged);
            // A key read back as another one is not held, whatever the tags.
            let wrong = |_: &T| Some(IndexKey::from("\u{1}other"));
            assert_eq!(map.get("\u{1}b", wrong).is_none(), tagged);
        }
    }

    #[test]
    fn keys_short_and_long_with_one_id_or_several_read_back_as_a_plain_map_gives() {
        // Short and long keys (around the slot's size), a key two ids hold
        // and then one again, a key emptied and refilled, a repeated insert,
        // a null that two ids hold.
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
            (false, "\u{0}", 5),
        ];
        // Integer ids in four bytes throughout, and from id 8 on past them,
        // which widens the table between one operation and the next;
        // negative ones, which have no four-byte form; ids of another type.
        let wide = 1u64 << 33;
        run_ops(&ops, |id| id, true);
        run_ops(&ops, |id| if id >= 8 { id + wide } else { id }, true);
        run_ops(&ops, |id| -(id as i64), true);
        run_ops(&ops, |id| u128::from(id) << 70, false);
        let mut widened = UniqueMap::<u64>::default();
        widened.insert(IndexKey::from("\u{1}a"), 1);
        assert!(matches!(widened.one, OneIds::Narrow(_)));
        widened.insert(IndexKey::from("\u{1}b"), wide);
        assert!(matches!(widened.one, OneIds::Dense(_)));
        assert!(widened.get("\u{1}a", |_| Some(IndexKey::from("\u{1}a"))).unwrap().contains(&1));
    }

    #[test]
    fn a_fill_from_pairs_holds_what_inserts_one_by_one_give() {
        // Enough pairs for the fill in slot order, a key many ids hold, long
        // keys (which beside short keys the fill leaves to its caller) and
        // nulls (which beside tags it leaves so too); once with every id in four
        // bytes, once with the last one past them, once with ids of another
        // type, in maps of every form.
        fn check<T: Eq + Hash + Clone + Ord + std::fmt::Debug + 'static>(id_of: impl Fn(u64) -> T, tagged: bool) {
            let keys: Vec<(String, T)> = (0..20_000u64)
                .map(|i| {
                    let text = match i % 1000 {
                        7 => "\u{1}same".to_string(),
                        8 => format!("\u{1}a long key of many bytes {i}"),
                        9 => "\u{0}".to_string(),
                        _ => format!("\u{1}C{i:011}"),
                    };
                    (text, id_of(i))
                })
                .collect();
            let rows: BTreeMap<T, String> = keys.iter().map(|(text, id)| (id.clone(), text.clone())).collect();
            let texts: Vec<&str> = keys.iter().map(|(text, _)| text.as_str()).collect();
            // Thousands of keys: spread over a few thousand tags, not one.
            for mut filled in forms::<T>(&FORCED[2..]) {
                let fill_keys = filled.fill_keys();
                let pairs: Vec<(FillKey, T)> = keys.iter().map(|(text, id)| (fill_keys.of(&IndexKey::from(text.as_str())), id.clone())).collect();
                // Each pair given twice, as two versions of a row would.
                filled.fill(pairs.iter().chain(&pairs).cloned().collect::<Vec<_>>().into_iter());
                let mut inserted = filled.clone();
                inserted.clear();
                for ((text, id), (fill, _)) in keys.iter().zip(&pairs) {
                    if *fill != FillKey::Apart {
                        inserted.insert(IndexKey::from(text.as_str()), id.clone());
                    }
                }
                assert_eq!(contents(&filled, &texts, &rows), contents(&inserted, &texts, &rows));
                assert_eq!(filled.len(), inserted.len());
                assert_eq!(filled.one.tagged(), tagged);
                let key_of = |id: &T| rows.get(id).map(|key| IndexKey::from(key.as_str()));
                assert_eq!(filled.get("\u{1}same", key_of).unwrap().len(), 20);
                assert_eq!(filled.get("\u{1}a long key of many bytes 8", key_of).is_some(), tagged);
                // Nulls beside short keys are a key that many ids hold.
                assert_eq!(filled.get("\u{0}", key_of).map(|ids| ids.len()), (!tagged).then_some(20));
            }
        }
        check(|i| i, true);
        check(|i| if i == 19_999 { i + (1 << 40) } else { i }, true);
        check(|i| u128::from(i) + (1 << 100), false);
    }
}
