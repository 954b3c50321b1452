//! Writes a small blog into a data directory with the origin version's core
//! and dumps every row and post-tag link it reads back, as JSON, for the
//! checker that opens the migrated directory with the destination core.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use serde_json::{Value, json};
use std::path::PathBuf;

fn at(ms: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + ms * 1000)
}

fn rows<R: serde::Serialize>(rows: Vec<R>) -> Value {
    let mut out: Vec<Value> = rows.iter().map(|r| serde_json::to_value(r).unwrap()).collect();
    out.sort_by_key(|v| v["id"].to_string());
    Value::Array(out)
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let (data, dump) = (PathBuf::from(&args[1]), PathBuf::from(&args[2]));
    let mut db = Database::open_at(data.clone());
    let mut users = Vec::new();
    for (name, role) in [("ada", Role::Author), ("grace", Role::Admin), ("linus", Role::Reader)] {
        let user = User {
            id: Uuid::nil(),
            username: name.into(),
            email: format!("{name}@example.com"),
            password_hash: "h".into(),
            role,
            location: if name == "ada" { Some(GeoPoint { latitude: 51.5, longitude: -0.12 }) } else { None },
            created_at: at(1),
            posts: (),
            comments: (),
        };
        users.push(db.create_user(user).unwrap());
    }
    let mut tags = Vec::new();
    for name in ["rust", "storage", "ünïcode"] {
        tags.push(db.create_tag(Tag { id: Uuid::nil(), name: name.into(), posts: () }).unwrap());
    }
    let mut posts = Vec::new();
    for (i, slug) in ["engines", "columns", "compilers", "drafts"].iter().enumerate() {
        let post = Post {
            id: Uuid::nil(),
            title: format!("On {slug}"),
            slug: (*slug).into(),
            content: "Words, \"quoted\"\nand lines.".into(),
            published: i % 2 == 0,
            published_at: if i % 2 == 0 { Some(at(10 + i as i64)) } else { None },
            views: (i as u64) * 1000,
            created_at: at(2),
            updated_at: at(3),
            author: users[i % 2],
            tags: (),
            comments: (),
        };
        posts.push(db.create_post(post).unwrap());
    }
    for (p, t) in [(0, 1), (1, 1), (1, 0), (2, 0), (2, 2)] {
        db.link_post_tag(posts[p], tags[t]);
    }
    db.unlink_post_tag(posts[2], tags[2]);
    for (p, author, body) in [(0, Some(1), "lovely"), (0, None, "anonymous"), (1, Some(2), "first!")] {
        let comment = Comment { id: Uuid::nil(), body: body.into(), created_at: at(4), post: posts[p], author: author.map(|a| users[a]) };
        db.create_comment(comment).unwrap();
    }
    db.commit().unwrap();

    let mut links: Vec<(String, String)> = Vec::new();
    for post in &posts {
        for tag in db.post_tags(*post) {
            links.push((post.to_string(), tag.id.to_string()));
        }
    }
    links.sort();
    let dump_value = json!({
        "User": rows(db.user.all()),
        "Post": rows(db.post.all()),
        "Tag": rows(db.tag.all()),
        "Comment": rows(db.comment.all()),
        "links": links,
    });
    std::fs::write(dump, serde_json::to_string_pretty(&dump_value).unwrap()).unwrap();
    // Opening a directory brings its manifests up to date; after this one
    // every later open rewrites them with the same bytes, so the migration
    // can be held to leaving the source exactly as it found it.
    drop(db);
    drop(Database::open_at(data));
}
