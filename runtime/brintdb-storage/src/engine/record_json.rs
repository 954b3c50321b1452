//! The JSON of a record as its log entry, the transaction buffer and the
//! change feed carry it: the bytes `serde_json::to_writer` writes, written
//! with less work per field.
//!
//! A record is a struct of named fields. serde_json writes each field name
//! through its string escaper and each value through a serializer of its
//! own; here a name or a string value that needs no escape is copied whole,
//! and only strings are escaped here, by the same table serde_json uses.
//! Every other value (numbers, nested arrays, maps, structs, variants with
//! data) is written by serde_json itself, so those bytes are its bytes by
//! construction. Anything that is not a struct of named fields at the top is
//! handed to serde_json whole, and so is a record whose writing fails, so an
//! error is serde_json's error too.

use std::fmt;

use serde::Serialize;
use serde::ser::{self, Impossible, Serializer};

/// Appends the JSON of `value` to `out`: the bytes of `serde_json::to_writer`.
pub fn log_json_into<T: Serialize + ?Sized>(out: &mut Vec<u8>, value: &T) -> serde_json::Result<()> {
    let start = out.len();
    if value.serialize(Record { out: &mut *out }).is_ok() {
        return Ok(());
    }
    out.truncate(start);
    serde_json::to_writer(out, value)
}

/// The JSON of `value`: the bytes of `serde_json::to_vec`.
pub fn log_json<T: Serialize + ?Sized>(value: &T) -> serde_json::Result<Vec<u8>> {
    let mut out = Vec::with_capacity(128);
    log_json_into(&mut out, value)?;
    Ok(out)
}

/// A value this writer leaves to serde_json.
#[derive(Debug)]
struct Unsupported;

impl fmt::Display for Unsupported {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("written by serde_json")
    }
}

impl std::error::Error for Unsupported {}

impl ser::Error for Unsupported {
    fn custom<T: fmt::Display>(_msg: T) -> Self {
        Unsupported
    }
}

/// What serde_json writes for each byte below 0x80: 0 for the byte itself,
/// else the letter after the backslash (`u` for the `\u00XX` form).
const ESCAPE: [u8; 128] = {
    let mut table = [0u8; 128];
    let mut b = 0;
    while b < 0x20 {
        table[b] = b'u';
        b += 1;
    }
    table[0x08] = b'b';
    table[0x09] = b't';
    table[0x0a] = b'n';
    table[0x0c] = b'f';
    table[0x0d] = b'r';
    table[b'"' as usize] = b'"';
    table[b'\\' as usize] = b'\\';
    table
};

#[inline]
fn needs_escape(b: u8) -> bool {
    b < 0x20 || b == b'"' || b == b'\\'
}

/// Whether any byte of `bytes` needs an escape, eight bytes at a time: a
/// byte below 0x20, a quote or a backslash sets its lane's high bit (bytes
/// of 0x80 and above never do, and need none).
#[inline]
fn any_escape(bytes: &[u8]) -> bool {
    const ONES: u64 = 0x0101_0101_0101_0101;
    const HIGH: u64 = 0x8080_8080_8080_8080;
    let lanes = |w: u64| -> u64 {
        let zero = |v: u64| v.wrapping_sub(ONES) & !v;
        (w.wrapping_sub(ONES * 0x20) | zero(w ^ (ONES * u64::from(b'"'))) | zero(w ^ (ONES * u64::from(b'\\')))) & !w & HIGH
    };
    let mut words = bytes.chunks_exact(8);
    for word in &mut words {
        let mut w = [0u8; 8];
        w.copy_from_slice(word);
        if lanes(u64::from_le_bytes(w)) != 0 {
            return true;
        }
    }
    words.remainder().iter().any(|&b| needs_escape(b))
}

/// Writes `text` as a JSON string, escaped as serde_json escapes it.
#[inline]
fn write_str(out: &mut Vec<u8>, text: &str) {
    let bytes = text.as_bytes();
    out.reserve(bytes.len() + 2);
    out.push(b'"');
    if any_escape(bytes) {
        write_escaped(out, bytes);
    } else {
        out.extend_from_slice(bytes);
    }
    out.push(b'"');
}

#[cold]
fn write_escaped(out: &mut Vec<u8>, bytes: &[u8]) {
    const HEX: &[u8; 16] = b"0123456789abcdef";
    let mut start = 0;
    for (i, &b) in bytes.iter().enumerate() {
        let escape = if b < 0x80 { ESCAPE[usize::from(b)] } else { 0 };
        if escape == 0 {
            continue;
        }
        out.extend_from_slice(&bytes[start..i]);
        start = i + 1;
        if escape == b'u' {
            out.extend_from_slice(&[b'\\', b'u', b'0', b'0', HEX[usize::from(b >> 4)], HEX[usize::from(b & 0xf)]]);
        } else {
            out.extend_from_slice(&[b'\\', escape]);
        }
    }
    out.extend_from_slice(&bytes[start..]);
}

