//! What a finder asks of an index: the ids under a key, from a hash index or
//! an ordered one, or from either behind the `Arc` a store shares it through.

use std::collections::HashMap;
use std::hash::{BuildHasher, Hash};
use std::sync::Arc;

use crate::indexes::ordered_map::{KeyIds, OrderedMap};

/// An index map that finds the ids under a key: a hash index or an ordered
/// one, or either behind the `Arc` a store shares it through.
pub trait Probe<K, Id> {
    /// The ids, by reference or, from a set that keeps none (a bitmap), by
    /// value.
    type Ids<'a>: IntoIterator<Item: crate::indexes::index_sets::IdRef<Id>>
    where
        Self: 'a,
        Id: 'a;
    fn probe<'a>(&'a self, key: &K) -> Option<Self::Ids<'a>>;
}

impl<K: Hash + Eq, Id, V, S: BuildHasher> Probe<K, Id> for HashMap<K, V, S>
where
    for<'a> &'a V: IntoIterator<Item: crate::indexes::index_sets::IdRef<Id>>,
{
    type Ids<'a>
        = &'a V
    where
        Self: 'a,
        Id: 'a;

    #[inline]
    fn probe<'a>(&'a self, key: &K) -> Option<&'a V> {
        self.get(key)
    }
}

impl<K: Ord + Copy, Id: Ord + Clone + 'static> Probe<K, Id> for OrderedMap<K, Id> {
    type Ids<'a>
        = KeyIds<'a, Id>
    where
        Self: 'a,
        Id: 'a;

    #[inline]
    fn probe<'a>(&'a self, key: &K) -> Option<KeyIds<'a, Id>> {
        self.get(key)
    }
}

impl<K, Id, M: Probe<K, Id>> Probe<K, Id> for Arc<M> {
    type Ids<'a>
        = M::Ids<'a>
    where
        Self: 'a,
        Id: 'a;

    #[inline]
    fn probe<'a>(&'a self, key: &K) -> Option<M::Ids<'a>> {
        (**self).probe(key)
    }
}
