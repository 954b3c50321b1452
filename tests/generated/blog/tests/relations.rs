// Records with relations: foreign-key resolvers, reverse finders, the
// post-tag links and the cascades of deletes, each checked again after the
// database is reopened.
use brintdb_types::Uuid;
use generated::*;
use generated_blog::*;
use generated_support::{ScratchDir, sorted, sorted_map};

fn slugs(posts: Vec<Post>) -> Vec<String> {
    sorted_map(posts, |p| p.slug)
}

fn names(tags: Vec<Tag>) -> Vec<String> {
    sorted_map(tags, |t| t.name)
}

fn bodies(comments: Vec<Comment>) -> Vec<String> {
    sorted_map(comments, |c| c.body)
}

struct Blog {
    ada: Uuid,
    grace: Uuid,
    engines: Uuid,
    columns: Uuid,
    compilers: Uuid,
    rust: Uuid,
    storage: Uuid,
}

fn write_blog(db: &mut Database) -> Blog {
    let ada = db.create_user(user("ada")).unwrap();
    let grace = db.create_user(user("grace")).unwrap();
    let engines = db.create_post(Post { published: true, ..post(ada, "engines") }).unwrap();
    let columns = db.create_post(post(ada, "columns")).unwrap();
    let compilers = db.create_post(Post { published: true, ..post(grace, "compilers") }).unwrap();
    let rust = db.create_tag(tag("rust")).unwrap();
    let storage = db.create_tag(tag("storage")).unwrap();
    db.link_post_tag(engines, storage);
    db.link_post_tag(columns, storage);
    db.link_post_tag(columns, rust);
    db.link_post_tag(compilers, rust);
    db.create_comment(comment(engines, Some(grace), "lovely")).unwrap();
    db.create_comment(comment(engines, None, "anonymous")).unwrap();
    db.create_comment(comment(compilers, Some(ada), "first!")).unwrap();
    Blog { ada, grace, engines, columns, compilers, rust, storage }
}

fn check_blog(db: &Database, b: &Blog) {
    assert_eq!(slugs(db.user_posts(b.ada)), ["columns", "engines"]);
    assert_eq!(slugs(db.user_posts(b.grace)), ["compilers"]);
    assert_eq!(slugs(db.post.find_by_author_and_published(b.ada, true)), ["engines"]);
    assert_eq!(slugs(db.post.find_by_author_and_published(b.ada, false)), ["columns"]);
    let engines = db.post.get_by_slug("engines").expect("engines by slug");
    assert_eq!(db.post_author(&engines).map(|u| u.username), Some("ada".into()));
    assert_eq!(names(db.post_tags(b.columns)), ["rust", "storage"]);
    assert_eq!(slugs(db.tag_posts(b.rust)), ["columns", "compilers"]);
    assert_eq!(slugs(db.tag_posts(b.storage)), ["columns", "engines"]);
    assert_eq!(bodies(db.post_comments(b.engines)), ["anonymous", "lovely"]);
    assert_eq!(bodies(db.user_comments(b.grace)), ["lovely"]);
    for c in db.post_comments(b.engines) {
        assert_eq!(db.comment_post(&c).map(|p| p.id), Some(b.engines));
        let author = db.comment_author(&c).map(|u| u.username);
        assert_eq!(author, if c.body == "lovely" { Some("grace".into()) } else { None });
    }
    let with = db.post_with_relations(b.compilers).expect("compilers with relations");
    assert_eq!(with.author.map(|u| u.id), Some(b.grace));
}

#[test]
fn relations_resolve_and_survive_reopen() {
    let dir = ScratchDir::new("relations");
    let blog = {
        let mut db = Database::open_at(dir.path());
        let blog = write_blog(&mut db);
        check_blog(&db, &blog);
        blog
    };
    let mut db = Database::open_at(dir.path());
    check_blog(&db, &blog);

    assert!(db.unlink_post_tag(blog.columns, blog.rust));
    assert!(!db.unlink_post_tag(blog.columns, blog.rust), "the link is gone already");
    assert_eq!(names(db.post_tags(blog.columns)), ["storage"]);
    assert_eq!(slugs(db.tag_posts(blog.rust)), ["compilers"]);
    drop(db);
    let db = Database::open_at(dir.path());
    assert_eq!(names(db.post_tags(blog.columns)), ["storage"]);
    assert_eq!(slugs(db.tag_posts(blog.rust)), ["compilers"]);
}

#[test]
fn deletes_cascade_restrict_and_unlink() {
    let dir = ScratchDir::new("deletes");
    let mut db = Database::open_at(dir.path());
    let blog = write_blog(&mut db);

    // A post takes its comments and its tag links with it.
    assert!(db.delete_post(blog.engines).unwrap());
    assert!(db.post_comments(blog.engines).is_empty());
    assert_eq!(bodies(db.comment.all()), ["first!"]);
    assert_eq!(slugs(db.tag_posts(blog.storage)), ["columns"]);

    // Grace still wrote a comment under ada's post: the optional author
    // reference restricts, and the refusal changes nothing.
    let remark = db.create_comment(comment(blog.columns, Some(blog.grace), "remark")).unwrap();
    let before = (sorted(db.user.all()), sorted(db.post.all()), sorted(db.comment.all()));
    let err = db.delete_user(blog.grace).expect_err("grace's comment restricts");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "Comment", field: "author" }), "{err:?}");
    assert_eq!((sorted(db.user.all()), sorted(db.post.all()), sorted(db.comment.all())), before);

    // Without it, grace goes with her posts, their comments and their links.
    assert!(db.delete_comment(remark).unwrap());
    assert!(db.delete_user(blog.grace).unwrap());
    assert!(db.post.get(blog.compilers).is_none());
    assert!(db.comment.all().is_empty(), "ada's comment was under grace's post");
    assert!(db.tag_posts(blog.rust).iter().all(|p| p.id != blog.compilers));
    drop(db);

    let db = Database::open_at(dir.path());
    assert_eq!(db.user.all().into_iter().map(|u| u.username).collect::<Vec<_>>(), ["ada"]);
    assert_eq!(slugs(db.post.all()), ["columns"]);
    assert!(db.comment.all().is_empty());
    assert_eq!(names(db.post_tags(blog.columns)), ["rust", "storage"]);
    assert!(db.tag_posts(blog.rust).iter().all(|p| p.id == blog.columns));
    assert!(db.tag.get(blog.rust).is_some() && db.tag.get(blog.storage).is_some(), "tags outlive their posts");
}