/// Writes a plain value (a number, a bool, a char) with serde_json.
#[inline]
fn write_plain<T: Serialize + ?Sized>(out: &mut Vec<u8>, value: &T) -> Result<(), Unsupported> {
    serde_json::to_writer(out, value).map_err(|_| Unsupported)
}

/// The top of a record: a struct of named fields, or else serde_json's.
struct Record<'a> {
    out: &'a mut Vec<u8>,
}

/// The fields of a record being written.
struct Fields<'a> {
    out: &'a mut Vec<u8>,
    first: bool,
}

/// One field's value.
struct Value<'a> {
    out: &'a mut Vec<u8>,
}

macro_rules! unsupported {
    ($($name:ident($($arg:ty),*);)*) => {
        $(
            fn $name(self, $(_: $arg),*) -> Result<Self::Ok, Self::Error> {
                Err(Unsupported)
            }
        )*
    };
}

macro_rules! unsupported_compounds {
    () => {
        type SerializeSeq = Impossible<(), Unsupported>;
        type SerializeTuple = Impossible<(), Unsupported>;
        type SerializeTupleStruct = Impossible<(), Unsupported>;
        type SerializeTupleVariant = Impossible<(), Unsupported>;
        type SerializeMap = Impossible<(), Unsupported>;
        type SerializeStructVariant = Impossible<(), Unsupported>;

        fn serialize_seq(self, _: Option<usize>) -> Result<Self::SerializeSeq, Unsupported> {
            Err(Unsupported)
        }
        fn serialize_tuple(self, _: usize) -> Result<Self::SerializeTuple, Unsupported> {
            Err(Unsupported)
        }
        fn serialize_tuple_struct(self, _: &'static str, _: usize) -> Result<Self::SerializeTupleStruct, Unsupported> {
            Err(Unsupported)
        }
        fn serialize_tuple_variant(
            self,
            _: &'static str,
            _: u32,
            _: &'static str,
            _: usize,
        ) -> Result<Self::SerializeTupleVariant, Unsupported> {
            Err(Unsupported)
        }
        fn serialize_map(self, _: Option<usize>) -> Result<Self::SerializeMap, Unsupported> {
            Err(Unsupported)
        }
        fn serialize_struct_variant(
            self,
            _: &'static str,
            _: u32,
            _: &'static str,
            _: usize,
        ) -> Result<Self::SerializeStructVariant, Unsupported> {
            Err(Unsupported)
        }
        fn serialize_newtype_variant<T: Serialize + ?Sized>(
            self,
            _: &'static str,
            _: u32,
            _: &'static str,
            _: &T,
        ) -> Result<(), Unsupported> {
            Err(Unsupported)
        }
        fn serialize_bytes(self, _: &[u8]) -> Result<(), Unsupported> {
            Err(Unsupported)
        }
    };
}

impl<'a> Serializer for Record<'a> {
    type Ok = ();
    type Error = Unsupported;
    type SerializeStruct = Fields<'a>;
    unsupported_compounds!();

    unsupported! {
        serialize_bool(bool); serialize_i8(i8); serialize_i16(i16); serialize_i32(i32); serialize_i64(i64);
        serialize_i128(i128); serialize_u8(u8); serialize_u16(u16); serialize_u32(u32); serialize_u64(u64);
        serialize_u128(u128); serialize_f32(f32); serialize_f64(f64); serialize_char(char); serialize_str(&str);
        serialize_none(); serialize_unit(); serialize_unit_struct(&'static str);
        serialize_unit_variant(&'static str, u32, &'static str);
    }

    fn serialize_some<T: Serialize + ?Sized>(self, _: &T) -> Result<(), Unsupported> {
        Err(Unsupported)
    }

    fn serialize_newtype_struct<T: Serialize + ?Sized>(self, _: &'static str, _: &T) -> Result<(), Unsupported> {
        Err(Unsupported)
    }

    fn serialize_struct(self, name: &'static str, len: usize) -> Result<Fields<'a>, Unsupported> {
        // serde_json's own structs (raw values, arbitrary-precision numbers)
        // and a struct without fields are written as serde_json writes them.
        if len == 0 || name.starts_with("$serde_json") {
            return Err(Unsupported);
        }
        self.out.push(b'{');
        Ok(Fields { out: self.out, first: true })
    }
}

impl ser::SerializeStruct for Fields<'_> {
    type Ok = ();
    type Error = Unsupported;

    fn serialize_field<T: Serialize + ?Sized>(&mut self, key: &'static str, value: &T) -> Result<(), Unsupported> {
        if !self.first {
            self.out.push(b',');
        }
        self.first = false;
        write_str(self.out, key);
        self.out.push(b':');
        let mark = self.out.len();
        if value.serialize(Value { out: &mut *self.out }).is_err() {
            // A nested array, map, struct or variant with data: serde_json's.
            self.out.truncate(mark);
            serde_json::to_writer(&mut *self.out, value).map_err(|_| Unsupported)?;
        }
        Ok(())
    }

    fn end(self) -> Result<(), Unsupported> {
        self.out.push(b'}');
        Ok(())
    }
}

impl Serializer for Value<'_> {
    type Ok = ();
    type Error = Unsupported;
    type SerializeStruct = Impossible<(), Unsupported>;
    unsupported_compounds!();

