//! What the in-memory indexes of a generated store share: their hasher, the
//! key they store, and lookup keys built on the stack.
//!
//! An index key is one tag character followed by the value's text. A stored
//! key is an [`IndexKey`], which holds short keys inline in the map's slot;
//! a lookup needs its key only for the length of one probe, so it is written
//! into a stack buffer and handed to the probe as `&str`. Only keys longer
//! than those buffers go to the heap.

use std::borrow::Borrow;
use std::fmt::{self, Write};
use std::hash::{Hash, Hasher};
use std::ops::Deref;

/// The hasher of the in-memory indexes: fast, with a seed drawn at random for
/// each process, so that keys chosen by an outside caller cannot be made to
/// collide into one bucket.
pub type IndexHasher = foldhash::fast::RandomState;
pub type IndexMap<K, V> = std::collections::HashMap<K, V, IndexHasher>;
pub type IndexSet<T> = std::collections::HashSet<T, IndexHasher>;

/// Bytes of key text an [`IndexKey`] holds without a heap block: a tag with
/// any 64-bit integer, a short code or name, an enum variant.
const INLINE_KEY: usize = 22;

/// The key an index stores: the same text as a `String`, hashed and compared
/// as that `str`, but kept inside the 24-byte value itself when it is short,
/// so a map of a million short keys holds no million heap blocks.
#[derive(Clone)]
pub struct IndexKey(KeyRepr);

#[derive(Clone)]
enum KeyRepr {
    Inline { len: u8, buf: [u8; INLINE_KEY] },
    Heap(Box<str>),
}

impl IndexKey {
    #[inline]
    pub const fn new() -> Self {
        Self(KeyRepr::Inline { len: 0, buf: [0; INLINE_KEY] })
    }

    /// An empty key. The capacity is accepted for the `String` calls the
    /// key replaces; a key grows to the heap only once its text is too long.
    #[inline]
    pub fn with_capacity(_capacity: usize) -> Self {
        Self::new()
    }

    #[inline]
    pub fn push_str(&mut self, text: &str) {
        match &mut self.0 {
            KeyRepr::Inline { len, buf } => {
                let start = usize::from(*len);
                let end = start + text.len();
                if end <= INLINE_KEY {
                    buf[start..end].copy_from_slice(text.as_bytes());
                    // `end` is at most INLINE_KEY, which fits a byte.
                    *len = end as u8;
                } else {
                    let mut long = String::with_capacity(end);
                    long.push_str(self.as_str());
                    long.push_str(text);
                    self.0 = KeyRepr::Heap(long.into_boxed_str());
                }
            }
            KeyRepr::Heap(long) => {
                let mut grown = String::from(std::mem::take(long));
                grown.push_str(text);
                *long = grown.into_boxed_str();
            }
        }
    }

    #[inline]
    pub fn push(&mut self, c: char) {
        self.push_str(c.encode_utf8(&mut [0; 4]));
    }

    #[inline]
    pub fn as_str(&self) -> &str {
        match &self.0 {
            KeyRepr::Inline { len, buf } => {
                let bytes = &buf[..usize::from(*len)];
                // SAFETY: the inline bytes are only ever written by `push_str`,
                // which copies whole `&str`s end to end, so they are UTF-8.
                unsafe { std::str::from_utf8_unchecked(bytes) }
            }
            KeyRepr::Heap(long) => long,
        }
    }
}

impl Default for IndexKey {
    #[inline]
    fn default() -> Self {
        Self::new()
    }
}

impl Deref for IndexKey {
    type Target = str;

    #[inline]
    fn deref(&self) -> &str {
        self.as_str()
    }
}

impl Borrow<str> for IndexKey {
    #[inline]
    fn borrow(&self) -> &str {
        self.as_str()
    }
}

impl AsRef<str> for IndexKey {
    #[inline]
    fn as_ref(&self) -> &str {
        self.as_str()
    }
}

// Hashed and compared exactly as its `str`, which is what lets a map of
// `IndexKey`s be probed with a borrowed `&str`.
impl Hash for IndexKey {
    #[inline]
    fn hash<H: Hasher>(&self, state: &mut H) {
        self.as_str().hash(state);
    }
}

