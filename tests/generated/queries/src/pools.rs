//! The values random writes draw from. Each pool is small, so that indexed
//! values repeat and unique values clash, and it holds the spellings that
//! one index key must unite: 1.5 and 1.50, 0 and -0, 0.0 and -0.0, every
//! NaN, two instants of one second.
use std::ops::RangeInclusive;

use brintdb_types::Timestamp;
use generated::Tier;
use rust_decimal::Decimal;

/// The number of fields `Writer::set_field` can change.
pub const ITEM_FIELDS: usize = 13;
pub const SKU_RANGE: u32 = 3000;
pub const SERIAL_RANGE: u64 = 3000;
pub const SHOP_CODES: u32 = 40;
pub const TAG_LABELS: u32 = 30;
pub const STOCK: RangeInclusive<i32> = -3..=12;

pub const NAMES: &[&str] = &["anvil", "bolt", "cog", "", "Émile's drill", "nut\tbolt"];
pub const TIERS: &[Tier] = &[Tier::Bronze, Tier::Silver, Tier::Gold];
pub const PRICES: &[&str] = &["0", "-0", "0.00", "1.5", "1.50", "2", "9.99", "10.0", "10", "-3.25", "99999999.99", "0.0001"];
pub const WEIGHTS: &[f64] = &[0.0, -0.0, 1.0, -1.0, 2.5, f64::INFINITY, f64::NEG_INFINITY, f64::NAN, 1e-300, -7.75];
pub const NOTES: &[&str] = &["", "fragile", "keep dry"];

pub fn sku(n: u32) -> String {
    format!("SKU{n:05}")
}

pub fn price(text: &str) -> Decimal {
    text.parse().unwrap()
}

/// An instant in one of two bands of six seconds: one in 2023, one around
/// the epoch, where flooring to the second goes below zero.
pub fn instant(rng: &mut fastrand::Rng) -> Timestamp {
    let base = if rng.bool() { 1_700_000_000_000_000 } else { -2_000_000 };
    Timestamp::from_micros(base + rng.i64(0..6_000_000))
}
