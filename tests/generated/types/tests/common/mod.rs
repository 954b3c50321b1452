// Shared fixtures of the every-feature suite: a fresh data directory per
// test, and a valid record of each model that a test then bends.
#![allow(dead_code)]

use brintdb_types::{InlineStr, Timestamp, Uuid};
use generated::*;
use rust_decimal::Decimal;
use std::path::PathBuf;

pub const SECOND: i64 = 1_000_000;
pub const MILLI: i64 = 1_000;

/// A data directory that is removed when the test ends.
pub struct TempDir(pub PathBuf);

impl TempDir {
    pub fn new(name: &str) -> Self {
        let dir = std::env::temp_dir().join(format!("generated-types-{name}-{}", std::process::id()));
        let _ = std::fs::remove_dir_all(&dir);
        TempDir(dir)
    }

    pub fn open(&self) -> Database {
        Database::open_at(self.0.clone())
    }
}

impl Drop for TempDir {
    fn drop(&mut self) {
        let _ = std::fs::remove_dir_all(&self.0);
    }
}

pub fn dec(text: &str) -> Decimal {
    Decimal::from_str_exact(text).expect("decimal literal")
}

pub fn ts(micros: i64) -> Timestamp {
    Timestamp::from_micros(micros)
}

pub fn key<const N: usize>(text: &str) -> InlineStr<N> {
    InlineStr::try_from(text).expect("key literal")
}

pub fn uuid(byte: u8) -> Uuid {
    Uuid::from_bytes([byte; 16])
}

/// Every comparison of records goes through the debug form: it shows each
/// value exactly (a decimal's scale, a float's shortest round-trip text,
/// a timestamp's microseconds) and the records do not all compare.
pub fn same<T: std::fmt::Debug>(left: &T, right: &T) -> bool {
    format!("{left:?}") == format!("{right:?}")
}

#[track_caller]
pub fn assert_same<T: std::fmt::Debug>(left: &T, right: &T) {
    assert_eq!(format!("{left:?}"), format!("{right:?}"));
}

pub fn stamps(base: i64) -> Stamps {
    Stamps {
        at_s: ts(base * SECOND),
        at_ms: ts(base * SECOND + 123 * MILLI),
        at_us: ts(base * SECOND + 123_457),
        bare: ts(base * SECOND - 999 * MILLI),
        series: [ts(-86_400 * SECOND), ts(253_402_300_799 * SECOND)],
        late: Some(ts(base * SECOND + 5 * MILLI)),
    }
}

pub fn measure(seed: u8) -> Measure {
    Measure {
        amount: dec("-12.3400"),
        ratio: 0.1 + 0.2,
        count: u32::MAX,
        big: u64::MAX,
        delta: i32::MIN,
        offset: i64::MIN,
        flag: true,
        shade: Shade::Blue,
        tag: [seed, 0, 255, 7],
        token: uuid(seed),
        when: stamps(1_700_000_000),
        maybe: Some(stamps(-1_000)),
        level: Some(i64::MAX),
        pair: [0, u32::MAX],
    }
}

/// An account that passes every validator; `n` keeps the unique fields apart.
pub fn account(n: u8) -> Account {
    Account {
        id: Uuid::nil(),
        email: format!("user{n}@example.com"),
        handle: format!("user_{n}"),
        country: "GB".into(),
        display: "Ådå Łø 🚀".into(),
        site: Some("https://example.com/ada".into()),
        bio: "Analyst of engines, writer of the first program.".into(),
        motto: "poetical science".into(),
        nick: Some("ada".into()),
        code: Some("abc".into()),
        tier: Tier::Pro,
        shade: Some(Shade::Green),
        age: 36,
        karma: -7,
        level: -5,
        visits: 1_000_000,
        score: 1.5,
        balance: dec("99999.99"),
        credit: Some(dec("-0.5")),
        avatar: Some([n; 16]),
        key: std::array::from_fn(|i| i as u8 ^ n),
        seal: Some([0xA5; 40]),
        fingerprint: [[1, 2, 3, 4], [n; 4], [0; 4]],
        blobs: [[0x11; 33], std::array::from_fn(|i| i as u8)],
        history: std::array::from_fn(|i| match i {
            0 => i32::MIN,
            39 => i32::MAX,
            _ => i as i32 * -3,
        }),
        corners: [Point { x: -1, y: 2 }, Point { x: i32::MAX, y: i32::MIN }],
        slots: Some([3, 2, 1]),
        prefs: serde_json::json!({"theme": "dark", "sizes": [1, 2.5, -3], "nested": {"ok": true, "none": null}, "text": "ü\n\"q\""}),
        extra: None,
        active: true,
        ratio: Some(-0.0),
        weights: [f64::MAX, f64::MIN_POSITIVE, 5e-324],
        samples: Some(std::array::from_fn(|i| i as f64 / 3.0)),
        external: Some(uuid(0xEE)),
        token: Uuid::from_bytes([n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]),
        measure: measure(n),
        backup: None,
        created: ts(1_600_000_000 * SECOND),
        seen: Some(ts(-62_167_219_200 * SECOND + 1 * MILLI)),
        touched: ts(1_700_000_000 * SECOND + 1),
        stamps: [ts(0), ts(-1 * MILLI), ts(253_402_300_799_999 * MILLI)],
        // Component references name UI pieces; they have no column.
        profile: String::new(),
        card: String::new(),
        feed: String::new(),
        posts: (),
        edited: (),
        groups: (),
    }
}

pub fn post(author: Uuid, editor: Option<Uuid>, title: &str) -> Post {
    Post {
        id: 0,
        author,
        editor,
        title: title.into(),
        body: "Body text.".into(),
        rank: -3,
        price: dec("19.990"),
        posted: ts(1_650_000_000 * SECOND + 250 * MILLI),
        comments: (),
    }
}

pub fn comment(id: u64, post: u64, moment: Option<Timestamp>) -> Comment {
    Comment { id, post, moment, text: format!("comment {id}") }
}