impl PartialEq for IndexKey {
    #[inline]
    fn eq(&self, other: &Self) -> bool {
        self.as_str() == other.as_str()
    }
}

impl Eq for IndexKey {}

impl PartialOrd for IndexKey {
    #[inline]
    fn partial_cmp(&self, other: &Self) -> Option<std::cmp::Ordering> {
        Some(self.cmp(other))
    }
}

impl Ord for IndexKey {
    #[inline]
    fn cmp(&self, other: &Self) -> std::cmp::Ordering {
        self.as_str().cmp(other.as_str())
    }
}

impl PartialEq<str> for IndexKey {
    #[inline]
    fn eq(&self, other: &str) -> bool {
        self.as_str() == other
    }
}

impl PartialEq<&str> for IndexKey {
    #[inline]
    fn eq(&self, other: &&str) -> bool {
        self.as_str() == *other
    }
}

impl From<char> for IndexKey {
    #[inline]
    fn from(c: char) -> Self {
        let mut key = Self::new();
        key.push(c);
        key
    }
}

impl From<&str> for IndexKey {
    #[inline]
    fn from(text: &str) -> Self {
        let mut key = Self::new();
        key.push_str(text);
        key
    }
}

impl Write for IndexKey {
    #[inline]
    fn write_str(&mut self, s: &str) -> fmt::Result {
        self.push_str(s);
        Ok(())
    }
}

impl fmt::Display for IndexKey {
    #[inline]
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.as_str())
    }
}

impl fmt::Debug for IndexKey {
    #[inline]
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self.as_str(), f)
    }
}

/// The eight bytes of `b` from `at`, as a little-endian word.
#[inline(always)]
fn read8(b: &[u8], at: usize) -> u64 {
    let mut w = [0u8; 8];
    w.copy_from_slice(&b[at..at + 8]);
    u64::from_le_bytes(w)
}

/// The four bytes of `b` from `at`, as a little-endian word.
#[inline(always)]
fn read4(b: &[u8], at: usize) -> u64 {
    let mut w = [0u8; 4];
    w.copy_from_slice(&b[at..at + 4]);
    u64::from(u32::from_le_bytes(w))
}

/// The bytes of `b` (at most 24) as three little-endian words, zero past
/// its end. A short key is read with a few overlapping loads and shifts
/// instead of being copied byte by byte into a buffer and read back, which
/// stalls the processor on every key: a load that spans several smaller,
/// recent stores cannot be served from them.
#[inline(always)]
pub(crate) fn key_words(b: &[u8]) -> [u64; 3] {
    let n = b.len();
    assert!(n <= 24, "key_words takes at most 24 bytes");
    if n > 16 {
        [read8(b, 0), read8(b, 8), read8(b, n - 8) >> (8 * (24 - n))]
    } else if n > 8 {
        [read8(b, 0), read8(b, n - 8) >> (8 * (16 - n)), 0]
    } else if n == 8 {
        [read8(b, 0), 0, 0]
    } else if n >= 4 {
        // Bytes 4.. of the word are the top `n - 4` bytes of the last four.
        [read4(b, 0) | ((read4(b, n - 4) >> (8 * (8 - n))) << 32), 0, 0]
    } else if n > 0 {
        let byte = |i: usize| u64::from(b[i]) << (8 * i);
        [byte(0) | byte(n / 2) | byte(n - 1), 0, 0]
    } else {
        [0; 3]
    }
}

impl IndexKey {
    /// The first 16 bytes of an inline key's text, zero past its end, as two
    /// words, with its length; `None` for a key on the heap. Bytes past an
    /// inline key's end are always zero: the buffer starts zeroed, and text
    /// is only ever appended to it.
    #[inline(always)]
    pub(crate) fn inline_head(&self) -> Option<([u64; 2], usize)> {
        match &self.0 {
            KeyRepr::Inline { len, buf } => Some(([read8(buf, 0), read8(buf, 8)], usize::from(*len))),
            KeyRepr::Heap(_) => None,
        }
    }
}

