//! A string of at most `N` bytes held inline, so that records holding it stay
//! `Copy` and bounded-string identities can be map keys without allocation.

use std::cmp::Ordering;
use std::fmt;
use std::hash::{Hash, Hasher};
use std::ops::Deref;
use std::str::FromStr;

#[derive(Clone, Copy)]
pub struct InlineStr<const N: usize> {
    len: usize,
    bytes: [u8; N],
}

#[derive(Debug, Clone, PartialEq, Eq)]
pub struct InlineStrError {
    pub max: usize,
    pub len: usize,
}

impl fmt::Display for InlineStrError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "text of {} bytes exceeds the limit of {} bytes", self.len, self.max)
    }
}

impl std::error::Error for InlineStrError {}

impl<const N: usize> InlineStr<N> {
    pub const CAPACITY: usize = N;

    pub fn as_str(&self) -> &str {
        // Only `try_from` fills the bytes, always from a whole `&str`.
        std::str::from_utf8(&self.bytes[..self.len]).expect("InlineStr holds UTF-8")
    }

    pub fn as_bytes(&self) -> &[u8] {
        &self.bytes[..self.len]
    }

    pub fn len(&self) -> usize {
        self.len
    }

    pub fn is_empty(&self) -> bool {
        self.len == 0
    }
}

impl<const N: usize> Default for InlineStr<N> {
    fn default() -> Self {
        InlineStr { len: 0, bytes: [0; N] }
    }
}

impl<const N: usize> TryFrom<&str> for InlineStr<N> {
    type Error = InlineStrError;
    fn try_from(text: &str) -> Result<Self, Self::Error> {
        if text.len() > N {
            return Err(InlineStrError { max: N, len: text.len() });
        }
        let mut bytes = [0u8; N];
        bytes[..text.len()].copy_from_slice(text.as_bytes());
        Ok(InlineStr { len: text.len(), bytes })
    }
}

impl<const N: usize> TryFrom<&String> for InlineStr<N> {
    type Error = InlineStrError;
    fn try_from(text: &String) -> Result<Self, Self::Error> {
        Self::try_from(text.as_str())
    }
}

impl<const N: usize> TryFrom<String> for InlineStr<N> {
    type Error = InlineStrError;
    fn try_from(text: String) -> Result<Self, Self::Error> {
        Self::try_from(text.as_str())
    }
}

impl<const N: usize> FromStr for InlineStr<N> {
    type Err = InlineStrError;
    fn from_str(s: &str) -> Result<Self, Self::Err> {
        Self::try_from(s)
    }
}

impl<const N: usize> Deref for InlineStr<N> {
    type Target = str;
    fn deref(&self) -> &str {
        self.as_str()
    }
}

impl<const N: usize> AsRef<str> for InlineStr<N> {
    fn as_ref(&self) -> &str {
        self.as_str()
    }
}

impl<const N: usize> std::borrow::Borrow<str> for InlineStr<N> {
    fn borrow(&self) -> &str {
        self.as_str()
    }
}

// Equality, order and hash look at the text only, never at the unused tail,
// so that `Borrow<str>` lookups agree with `str`.
impl<const N: usize> PartialEq for InlineStr<N> {
    fn eq(&self, other: &Self) -> bool {
        self.as_bytes() == other.as_bytes()
    }
}

impl<const N: usize> Eq for InlineStr<N> {}

impl<const N: usize> PartialEq<str> for InlineStr<N> {
    fn eq(&self, other: &str) -> bool {
        self.as_str() == other
    }
}

impl<const N: usize> PartialEq<&str> for InlineStr<N> {
    fn eq(&self, other: &&str) -> bool {
        self.as_str() == *other
    }
}

impl<const N: usize> PartialOrd for InlineStr<N> {
    fn partial_cmp(&self, other: &Self) -> Option<Ordering> {
        Some(self.cmp(other))
    }
}

impl<const N: usize> Ord for InlineStr<N> {
    fn cmp(&self, other: &Self) -> Ordering {
        self.as_str().cmp(other.as_str())
    }
}

impl<const N: usize> Hash for InlineStr<N> {
    fn hash<H: Hasher>(&self, state: &mut H) {
        self.as_str().hash(state)
    }
}

impl<const N: usize> fmt::Display for InlineStr<N> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.as_str())
    }
}

impl<const N: usize> fmt::Debug for InlineStr<N> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self.as_str(), f)
    }
}

impl<const N: usize> serde::Serialize for InlineStr<N> {
    fn serialize<S: serde::Serializer>(&self, serializer: S) -> Result<S::Ok, S::Error> {
        serializer.serialize_str(self.as_str())
    }
}

impl<'de, const N: usize> serde::Deserialize<'de> for InlineStr<N> {
    fn deserialize<D: serde::Deserializer<'de>>(deserializer: D) -> Result<Self, D::Error> {
        struct Visitor<const M: usize>;
        impl<const M: usize> serde::de::Visitor<'_> for Visitor<M> {
            type Value = InlineStr<M>;
            fn expecting(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                write!(f, "a string of at most {M} bytes")
            }
            fn visit_str<E: serde::de::Error>(self, v: &str) -> Result<InlineStr<M>, E> {
                InlineStr::try_from(v).map_err(E::custom)
            }
        }
        deserializer.deserialize_str(Visitor::<N>)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::HashMap;

    #[test]
    fn bounded_by_bytes() {
        assert_eq!(InlineStr::<3>::try_from("abc").unwrap().as_str(), "abc");
        assert_eq!(InlineStr::<3>::try_from("abcd").unwrap_err(), InlineStrError { max: 3, len: 4 });
        // "é" is two bytes: one fits in 3 bytes, two do not.
        assert!(InlineStr::<3>::try_from("é").is_ok());
        assert!(InlineStr::<3>::try_from("éé").is_err());
        assert!(InlineStr::<0>::try_from("").unwrap().is_empty());
        assert_eq!(InlineStr::<4>::default().as_str(), "");
    }

    #[test]
    fn compares_and_hashes_as_its_text() {
        let a = InlineStr::<8>::try_from("ab").unwrap();
        let b = InlineStr::<8>::try_from("b").unwrap();
        assert!(a < b);
        assert_eq!(a, "ab");
        let mut m = HashMap::new();
        m.insert(a, 1);
        assert_eq!(m.get("ab"), Some(&1));
        assert!(a.starts_with('a') && a.chars().count() == 2);
        let mut s = String::new();
        s.push_str(&a);
        assert_eq!(s, "ab");
    }

    #[test]
    fn serde_refuses_over_long_text() {
        let a = InlineStr::<5>::try_from("hello").unwrap();
        assert_eq!(serde_json::to_string(&a).unwrap(), "\"hello\"");
        assert_eq!(serde_json::from_str::<InlineStr<5>>("\"hello\"").unwrap(), a);
        assert!(serde_json::from_str::<InlineStr<5>>("\"hello!\"").is_err());
    }
}
