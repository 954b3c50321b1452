// The JSON a record's log entry carries is the bytes serde_json writes for
// it, for every field type of the every-feature schema and for strings that
// need escapes.
mod common;

use common::*;
use generated::*;

fn same_bytes<T: serde::Serialize>(record: &T) {
    let expected = serde_json::to_vec(record).expect("serde_json");
    let written = brintdb_storage::log_json(record).expect("record writer");
    assert_eq!(String::from_utf8_lossy(&written), String::from_utf8_lossy(&expected));
    let mut appended = b"kept".to_vec();
    brintdb_storage::log_json_into(&mut appended, record).expect("record writer");
    assert_eq!(&appended[4..], &expected[..]);
}

#[test]
fn log_records_are_serde_jsons_bytes_for_every_field_type() {
    let tricky = ["", "plain", "q\"uote \\ back/slash", "ctl \u{0}\u{8}\t\n\u{c}\r\u{1f}\u{7f}", "Ådå Łø 🚀 漢字 \u{2028}"];
    for (n, text) in tricky.iter().enumerate() {
        let mut record = account(n as u8);
        record.display = text.to_string();
        record.nick = (n % 2 == 0).then(|| text.to_string());
        record.score = [0.0, -0.0, 1e300, 5e-324, f64::NAN][n];
        record.ratio = [None, Some(f64::INFINITY), Some(f64::NEG_INFINITY), Some(0.1), Some(-1e-7)][n];
        record.balance = dec(["0", "-12.3400", "79228162514264337593543950335", "0.0000001", "1"][n]);
        record.credit = (n % 2 == 1).then(|| dec("-0.5"));
        record.shade = [None, Some(Shade::Blue), Some(Shade::Green), None, Some(Shade::Blue)][n];
        record.seen = (n % 2 == 0).then(|| ts(-62_167_219_200 * 1_000_000 + n as i64));
        record.extra = match n {
            1 => Some(serde_json::json!(text)),
            2 => Some(serde_json::json!(null)),
            4 => Some(serde_json::json!({"k": [text]})),
            _ => None,
        };
        record.measure.level = (n % 2 == 1).then_some(i64::MIN);
        same_bytes(&record);
        same_bytes(&post(record.id, (n % 2 == 0).then(|| uuid(n as u8)), text));
        same_bytes(&comment(n as u64, u64::MAX, (n % 2 == 1).then(|| ts(-1))));
        same_bytes(&measure(n as u8));
        same_bytes(&stamps(n as i64 - 2));
    }
}
