//! An instant as signed microseconds since 1970-01-01T00:00:00Z (the column
//! layout of `timestamp` fields: one little-endian i64).
//!
//! Text form: RFC 3339 in UTC, `YYYY-MM-DDTHH:MM:SSZ`, with `.ffffff` when the
//! instant has a sub-second part. Instants outside the years 0000..=9999 have
//! no RFC 3339 form; they are written as their signed microsecond count, which
//! `FromStr` also accepts, so every value round-trips through its text.

use std::fmt;
use std::str::FromStr;

#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Timestamp(i64);

#[derive(Debug, Clone, PartialEq, Eq)]
pub struct TimestampParseError(String);

impl fmt::Display for TimestampParseError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "invalid timestamp `{}`: expected RFC 3339 such as 2024-05-01T12:00:00Z", self.0)
    }
}

impl std::error::Error for TimestampParseError {}

const MICROS_PER_SECOND: i64 = 1_000_000;
const SECONDS_PER_DAY: i64 = 86_400;
/// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in microseconds.
const MIN_RFC3339_MICROS: i64 = -62_167_219_200 * MICROS_PER_SECOND;
const END_RFC3339_MICROS: i64 = 253_402_300_800 * MICROS_PER_SECOND;

impl Timestamp {
    pub const fn from_micros(micros: i64) -> Self {
        Timestamp(micros)
    }

    pub const fn as_micros(&self) -> i64 {
        self.0
    }

    /// The instant rounded down to a multiple of `step` microseconds (towards
    /// negative infinity, so that instants before 1970 floor the same way).
    /// A step of 0 or less leaves the instant unchanged. Near the lowest
    /// instant the multiple below is not representable: the result then
    /// saturates at the lowest instant, which no RFC 3339 year names, so
    /// the range check after a floor still refuses it.
    pub fn floor_to_micros(&self, step: i64) -> Self {
        if step <= 0 {
            return *self;
        }
        Timestamp(self.0.saturating_sub(self.0.rem_euclid(step)))
    }

    /// True for instants in the years 0000 through 9999.
    pub fn is_rfc3339_representable(&self) -> bool {
        (MIN_RFC3339_MICROS..END_RFC3339_MICROS).contains(&self.0)
    }

    pub fn now() -> Self {
        Timestamp(now_micros())
    }
}

#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
fn now_micros() -> i64 {
    use std::time::{SystemTime, UNIX_EPOCH};
    match SystemTime::now().duration_since(UNIX_EPOCH) {
        Ok(d) => i64::try_from(d.as_micros()).unwrap_or(i64::MAX),
        Err(e) => -i64::try_from(e.duration().as_micros()).unwrap_or(i64::MAX),
    }
}

#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
fn now_micros() -> i64 {
    (js_sys::Date::now() * 1000.0) as i64
}

impl From<i64> for Timestamp {
    fn from(micros: i64) -> Self {
        Timestamp(micros)
    }
}

impl From<Timestamp> for i64 {
    fn from(ts: Timestamp) -> Self {
        ts.0
    }
}

/// Days since 1970-01-01 to (year, month, day) in the proleptic Gregorian calendar.
fn civil_from_days(days: i64) -> (i64, u32, u32) {
    let z = days + 719_468;
    let era = z.div_euclid(146_097);
    let doe = z.rem_euclid(146_097);
    let yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
    let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    let mp = (5 * doy + 2) / 153;
    let day = (doy - (153 * mp + 2) / 5 + 1) as u32;
    let month = if mp < 10 { mp + 3 } else { mp - 9 } as u32;
    let year = yoe + era * 400 + i64::from(month <= 2);
    (year, month, day)
}

fn days_from_civil(year: i64, month: u32, day: u32) -> i64 {
    let y = if month <= 2 { year - 1 } else { year };
    let era = y.div_euclid(400);
    let yoe = y.rem_euclid(400);
    let m = i64::from(month);
    let doy = (153 * (if m > 2 { m - 3 } else { m + 9 }) + 2) / 5 + i64::from(day) - 1;
    let doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    era * 146_097 + doe - 719_468
}

