// The social schema: every model round-tripped with reopens, including a
// bounded-string identity, a timestamp identity, an auto-increment identity
// and an identity that is itself a reference; the self-referencing follower
// links; replies and reactions found through their indexes; and the cascade
// of a member's delete through its updates.
use brintdb_types::{InlineStr, Timestamp};
use generated::*;
use generated_support::{ModelApi, ScratchDir, model_api, round_trip, sorted_map};

type Key = InlineStr<26>;

/// A ULID-shaped member key: 26 characters.
fn key(name: &str) -> Key {
    Key::try_from(format!("{:0<26}", name.to_uppercase()).as_str()).unwrap()
}

fn at(us: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + us)
}

fn member(name: &str) -> Member {
    Member {
        id: key(name),
        handle: name.into(),
        bio: None,
        avatar: None,
        location: None,
        joined_at: at(1),
        followers: (),
        following: (),
        updates: (),
        // A component reference is not a stored value; it reads back empty.
        profile_card: String::new(),
    }
}

fn update(author: Key, text: &str) -> Update {
    Update {
        id: Timestamp::default(),
        author,
        visibility: Visibility::Public,
        text: text.into(),
        reply_to: None,
        score: 0,
        weight: 1.0,
        reactions: (),
    }
}

fn reaction(update: Timestamp, member: Key, kind: Reaction) -> ReactionEntry {
    ReactionEntry { id: 0, update, member, kind, at: at(5_000) }
}

fn settings(member: Key) -> Settings {
    Settings { id: member, theme: "dark".into(), email_digest: true, quiet_hours: None, pin_hash: [7; 32] }
}

const MEMBER: ModelApi<Database, Key, Member, ValidationError> =
    model_api!(Database, Member, member, create_member, update_member, delete_member);

const UPDATE: ModelApi<Database, Timestamp, Update, ValidationError> =
    model_api!(Database, Update, update, create_update, update_update, delete_update);

const REACTION: ModelApi<Database, u64, ReactionEntry, ValidationError> =
    model_api!(
        Database,
        ReactionEntry,
        reaction_entry,
        create_reaction_entry,
        update_reaction_entry,
        delete_reaction_entry
    );

const SETTINGS: ModelApi<Database, Key, Settings, ValidationError> =
    model_api!(Database, Settings, settings, create_settings, update_settings, delete_settings);

#[test]
fn member_round_trip() {
    let dir = ScratchDir::new("member");
    round_trip(&MEMBER, &dir.path(), |_| {
        let first = Member {
            bio: Some("Writes about engines.".into()),
            avatar: Some([0xAB; 64]),
            location: Some(GeoPoint { lat: 51.5, lon: -0.125 }),
            joined_at: at(123_456),
            ..member("ada")
        };
        let changed = Member {
            handle: "a".repeat(30),
            bio: None,
            avatar: None,
            location: None,
            joined_at: at(-7),
            ..first.clone()
        };
        (first, changed)
    });
}

#[test]
fn update_round_trip() {
    let dir = ScratchDir::new("update");
    round_trip(&UPDATE, &dir.path(), |db| {
        let ada = db.create_member(member("ada")).unwrap();
        let grace = db.create_member(member("grace")).unwrap();
        let earlier = db.create_update(update(grace, "hello")).unwrap();
        let first = Update { id: at(10_000), score: -3, weight: 0.25, ..update(ada, "first words") };
        let changed = Update {
            author: grace,
            visibility: Visibility::Followers,
            text: "é".repeat(250),
            reply_to: Some(earlier),
            score: i32::MIN,
            weight: f64::MIN_POSITIVE,
            ..first.clone()
        };
        (first, changed)
    });
}

#[test]
fn reaction_round_trip() {
    let dir = ScratchDir::new("reaction");
    round_trip(&REACTION, &dir.path(), |db| {
        let ada = db.create_member(member("ada")).unwrap();
        let grace = db.create_member(member("grace")).unwrap();
        let one = db.create_update(update(ada, "one")).unwrap();
        let two = db.create_update(update(ada, "two")).unwrap();
        let first = reaction(one, grace, Reaction::Like);
        (first.clone(), ReactionEntry { update: two, member: ada, kind: Reaction::Laugh, at: at(9_000), ..first })
    });
}

#[test]
fn settings_round_trip() {
    let dir = ScratchDir::new("settings");
    round_trip(&SETTINGS, &dir.path(), |db| {
        let ada = db.create_member(member("ada")).unwrap();
        let first = settings(ada);
        let changed = Settings {
            theme: "solarized-light!".into(),
            email_digest: false,
            quiet_hours: Some([22, 7]),
            pin_hash: [0; 32],
            ..first.clone()
        };
        (first, changed)
    });
}

