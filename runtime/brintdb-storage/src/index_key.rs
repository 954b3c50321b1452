//! What the in-memory indexes of a generated store share: their hasher, and
//! lookup keys built on the stack.
//!
//! An index key is one tag character followed by the value's text. A lookup
//! needs it only for the length of one probe, so it is written into a stack
//! buffer and handed to the probe as `&str`; only a key longer than the buffer
//! is built on the heap.

use std::fmt::{self, Write};

/// The hasher of the in-memory indexes: fast, with a seed drawn at random for
/// each process, so that keys chosen by an outside caller cannot be made to
/// collide into one bucket.
pub type IndexHasher = foldhash::fast::RandomState;
pub type IndexMap<K, V> = std::collections::HashMap<K, V, IndexHasher>;
pub type IndexSet<T> = std::collections::HashSet<T, IndexHasher>;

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
}
