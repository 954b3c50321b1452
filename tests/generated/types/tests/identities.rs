// Identity values: auto-generated ones are allocated, kept when supplied,
// raise their counters and never repeat across a reopen; a supplied key
// that is already live is refused, also when it differs from the stored
// key only below the key's precision.
mod common;

use brintdb_types::{Timestamp, Uuid};
use common::*;
use generated::*;

#[test]
fn a_coarse_timestamp_key_is_floored_before_the_live_check() {
    let dir = TempDir::new("moment-key");
    let mut db = dir.open();
    let noon = db.create_moment(Moment { id: ts(1_000 * SECOND), label: "first".into(), comments: () }).unwrap();
    assert_eq!(noon, ts(1_000 * SECOND));
    // Half a second later is the same second: the same key.
    assert_eq!(
        db.create_moment(Moment { id: ts(1_000 * SECOND + 500_000), label: "second".into(), comments: () }),
        Err(ValidationError::Unique { model: "Moment", field: "id" })
    );
    assert_eq!(db.moment.get(noon).expect("first").label, "first", "the stored row is not overwritten");
    assert_eq!(db.moment.all().len(), 1);

    match db.create_moment(Moment { id: ts(i64::MIN), label: "lowest".into(), comments: () }) {
        Err(ValidationError::Constraint { model: "Moment", field: "id", rule: "timestamp_range", .. }) => {}
        other => panic!("the lowest instant floors out of range and is refused, got {other:?}"),
    }
    let later = db.create_moment(Moment { id: ts(-SECOND + 1), label: "before".into(), comments: () }).unwrap();
    assert_eq!(later, ts(-SECOND), "the handed-back key is the stored one");
    drop(db);
    let db = dir.open();
    assert_eq!(db.moment.get(ts(-SECOND)).expect("floored key").label, "before");
    assert_eq!(db.moment.get(noon).expect("first").label, "first");
}

#[test]
fn auto_sequences_allocate_keep_supplied_values_and_continue_after_reopen() {
    let dir = TempDir::new("sequences");
    let mut db = dir.open();
    let serial = |seq, value| Serial { seq, value };
    assert_eq!(db.create_serial(serial(0, 1)), Ok(1));
    assert_eq!(db.create_serial(serial(500, 2)), Ok(500), "a supplied value is kept");
    assert_eq!(db.create_serial(serial(0, 3)), Ok(501), "and raises the counter");
    assert_eq!(db.create_serial(serial(7, 4)), Ok(7), "a lower free value is kept too");
    assert_eq!(db.create_serial(serial(0, 5)), Ok(502), "without lowering the counter");
    assert_eq!(
        db.create_serial(serial(500, 6)),
        Err(ValidationError::Unique { model: "Serial", field: "seq" })
    );
    assert_eq!(db.serial.get(500).unwrap().value, 2);
    let group = |id, name: &str| Group { id, name: name.into(), members: () };
    assert_eq!(db.create_group(group(0, "a")), Ok(1));
    assert_eq!(db.create_group(group(u32::MAX - 1, "b")), Ok(u32::MAX - 1));
    assert_eq!(db.create_group(group(0, "c")), Ok(u32::MAX));
    assert_eq!(
        db.create_group(group(0, "d")),
        Err(ValidationError::SequenceExhausted { model: "Group", field: "id" }),
        "a u32 sequence ends at its largest value"
    );
    drop(db);

    let mut db = dir.open();
    assert_eq!(db.create_serial(serial(0, 7)), Ok(503), "no value is handed out twice across a reopen");
    assert_eq!(db.serial.all().len(), 6);
    assert_eq!(db.group.all().len(), 3);
}

#[test]
fn an_auto_timestamp_key_is_allocated_monotonically() {
    let dir = TempDir::new("ticks");
    let mut db = dir.open();
    let tick = |id, value| Tick { id, value };
    let first = db.create_tick(tick(Timestamp::default(), 1)).unwrap();
    let second = db.create_tick(tick(Timestamp::default(), 2)).unwrap();
    assert!(second > first, "{second:?} after {first:?}");
    let ahead = ts(second.as_micros() + 10 * SECOND);
    assert_eq!(db.create_tick(tick(ahead, 3)), Ok(ahead), "a supplied key is kept");
    assert_eq!(
        db.create_tick(tick(ahead, 4)),
        Err(ValidationError::Unique { model: "Tick", field: "id" })
    );
    let next = db.create_tick(tick(Timestamp::default(), 5)).unwrap();
    assert!(next > ahead, "allocation continues above a supplied key");
    drop(db);
    let mut db = dir.open();
    let after_reopen = db.create_tick(tick(Timestamp::default(), 6)).unwrap();
    assert!(after_reopen > next, "and above every key after a reopen");
    assert_eq!(db.tick.all().len(), 5);
}

#[test]
fn uuid_and_fixed_keys_refuse_a_live_duplicate() {
    let dir = TempDir::new("fixed-keys");
    let mut db = dir.open();
    let a = db.create_account(account(1)).unwrap();
    let b = db.create_account(account(2)).unwrap();
    assert!(a != b && !a.is_nil() && !b.is_nil(), "fresh random keys");
    let chosen = uuid(0x77);
    let mut c = account(3);
    c.id = chosen;
    assert_eq!(db.create_account(c.clone()), Ok(chosen), "a supplied uuid is kept");
    c.email = "other@example.com".into();
    c.handle = "other".into();
    c.token = Uuid::new_v4();
    assert_eq!(db.create_account(c), Err(ValidationError::Unique { model: "Account", field: "id" }));

    let dup = |r| assert_eq!(r, Err(ValidationError::Unique { model: "Badge", field: "id" }));
    db.create_badge(Badge { id: -1, name: "a".into() }).unwrap();
    dup(db.create_badge(Badge { id: -1, name: "b".into() }).map(|_| ()));
    let code = |id| Code { id: key(id), label: "l".into(), parent: None, children: (), slugs: () };
    db.create_code(code("AAAA0000")).unwrap();
    assert_eq!(db.create_code(code("AAAA0000")), Err(ValidationError::Unique { model: "Code", field: "id" }));
    assert!(db.create_code(code("aaaa0000")).is_ok(), "keys compare case-sensitively");

    // A deleted key is free again.
    assert_eq!(db.delete_badge(-1), Ok(true));
    db.create_badge(Badge { id: -1, name: "again".into() }).unwrap();
    assert_eq!(db.badge.get(-1).unwrap().name, "again");
}

#[test]
fn an_auto_timestamp_field_is_stamped_with_the_current_second() {
    let dir = TempDir::new("stamps");
    let mut db = dir.open();
    let before = Timestamp::now().as_micros() / SECOND * SECOND;
    let mut a = account(1);
    a.created = Timestamp::default();
    let id = db.create_account(a).unwrap();
    let created = db.account.get(id).unwrap().created.as_micros();
    assert_eq!(created % SECOND, 0, "floored to whole seconds");
    assert!(created >= before && created <= Timestamp::now().as_micros(), "{created}");
}
