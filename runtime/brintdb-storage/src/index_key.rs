//! What the in-memory indexes of a generated store share: their hasher, and
//! lookup keys built on the stack.
//!
//! An index key is one tag character followed by the value's text. A lookup
//! needs it only for the length of one probe, so it is written into a stack
//! buffer and handed to the probe as `&str`; only a key longer than the buffer
//! is built on the heap.

use std::fmt::{self, Write};
use std::hash::Hash;

/// The hasher of the in-memory indexes: fast, with a seed drawn at random for
/// each process, so that keys chosen by an outside caller cannot be made to
/// collide into one bucket.
pub type IndexHasher = foldhash::fast::RandomState;
pub type IndexMap<K, V> = std::collections::HashMap<K, V, IndexHasher>;
pub type IndexSet<T> = std::collections::HashSet<T, IndexHasher>;

/// The ids held under one key of a unique index. A unique key holds at most
/// one id, which is kept inline, so the key's probe finds it without a set
/// of its own. More than one id only ever stands there for a moment, or
/// under a key that uniqueness does not bind (a null), so they fall back to
/// a set with the same answers.
#[derive(Clone, Debug, Default)]
pub enum UniqueIds<T> {
    #[default]
    Empty,
    One(T),
    Many(Box<IndexSet<T>>),
}

impl<T: Eq + Hash> UniqueIds<T> {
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
                let mut set = IndexSet::default();
                set.insert(held);
                set.insert(id);
                *self = Self::Many(Box::new(set));
                true
            }
            Self::Many(set) => set.insert(id),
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
}

impl<T> UniqueIds<T> {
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

    pub fn iter(&self) -> UniqueIdsIter<'_, T> {
        match self {
            Self::Empty => UniqueIdsIter::One(None),
            Self::One(held) => UniqueIdsIter::One(Some(held)),
            Self::Many(set) => UniqueIdsIter::Many(set.iter()),
        }
    }
}

pub enum UniqueIdsIter<'a, T> {
    One(Option<&'a T>),
    Many(std::collections::hash_set::Iter<'a, T>),
}

impl<'a, T> Iterator for UniqueIdsIter<'a, T> {
    type Item = &'a T;

    fn next(&mut self) -> Option<&'a T> {
        match self {
            Self::One(held) => held.take(),
            Self::Many(iter) => iter.next(),
        }
    }
}

impl<'a, T> IntoIterator for &'a UniqueIds<T> {
    type Item = &'a T;
    type IntoIter = UniqueIdsIter<'a, T>;

    fn into_iter(self) -> UniqueIdsIter<'a, T> {
        self.iter()
    }
}

const STACK_KEY: usize = 128;

struct StackKey {
    buf: [u8; STACK_KEY],
    len: usize,
}

impl Write for StackKey {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        let end = self.len.checked_add(s.len()).filter(|&e| e <= STACK_KEY).ok_or(fmt::Error)?;
        self.buf[self.len..end].copy_from_slice(s.as_bytes());
        self.len = end;
        Ok(())
    }
}

/// Calls `probe` with the key `tag` followed by `value`'s text, as an index
/// stores it.
pub fn with_key<R>(tag: char, value: impl fmt::Display, probe: impl FnOnce(&str) -> R) -> R {
    let mut key = StackKey { buf: [0; STACK_KEY], len: 0 };
    if key.write_char(tag).is_ok() && write!(key, "{value}").is_ok() {
        // Only whole `&str`s were copied in, so the bytes are UTF-8.
        if let Ok(text) = std::str::from_utf8(&key.buf[..key.len]) {
            return probe(text);
        }
    }
    let mut long = String::new();
    long.push(tag);
    let _ = write!(long, "{value}");
    probe(&long)
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn keys_match_what_the_indexes_store_on_the_stack_and_past_it() {
        let long = "x".repeat(300);
        for (tag, value, stored) in [
            ('\u{1}', "C0001".to_string(), "\u{1}C0001".to_string()),
            ('\u{1}', String::new(), "\u{1}".to_string()),
            ('\u{1}', "é漢".to_string(), "\u{1}é漢".to_string()),
            ('\u{2}', (-42i64).to_string(), "\u{2}-42".to_string()),
            ('\u{1}', long.clone(), format!("\u{1}{long}")),
        ] {
            assert_eq!(with_key(tag, &value, str::to_string), stored);
        }
        let mut map: IndexMap<String, u64> = IndexMap::default();
        map.insert("\u{2}7".to_string(), 7);
        assert_eq!(with_key('\u{2}', 7u64, |k| map.get(k).copied()), Some(7));
    }

    #[test]
    fn unique_ids_answer_as_a_set_does() {
        let mut ids = UniqueIds::default();
        let mut set = IndexSet::default();
        // Adds and removes through one id, two (a moment's overlap), and back.
        for (add, id) in [(true, 1u64), (true, 1), (true, 2), (false, 1), (false, 1), (true, 3), (false, 2),
                          (false, 3), (false, 3), (true, 4)] {
            if add {
                assert_eq!(ids.insert(id), set.insert(id));
            } else {
                assert_eq!(ids.remove(&id), set.remove(&id));
            }
            assert_eq!(ids.len(), set.len());
            assert_eq!(ids.is_empty(), set.is_empty());
            for probe in 1..=4 {
                assert_eq!(ids.contains(&probe), set.contains(&probe));
            }
            let mut held: Vec<u64> = ids.iter().copied().collect();
            held.sort_unstable();
            let mut expected: Vec<u64> = set.iter().copied().collect();
            expected.sort_unstable();
            assert_eq!(held, expected);
        }
        assert!(matches!(ids, UniqueIds::One(4)));
    }
}
