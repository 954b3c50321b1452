// Compaction under the default thresholds (1,000 dead versions that are a
// third of the versions, built beside the writer; in the write itself at
// four times both): a live snapshot keeps every compaction path from
// renumbering the rows it reads, explicit, `maintain` and automatic alike,
// and the next compaction after it drops reclaims; dead versions written
// before a reopen still count toward the next one; writes beside a
// compaction's rewrite are carried over; transactions' dead versions count.
use brintdb_types::Uuid;
use generated::*;
use generated_faults::{Op, State, check_indexes, json, perform, post, tag, user};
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
    // A snapshot holds every compaction off while the dead versions pile up.
    let snap = db.snapshot();
    for n in 1..=3000 {
        bump(&mut db, p, n);
    }
    drop(snap);
    assert_eq!(db.post.row_count(), 3001);
    drop(db);

    // The files hold 3,000 dead versions of 3,001: the next write's count
    // takes them up and starts a compaction, which `maintain` finishes.
    let mut db = Database::open_at(dir.path());
    assert_eq!(db.post.row_count(), 3001, "the open compacted");
    bump(&mut db, p, 3001);
    db.maintain();
    assert!(db.post.row_count() <= 2, "3,001 dead versions across a reopen left {} rows", db.post.row_count());
    assert_eq!(db.post.get(p).unwrap().content, "version 3001");
    drop(db);
    let db = Database::open_at(dir.path());
    assert_eq!(db.post.get(p).unwrap().content, "version 3001");
    assert_eq!(db.post.all().len(), 1);
}

/// The posts' directory, in bytes.
fn post_bytes(dir: &std::path::Path) -> u64 {
    fn walk(path: &std::path::Path) -> u64 {
        std::fs::read_dir(path).unwrap().map(|e| e.unwrap()).map(|e| match e.file_type().unwrap().is_dir() {
            true => walk(&e.path()),
            false => e.metadata().unwrap().len(),
        }).sum()
    }
    walk(&dir.join("post"))
}

/// Fails naming the posts that differ, not the whole state.
fn assert_same(found: &State, want: &State, when: &str) {
    let differ: Vec<_> = want.posts.keys().chain(found.posts.keys()).filter(|id| json(&found.posts.get(id)) != json(&want.posts.get(id))).collect();
    assert!(differ.is_empty(), "{when}: {} posts differ, the first {:?}: found {:?}, written {:?}", differ.len(), differ[0], found.posts.get(differ[0]), want.posts.get(differ[0]));
    assert!(found.same(want), "{when}: the users, tags or links differ");
}

#[test]
fn writes_beside_a_compaction_are_kept_and_found_after_it() {
    // Updates past a third of the versions start a compaction whose rewrite
    // is built beside the writer; the creates, updates, deletes and
    // transactions that follow land in the old files meanwhile and are
    // carried over at the exchange.
    let dir = ScratchDir::new("beside");
    let mut db = Database::open_at(dir.path());
    let mut state = State::default();
    let mut run = |db: &mut Database, op: Op| {
        perform(db, &op);
        state.apply(&op);
    };
    let author = User { id: Uuid::from_bytes(1u128.to_le_bytes()), ..user("dave") };
    run(&mut db, Op::CreateUser(author.clone()));
    let id = |n: u128| Uuid::from_bytes((1000 + n).to_le_bytes());
    for n in 0..2000 {
        run(&mut db, Op::CreatePost(Post { id: id(n), ..post(&format!("p{n}"), author.id) }));
    }
    for round in 0..3u128 {
        for n in (round..2000).step_by(3) {
            if let Some(p) = db.post.get(id(n)) {
                run(&mut db, Op::UpdatePost(Post { content: format!("round {round}"), ..p }));
            }
        }
        for n in round * 20..round * 20 + 20 {
            run(&mut db, Op::DeletePost(id(n)));
        }
        for n in 0..10 {
            let slug = format!("t{round}-{n}");
            let t = Tag { id: id(9000 + round * 100 + n), ..tag(&slug) };
            run(&mut db, Op::PostWithTag(Post { id: id(5000 + round * 100 + n), ..post(&slug, author.id) }, t));
        }
    }
    let state = state;
    assert!(db.post.row_count() < 2000 + 2000 + 60 + 30, "no compaction ran beside the writer");
    db.maintain();
    let found = State::load(&db);
    assert_same(&found, &state, "after the compaction");
    check_indexes(&db, &found);
    drop(db);
    let db = Database::open_at(dir.path());
    assert_same(&State::load(&db), &state, "after a reopen");
    check_indexes(&db, &state);
}

#[test]
fn dead_versions_left_by_transactions_compact_the_directory() {
    let dir = ScratchDir::new("transactions");
    let mut db = Database::open_at(dir.path());
    let u = db.create_user(user("erin")).unwrap();
    let mut ids = Vec::new();
    for chunk in 0..3 {
        let made: Vec<Uuid> = db
            .transaction(|tx| (0..1000).map(|n| tx.create_post(post(&format!("c{chunk}-{n}"), u))).collect())
            .unwrap();
        ids.extend(made);
    }
    db.checkpoint().unwrap();
    let loaded = post_bytes(&dir.path());
    // Every post updated, then a third of them deleted, a thousand a transaction.
    for chunk in ids.chunks(1000) {
        db.transaction(|tx| {
            for &id in chunk {
                let p = tx.get_post(id).unwrap();
                tx.update_post(id, Post { content: "edited".into(), ..p })?;
            }
            Ok(())
        })
        .unwrap();
    }
    db.transaction(|tx| {
        for &id in &ids[..1000] {
            tx.delete_post(id)?;
        }
        Ok(())
    })
    .unwrap();
    // What the commits started is finished here, without a `compact`.
    db.maintain();
    db.checkpoint().unwrap();
    let churned = post_bytes(&dir.path());
    assert!(db.post.row_count() < 4000, "the commits' dead versions compacted nothing: {} rows", db.post.row_count());
    assert!(churned < loaded, "the directory grew from {loaded} to {churned} bytes");
    assert_eq!(db.post.all().len(), 2000);
    assert!(db.post.all().iter().all(|p| p.content == "edited"));
}