/// The key of a text value: the text tag, then the text as it is.
#[inline]
pub fn text_key(text: &str) -> IndexKey {
    let bytes = text.as_bytes();
    if bytes.len() < INLINE_KEY {
        // The common case written in one go, a word at a time: the tag
        // byte, then the text shifted in behind it.
        let [w0, w1, w2] = key_words(bytes);
        let mut buf = [0u8; INLINE_KEY];
        buf[..8].copy_from_slice(&(1 | (w0 << 8)).to_le_bytes());
        buf[8..16].copy_from_slice(&((w0 >> 56) | (w1 << 8)).to_le_bytes());
        buf[16..].copy_from_slice(&((w1 >> 56) | (w2 << 8)).to_le_bytes()[..INLINE_KEY - 16]);
        // At most INLINE_KEY bytes, which fits a byte; a one-byte tag and
        // whole UTF-8 text keep it UTF-8.
        return IndexKey(KeyRepr::Inline { len: (bytes.len() + 1) as u8, buf });
    }
    let mut key = IndexKey::from('\u{1}');
    key.push_str(text);
    key
}

/// The key `tag` followed by `value`'s displayed text: numbers, flags,
/// uuids and decimals.
#[inline]
pub fn display_key(tag: char, value: impl fmt::Display) -> IndexKey {
    let mut key = IndexKey::from(tag);
    let _ = write!(key, "{value}");
    key
}

/// The key of a byte string: its bytes as a bracketed list of numbers.
pub fn bytes_key(bytes: &[u8]) -> IndexKey {
    let mut key = IndexKey::from('\u{2}');
    key.push('[');
    for (i, b) in bytes.iter().enumerate() {
        if i > 0 {
            key.push(',');
        }
        let _ = write!(key, "{b}");
    }
    key.push(']');
    key
}

/// The key of an optional value: `key` of the value, or the null tag alone.
#[inline]
pub fn optional_key<T>(value: &Option<T>, key: impl FnOnce(&T) -> IndexKey) -> IndexKey {
    match value {
        Some(v) => key(v),
        None => IndexKey::from('\u{0}'),
    }
}

