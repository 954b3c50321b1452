//! Opens the migrated directory with the destination version's core and
//! compares every row and post-tag link with what the seeder wrote, reshaped
//! as the recorded migration says: Tag.name renamed to label, Post.rating
//! added with its default, Comment.edited_at added as null.
use generated::*;
use serde_json::Value;
use std::path::PathBuf;

fn rows<R: serde::Serialize>(rows: Vec<R>) -> Value {
    let mut out: Vec<Value> = rows.iter().map(|r| serde_json::to_value(r).unwrap()).collect();
    out.sort_by_key(|v| v["id"].to_string());
    Value::Array(out)
}

fn reshape(rows: &Value, edit: impl Fn(&mut serde_json::Map<String, Value>)) -> Value {
    let mut rows = rows.clone();
    for row in rows.as_array_mut().unwrap() {
        edit(row.as_object_mut().unwrap());
    }
    rows
}

#[test]
fn every_row_and_link_arrives_reshaped() {
    let data = PathBuf::from(std::env::var("MIGRATED_DATA").unwrap());
    let seeded: Value =
        serde_json::from_str(&std::fs::read_to_string(std::env::var("SEEDED_DUMP").unwrap()).unwrap()).unwrap();
    let db = Database::open_at(data);

    assert_eq!(rows(db.user.all()), seeded["User"]);
    let tags = reshape(&seeded["Tag"], |t| {
        let name = t.remove("name").unwrap();
        t.insert("label".into(), name);
    });
    assert_eq!(rows(db.tag.all()), tags);
    let posts = reshape(&seeded["Post"], |p| {
        p.insert("rating".into(), Value::from(5));
    });
    assert_eq!(rows(db.post.all()), posts);
    let comments = reshape(&seeded["Comment"], |c| {
        c.insert("edited_at".into(), Value::Null);
    });
    assert_eq!(rows(db.comment.all()), comments);

    let mut links: Vec<(String, String)> = Vec::new();
    for post in db.post.all() {
        for tag in db.post_tags(post.id) {
            links.push((post.id.to_string(), tag.id.to_string()));
        }
    }
    links.sort();
    assert_eq!(serde_json::to_value(&links).unwrap(), seeded["links"]);
    assert_eq!(links.len(), 4, "the unlinked pair stays unlinked");
}
