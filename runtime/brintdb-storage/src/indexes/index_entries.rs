//! The write side of a model's in-memory indexes, written once for every
//! model. A generated store lists its indexes once, each with the key it
//! takes from a record, and hands that list a visitor: [`Add`], [`Remove`]
//! or [`AddBatch`] walk it to add a record's entries, remove them, or add a
//! commit's records together.
//!
//! A key left without ids is dropped from its map, so that the maps hold
//! only keys some live row has.

use std::hash::Hash;
use std::sync::Arc;

use crate::indexes::index_key::IndexMap;
use crate::indexes::index_sets::{IdBag, InlineIds};
use crate::indexes::ordered_map::OrderedMap;

/// One index as the write paths see it: keys, each holding the ids filed under it.
pub trait IndexEntries<Id> {
    type Key;
    /// The map itself, once made unique.
    type Map;
    /// Files `id` under `key`.
    fn add(&mut self, key: Self::Key, id: &Id);
    /// Takes `id` from under `key`; a key left empty leaves the map.
    fn remove(&mut self, key: &Self::Key, id: &Id);
    /// The map made unique for a batch of `additional` keys, and with
    /// `reserve` grown once for it (for a unique index, where every row is a
    /// key of its own).
    fn for_batch(&mut self, additional: usize, reserve: bool) -> &mut Self::Map;
    /// Files `id` under `key` of a map that [`IndexEntries::for_batch`] gave.
    fn add_to(map: &mut Self::Map, key: Self::Key, id: &Id);
    /// Ends a batch of [`IndexEntries::add_to`] calls: a map that holds
    /// them back enters them here.
    fn finish(_map: &mut Self::Map) {}
    /// Empties the index; a map a reader still shares is replaced rather
    /// than copied to be emptied.
    fn clear(&mut self);
}

impl<K, Id, S> IndexEntries<Id> for Arc<IndexMap<K, InlineIds<Id, S>>>
where
    K: Eq + Hash + Clone,
    Id: PartialEq + Clone,
    S: IdBag<Id> + Clone,
{
    type Key = K;
    type Map = IndexMap<K, InlineIds<Id, S>>;
    #[inline]
    fn add(&mut self, key: K, id: &Id) {
        Arc::make_mut(self).entry(key).or_default().insert(id.clone());
    }
    #[inline]
    fn remove(&mut self, key: &K, id: &Id) {
        let map = Arc::make_mut(self);
        if let Some(set) = map.get_mut(key) {
            set.remove(id);
            if set.is_empty() {
                map.remove(key);
            }
        }
    }
    fn for_batch(&mut self, additional: usize, reserve: bool) -> &mut Self::Map {
        reserved(self, additional, reserve, Self::Map::reserve)
    }
    #[inline]
    fn add_to(map: &mut Self::Map, key: K, id: &Id) {
        map.entry(key).or_default().insert(id.clone());
    }
    fn clear(&mut self) {
        clear_shared(self, Self::Map::clear);
    }
}

/// The map of a shared index for a batch of additions, unshared, with room
/// for `additional` more keys when `reserve` asks for it.
pub(crate) fn reserved<M: Clone>(map: &mut Arc<M>, additional: usize, reserve: bool, grow: impl FnOnce(&mut M, usize)) -> &mut M {
    let map = Arc::make_mut(map);
    if reserve {
        grow(map, additional);
    }
    map
}

/// Empties a shared map: in place when no reader holds it, else by putting
/// an empty one in its place rather than copying it to empty it.
pub(crate) fn clear_shared<M: Default>(map: &mut Arc<M>, clear: impl FnOnce(&mut M)) {
    match Arc::get_mut(map) {
        Some(map) => clear(map),
        None => *map = Arc::default(),
    }
}

