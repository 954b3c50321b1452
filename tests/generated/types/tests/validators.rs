// Every validator of the every-feature schema refuses a bad value with its
// rule and exact message, on create and on update, and a refused write
// leaves nothing behind.
mod common;

use common::*;
use generated::*;

const ASCII: &str =
    "must contain only ASCII characters (add @utf8 to this field to allow the rest of Unicode, at four bytes per character)";
const ALPHABET: &str = concat!(
    "must consist only of characters legal unencoded in a URL",
    "                                    ",
    "path segment (RFC 3986 pchar, excluding %), so the segment",
    "                                    ",
    "is byte-identical to the key"
);
const EMPTY_KEY: &str = "a key cannot be the empty string — its URL would address the collection, not a row";
const RANGE: &str = "must be an instant RFC 3339 can name (years 0000 through 9999); the value is storable but would fail to serialize on every read";
/// 10000-01-01T00:00:00Z, the first instant past the RFC 3339 years.
const END: i64 = 253_402_300_800 * SECOND;

fn refusal(model: &'static str, field: &'static str, rule: &'static str, message: &str) -> ValidationError {
    ValidationError::Constraint { model, field, rule, message: message.to_string() }
}

type Bend = fn(&mut Account);

// (what is bent, field, rule, message)
const ACCOUNT_CASES: &[(Bend, &str, &str, &str)] = &[
    (|a| a.email = "no-at-sign.example.com".into(), "email", "email", "must be a valid email address"),
    (|a| a.email = "a@b@example.com".into(), "email", "email", "must be a valid email address"),
    (|a| a.email = "@example.com".into(), "email", "email", "must be a valid email address"),
    (|a| a.email = "a@localhost".into(), "email", "email", "must be a valid email address"),
    (|a| a.email = "a@.example.com".into(), "email", "email", "must be a valid email address"),
    (|a| a.email = "a@example.com.".into(), "email", "email", "must be a valid email address"),
    (|a| a.email = "a b@example.com".into(), "email", "email", "must be a valid email address"),
    (|a| a.handle = "Ada".into(), "handle", "pattern", "must match pattern ^[a-z][a-z0-9_]*$"),
    (|a| a.handle = "adä".into(), "handle", "ascii", "— found 'ä' at byte 2"),
    (|a| a.handle = "a".repeat(17), "handle", "string_n", "must be at most 16 characters"),
    (|a| a.country = "G".into(), "country", "string_n", "must be exactly 2 characters"),
    (|a| a.country = "GBR".into(), "country", "string_n", "must be exactly 2 characters"),
    (|a| a.country = "\u{7f}ü".into(), "country", "ascii", "— found 'ü' at byte 1"),
    (|a| a.display = "Å".repeat(13), "display", "string_n", "must be at most 12 characters"),
    (|a| a.site = Some("ftp://example.com".into()), "site", "url", "must be an http(s) URL"),
    (|a| a.site = Some("HTTPS://example.com".into()), "site", "url", "must be an http(s) URL"),
    (|a| a.bio = "b".repeat(81), "bio", "length", "length must be <= 80"),
    (|a| a.motto = "m".into(), "motto", "length", "length must be between 2 and 20"),
    (|a| a.motto = "m".repeat(21), "motto", "length", "length must be between 2 and 20"),
    (|a| a.nick = Some("1234".into()), "nick", "pattern", "must match pattern [a-z]"),
    (|a| a.code = Some("ab".into()), "code", "length", "length must be >= 3"),
    (|a| a.code = Some("abcdefg".into()), "code", "string_n", "must be at most 6 characters"),
    (|a| a.code = Some("äbc".into()), "code", "ascii", "— found 'ä' at byte 0"),
    (|a| a.age = 12, "age", "min", "must be >= 13"),
    (|a| a.age = 131, "age", "max", "must be <= 130"),
    (|a| a.karma = -1001, "karma", "min", "must be >= -1000"),
    (|a| a.karma = 1_000_000, "karma", "max", "must be <= 999999"),
    (|a| a.level = -6, "level", "min", "must be >= -5"),
    (|a| a.level = 6, "level", "max", "must be <= 5"),
    (|a| a.visits = u64::MAX, "visits", "max", "must be <= 1000000"),
    (|a| a.score = 0.0, "score", "min", "must be > 0"),
    (|a| a.score = -0.0, "score", "min", "must be > 0"),
    (|a| a.score = f64::NAN, "score", "min", "must be > 0"),
    (|a| a.score = 1.5000000000000002, "score", "max", "must be <= 1.5"),
    (|a| a.balance = dec("-0.01"), "balance", "min", "must be >= 0"),
    (|a| a.balance = dec("100000.00"), "balance", "max", "must be < 100000"),
    (|a| a.credit = Some(dec("-0.51")), "credit", "min", "must be >= -0.5"),
    (|a| a.created = ts(END), "created", "timestamp_range", "— got 253402300800000000 microseconds since the epoch"),
    (|a| a.touched = ts(-62_167_219_200 * SECOND - 1), "touched", "timestamp_range", "— got -62167219200000001 microseconds since the epoch"),
    (|a| a.seen = Some(ts(i64::MAX)), "seen", "timestamp_range", "microseconds since the epoch"),
    (|a| a.stamps[2] = ts(END + 5), "stamps", "timestamp_range", "— got 253402300800000000 microseconds since the epoch"),
    (|a| a.measure.when.at_us = ts(END), "measure.when.at_us", "timestamp_range", "microseconds since the epoch"),
    (|a| a.measure.when.series[1] = ts(END), "measure.when.series", "timestamp_range", "microseconds since the epoch"),
    (|a| a.measure.maybe.as_mut().unwrap().late = Some(ts(END)), "measure.maybe.late", "timestamp_range", "microseconds since the epoch"),
    (|a| a.backup = Some(measure_with_bare(END)), "backup.when.bare", "timestamp_range", "microseconds since the epoch"),
    // Flooring the lowest instant to whole seconds or milliseconds must not
    // overflow: it stays out of range and is refused.
    (|a| a.created = ts(i64::MIN), "created", "timestamp_range", "microseconds since the epoch"),
    (|a| a.stamps[0] = ts(i64::MIN + 1), "stamps", "timestamp_range", "microseconds since the epoch"),
    (|a| a.measure.when.at_s = ts(i64::MIN), "measure.when.at_s", "timestamp_range", "microseconds since the epoch"),
];