/// The key of a composite index: each part's length, a colon and the part,
/// so that no two lists of parts give the same key.
pub fn composite_key(parts: &[IndexKey]) -> IndexKey {
    let mut key = IndexKey::new();
    for part in parts {
        let _ = write!(key, "{}:", part.len());
        key.push_str(part);
    }
    key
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
#[inline]
pub fn with_key<R>(tag: char, value: impl fmt::Display, probe: impl FnOnce(&str) -> R) -> R {
    let mut key = StackKey { buf: [0; STACK_KEY], len: 0 };
    let mut long = String::new();
    probe(key_text(tag, &value, &mut key, &mut long))
}

/// The key `tag` followed by `value`'s text, in `key` when it fits there,
/// else in `long`. Apart from `with_key`, whose probe is generic, so that
/// the formatting is compiled once rather than once per probe.
fn key_text<'k>(tag: char, value: &dyn fmt::Display, key: &'k mut StackKey, long: &'k mut String) -> &'k str {
    if key.write_char(tag).is_ok() && write!(key, "{value}").is_ok() {
        // Only whole `&str`s were copied in, so the bytes are UTF-8.
        if let Ok(text) = crate::files::decode::text(&key.buf[..key.len]) {
            return text;
        }
    }
    long.push(tag);
    let _ = write!(long, "{value}");
    long
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn short_keys_read_as_words_and_tagged_text_keys_hold_every_length() {
        let text: String = ('a'..='z').chain('A'..='Z').collect();
        for n in 0..=24 {
            let bytes = &text.as_bytes()[..n];
            let mut padded = [0u8; 24];
            padded[..n].copy_from_slice(bytes);
            let want: Vec<u64> = padded.chunks(8).map(|w| u64::from_le_bytes(w.try_into().unwrap())).collect();
            assert_eq!(key_words(bytes).to_vec(), want, "{n} bytes");
        }
        for n in 0..=40 {
            let value = &text[..n.min(text.len())];
            let mut slow = IndexKey::from('\u{1}');
            slow.push_str(value);
            let key = text_key(value);
            assert_eq!(key.as_str(), slow.as_str(), "{n} bytes");
            assert_eq!(key.inline_head().is_some(), n < INLINE_KEY, "{n} bytes");
            if let Some((head, len)) = key.inline_head() {
                let mut padded = [0u8; 16];
                let shown = &slow.as_bytes()[..len.min(16)];
                padded[..shown.len()].copy_from_slice(shown);
                assert_eq!((head[0].to_le_bytes(), head[1].to_le_bytes()), (padded[..8].try_into().unwrap(), padded[8..].try_into().unwrap()));
                assert_eq!(len, n + 1);
            }
        }
    }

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
    fn value_keys_are_the_tag_and_the_text_the_indexes_store() {
        let cases: [(IndexKey, &str); 12] = [
            (text_key("C0001"), "\u{1}C0001"),
            (text_key(""), "\u{1}"),
            (display_key('\u{2}', -42i64), "\u{2}-42"),
            (display_key('\u{2}', true), "\u{2}true"),
            (display_key('\u{1}', "1.5"), "\u{1}1.5"),
            (bytes_key(&[]), "\u{2}[]"),
            (bytes_key(&[1, 20, 255]), "\u{2}[1,20,255]"),
            (optional_key(&Some(7u64), |v| display_key('\u{2}', v)), "\u{2}7"),
            (optional_key(&None::<u64>, |v| display_key('\u{2}', v)), "\u{0}"),
            (optional_key(&Some("é"), |v| text_key(v)), "\u{1}é"),
            (composite_key(&[text_key("ab"), display_key('\u{2}', 7)]), "3:\u{1}ab2:\u{2}7"),
            (composite_key(&[text_key(""), IndexKey::from('\u{0}')]), "1:\u{1}1:\u{0}"),
        ];
        for (key, want) in cases {
            assert_eq!(key.as_str(), want);
        }
        // Around the inline size, and far past it: the same text whichever
        // way the key holds it, equal to a key built piece by piece.
        for len in [INLINE_KEY - 2, INLINE_KEY - 1, INLINE_KEY, 100] {
            let text = "z".repeat(len);
            let mut pieces = IndexKey::from('\u{1}');
            pieces.push_str(&text);
            assert_eq!(text_key(&text).as_str(), format!("\u{1}{text}"));
            assert!(text_key(&text) == pieces);
        }
    }

    #[test]
    fn stored_keys_hold_the_text_inline_or_on_the_heap_and_probe_as_str() {
        assert_eq!(std::mem::size_of::<IndexKey>(), 24);
        let long = "y".repeat(200);
        let mut map: IndexMap<IndexKey, u32> = IndexMap::default();
        // Built in pieces across the inline limit, and in one piece past it.
        for (i, pieces) in [
            vec!["\u{1}", "C0001"],
            vec!["\u{2}", "-9223372036854775808"],
            vec!["\u{1}", "abcdefghijklmnopqrstu", "vwxyz", "01234"],
            vec!["\u{1}", "abcdefghijklmnopqrstu"],
            vec!["\u{1}", "é漢字", "ü"],
            vec!["\u{1}", &long],
            vec![""],
        ]
        .iter()
        .enumerate()
        {
            let mut key = IndexKey::with_capacity(8);
            let mut text = String::new();
            for piece in pieces {
                key.push_str(piece);
                text.push_str(piece);
            }
            assert_eq!(key.as_str(), text);
            assert_eq!(key, IndexKey::from(text.as_str()));
            assert_eq!(key.clone(), key);
            map.insert(key, i as u32);
            assert_eq!(map.get(text.as_str()), Some(&(i as u32)));
        }
        let mut written = IndexKey::from('\u{2}');
        let _ = write!(written, "{}", -42i64);
        assert_eq!(map.len(), 7);
        assert_eq!(&*written, "\u{2}-42");
        let (a, b) = (IndexKey::from("\u{1}a"), IndexKey::from("\u{1}b"));
        assert!(a < b);
    }
}
