//! Reading a record back from the JSON a log entry holds.

/// The record in `bytes`, with each field of `defaults` that the object
/// lacks filled in first: a record logged before the schema gained a field
/// reads with that field's default. `None` when the bytes are not a JSON
/// object or do not then make a record.
pub fn decode_with_defaults<R: serde::de::DeserializeOwned>(
    bytes: &[u8],
    defaults: impl IntoIterator<Item = (&'static str, serde_json::Value)>,
) -> Option<R> {
    let mut value: serde_json::Value = serde_json::from_slice(bytes).ok()?;
    let object = value.as_object_mut()?;
    for (name, default) in defaults {
        object.entry(name.to_string()).or_insert(default);
    }
    serde_json::from_value(value).ok()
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
    fn missing_fields_take_their_defaults_and_present_ones_stay() {
        let defaults = || [("id", json!(0)), ("name", json!(""))];
        let cases: [(&[u8], Option<Rec>); 5] = [
            (br#"{"id":7,"name":"a"}"#, Some(Rec { id: 7, name: "a".into() })),
            (br#"{"id":7}"#, Some(Rec { id: 7, name: String::new() })),
            (br#"{}"#, Some(Rec { id: 0, name: String::new() })),
            (br#"[1]"#, None),
            (br#"{"id":"x"}"#, None),
        ];
        for (bytes, want) in cases {
            assert_eq!(decode_with_defaults::<Rec>(bytes, defaults()), want, "{}", String::from_utf8_lossy(bytes));
        }
        assert_eq!(decode_with_defaults::<Rec>(b"{", defaults()), None);
    }
}