fn days_in_month(year: i64, month: u32) -> u32 {
    match month {
        1 | 3 | 5 | 7 | 8 | 10 | 12 => 31,
        4 | 6 | 9 | 11 => 30,
        _ if (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 => 29,
        _ => 28,
    }
}

impl fmt::Display for Timestamp {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        if !self.is_rfc3339_representable() {
            return write!(f, "{}", self.0);
        }
        let secs = self.0.div_euclid(MICROS_PER_SECOND);
        let micros = self.0.rem_euclid(MICROS_PER_SECOND);
        let days = secs.div_euclid(SECONDS_PER_DAY);
        let sod = secs.rem_euclid(SECONDS_PER_DAY);
        let (year, month, day) = civil_from_days(days);
        write!(f, "{year:04}-{month:02}-{day:02}T{:02}:{:02}:{:02}", sod / 3600, (sod / 60) % 60, sod % 60)?;
        if micros != 0 {
            write!(f, ".{micros:06}")?;
        }
        f.write_str("Z")
    }
}

impl FromStr for Timestamp {
    type Err = TimestampParseError;

    fn from_str(text: &str) -> Result<Self, Self::Err> {
        let err = || TimestampParseError(text.to_string());
        if let Ok(micros) = text.parse::<i64>() {
            return Ok(Timestamp(micros));
        }
        parse_rfc3339(text.as_bytes()).ok_or_else(err)
    }
}

fn digits(b: &[u8], at: usize, n: usize) -> Option<i64> {
    let part = b.get(at..at + n)?;
    part.iter().try_fold(0i64, |acc, c| c.is_ascii_digit().then(|| acc * 10 + i64::from(c - b'0')))
}

/// `YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|±HH:MM)`; digits of the fraction
/// beyond microseconds are cut off (the instant floors to the microsecond).
fn parse_rfc3339(b: &[u8]) -> Option<Timestamp> {
    if b.len() < 20 || b[4] != b'-' || b[7] != b'-' || !matches!(b[10], b'T' | b't' | b' ') || b[13] != b':' || b[16] != b':' {
        return None;
    }
    let year = digits(b, 0, 4)?;
    let month = digits(b, 5, 2)? as u32;
    let day = digits(b, 8, 2)? as u32;
    let hour = digits(b, 11, 2)?;
    let minute = digits(b, 14, 2)?;
    let second = digits(b, 17, 2)?;
    if !(1..=12).contains(&month) || day == 0 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 60 {
        return None;
    }
    let mut i = 19;
    let mut micros = 0i64;
    if b.get(i) == Some(&b'.') {
        i += 1;
        let start = i;
        while i < b.len() && b[i].is_ascii_digit() {
            if i - start < 6 {
                micros = micros * 10 + i64::from(b[i] - b'0');
            }
            i += 1;
        }
        let n = i - start;
        if n == 0 {
            return None;
        }
        for _ in n..6 {
            micros *= 10;
        }
    }
    let offset_secs = match b.get(i)? {
        b'Z' | b'z' if i + 1 == b.len() => 0,
        sign @ (b'+' | b'-') if i + 6 == b.len() && b[i + 3] == b':' => {
            let oh = digits(b, i + 1, 2)?;
            let om = digits(b, i + 4, 2)?;
            if oh > 23 || om > 59 {
                return None;
            }
            let off = oh * 3600 + om * 60;
            if *sign == b'-' { -off } else { off }
        }
        _ => return None,
    };
    // A leap second is read as the last microsecond-free second of its minute.
    let second = second.min(59);
    let secs = days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second - offset_secs;
    Some(Timestamp(secs.checked_mul(MICROS_PER_SECOND)?.checked_add(micros)?))
}

impl serde::Serialize for Timestamp {
    fn serialize<S: serde::Serializer>(&self, serializer: S) -> Result<S::Ok, S::Error> {
        serializer.collect_str(self)
    }
}

