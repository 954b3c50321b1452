// Create, get, update and delete for every model of the every-feature
// schema; each value comes back exactly as written, before and after the
// database is closed and opened again.
mod common;

use brintdb_types::{Timestamp, Uuid};
use common::*;
use generated::*;

#[test]
fn an_account_with_every_field_type_round_trips_exactly() {
    let dir = TempDir::new("account");
    let mut written = account(1);
    written.backup = Some(measure(9));
    written.extra = Some(serde_json::json!([1, "two", {"three": 3.0}]));
    let id = {
        let mut db = dir.open();
        let mut with_components = written.clone();
        with_components.profile = "accounts/profile".into();
        let id = db.create_account(with_components).expect("create");
        assert!(!id.is_nil(), "an auto uuid is allocated for the nil value");
        written.id = id;
        assert_same(&db.account.get(id).expect("get"), &written);
        id
    };
    let db = dir.open();
    assert_same(&db.account.get(id).expect("get after reopen"), &written);
    assert_same(&db.account.get_by_email(&written.email).expect("by email"), &written);
    assert_same(&db.account.get_by_handle(&written.handle).expect("by handle"), &written);
}

#[test]
fn an_account_updates_in_place_and_deletes() {
    let dir = TempDir::new("account-update");
    let mut db = dir.open();
    let id = db.create_account(account(2)).expect("create");
    let mut changed = account(3);
    changed.id = id;
    changed.site = None;
    changed.nick = None;
    changed.code = None;
    changed.shade = None;
    changed.credit = None;
    changed.avatar = None;
    changed.seal = None;
    changed.slots = None;
    changed.ratio = None;
    changed.samples = None;
    changed.external = None;
    changed.seen = None;
    changed.backup = Some(measure(4));
    changed.measure.maybe = None;
    changed.measure.level = None;
    changed.measure.when.late = None;
    changed.tier = Tier::Enterprise;
    changed.prefs = serde_json::json!(null);
    assert_eq!(db.update_account(id, changed.clone()), Ok(true));
    assert_same(&db.account.get(id).expect("get"), &changed);
    assert!(db.account.get_by_email("user2@example.com").is_none(), "the old unique value is released");
    drop(db);

    let mut db = dir.open();
    assert_same(&db.account.get(id).expect("get after reopen"), &changed);
    assert_eq!(db.update_account(Uuid::new_v4(), changed.clone()), Ok(false));
    assert_eq!(db.delete_account(id), Ok(true));
    assert!(db.account.get(id).is_none());
    assert_eq!(db.delete_account(id), Ok(false));
    drop(db);
    assert!(dir.open().account.get(id).is_none(), "the delete is durable");
}