/// An ordered index takes a batch's pairs together, in one sorted merge.
impl<K: Ord + Copy + 'static, Id: Ord + Clone + 'static> IndexEntries<Id> for Arc<OrderedMap<K, Id>> {
    type Key = K;
    type Map = OrderedMap<K, Id>;
    #[inline]
    fn add(&mut self, key: K, id: &Id) {
        Arc::make_mut(self).insert(key, id.clone());
    }
    #[inline]
    fn remove(&mut self, key: &K, id: &Id) {
        Arc::make_mut(self).remove(key, id);
    }
    fn for_batch(&mut self, _additional: usize, _reserve: bool) -> &mut Self::Map {
        Arc::make_mut(self)
    }
    #[inline]
    fn add_to(map: &mut Self::Map, key: K, id: &Id) {
        map.stage(key, id.clone());
    }
    fn finish(map: &mut Self::Map) {
        map.finish_batch();
    }
    fn clear(&mut self) {
        clear_shared(self, Self::Map::clear);
    }
}

/// What is done to each index of a model's list, given the index (borrowed
/// for `'s`) and the key it takes from a record of type `R`.
pub trait IndexVisit<'s, R, Id> {
    /// An index whose keys any number of rows may share.
    fn index<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's;
    /// The index of a unique field: nearly every row is a key of its own.
    fn unique<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's,
    {
        self.index(index, key);
    }
}

/// Adds the entries of one record for its id.
pub struct Add<'a, R, Id>(pub &'a R, pub &'a Id);

impl<'s, R, Id> IndexVisit<'s, R, Id> for Add<'_, R, Id> {
    #[inline]
    fn index<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's,
    {
        index.add(key(self.0), self.1);
    }
}

/// Removes the entries of one record for its id.
pub struct Remove<'a, R, Id>(pub &'a R, pub &'a Id);

impl<'s, R, Id> IndexVisit<'s, R, Id> for Remove<'_, R, Id> {
    #[inline]
    fn index<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's,
    {
        index.remove(&key(self.0), self.1);
    }
}

/// Empties every index: ahead of a rebuild from every row.
pub struct Clear;

impl<'s, R, Id> IndexVisit<'s, R, Id> for Clear {
    fn index<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, _key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's,
    {
        index.clear();
    }
}

/// One map of a batch: files a row's entry, and ends the batch.
trait BatchSink<R, Id> {
    fn add(&mut self, record: &R, id: &Id);
    fn finish(&mut self);
}

/// The map `M` of an index `I`, with the key it takes from a record.
struct Sink<'s, I, M, F> {
    map: &'s mut M,
    key: F,
    _index: std::marker::PhantomData<fn() -> I>,
}

impl<I: IndexEntries<Id, Map = M>, M, R, Id, F: Fn(&R) -> I::Key> BatchSink<R, Id> for Sink<'_, I, M, F> {
    #[inline]
    fn add(&mut self, record: &R, id: &Id) {
        I::add_to(self.map, (self.key)(record), id);
    }
    fn finish(&mut self) {
        I::finish(self.map);
    }
}

/// Adds the entries of every record of a batch (a commit's fold). The walk
/// of the list only makes each map unique (and a unique one grown) for the
/// batch; [`AddBatch::run`] then enters each row into every map in turn, so
/// that the cache misses of one map's insert overlap those of the next.
pub struct AddBatch<'s, 'b, R, Id> {
    batch: &'b [(&'b R, Id)],
    adds: Vec<Box<dyn BatchSink<R, Id> + 's>>,
}

impl<'s, 'b, R, Id> AddBatch<'s, 'b, R, Id> {
    pub fn new(batch: &'b [(&'b R, Id)]) -> Self {
        AddBatch { batch, adds: Vec::new() }
    }

    /// Adds every row's entries to the maps the walk gathered.
    pub fn run(mut self) {
        for (record, id) in self.batch {
            for add in &mut self.adds {
                add.add(record, id);
            }
        }
        for add in &mut self.adds {
            add.finish();
        }
    }

    fn gather<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, reserve: bool, key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's,
    {
        let map = index.for_batch(self.batch.len(), reserve);
        self.adds.push(Box::new(Sink::<I, _, _> { map, key, _index: std::marker::PhantomData }));
    }
}

