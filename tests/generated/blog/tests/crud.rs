// Every model created, read, updated and deleted through the generated API,
// with the database reopened between the steps; then the refusals of bad
// values, duplicates and dangling references, which must leave nothing behind.
use generated::*;
use generated_blog::*;
use generated_support::{ScratchDir, round_trip};

#[test]
fn user_round_trip() {
    let dir = ScratchDir::new("user");
    round_trip(&USER, &dir.path(), |_| {
        let first = User {
            role: Role::Author,
            location: Some(GeoPoint { latitude: 51.507_351, longitude: -0.127_758 }),
            ..user("ada")
        };
        let changed = User {
            username: "ada_lovelace_with_a_long_name_32".into(),
            email: "countess@example.org".into(),
            role: Role::Admin,
            location: None,
            created_at: at(-86_400_000),
            ..first.clone()
        };
        (first, changed)
    });
}

#[test]
fn post_round_trip() {
    let dir = ScratchDir::new("post");
    round_trip(&POST, &dir.path(), |db| {
        let ada = db.create_user(user("ada")).unwrap();
        let grace = db.create_user(user("grace")).unwrap();
        let first = post(ada, "engines");
        let changed = Post {
            title: "t".repeat(200),
            slug: "engines-revised".into(),
            content: "Ünïcode, \"quotes\" and\nnew lines.".into(),
            published: true,
            published_at: Some(at(10)),
            views: u64::MAX,
            updated_at: at(11),
            author: grace,
            ..first.clone()
        };
        (first, changed)
    });
}

#[test]
fn tag_round_trip() {
    let dir = ScratchDir::new("tag");
    round_trip(&TAG, &dir.path(), |_| (tag("rust"), tag("storage")));
}

#[test]
fn comment_round_trip() {
    let dir = ScratchDir::new("comment");
    round_trip(&COMMENT, &dir.path(), |db| {
        let ada = db.create_user(user("ada")).unwrap();
        let engines = db.create_post(post(ada, "engines")).unwrap();
        let columns = db.create_post(post(ada, "columns")).unwrap();
        let first = comment(engines, None, "First!");
        let changed = Comment { body: "x".into(), post: columns, author: Some(ada), ..first.clone() };
        (first, changed)
    });
}

fn kind(e: &ValidationError) -> String {
    match e {
        ValidationError::Unique { model, field } => format!("unique {model}.{field}"),
        ValidationError::DanglingReference { model, field, target } => format!("dangling {model}.{field} -> {target}"),
        ValidationError::ReferencedByChildren { model, field } => format!("referenced {model}.{field}"),
        ValidationError::Constraint { model, field, rule, .. } => format!("constraint {model}.{field} {rule}"),
        ValidationError::SequenceExhausted { model, field } => format!("exhausted {model}.{field}"),
        ValidationError::Io { kind, .. } => format!("io {kind:?}"),
    }
}

#[test]
fn bad_writes_are_refused_and_leave_nothing() {
    let dir = ScratchDir::new("refusals");
    let mut db = Database::open_at(dir.path());
    let ada = db.create_user(user("ada")).unwrap();
    let engines = db.create_post(post(ada, "engines")).unwrap();
    db.create_tag(tag("rust")).unwrap();
    let missing = brintdb_types::Uuid::new_v4();

    type Write = Box<dyn Fn(&mut Database) -> Result<brintdb_types::Uuid, ValidationError>>;
    let cases: Vec<(&str, Write)> = vec![
        ("unique User.username", Box::new(|db| db.create_user(User { email: "other@example.com".into(), ..user("ada") }))),
        ("unique User.email", Box::new(|db| db.create_user(User { email: "ada@example.com".into(), ..user("bob") }))),
        ("constraint User.email", Box::new(|db| db.create_user(User { email: "not-an-address".into(), ..user("bob") }))),
        ("constraint User.username length", Box::new(|db| db.create_user(user("bo")))),
        ("constraint User.username length", Box::new(|db| db.create_user(user(&"b".repeat(33))))),
        ("constraint Post.title length", Box::new(move |db| db.create_post(Post { title: "t".repeat(201), ..post(ada, "long") }))),
        ("constraint Comment.body length", Box::new(move |db| db.create_comment(comment(engines, None, "")))),
        ("unique Post.slug", Box::new(move |db| db.create_post(post(ada, "engines")))),
        ("dangling Post.author -> User", Box::new(move |db| db.create_post(post(missing, "orphan")))),
        ("unique Tag.name", Box::new(|db| db.create_tag(tag("rust")))),
        ("dangling Comment.post -> Post", Box::new(move |db| db.create_comment(comment(missing, None, "hi")))),
        ("dangling Comment.author -> User", Box::new(move |db| db.create_comment(comment(engines, Some(missing), "hi")))),
    ];
    for (want, write) in &cases {
        let err = write(&mut db).expect_err(want);
        assert!(kind(&err).starts_with(want), "{want}: got {}", kind(&err));
    }

    // Updates are held to the same rules; a refused one keeps the old record.
    let bob = db.create_user(user("bob")).unwrap();
    let err = db.update_user(bob, user("ada")).expect_err("username taken by ada");
    assert_eq!(kind(&err), "unique User.username");
    let err = db.update_post(engines, post(missing, "engines")).expect_err("dangling author");
    assert_eq!(kind(&err), "dangling Post.author -> User");
    assert_eq!(db.user.get(bob).unwrap().username, "bob");
    assert_eq!(db.post.get(engines).unwrap().author, ada);
    drop(db);

    let db = Database::open_at(dir.path());
    assert_eq!(db.user.all().len(), 2);
    assert_eq!(db.post.all().len(), 1);
    assert_eq!(db.tag.all().len(), 1);
    assert!(db.comment.all().is_empty());
    assert_eq!(db.user.get_by_username("bob").map(|u| u.id), Some(bob));
}
