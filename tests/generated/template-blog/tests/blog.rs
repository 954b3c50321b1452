// The blog template: every model round-tripped with reopens, posts found by
// author and slug, tags linked and unlinked both ways, and the links and
// relations kept across a reopen and cut by deletes.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use generated_support::{ModelApi, ScratchDir, model_api, round_trip, sorted_map};

fn at(ms: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + ms * 1000)
}

fn user(name: &str) -> User {
    User {
        id: Uuid::nil(),
        username: name.into(),
        email: format!("{name}@example.com"),
        password_hash: "x".into(),
        created_at: at(1),
        posts: (),
    }
}

fn post(author: Uuid, slug: &str) -> Post {
    Post {
        id: Uuid::nil(),
        title: format!("On {slug}"),
        slug: slug.into(),
        content: "Some words.".into(),
        published: false,
        published_at: None,
        created_at: at(2),
        updated_at: at(3),
        author,
        tags: (),
    }
}

fn tag(name: &str) -> Tag {
    Tag { id: Uuid::nil(), name: name.into(), posts: () }
}

type Api<R> = ModelApi<Database, Uuid, R, ValidationError>;

const USER: Api<User> = model_api!(Database, User, user, create_user, update_user, delete_user);

const POST: Api<Post> = model_api!(Database, Post, post, create_post, update_post, delete_post);

const TAG: Api<Tag> = model_api!(Database, Tag, tag, create_tag, update_tag, delete_tag);

#[test]
fn user_round_trip() {
    let dir = ScratchDir::new("user");
    round_trip(&USER, &dir.path(), |_| {
        let first = user("ada");
        (first.clone(), User { username: "lovelace".into(), password_hash: "y".repeat(60), ..first })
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
            slug: "engines-2".into(),
            content: "Ünïcode and\nlines.".into(),
            published: true,
            published_at: Some(at(9)),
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

fn slugs(posts: Vec<Post>) -> Vec<String> {
    sorted_map(posts, |p| p.slug)
}

fn names(tags: Vec<Tag>) -> Vec<String> {
    sorted_map(tags, |t| t.name)
}

#[test]
fn posts_authors_and_tags() {
    let dir = ScratchDir::new("relations");
    let (ada, grace, engines, columns, rust, storage) = {
        let mut db = Database::open_at(dir.path());
        let ada = db.create_user(user("ada")).unwrap();
        let grace = db.create_user(user("grace")).unwrap();
        let engines = db.create_post(post(ada, "engines")).unwrap();
        let columns = db.create_post(post(ada, "columns")).unwrap();
        let compilers = db.create_post(post(grace, "compilers")).unwrap();
        let rust = db.create_tag(tag("rust")).unwrap();
        let storage = db.create_tag(tag("storage")).unwrap();
        db.link_post_tag(engines, storage);
        db.link_post_tag(columns, storage);
        db.link_post_tag(columns, rust);
        db.link_post_tag(compilers, rust);
        let err = db.create_post(post(Uuid::new_v4(), "orphan")).expect_err("unknown author");
        assert!(matches!(err, ValidationError::DanglingReference { model: "Post", field: "author", .. }), "{err:?}");
        let err = db.create_post(post(grace, "engines")).expect_err("slug taken");
        assert!(matches!(err, ValidationError::Unique { model: "Post", field: "slug" }), "{err:?}");
        (ada, grace, engines, columns, rust, storage)
    };
    let mut db = Database::open_at(dir.path());
    assert_eq!(slugs(db.user_posts(ada)), ["columns", "engines"]);
    assert_eq!(slugs(db.user_posts(grace)), ["compilers"]);
    let found = db.post.get_by_slug("columns").expect("post by slug");
    assert_eq!(db.post_author(&found).map(|u| u.username), Some("ada".into()));
    assert_eq!(db.user.get_by_username("grace").map(|u| u.id), Some(grace));
    assert_eq!(names(db.post_tags(columns)), ["rust", "storage"]);
    assert_eq!(slugs(db.tag_posts(rust)), ["columns", "compilers"]);

    assert!(db.unlink_post_tag(columns, rust));
    assert!(!db.unlink_post_tag(columns, rust), "already unlinked");
    // A post's author restricts the user's delete; the post itself can go,
    // and takes its links with it.
    let err = db.delete_user(ada).expect_err("ada has posts");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "Post", field: "author" }), "{err:?}");
    assert!(db.delete_post(engines).unwrap());
    assert_eq!(slugs(db.tag_posts(storage)), ["columns"]);
    assert!(db.delete_tag(rust).unwrap());
    drop(db);

    let db = Database::open_at(dir.path());
    assert_eq!(names(db.post_tags(columns)), ["storage"]);
    assert_eq!(slugs(db.tag_posts(storage)), ["columns"]);
    assert!(db.tag_posts(rust).is_empty());
    assert!(db.post_tags(db.post.get_by_slug("compilers").unwrap().id).is_empty(), "the deleted tag's link is gone");
    assert_eq!(slugs(db.user_posts(ada)), ["columns"]);
}