fn measure_with_bare(micros: i64) -> Measure {
    let mut m = measure(5);
    m.when.bare = ts(micros);
    m
}

/// The message of a refusal, when it is a constraint refusal of `field`.
fn refused(result: Result<impl std::fmt::Debug, ValidationError>, field: &str, rule: &str) -> String {
    match result {
        Err(ValidationError::Constraint { model: "Account", field: f, rule: r, message }) if f == field && r == rule => message,
        other => panic!("expected a `{rule}` refusal of Account.{field}, got {other:?}"),
    }
}

fn assert_message(message: &str, expected: &str, case: usize) {
    // Messages built at run time are checked by their whole explanation
    // and their distinctive ending; the constant ones exactly.
    if expected.starts_with("—") || expected.starts_with("microseconds") {
        assert!(message.ends_with(expected), "case {case}: {message:?} should end with {expected:?}");
    } else {
        assert_eq!(message, expected, "case {case}");
    }
}

#[test]
fn every_account_validator_refuses_a_bad_create_with_its_message() {
    let dir = TempDir::new("validators-create");
    let mut db = dir.open();
    for (case, (bend, field, rule, expected)) in ACCOUNT_CASES.iter().enumerate() {
        let mut a = account(1);
        bend(&mut a);
        let message = refused(db.create_account(a), field, rule);
        assert_message(&message, expected, case);
        match *rule {
            "ascii" => assert!(message.starts_with(ASCII), "case {case}: {message:?}"),
            "timestamp_range" => assert!(message.starts_with(RANGE), "case {case}: {message:?}"),
            _ => {}
        }
    }
    assert!(db.account.all().is_empty(), "no refused create left a row");
    assert!(db.account.get_by_email("user1@example.com").is_none(), "nor an index entry");
    // The valid record itself goes in: the table bends one field at a time.
    db.create_account(account(1)).expect("the unbent record is valid");
}

#[test]
fn a_refused_update_leaves_the_stored_record() {
    let dir = TempDir::new("validators-update");
    let mut db = dir.open();
    let id = db.create_account(account(2)).expect("create");
    let before = db.account.get(id).unwrap();
    for (case, (bend, field, rule, expected)) in ACCOUNT_CASES.iter().enumerate() {
        let mut a = before.clone();
        bend(&mut a);
        let message = refused(db.update_account(id, a), field, rule);
        assert_message(&message, expected, case);
    }
    drop(db);
    assert_same(&dir.open().account.get(id).expect("still there"), &before);
}