    fn serialize_bool(self, v: bool) -> Result<(), Unsupported> {
        self.out.extend_from_slice(if v { b"true" } else { b"false" });
        Ok(())
    }
    fn serialize_i8(self, v: i8) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_i16(self, v: i16) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_i32(self, v: i32) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_i64(self, v: i64) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_i128(self, v: i128) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_u8(self, v: u8) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_u16(self, v: u16) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_u32(self, v: u32) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_u64(self, v: u64) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_u128(self, v: u128) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_f32(self, v: f32) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_f64(self, v: f64) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_char(self, v: char) -> Result<(), Unsupported> {
        write_plain(self.out, &v)
    }
    fn serialize_str(self, v: &str) -> Result<(), Unsupported> {
        write_str(self.out, v);
        Ok(())
    }
    fn serialize_none(self) -> Result<(), Unsupported> {
        self.out.extend_from_slice(b"null");
        Ok(())
    }
    fn serialize_some<T: Serialize + ?Sized>(self, value: &T) -> Result<(), Unsupported> {
        value.serialize(self)
    }
    fn serialize_unit(self) -> Result<(), Unsupported> {
        self.out.extend_from_slice(b"null");
        Ok(())
    }
    fn serialize_unit_struct(self, _: &'static str) -> Result<(), Unsupported> {
        self.serialize_unit()
    }
    fn serialize_unit_variant(self, _: &'static str, _: u32, variant: &'static str) -> Result<(), Unsupported> {
        self.serialize_str(variant)
    }
    fn serialize_newtype_struct<T: Serialize + ?Sized>(self, _: &'static str, value: &T) -> Result<(), Unsupported> {
        value.serialize(self)
    }
    fn serialize_struct(self, _: &'static str, _: usize) -> Result<Self::SerializeStruct, Unsupported> {
        Err(Unsupported)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::BTreeMap;

    #[derive(Serialize)]
    enum Status {
        Active,
        #[serde(rename = "on \"hold\"")]
        OnHold,
        Moved(u32),
        Point { x: i8, y: i8 },
    }

    #[derive(Serialize)]
    struct Inner {
        a: Vec<u8>,
        b: Option<String>,
    }

    /// A float as the generated records write one: finite as a number, else
    /// as a string.
    fn float<S: ser::Serializer>(v: &f64, s: S) -> Result<S::Ok, S::Error> {
        if v.is_finite() { s.serialize_f64(*v) } else { s.serialize_str(if v.is_nan() { "NaN" } else { "inf" }) }
    }

    /// A decimal or a timestamp as the records write one: its text.
    fn text<S: ser::Serializer>(v: &i64, s: S) -> Result<S::Ok, S::Error> {
        s.collect_str(&format_args!("{}.{:02}", v / 100, (v % 100).abs()))
    }

    #[derive(Serialize)]
    struct Record {
        id: u64,
        code: String,
        #[serde(rename = "weird \"key\"\n")]
        renamed: i64,
        status: Status,
        #[serde(serialize_with = "float")]
        amount: f64,
        #[serde(serialize_with = "text")]
        price: i64,
        maybe: Option<i32>,
        nothing: Option<String>,
        #[serde(skip_serializing_if = "Option::is_none")]
        skipped: Option<u8>,
        flag: bool,
        letter: char,
        big: u128,
        small: f32,
        unit: (),
        tags: Vec<String>,
        nested: Inner,
        map: BTreeMap<String, i32>,
        json: serde_json::Value,
        raw: Box<serde_json::value::RawValue>,
    }

    fn record(code: &str, amount: f64, status: Status) -> Record {
        Record {
            id: u64::MAX,
            code: code.to_string(),
            renamed: i64::MIN,
            status,
            amount,
            price: -12345,
            maybe: Some(-7),
            nothing: None,
            skipped: None,
            flag: true,
            letter: '\u{7}',
            big: u128::MAX,
            small: 0.1,
            unit: (),
            tags: vec![code.to_string(), String::new()],
            nested: Inner { a: vec![0, 255], b: Some(code.to_string()) },
            map: [(code.to_string(), 1), ("k".to_string(), -1)].into(),
            json: serde_json::json!({ "x": [1, 2.5, null, code], "y": { "z": false } }),
            raw: serde_json::value::RawValue::from_string(r#"{ "kept" : [1,2] }"#.to_string()).unwrap(),
        }
    }

    fn all_chars() -> String {
        (0u8..0x80).map(char::from).chain(['é', '漢', '😀', '\u{2028}', '\u{fffd}']).collect()
    }

    #[test]
    fn records_are_written_as_serde_json_writes_them() {
        let codes = ["C0001", "", "quote \" backslash \\ slash /", "tab\tnew\nline\r\u{0}\u{1f}\u{7f}", "é漢字😀", &all_chars()];
        let floats = [0.0, -0.0, 1.5, 1e300, 5e-324, f64::MAX, 0.1 + 0.2, 123456789.0, f64::NAN, f64::INFINITY, -1e-7];
        for code in codes {
            for amount in floats {
                for status in [Status::Active, Status::OnHold, Status::Moved(3), Status::Point { x: -1, y: 2 }] {
                    let value = record(code, amount, status);
                    let expected = serde_json::to_vec(&value).unwrap();
                    assert_eq!(String::from_utf8(log_json(&value).unwrap()).unwrap(), String::from_utf8(expected.clone()).unwrap());
                    // Appended after what the buffer holds, as a kept buffer is used.
                    let mut out = b"head".to_vec();
                    log_json_into(&mut out, &value).unwrap();
                    assert_eq!(&out[4..], &expected[..]);
                }
            }
        }
    }

    #[test]
    fn the_word_scan_finds_what_the_byte_scan_finds() {
        // Every byte value at every lane of a word and in the tail.
        for len in [1usize, 7, 8, 9, 16, 23] {
            for at in 0..len {
                for b in 0..=255u8 {
                    let mut bytes = vec![b'a'; len];
                    bytes[at] = b;
                    assert_eq!(any_escape(&bytes), needs_escape(b), "byte {b:#x} at {at} of {len}");
                }
            }
        }
        assert!(!any_escape(b""));
        assert!(!any_escape("é漢字😀 \u{7f}~!#".as_bytes()));
    }

    #[test]
    fn other_values_and_failures_are_serde_jsons() {
        #[derive(Serialize)]
        struct Empty {}
        #[derive(Serialize)]
        struct Unit;
        #[derive(Serialize)]
        struct Wrapped(u32);
        #[derive(Serialize)]
        struct BadMap {
            id: u8,
            map: BTreeMap<Vec<u8>, u8>,
        }
        fn same<T: Serialize>(value: &T) {
            assert_eq!(log_json(value).unwrap(), serde_json::to_vec(value).unwrap());
        }
        same(&Empty {});
        same(&Unit);
        same(&Wrapped(9));
        same(&"top \"str\"");
        same(&vec![1, 2]);
        same(&Some(Status::OnHold));
        same(&serde_json::json!({"a": 1}));
        let bad = BadMap { id: 1, map: [(vec![1u8], 2u8)].into() };
        let mut out = b"kept".to_vec();
        let ours = log_json_into(&mut out, &bad).unwrap_err().to_string();
        assert_eq!(ours, serde_json::to_vec(&bad).unwrap_err().to_string());
        assert!(out.starts_with(b"kept"));
        // A serializer error from inside a field is serde_json's error too.
        struct Failing;
        impl Serialize for Failing {
            fn serialize<S: ser::Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
                let _ = s.is_human_readable();
                Err(ser::Error::custom("no"))
            }
        }
        #[derive(Serialize)]
        struct WithFailing {
            a: u8,
            f: Failing,
        }
        let err = log_json(&WithFailing { a: 1, f: Failing }).unwrap_err();
        assert_eq!(err.to_string(), serde_json::to_vec(&WithFailing { a: 1, f: Failing }).unwrap_err().to_string());
        // The serializer itself reads as human-readable, as serde_json's does.
        assert!(Value { out: &mut Vec::new() }.is_human_readable());
    }
}