impl<'de> serde::Deserialize<'de> for Timestamp {
    fn deserialize<D: serde::Deserializer<'de>>(deserializer: D) -> Result<Self, D::Error> {
        struct Visitor;
        impl serde::de::Visitor<'_> for Visitor {
            type Value = Timestamp;
            fn expecting(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
                f.write_str("an RFC 3339 timestamp or a count of microseconds")
            }
            fn visit_str<E: serde::de::Error>(self, v: &str) -> Result<Timestamp, E> {
                v.parse().map_err(E::custom)
            }
            fn visit_i64<E: serde::de::Error>(self, v: i64) -> Result<Timestamp, E> {
                Ok(Timestamp(v))
            }
            fn visit_u64<E: serde::de::Error>(self, v: u64) -> Result<Timestamp, E> {
                i64::try_from(v).map(Timestamp).map_err(|_| E::custom("timestamp out of range"))
            }
        }
        deserializer.deserialize_any(Visitor)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn display_and_parse_round_trip() {
        let cases: &[(i64, &str)] = &[
            (0, "1970-01-01T00:00:00Z"),
            (1, "1970-01-01T00:00:00.000001Z"),
            (-1, "1969-12-31T23:59:59.999999Z"),
            (951_782_400_000_000, "2000-02-29T00:00:00Z"),
            (MIN_RFC3339_MICROS, "0000-01-01T00:00:00Z"),
            (END_RFC3339_MICROS - 1, "9999-12-31T23:59:59.999999Z"),
            (END_RFC3339_MICROS, "253402300800000000"),
            (i64::MIN, "-9223372036854775808"),
        ];
        for &(micros, text) in cases {
            let ts = Timestamp::from_micros(micros);
            assert_eq!(ts.to_string(), text);
            assert_eq!(text.parse::<Timestamp>().unwrap(), ts, "{text}");
        }
    }

    #[test]
    fn parse_accepts_offsets_and_refuses_garbage() {
        let utc: Timestamp = "2024-05-01T12:00:00Z".parse().unwrap();
        assert_eq!("2024-05-01T14:30:00+02:30".parse::<Timestamp>().unwrap(), utc);
        assert_eq!("2024-05-01 12:00:00z".parse::<Timestamp>().unwrap(), utc);
        assert_eq!("2024-05-01T12:00:00.1234569Z".parse::<Timestamp>().unwrap().as_micros(), utc.as_micros() + 123_456);
        for bad in ["", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
                    "2024-05-01T12:00:00", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200", "x024-05-01T12:00:00Z",
                    "2024-05-01T12:00:00Zjunk"] {
            assert!(bad.parse::<Timestamp>().is_err(), "{bad}");
        }
    }

    #[test]
    fn floor_and_range() {
        let t = Timestamp::from_micros(1_234_567);
        assert_eq!(t.floor_to_micros(1_000_000).as_micros(), 1_000_000);
        assert_eq!(Timestamp::from_micros(-1).floor_to_micros(1_000).as_micros(), -1_000);
        assert_eq!(t.floor_to_micros(0), t);
        let lowest = Timestamp::from_micros(i64::MIN);
        for step in [1_000_000, 1_000] {
            assert_eq!(lowest.floor_to_micros(step), lowest);
            assert_eq!(Timestamp::from_micros(i64::MIN + 1).floor_to_micros(step), lowest);
            let aligned = i64::MIN / step * step;
            assert_eq!(Timestamp::from_micros(aligned + 1).floor_to_micros(step).as_micros(), aligned);
        }
        assert_eq!(lowest.floor_to_micros(1), lowest);
        assert!(Timestamp::from_micros(MIN_RFC3339_MICROS).is_rfc3339_representable());
        assert!(!Timestamp::from_micros(MIN_RFC3339_MICROS - 1).is_rfc3339_representable());
        assert!(!Timestamp::from_micros(END_RFC3339_MICROS).is_rfc3339_representable());
        assert!(Timestamp::now().as_micros() > 1_700_000_000_000_000);
        assert_eq!(i64::from(Timestamp::from(42i64)), 42);
    }

    #[test]
    fn serde_writes_text_and_reads_text_or_number() {
        let t = Timestamp::from_micros(1_500_000);
        assert_eq!(serde_json::to_string(&t).unwrap(), "\"1970-01-01T00:00:01.500000Z\"");
        assert_eq!(serde_json::from_str::<Timestamp>("\"1970-01-01T00:00:01.5Z\"").unwrap(), t);
        assert_eq!(serde_json::from_str::<Timestamp>("1500000").unwrap(), t);
        assert!(serde_json::from_str::<Timestamp>("\"yesterday\"").is_err());
    }
}
