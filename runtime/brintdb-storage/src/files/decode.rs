//! Reading a record back: from the JSON a log entry holds, and the values of
//! the column slots whose layout is more than a number.

/// The record in `bytes`, with each field of `defaults` that the object
/// lacks filled in first: a record logged before the schema gained a field
/// reads with that field's default. `None` when the bytes are not a JSON
/// object or do not then make a record.
pub fn decode_with_defaults<R: serde::de::DeserializeOwned>(
    bytes: &[u8],
    defaults: impl IntoIterator<Item = (&'static str, serde_json::Value)>,
) -> Option<R> {
    let patched = with_defaults(bytes, &mut defaults.into_iter())?;
    // Read back through the same text decoder as a current record: a record
    // type then carries one deserializer, not a second one over JSON values.
    serde_json::from_slice(&patched).ok()
}

/// The JSON object `bytes` with every field of `defaults` it lacks added.
fn with_defaults(bytes: &[u8], defaults: &mut dyn Iterator<Item = (&'static str, serde_json::Value)>) -> Option<Vec<u8>> {
    let mut value: serde_json::Value = serde_json::from_slice(bytes).ok()?;
    let object = value.as_object_mut()?;
    for (name, default) in defaults {
        object.entry(name.to_string()).or_insert(default);
    }
    serde_json::to_vec(&value).ok()
}

/// The record of a log entry's bytes: read as they are, or, for a record
/// written before the schema gained a field, with [`decode_with_defaults`]
/// of what `defaults` gives, which is made only then.
pub fn log_record<R: serde::de::DeserializeOwned, I: IntoIterator<Item = (&'static str, serde_json::Value)>>(
    bytes: &[u8],
    defaults: impl FnOnce() -> I,
) -> Option<R> {
    if let Ok(record) = serde_json::from_slice::<R>(bytes) {
        return Some(record);
    }
    decode_with_defaults(bytes, defaults())
}

/// `bytes` as text, if they are UTF-8. Stored text is nearly always ASCII,
/// which a word-at-a-time scan confirms in a fraction of the time of a full
/// UTF-8 validation of a short value.
#[inline]
pub fn text(bytes: &[u8]) -> Result<&str, std::str::Utf8Error> {
    if bytes.is_ascii() {
        // SAFETY: every ASCII byte sequence is valid UTF-8.
        return Ok(unsafe { std::str::from_utf8_unchecked(bytes) });
    }
    std::str::from_utf8(bytes)
}

/// What a read of a bounded-string slot that is not UTF-8 stops with.
pub const INLINE_NOT_UTF8: &str = "inline string column holds UTF-8";

/// The text of a bounded-string slot whose value starts at `start` (after a
/// presence byte, if any): a length prefix of `prefix` bytes (1, or 2
/// little-endian), then the text in `capacity` bytes. Without a prefix the
/// slot is exact ASCII, its text the window up to the first zero byte. A
/// slot that is too short or holds text that is not UTF-8 stops the
/// program: the column is damaged.
#[inline]
pub fn inline_str(slot: &[u8], start: usize, prefix: usize, capacity: usize) -> &str {
    try_inline_str(slot, start, prefix, capacity).expect(INLINE_NOT_UTF8)
}

/// [`inline_str`], with text that is not UTF-8 returned as the error.
#[inline]
pub fn try_inline_str(slot: &[u8], start: usize, prefix: usize, capacity: usize) -> Result<&str, std::str::Utf8Error> {
    let window = &slot[start + prefix..start + prefix + capacity];
    let len = match prefix {
        0 => window.iter().position(|b| *b == 0).unwrap_or(capacity),
        1 => slot[start] as usize,
        _ => u16::from_le_bytes([slot[start], slot[start + 1]]) as usize,
    };
    text(&window[..len.min(capacity)])
}

/// An optional text value as its column stores it: a first byte of 1, then
/// the text; any other value (a backfilled empty one too) is absent.
#[inline]
pub fn optional_str(raw: &str) -> Option<&str> {
    if raw.as_bytes().first() == Some(&1u8) { Some(&raw[1..]) } else { None }
}

/// [`optional_str`], the text owned: the marker byte is taken off the read
/// value in place rather than the text copied out of it.
#[inline]
pub fn optional_string(mut raw: String) -> Option<String> {
    if raw.as_bytes().first() != Some(&1u8) {
        return None;
    }
    raw.remove(0);
    Some(raw)
}

#[cfg(test)]
mod tests {
    use super::*;
    use serde_json::json;

    #[derive(serde::Deserialize, Debug, PartialEq)]
    struct Rec {
        id: u64,
        name: String,
    }

    #[test]
    fn bounded_string_slots_read_their_text() {
        // (slot, start, prefix, capacity, text)
        let cases: [(&[u8], usize, usize, usize, &str); 7] = [
            (b"\x03abc\0", 0, 1, 4, "abc"),
            (b"\x00\0\0\0\0", 0, 1, 4, ""),
            (b"\x01\x02\x00hi\0", 1, 2, 3, "hi"),
            (b"ab\0\0", 0, 0, 4, "ab"),
            (b"abcd", 0, 0, 4, "abcd"),
            (b"\x01abcd", 1, 0, 4, "abcd"),
            // A length past the capacity reads the capacity.
            (b"\x09abc", 0, 1, 3, "abc"),
        ];
        for (slot, start, prefix, capacity, want) in cases {
            assert_eq!(inline_str(slot, start, prefix, capacity), want, "{slot:?}");
        }
        let caught = std::panic::catch_unwind(|| inline_str(b"\x02\xff\xfe", 0, 1, 2));
        assert!(caught.is_err(), "text that is not UTF-8 is refused");
        let caught = std::panic::catch_unwind(|| inline_str(b"\x05a\xc3\x28bc", 0, 1, 5));
        assert!(caught.is_err(), "a bad sequence after an ASCII start is refused");
        assert_eq!(inline_str("\x06caf\u{e9}!".as_bytes(), 0, 1, 6), "caf\u{e9}!");
    }

    #[test]
    fn text_takes_utf8_and_refuses_the_rest() {
        for good in ["", "plain ascii of more than sixteen bytes", "\u{e9}t\u{e9}", "tail \u{1f600}", "\0\x7f"] {
            assert_eq!(text(good.as_bytes()), Ok(good));
        }
        for bad in [&b"\xff"[..], b"abc\xc3", b"abcdefghijklmnop\xc3\x28", b"\xed\xa0\x80"] {
            assert!(text(bad).is_err(), "{bad:?}");
        }
    }

    #[test]
    fn optional_text_is_present_only_behind_a_one() {
        let cases: [(&str, Option<&str>); 4] =
            [("\u{1}text", Some("text")), ("\u{1}", Some("")), ("", None), ("\u{0}text", None)];
        for (raw, want) in cases {
            assert_eq!(optional_str(raw), want, "{raw:?}");
            assert_eq!(optional_string(raw.to_string()).as_deref(), want, "{raw:?}");
        }
    }

    #[test]
    fn missing_fields_take_their_defaults_and_present_ones_stay() {
        let defaults = || [("id", json!(0)), ("name", json!(""))];
        let cases: [(&[u8], Option<Rec>); 5] = [
            (br#"{"id":7,"name":"a"}"#, Some(Rec { id: 7, name: "a".into() })),
            (br#"{"id":7}"#, Some(Rec { id: 7, name: String::new() })),
            (br#"{}"#, Some(Rec { id: 0, name: String::new() })),
            (br#"[1]"#, None),
            (br#"{"id":"x"}"#, None),
        ];
        for (bytes, want) in &cases {
            assert_eq!(&decode_with_defaults::<Rec>(bytes, defaults()), want, "{}", String::from_utf8_lossy(bytes));
        }
        assert_eq!(decode_with_defaults::<Rec>(b"{", defaults()), None);
        for (bytes, want) in &cases {
            assert_eq!(&log_record::<Rec, _>(bytes, defaults), want, "{}", String::from_utf8_lossy(bytes));
        }
        // A whole record never makes its defaults.
        let whole = log_record::<Rec, [(&'static str, serde_json::Value); 0]>(br#"{"id":1,"name":"b"}"#, || unreachable!());
        assert_eq!(whole, Some(Rec { id: 1, name: "b".into() }));
    }
}
