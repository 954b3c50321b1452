//! Writes a small blog into the database directory given as the only
//! argument, opens it again and prints what the indexes find.
use blog::{Database, Post, Tag, User};
use brintdb_types::{Timestamp, Uuid};
use std::path::PathBuf;

fn main() {
    let Some(dir) = std::env::args_os().nth(1).map(PathBuf::from) else {
        eprintln!("usage: brintdb-demo DATA_DIR");
        std::process::exit(2);
    };
    if let Err(e) = run(dir) {
        eprintln!("demo: {e}");
        std::process::exit(1);
    }
}

fn run(dir: PathBuf) -> Result<(), Box<dyn std::error::Error>> {
    {
        let mut db = Database::open_at(dir.clone());
        write_blog(&mut db)?;
        db.commit()?;
    }
    // A second open reads everything back from the files just written.
    let db = Database::open_at(dir);
    print_blog(&db)
}

fn write_blog(db: &mut Database) -> Result<(), blog::ValidationError> {
    let ada = db.create_user(user("ada"))?;
    let grace = db.create_user(user("grace"))?;
    let rust = db.create_tag(tag("rust"))?;
    let storage = db.create_tag(tag("storage"))?;
    let engines = db.create_post(post(ada, "Notes on analytical engines", "engines", true))?;
    let columns = db.create_post(post(ada, "Why columns", "columns", false))?;
    let compilers = db.create_post(post(grace, "The first compiler", "compilers", true))?;
    db.link_post_tag(engines, storage);
    db.link_post_tag(columns, storage);
    db.link_post_tag(columns, rust);
    db.link_post_tag(compilers, rust);
    Ok(())
}

fn print_blog(db: &Database) -> Result<(), Box<dyn std::error::Error>> {
    for name in ["ada", "grace"] {
        let author = db.user.get_by_username(name).ok_or_else(|| format!("no user {name}"))?;
        println!("user {} <{}>, joined {}", author.username, author.email, author.created_at);
        let mut posts = db.user_posts(author.id);
        posts.sort_by(|a, b| a.slug.cmp(&b.slug));
        for p in posts {
            let state = match p.published_at {
                Some(at) if p.published => format!("published {at}"),
                _ => "draft".to_string(),
            };
            println!("  post /{} \"{}\" ({state}), tags: {}", p.slug, p.title, tag_names(db, p.id));
        }
    }
    let columns = db.post.get_by_slug("columns").ok_or("no post with slug columns")?;
    let author = db.post_author(&columns).ok_or("post without its author")?;
    println!("slug \"columns\" is \"{}\" by {}", columns.title, author.username);
    for name in ["rust", "storage"] {
        let tag = db.tag.get_by_name(name).ok_or_else(|| format!("no tag {name}"))?;
        let mut slugs: Vec<String> = db.tag_posts(tag.id).into_iter().map(|p| p.slug).collect();
        slugs.sort();
        println!("tag {name}: {}", slugs.join(", "));
    }
    Ok(())
}

fn tag_names(db: &Database, post: Uuid) -> String {
    let mut names: Vec<String> = db.post_tags(post).into_iter().map(|t| t.name).collect();
    names.sort();
    names.join(", ")
}

fn user(name: &str) -> User {
    User {
        id: Uuid::nil(),
        username: name.into(),
        email: format!("{name}@example.com"),
        password_hash: "not-a-real-hash".into(),
        created_at: Default::default(),
        posts: (),
    }
}

fn tag(name: &str) -> Tag {
    Tag { id: Uuid::nil(), name: name.into(), posts: () }
}

fn post(author: Uuid, title: &str, slug: &str, published: bool) -> Post {
    Post {
        id: Uuid::nil(),
        title: title.into(),
        slug: slug.into(),
        content: format!("{title}: a few paragraphs."),
        published,
        published_at: published.then(Timestamp::now),
        created_at: Default::default(),
        updated_at: Default::default(),
        author,
        tags: (),
    }
}