// One model per identity kind: the key handed back finds the row, an update
// replaces it, a delete removes it, and all of it survives a reopen.
#[test]
fn every_identity_kind_creates_gets_updates_and_deletes() {
    let dir = TempDir::new("identities");
    let mut db = dir.open();
    let owner = db.create_account(account(10)).expect("account");

    let group = db.create_group(Group { id: 0, name: "Readers".into(), members: () }).expect("group");
    let post_id = db.create_post(post(owner, None, "First")).expect("post");
    let moment = db.create_moment(Moment { id: ts(1_234 * SECOND), label: "noon".into(), comments: () }).unwrap();
    let comment_id = db.create_comment(comment(77, post_id, Some(moment))).expect("comment");
    let code_id = db
        .create_code(Code { id: key("AB-12_~."), label: "root".into(), parent: None, children: (), slugs: () })
        .expect("code");
    let slug_id = db.create_slug(Slug { id: key("a-slug"), code: code_id, note: Some("n".into()) }).unwrap();
    let tick = db.create_tick(Tick { id: Timestamp::default(), value: -1 }).expect("tick");
    let serial = db.create_serial(Serial { seq: 0, value: 5 }).expect("serial");
    let badge = db.create_badge(Badge { id: i64::MIN, name: "min".into() }).expect("badge");
    let level = db.create_level(Level { id: -7, name: "deep".into() }).expect("level");
    let ledger = db.create_ledger(Ledger { id: u32::MAX, amount: dec("0.000000000000000000000000001") }).unwrap();
    let ticket_id = uuid(0x42);
    let ticket = db.create_ticket(Ticket { id: ticket_id, title: "fixed key".into() }).expect("ticket");
    let profile = db.create_profile(Profile { id: owner, headline: "hello".into() }).expect("profile");

    assert_eq!(group, 1, "the first auto u32 is 1");
    assert_eq!(post_id, 1, "the first auto u64 is 1");
    assert_eq!((moment, comment_id), (ts(1_234 * SECOND), 77));
    assert_eq!((code_id.as_str(), slug_id.as_str()), ("AB-12_~.", "a-slug"));
    assert_ne!(tick, Timestamp::default(), "an auto timestamp identity is allocated");
    assert_eq!(serial, 1, "an auto field not named id is the identity");
    assert_eq!((badge, level, ledger, ticket, profile), (i64::MIN, -7, u32::MAX, ticket_id, owner));

    let mut first_post = post(owner, None, "First");
    first_post.id = post_id;
    for round in 0..2 {
        assert_eq!(db.group.get(group).expect("group").name, "Readers", "round {round}");
        assert_same(&db.post.get(post_id).expect("post"), &first_post);
        assert_eq!(db.post.get(post_id).unwrap().price.to_string(), "19.990", "a decimal keeps its scale");
        assert_eq!(db.moment.get(moment).expect("moment").label, "noon");
        assert_eq!(db.comment.get(comment_id).expect("comment").moment, Some(moment));
        assert_eq!(db.code.get(code_id).expect("code").label, "root");
        assert_eq!(db.slug.get(slug_id).expect("slug").code, code_id);
        assert_eq!(db.tick.get(tick).expect("tick").value, -1);
        assert_eq!(db.serial.get(serial).expect("serial").value, 5);
        assert_eq!(db.badge.get(badge).expect("badge").name, "min");
        assert_eq!(db.level.get(level).expect("level").name, "deep");
        assert_eq!(db.ledger.get(ledger).expect("ledger").amount.to_string(), "0.000000000000000000000000001");
        assert_eq!(db.ticket.get(ticket).expect("ticket").title, "fixed key");
        assert_eq!(db.profile.get(profile).expect("profile").headline, "hello");
        drop(db);
        db = dir.open();
    }

    assert_eq!(db.update_group(group, Group { id: group, name: "Writers".into(), members: () }), Ok(true));
    assert_eq!(db.update_moment(moment, Moment { id: moment, label: "dusk".into(), comments: () }), Ok(true));
    assert_eq!(db.update_slug(slug_id, Slug { id: slug_id, code: code_id, note: None }), Ok(true));
    assert_eq!(db.update_tick(tick, Tick { id: tick, value: 9 }), Ok(true));
    assert_eq!(db.update_serial(serial, Serial { seq: serial, value: 6 }), Ok(true));
    assert_eq!(db.update_badge(badge, Badge { id: badge, name: "low".into() }), Ok(true));
    assert_eq!(db.update_level(level, Level { id: level, name: "deeper".into() }), Ok(true));
    assert_eq!(db.update_ledger(ledger, Ledger { id: ledger, amount: dec("-1.50") }), Ok(true));
    assert_eq!(db.update_ticket(ticket, Ticket { id: ticket, title: "still".into() }), Ok(true));
    assert_eq!(db.update_profile(profile, Profile { id: profile, headline: "bye".into() }), Ok(true));
    drop(db);
    let mut db = dir.open();
    assert_eq!(db.group.get(group).unwrap().name, "Writers");
    assert_eq!(db.moment.get(moment).unwrap().label, "dusk");
    assert_eq!(db.slug.get(slug_id).unwrap().note, None);
    assert_eq!(db.tick.get(tick).unwrap().value, 9);
    assert_eq!(db.serial.get(serial).unwrap().value, 6);
    assert_eq!(db.badge.get(badge).unwrap().name, "low");
    assert_eq!(db.level.get(level).unwrap().name, "deeper");
    assert_eq!(db.ledger.get(ledger).unwrap().amount.to_string(), "-1.50");
    assert_eq!(db.ticket.get(ticket).unwrap().title, "still");
    assert_eq!(db.profile.get(profile).unwrap().headline, "bye");

    assert_eq!(db.delete_comment(comment_id), Ok(true));
    assert_eq!(db.delete_slug(slug_id), Ok(true));
    assert_eq!(db.delete_code(code_id), Ok(true));
    assert_eq!(db.delete_moment(moment), Ok(true));
    assert_eq!(db.delete_tick(tick), Ok(true));
    assert_eq!(db.delete_serial(serial), Ok(true));
    assert_eq!(db.delete_badge(badge), Ok(true));
    assert_eq!(db.delete_level(level), Ok(true));
    assert_eq!(db.delete_ledger(ledger), Ok(true));
    assert_eq!(db.delete_ticket(ticket), Ok(true));
    assert_eq!(db.delete_profile(profile), Ok(true));
    assert_eq!(db.delete_post(post_id), Ok(true));
    assert_eq!(db.delete_group(group), Ok(true));
    drop(db);
    let db = dir.open();
    assert!(db.comment.get(comment_id).is_none() && db.code.get(code_id).is_none());
    assert!(db.tick.get(tick).is_none() && db.serial.get(serial).is_none() && db.profile.get(profile).is_none());
    assert!(db.post.get(post_id).is_none() && db.group.get(group).is_none() && db.ticket.get(ticket).is_none());
}