#[test]
fn identities_are_assigned_and_checked() {
    let dir = ScratchDir::new("identities");
    let mut db = Database::open_at(dir.path());
    let ada = db.create_member(member("ada")).unwrap();
    let one = db.create_update(update(ada, "one")).unwrap();
    let two = db.create_update(update(ada, "two")).unwrap();
    assert!(one.as_micros() > 0 && two > one, "timestamp identities are fresh and rising: {one} {two}");
    let r1 = db.create_reaction_entry(reaction(one, ada, Reaction::Like)).unwrap();
    let r2 = db.create_reaction_entry(reaction(two, ada, Reaction::Love)).unwrap();
    assert!(r1 > 0 && r2 > r1, "auto-increment identities rise: {r1} {r2}");

    let err = db.create_member(member("ada")).expect_err("live identity");
    assert!(matches!(err, ValidationError::Unique { model: "Member", field: "id" }), "{err:?}");
    let err = db.create_member(Member { handle: "ada".into(), ..member("bob") }).expect_err("handle taken");
    assert!(matches!(err, ValidationError::Unique { model: "Member", field: "handle" }), "{err:?}");
    let err = db.create_member(Member { id: Key::try_from("SHORT").unwrap(), ..member("bob") }).expect_err("short id");
    assert!(matches!(err, ValidationError::Constraint { field: "id", rule: "string_n", .. }), "{err:?}");
    let err = db.create_update(Update { text: "x".repeat(501), ..update(ada, "") }).expect_err("text too long");
    assert!(matches!(err, ValidationError::Constraint { field: "text", rule: "length", .. }), "{err:?}");
    let err = db.create_update(Update { weight: 0.0, ..update(ada, "zero") }).expect_err("weight must exceed 0");
    assert!(matches!(err, ValidationError::Constraint { field: "weight", rule: "min", .. }), "{err:?}");
    let err = db.create_settings(settings(key("nobody"))).expect_err("settings of no member");
    assert!(matches!(err, ValidationError::DanglingReference { model: "Settings", .. }), "{err:?}");
    let err = db.create_settings(Settings { theme: "ünicode".into(), ..settings(ada) }).expect_err("ascii theme");
    assert!(matches!(err, ValidationError::Constraint { field: "theme", rule: "ascii", .. }), "{err:?}");
    assert!(db.update_member(ada, Member { handle: "countess".into(), ..member("ada") }).unwrap());
    drop(db);

    // The sequences go on after a reopen instead of reusing identities, and
    // the handle index holds the new handle only.
    let mut db = Database::open_at(dir.path());
    assert!(db.member.get_by_handle("ada").is_none());
    assert_eq!(db.member.get_by_handle("countess").map(|m| m.id), Some(ada));
    db.create_member(Member { handle: "ada".into(), ..member("bob") }).expect("the old handle is free");
    let three = db.create_update(update(ada, "three")).unwrap();
    let r3 = db.create_reaction_entry(reaction(three, ada, Reaction::Like)).unwrap();
    assert!(three > two && r3 > r2, "{three} after {two}, {r3} after {r2}");
    assert_eq!(db.member.all().len(), 2);
    assert_eq!(db.update.all().len(), 3);
}

fn handles(members: Vec<Member>) -> Vec<String> {
    sorted_map(members, |m| m.handle)
}

