//! How a record reads its list relation fields (`posts: [Post]`).
//!
//! A list relation is derived from the references on its other side and
//! never stored, so the record's field is `()`, written as `null`. A record
//! decoded from outside (a REST body, a binding's dict, a C caller's JSON, a
//! migration's row) may leave the field out, send `null` or send `[]`; the
//! generated field carries `#[serde(default, deserialize_with =
//! "brintdb_types::list_relation::deserialize")]` for the last two. A
//! non-empty list is refused: the relation is changed through its own link
//! operations, and ignoring the entries would report as done what was not.

use std::fmt;

use serde::de::{self, Deserializer, IgnoredAny, SeqAccess, Visitor};

/// Reads `null` or an empty array; anything else is an error.
pub fn deserialize<'de, D: Deserializer<'de>>(deserializer: D) -> Result<(), D::Error> {
    deserializer.deserialize_any(Derived)
}

struct Derived;

impl<'de> Visitor<'de> for Derived {
    type Value = ();

    fn expecting(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("null or an empty array (a list relation is derived, not stored)")
    }

    fn visit_unit<E: de::Error>(self) -> Result<(), E> {
        Ok(())
    }

    fn visit_none<E: de::Error>(self) -> Result<(), E> {
        Ok(())
    }

    fn visit_seq<A: SeqAccess<'de>>(self, mut seq: A) -> Result<(), A::Error> {
        match seq.next_element::<IgnoredAny>()? {
            None => Ok(()),
            Some(_) => Err(de::Error::invalid_length(1, &self)),
        }
    }
}

#[cfg(test)]
mod tests {
    #[derive(Debug, serde::Deserialize)]
    struct Tag {
        #[allow(dead_code)]
        name: String,
        #[serde(default, deserialize_with = "super::deserialize")]
        posts: (),
    }

    #[test]
    fn absent_null_and_empty_are_read_and_entries_refused() {
        for body in [r#"{"name":"x"}"#, r#"{"name":"x","posts":null}"#, r#"{"name":"x","posts":[]}"#] {
            let tag: Tag = serde_json::from_str(body).unwrap_or_else(|e| panic!("{body}: {e}"));
            assert_eq!(tag.posts, ());
        }
        for body in [r#"{"name":"x","posts":[1]}"#, r#"{"name":"x","posts":{}}"#, r#"{"name":"x","posts":0}"#] {
            let err = serde_json::from_str::<Tag>(body).unwrap_err().to_string();
            assert!(err.contains("a list relation is derived"), "{body}: {err}");
        }
    }
}