// Values finer than a field's precision are floored on the way in, wherever
// the timestamp sits: a plain field, an optional, an array, a struct, an
// optional struct, an array inside a struct. Instants before 1970 floor
// towards the past.
#[test]
fn timestamps_are_floored_to_their_precision_everywhere() {
    let dir = TempDir::new("floors");
    let mut db = dir.open();
    let mut a = account(20);
    a.created = ts(5 * SECOND + 999_999);
    a.seen = Some(ts(-1));
    a.touched = ts(-1);
    a.stamps = [ts(1_999), ts(-1_001), ts(7 * MILLI)];
    a.measure.when = Stamps {
        at_s: ts(-SECOND - 1),
        at_ms: ts(2 * MILLI + 999),
        at_us: ts(-3),
        bare: ts(4 * MILLI + 1),
        series: [ts(SECOND + 1), ts(-1)],
        late: Some(ts(-999)),
    };
    a.measure.maybe = Some(a.measure.when.clone());
    a.backup = Some(a.measure.clone());
    let id = db.create_account(a).expect("create");

    let expected = Stamps {
        at_s: ts(-2 * SECOND),
        at_ms: ts(2 * MILLI),
        at_us: ts(-3),
        bare: ts(4 * MILLI),
        series: [ts(SECOND), ts(-SECOND)],
        late: Some(ts(-MILLI)),
    };
    let check = |db: &Database| {
        let back = db.account.get(id).expect("get");
        assert_eq!(back.created, ts(5 * SECOND));
        assert_eq!(back.seen, Some(ts(-MILLI)));
        assert_eq!(back.touched, ts(-1), "a microsecond field keeps every digit");
        assert_eq!(back.stamps, [ts(MILLI), ts(-2 * MILLI), ts(7 * MILLI)]);
        assert_eq!(back.measure.when, expected);
        assert_eq!(back.measure.maybe, Some(expected.clone()));
        assert_eq!(back.backup.expect("backup").when, expected);
    };
    check(&db);
    drop(db);
    check(&dir.open());
}

// A replica applies the row bytes the primary records for its change feed;
// the logs and the transaction buffer carry the same encoding. Every field
// type, floats JSON has no number for included, arrives as written.
#[test]
fn a_replica_applying_the_recorded_row_holds_the_same_record() {
    let primary = TempDir::new("replica-primary");
    let replica = TempDir::new("replica-follower");
    let mut db = primary.open();
    let mut written = account(7);
    written.ratio = Some(f64::NAN);
    written.weights = [f64::INFINITY, -0.0, f64::NEG_INFINITY];
    written.backup = Some(measure(8));
    let id = db.create_account(written).expect("create");
    let stored = db.account.get(id).unwrap();
    let row = serde_json::to_vec(&stored).expect("encode");

    let mut follower = replica.open();
    follower.account.apply(brintdb_changefeed::ChangeKind::Inserted, &row).expect("insert applies");
    assert_same(&follower.account.get(id).expect("replicated"), &stored);
    let mut changed = stored.clone();
    changed.measure.ratio = f64::NAN;
    changed.extra = Some(serde_json::json!({"k": [1.5, "v"]}));
    let row = serde_json::to_vec(&changed).expect("encode");
    follower.account.apply(brintdb_changefeed::ChangeKind::Updated, &row).expect("update applies");
    drop(follower);
    assert_same(&replica.open().account.get(id).expect("after reopen"), &changed);
}