/// Who follows whom, seen from each member: (handle, following, followers).
type Follows = Vec<(&'static str, Vec<String>, Vec<String>)>;

fn follows(db: &Database, names: &[&'static str]) -> Follows {
    names.iter().map(|&n| (n, handles(db.member_following(key(n))), handles(db.member_followers(key(n))))).collect()
}

fn follows_at(db: &Database, snap: &DatabaseSnapshot, names: &[&'static str]) -> Follows {
    let reader = db.reader();
    names
        .iter()
        .map(|&n| {
            let following = handles(db.member_following_at(snap, key(n)));
            let followers = handles(db.member_followers_at(snap, key(n)));
            assert_eq!(handles(reader.member_following_at(snap, key(n))), following, "reader: {n} follows");
            assert_eq!(handles(reader.member_followers_at(snap, key(n))), followers, "reader: {n}'s followers");
            (n, following, followers)
        })
        .collect()
}

#[test]
fn following_and_followers_are_the_two_directions_of_one_link() {
    let dir = ScratchDir::new("follows");
    let names = ["ada", "grace", "linus"];
    let s = |v: &[&str]| v.iter().map(|x| x.to_string()).collect::<Vec<_>>();
    let mut db = Database::open_at(dir.path());
    for name in names {
        db.create_member(member(name)).unwrap();
    }
    // ada follows grace and linus; linus follows grace.
    db.link_member_member(key("ada"), key("grace"));
    db.link_member_member(key("ada"), key("linus"));
    db.link_member_member(key("linus"), key("grace"));
    let want: Follows = vec![
        ("ada", s(&["grace", "linus"]), s(&[])),
        ("grace", s(&[]), s(&["ada", "linus"])),
        ("linus", s(&["grace"]), s(&["ada"])),
    ];
    assert_eq!(follows(&db, &names), want);
    let before = db.snapshot();

    // Grace follows back; the snapshot taken before still sees the old links.
    db.link_member_member(key("grace"), key("ada"));
    assert_eq!(follows_at(&db, &before, &names), want);
    let after: Follows = vec![
        ("ada", s(&["grace", "linus"]), s(&["grace"])),
        ("grace", s(&["ada"]), s(&["ada", "linus"])),
        ("linus", s(&["grace"]), s(&["ada"])),
    ];
    assert_eq!(follows_at(&db, &db.snapshot(), &names), after);
    drop(db);

    let db = Database::open_at(dir.path());
    assert_eq!(follows(&db, &names), after);
    assert_eq!(follows_at(&db, &db.snapshot(), &names), after);
}

fn texts(updates: Vec<Update>) -> Vec<String> {
    sorted_map(updates, |u| u.text)
}

#[test]
fn follows_replies_reactions_and_cascades() {
    let dir = ScratchDir::new("relations");
    let (ada, grace, linus) = (key("ada"), key("grace"), key("linus"));
    let (hello, reply) = {
        let mut db = Database::open_at(dir.path());
        for name in ["ada", "grace", "linus"] {
            db.create_member(member(name)).unwrap();
        }
        db.link_member_member(ada, grace);
        db.link_member_member(ada, linus);
        db.link_member_member(grace, ada);
        let hello = db.create_update(update(ada, "hello")).unwrap();
        let reply = db.create_update(Update { reply_to: Some(hello), ..update(grace, "hi ada") }).unwrap();
        db.create_update(update(linus, "patches welcome")).unwrap();
        db.create_reaction_entry(reaction(hello, grace, Reaction::Love)).unwrap();
        db.create_reaction_entry(reaction(hello, linus, Reaction::Like)).unwrap();
        db.create_reaction_entry(reaction(reply, ada, Reaction::Laugh)).unwrap();
        db.create_settings(settings(grace)).unwrap();
        (hello, reply)
    };

    let mut db = Database::open_at(dir.path());
    assert_eq!(handles(db.member_following(ada)), ["grace", "linus"]);
    assert_eq!(handles(db.member_followers(ada)), ["grace"]);
    assert_eq!(handles(db.member_followers(linus)), ["ada"]);
    assert!(db.member_following(linus).is_empty());
    assert_eq!(texts(db.member_updates(ada)), ["hello"]);
    let answer = db.update.get(reply).unwrap();
    assert_eq!(db.update_reply_to(&answer).map(|u| u.id), Some(hello));
    assert_eq!(db.update_author(&answer).map(|m| m.handle), Some("grace".into()));
    assert_eq!(texts(db.update.find_by_reply_to(Some(hello))), ["hi ada"]);
    assert_eq!(texts(db.update.find_by_reply_to(None)), ["hello", "patches welcome"]);
    assert_eq!(db.member.get_by_handle("linus").map(|m| m.id), Some(linus));
    assert_eq!(db.update_reactions(hello).len(), 2);
    let by_grace = db.reaction_entry.find_by_update_and_member(hello, grace.as_str());
    assert_eq!(by_grace.iter().map(|r| r.kind).collect::<Vec<_>>(), [Reaction::Love]);
    assert_eq!(db.reaction_entry.find_by_member(ada.as_str()).len(), 1);
    let with = db.settings_with_relations(grace).expect("grace's settings");
    assert_eq!(with.id.map(|m| m.handle), Some("grace".into()));

    assert!(db.unlink_member_member(ada, linus));
    assert!(!db.unlink_member_member(ada, linus), "already unlinked");

    // Reactions to ada's update and by ada restrict her delete, and so does
    // grace's reply to it; once they are gone, ada's delete takes her update.
    let err = db.delete_member(ada).expect_err("reactions still point at ada's update");
    assert!(matches!(err, ValidationError::ReferencedByChildren { .. }), "{err:?}");
    for r in db.update_reactions(hello) {
        assert!(db.delete_reaction_entry(r.id).unwrap());
    }
    for r in db.reaction_entry.find_by_member(ada.as_str()) {
        assert!(db.delete_reaction_entry(r.id).unwrap());
    }
    let err = db.delete_member(ada).expect_err("grace's reply still refers to ada's update");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "Update", field: "reply_to" }), "{err:?}");
    assert!(db.update_update(reply, update(grace, "hi ada")).unwrap(), "the reply stands alone now");
    assert!(db.delete_member(ada).unwrap());
    assert!(db.update.get(hello).is_none(), "cascaded with its author");
    drop(db);

    let db = Database::open_at(dir.path());
    assert!(db.member.get(ada).is_none());
    assert_eq!(handles(db.member.all()), ["grace", "linus"]);
    assert!(db.member_followers(ada).is_empty());
    assert!(db.member_followers(grace).is_empty(), "ada's link to grace went with ada");
    assert!(db.member_following(grace).is_empty(), "grace's link to ada went with ada");
    assert_eq!(texts(db.update.all()), ["hi ada", "patches welcome"]);
    assert!(db.reaction_entry.all().is_empty());
    assert!(db.settings.get(grace).is_some());
    drop(db);

    // Settings are keyed by their member, and that reference restricts too.
    let mut db = Database::open_at(dir.path());
    let err = db.delete_member(grace).expect_err("grace's settings refer to her");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "Settings", field: "id" }), "{err:?}");
    assert!(db.delete_settings(grace).unwrap());
    assert!(db.delete_member(grace).unwrap());
    assert_eq!(texts(db.update.all()), ["patches welcome"], "grace's reply went with her");
}
