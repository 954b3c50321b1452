// The blank template's one model: created, read, updated and deleted with
// reopens between the steps; the identity and the creation time filled in
// when left empty; the unique, validated email enforced and indexed.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use generated_support::{ModelApi, ScratchDir, model_api, round_trip};

fn user(email: &str) -> User {
    User { id: Uuid::nil(), email: email.into(), created_at: Timestamp::from(1_700_000_000_123_000) }
}

const USER: ModelApi<Database, Uuid, User, ValidationError> =
    model_api!(Database, User, user, create_user, update_user, delete_user);

#[test]
fn user_round_trip() {
    let dir = ScratchDir::new("user");
    round_trip(&USER, &dir.path(), |_| {
        let given = Uuid::new_v4();
        let first = User { id: given, ..user("ada@example.com") };
        let changed = User { email: "countess@example.org".into(), created_at: Timestamp::from(-1_000), ..first.clone() };
        (first, changed)
    });
}

#[test]
fn create_fills_identity_and_time_and_the_email_is_unique() {
    let dir = ScratchDir::new("fill");
    let before = Timestamp::now().as_micros();
    let (ada, grace) = {
        let mut db = Database::open_at(dir.path());
        let ada = db.create_user(User { created_at: Timestamp::default(), ..user("ada@example.com") }).unwrap();
        let grace = db.create_user(user("grace@example.com")).unwrap();
        assert!(!ada.is_nil() && ada != grace, "fresh identities");
        let created = db.user.get(ada).unwrap().created_at.as_micros();
        assert!(created >= before / 1000 * 1000 && created <= Timestamp::now().as_micros(), "created now");
        assert_eq!(created % 1000, 0, "kept at millisecond precision");

        for bad in ["grace@example.com", "no-at-sign", "two@@example.com", "a@nodot", "a b@example.com"] {
            assert!(db.create_user(user(bad)).is_err(), "create with {bad:?}");
            assert!(db.update_user(ada, user(bad)).is_err(), "update to {bad:?}");
        }
        let err = db.create_user(User { id: grace, ..user("new@example.com") }).expect_err("live identity");
        assert!(matches!(err, ValidationError::Unique { model: "User", field: "id" }), "{err:?}");
        (ada, grace)
    };
    let mut db = Database::open_at(dir.path());
    assert_eq!(db.user.all().len(), 2, "refused writes left no row");
    assert_eq!(db.user.get_by_email("ada@example.com").map(|u| u.id), Some(ada));
    assert_eq!(db.user.get_by_email("grace@example.com").map(|u| u.id), Some(grace));

    // An update may keep its own unique value.
    assert!(db.update_user(ada, User { created_at: Timestamp::from(5_000), ..user("ada@example.com") }).unwrap());
    assert_eq!(db.user.find_by_email("ada@example.com").len(), 1);
    // A freed email can be taken again; the old one no longer finds anyone.
    assert!(db.update_user(ada, user("lovelace@example.com")).unwrap());
    assert!(db.user.get_by_email("ada@example.com").is_none());
    db.create_user(user("ada@example.com")).expect("the old email is free");
    assert!(db.delete_user(grace).unwrap());
    assert!(db.user.get_by_email("grace@example.com").is_none());
    drop(db);
    let db = Database::open_at(dir.path());
    assert_eq!(db.user.get_by_email("lovelace@example.com").map(|u| u.id), Some(ada));
    assert!(db.user.find_by_email("grace@example.com").is_empty());
    assert_eq!(db.user.all().len(), 2);
}
