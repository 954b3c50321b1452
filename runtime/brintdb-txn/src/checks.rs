//! The field checks every generated model's validator shares: each refuses
//! a value with a [`ValidationError::Constraint`] naming the model, the
//! field, the rule and what was wrong.

use crate::ValidationError;

/// A timestamp must be an instant RFC 3339 can name: one outside years 0000
/// through 9999 would be stored and then fail to serialize on every read.
// The passing check is inlined into every write; the refusal is not.
#[inline]
pub fn timestamp_in_range(
    model: &'static str,
    field: &'static str,
    value: &brintdb_types::Timestamp,
) -> Result<(), ValidationError> {
    if value.is_rfc3339_representable() {
        return Ok(());
    }
    out_of_range(model, field, value)
}

#[cold]
fn out_of_range(model: &'static str, field: &'static str, value: &brintdb_types::Timestamp) -> Result<(), ValidationError> {
    Err(ValidationError::Constraint {
        model,
        field,
        rule: "timestamp_range",
        message: format!(
            "{} \u{2014} got {} microseconds since the epoch",
            "must be an instant RFC 3339 can name (years 0000 through 9999); the value is storable but would fail to serialize on every read",
            value.as_micros()
        ),
    })
}

/// A bounded string longer than its slot cannot be stored.
#[inline]
pub fn fits_slot(model: &'static str, field: &'static str, value: &str, capacity: usize) -> Result<(), ValidationError> {
    if value.len() <= capacity {
        return Ok(());
    }
    too_long(model, field, value, capacity)
}

#[cold]
fn too_long(model: &'static str, field: &'static str, value: &str, capacity: usize) -> Result<(), ValidationError> {
    Err(ValidationError::Constraint {
        model,
        field,
        rule: "string_n",
        message: format!("{} bytes do not fit the column's {} bytes", value.len(), capacity),
    })
}

/// Refuses a text of `model.field` at its first character that `bad` picks,
/// naming the character and its byte offset after the rule's `explanation`.
pub fn refuse_char(
    v: &str,
    model: &'static str,
    field: &'static str,
    rule: &'static str,
    explanation: &str,
    bad: impl Fn(&char) -> bool,
) -> Result<(), ValidationError> {
    if let Some((i, c)) = v.char_indices().find(|(_, c)| bad(c)) {
        return Err(ValidationError::Constraint { model, field, rule, message: format!("{explanation} — found {c:?} at byte {i}") });
    }
    Ok(())
}

/// Refuses a text of `model.field` at its first character that is not ASCII:
/// the check of every bounded text without `@utf8`.
#[inline]
pub fn refuse_non_ascii(v: &str, model: &'static str, field: &'static str) -> Result<(), ValidationError> {
    // The whole text at once first: a character scan only to name the culprit.
    if v.is_ascii() {
        return Ok(());
    }
    not_ascii(v, model, field)
}

#[cold]
fn not_ascii(v: &str, model: &'static str, field: &'static str) -> Result<(), ValidationError> {
    refuse_char(
        v,
        model,
        field,
        "ascii",
        "must contain only ASCII characters (add @utf8 to this field to allow the rest of Unicode, at four bytes per character)",
        |c| !c.is_ascii(),
    )
}

/// Refuses a value of `model.field` that breaks `rule`, with its `message`.
pub fn refuse(model: &'static str, field: &'static str, rule: &'static str, message: &str) -> Result<(), ValidationError> {
    Err(ValidationError::Constraint { model, field, rule, message: message.to_string() })
}

#[cfg(test)]
mod tests {
    use super::*;

    fn rule_and_message(r: Result<(), ValidationError>) -> Option<(&'static str, String)> {
        match r {
            Ok(()) => None,
            Err(ValidationError::Constraint { rule, message, .. }) => Some((rule, message)),
            Err(e) => panic!("not a constraint: {e:?}"),
        }
    }

    /// A check's outcome, and the rule and a part of the message it must name.
    type Case = (Result<(), ValidationError>, Option<(&'static str, &'static str)>);

    #[test]
    fn each_check_passes_a_good_value_and_names_what_a_bad_one_breaks() {
        let cases: [Case; 6] = [
            (fits_slot("M", "f", "abc", 3), None),
            (fits_slot("M", "f", "abcd", 3), Some(("string_n", "4 bytes do not fit the column's 3 bytes"))),
            (refuse_non_ascii("plain", "M", "f"), None),
            (refuse_non_ascii("naïve", "M", "f"), Some(("ascii", "found 'ï' at byte 2"))),
            (refuse_char("a-b", "M", "f", "dash", "no dashes", |c| *c == '-'), Some(("dash", "no dashes — found '-' at byte 1"))),
            (refuse("M", "f", "min", "too small"), Some(("min", "too small"))),
        ];
        for (i, (got, want)) in cases.into_iter().enumerate() {
            let got = rule_and_message(got);
            match (got, want) {
                (None, None) => {}
                (Some((rule, message)), Some((want_rule, want_text))) => {
                    assert_eq!(rule, want_rule, "case {i}");
                    assert!(message.contains(want_text), "case {i}: {message}");
                }
                (got, want) => panic!("case {i}: got {got:?}, want {want:?}"),
            }
        }
        let past = brintdb_types::Timestamp::from_micros(i64::MAX);
        assert_eq!(rule_and_message(timestamp_in_range("M", "t", &past)).map(|r| r.0), Some("timestamp_range"));
        assert!(timestamp_in_range("M", "t", &brintdb_types::Timestamp::from_micros(0)).is_ok());
    }
}