impl<'s, R, Id> IndexVisit<'s, R, Id> for AddBatch<'s, '_, R, Id> {
    fn index<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's,
    {
        self.gather(index, false, key);
    }
    fn unique<I: IndexEntries<Id> + 's>(&mut self, index: &'s mut I, key: impl Fn(&R) -> I::Key + 's)
    where
        I::Map: 's,
    {
        self.gather(index, true, key);
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::{IdSet, IndexKey, OrderedIndex};

    struct Row {
        code: &'static str,
        rank: i64,
    }

    #[derive(Default)]
    struct Indexes {
        code: Arc<IndexMap<IndexKey, IdSet<u64>>>,
        rank: OrderedIndex<i64, u64>,
    }

    impl Indexes {
        fn each<'s, V: IndexVisit<'s, Row, u64>>(&'s mut self, visit: &mut V) {
            visit.unique(&mut self.code, |r| IndexKey::from(r.code));
            visit.index(&mut self.rank, |r| r.rank);
        }
        fn rank_ids(&self, rank: i64) -> Vec<u64> {
            self.rank.get(&rank).map(|s| s.iter().map(|id| *id).collect()).unwrap_or_default()
        }
    }

    #[test]
    fn adds_removes_and_drops_empty_keys() {
        let mut ix = Indexes::default();
        let (a, b) = (Row { code: "a", rank: 5 }, Row { code: "b", rank: 5 });
        ix.each(&mut Add(&a, &1));
        ix.each(&mut Add(&b, &2));
        assert_eq!(ix.code.len(), 2);
        assert_eq!(ix.rank_ids(5), vec![1, 2]);
        ix.each(&mut Remove(&a, &1));
        assert!(ix.code.get(&IndexKey::from("a")).is_none(), "an emptied key leaves the map");
        assert_eq!(ix.rank_ids(5), vec![2]);
        ix.each(&mut Remove(&b, &2));
        assert!(ix.code.is_empty() && ix.rank.is_empty());
        // Removing what is not there changes nothing.
        ix.each(&mut Remove(&b, &2));
        assert!(ix.code.is_empty() && ix.rank.is_empty());
    }

    #[test]
    fn clear_empties_every_index_and_leaves_a_reader_its_copy() {
        let mut ix = Indexes::default();
        let (a, b) = (Row { code: "a", rank: 5 }, Row { code: "b", rank: 6 });
        ix.each(&mut Add(&a, &1));
        ix.each(&mut Add(&b, &2));
        let shared = Arc::clone(&ix.code);
        ix.each(&mut Clear);
        assert!(ix.code.is_empty() && ix.rank.is_empty());
        assert_eq!(shared.len(), 2, "a reader's copy of the map is not emptied");
    }

    #[test]
    fn a_batch_ends_as_adds_one_by_one_and_leaves_shared_maps_alone() {
        // Enough rows that the ordered index takes each half in one merge:
        // the first into the empty map, the second into the filled one.
        let rows: Vec<Row> = (0..500).map(|i| Row { code: ["x", "y", "z"][i % 3], rank: (i % 7) as i64 }).collect();
        let batch: Vec<(&Row, u64)> = rows.iter().zip(0u64..).collect();
        let mut one_by_one = Indexes::default();
        for (row, id) in &batch {
            one_by_one.each(&mut Add(*row, id));
        }
        let mut batched = Indexes::default();
        let shared = Arc::clone(&batched.rank);
        for half in batch.chunks(250) {
            let mut adds = AddBatch::new(half);
            batched.each(&mut adds);
            adds.run();
        }
        for rank in 0..7 {
            assert_eq!(batched.rank_ids(rank), one_by_one.rank_ids(rank));
        }
        for code in ["x", "y", "z"] {
            let ids = |ix: &Indexes| {
                let mut v: Vec<u64> = ix.code[&IndexKey::from(code)].iter().map(|id| *id).collect();
                v.sort_unstable();
                v
            };
            assert_eq!(ids(&batched), ids(&one_by_one));
        }
        assert!(shared.is_empty(), "a reader's copy of the map is not written");
    }
}
