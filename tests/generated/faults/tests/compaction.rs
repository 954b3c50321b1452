// Compaction under the default thresholds (1,000 dead versions; in the
// write itself at four times that): a live snapshot keeps every compaction
// path from renumbering the rows it reads, explicit, `maintain` and
// automatic alike, and the next compaction after it drops reclaims; dead
// versions written before a reopen still count toward the next one.
use brintdb_types::Uuid;
use generated::*;
use generated_faults::{json, post, user};
use generated_support::ScratchDir;

fn slugs(posts: Vec<Post>) -> Vec<String> {
    let mut s: Vec<String> = posts.into_iter().map(|p| p.slug).collect();
    s.sort();
    s
}

fn bump(db: &mut Database, id: Uuid, n: usize) {
    let mut p = db.post.get(id).unwrap();
    p.content = format!("version {n}");
    assert!(db.update_post(id, p).unwrap());
}

#[test]
fn an_explicit_compaction_skips_while_a_snapshot_lives() {
    let dir = ScratchDir::new("explicit");
    let mut db = Database::open_at(dir.path());
    let u = db.create_user(user("alice")).unwrap();
    let a = db.create_post(post("a", u)).unwrap();
    let b = db.create_post(post("b", u)).unwrap();
    db.create_post(post("c", u)).unwrap();
    let snap = db.snapshot();
    assert!(db.delete_post(a).unwrap());
    assert!(db.delete_post(b).unwrap());
    let d = db.create_post(post("d", u)).unwrap();
    assert_eq!(slugs(db.post.all_at(&snap.post)), ["a", "b", "c"]);
    db.compact();
    db.post.compact();
    assert_eq!(slugs(db.post.all_at(&snap.post)), ["a", "b", "c"], "the compaction renumbered the snapshot's rows");
    assert!(db.post.get_at(&snap.post, d).is_none(), "a post created after the capture is visible to it");
    assert_eq!(db.post.get_at(&snap.post, a).map(|p| p.slug), Some("a".into()));
    assert_eq!(slugs(db.post.all()), ["c", "d"]);

    drop(snap);
    db.compact();
    assert_eq!(db.post.row_count(), 2, "the compaction after the snapshot dropped reclaimed nothing");
    assert_eq!(slugs(db.post.all()), ["c", "d"]);
}

#[test]
fn automatic_and_maintained_compactions_wait_for_a_snapshot() {
    let dir = ScratchDir::new("automatic");
    let mut db = Database::open_at(dir.path());
    let u = db.create_user(user("bob")).unwrap();
    let p = db.create_post(post("p", u)).unwrap();
    let first = json(&db.post.get(p).unwrap());

    // 4,001 updates pass the ceiling at which the write itself compacts.
    let snap = db.snapshot();
    for n in 1..=4001 {
        bump(&mut db, p, n);
    }
    assert_eq!(db.post.row_count(), 4002, "a write compacted under a live snapshot");
    assert_eq!(db.post.get_at(&snap.post, p).map(|r| json(&r)), Some(first.clone()));
    db.maintain();
    assert_eq!(db.post.get_at(&snap.post, p).map(|r| json(&r)), Some(first.clone()), "maintain compacted");
    drop(snap);
    bump(&mut db, p, 4002);
    assert_eq!(db.post.row_count(), 1, "the first write after the snapshot dropped did not compact");
    assert_eq!(db.post.get(p).unwrap().content, "version 4002");

    // 1,001 updates make a compaction due, which `maintain` runs only once
    // the snapshot is gone.
    let kept = json(&db.post.get(p).unwrap());
    let snap = db.snapshot();
    for n in 1..=1001 {
        bump(&mut db, p, n);
    }
    db.maintain();
    assert_eq!(db.post.row_count(), 1002, "maintain compacted under a live snapshot");
    assert_eq!(db.post.get_at(&snap.post, p).map(|r| json(&r)), Some(kept));
    drop(snap);
    db.maintain();
    assert_eq!(db.post.row_count(), 1, "maintain after the snapshot dropped did not compact");
    assert_eq!(db.post.get(p).unwrap().content, "version 1001");
}

#[test]
fn dead_versions_from_before_a_reopen_count_toward_compaction() {
    let dir = ScratchDir::new("reopened");
    let mut db = Database::open_at(dir.path());
    let u = db.create_user(user("carol")).unwrap();
    let p = db.create_post(post("p", u)).unwrap();
    for n in 1..=3000 {
        bump(&mut db, p, n);
    }
    assert_eq!(db.post.row_count(), 3001);
    drop(db);

    let mut db = Database::open_at(dir.path());
    for n in 3001..=4001 {
        bump(&mut db, p, n);
    }
    assert!(db.post.row_count() <= 2, "4,001 dead versions across a reopen left {} rows", db.post.row_count());
    assert_eq!(db.post.get(p).unwrap().content, "version 4001");
    drop(db);
    let db = Database::open_at(dir.path());
    assert_eq!(db.post.get(p).unwrap().content, "version 4001");
    assert_eq!(db.post.all().len(), 1);
}