#[test]
fn values_on_the_edge_of_every_bound_are_accepted() {
    let dir = TempDir::new("validators-edges");
    let mut db = dir.open();
    let mut a = account(3);
    a.email = "x@y.z".into();
    a.handle = "z".repeat(16);
    a.display = "Å".repeat(12);
    a.site = Some("https://".into());
    a.bio = "b".repeat(80);
    a.motto = "mm".into();
    a.nick = Some("123a".into());
    a.code = Some("abcdef".into());
    (a.age, a.karma, a.level, a.visits) = (13, 999_999, 5, 0);
    a.score = f64::MIN_POSITIVE;
    a.balance = dec("99999.999999999999999999");
    a.credit = Some(dec("-0.50"));
    a.created = ts(-62_167_219_200 * SECOND);
    a.touched = ts(END - 1);
    let id = db.create_account(a.clone()).expect("every edge value is valid");
    a.id = id;
    assert_same(&db.account.get(id).unwrap(), &a);
    a.age = 130;
    a.karma = -1000;
    a.score = 1.5;
    a.site = None;
    a.nick = None;
    a.code = None;
    a.credit = None;
    assert_eq!(db.update_account(id, a.clone()), Ok(true));
    assert_same(&db.account.get(id).unwrap(), &a);
}

fn refusal_of<K: std::fmt::Debug>(result: Result<K, ValidationError>) -> (&'static str, &'static str, String) {
    match result {
        Err(ValidationError::Constraint { model, field: "id", rule, message }) => (model, rule, message),
        other => panic!("expected a key refusal, got {other:?}"),
    }
}

#[test]
fn bounded_string_identities_refuse_empty_and_unsafe_keys() {
    let dir = TempDir::new("validators-keys");
    let mut db = dir.open();
    let code = |id: &str| Code { id: key(id), label: "l".into(), parent: None, children: (), slugs: () };
    assert_eq!(refusal_of(db.create_code(code(""))), ("Code", "identity_empty", EMPTY_KEY.to_string()));
    assert_eq!(
        refusal_of(db.create_code(code("ab/cdefg"))),
        ("Code", "identity_alphabet", format!("{ALPHABET} — found '/' at byte 2"))
    );
    assert_eq!(refusal_of(db.create_code(code("short"))), ("Code", "string_n", "must be exactly 8 characters".into()));
    for bad in [' ', '%', '?', '#', '[', ']', '/', '\u{1}', '\u{7f}'] {
        let (_, rule, message) = refusal_of(db.create_code(code(&format!("abc{bad}defg"))));
        assert_eq!(rule, "identity_alphabet", "{bad:?}");
        assert!(message.ends_with(&format!("found {bad:?} at byte 3")), "{message}");
    }
    let all_legal = "-._~!$&'()*+,;=:@";
    let slug = |id: &str, code| Slug { id: key(id), code, note: None };
    let root = db.create_code(code("Az09-._~")).expect("unreserved characters make a key");
    db.create_slug(slug(all_legal, root)).expect("every sub-delimiter is legal in a key");
    assert_eq!(refusal_of(db.create_slug(slug("", root))), ("Slug", "identity_empty", EMPTY_KEY.to_string()));
    assert_eq!(
        refusal_of(db.create_slug(slug("two words", root))),
        ("Slug", "identity_alphabet", format!("{ALPHABET} — found ' ' at byte 3"))
    );
    assert_eq!(
        refusal_of(db.create_slug(slug("café", root))),
        ("Slug", "identity_alphabet", format!("{ALPHABET} — found 'é' at byte 3"))
    );

    assert_eq!(db.code.all().len(), 1);
    assert_eq!(db.slug.all().len(), 1);
}

#[test]
fn post_titles_are_held_to_both_length_bounds() {
    let dir = TempDir::new("validators-post");
    let mut db = dir.open();
    let author = db.create_account(account(4)).unwrap();
    for title in [String::new(), "t".repeat(121)] {
        assert_eq!(
            db.create_post(post(author, None, &title)),
            Err(refusal("Post", "title", "length", "length must be between 1 and 120"))
        );
    }
    db.create_post(post(author, None, &"t".repeat(120))).expect("120 characters fit");
    db.create_post(post(author, None, "ü")).expect("one character fits");
}
