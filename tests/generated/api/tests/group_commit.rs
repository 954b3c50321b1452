//! Writes that arrive while a sync is under way share the next one, through
//! the real server: 16 clients create, update and delete records of the
//! blog server, whose every fsync and fdatasync the fault shim makes wait
//! 20 ms first, with enough writes for a checkpoint of the posts and a
//! compaction of the tags. The shim's recorder counts each log's syncs:
//! several writes share each. Every write acknowledged is there after the
//! server's stop and start.
use std::collections::BTreeMap;

use futures_util::future::join_all;
use generated_api::{Api, blog_with};
use generated_support::ScratchDir;
use generated_support::recorder::{Change, read_changes};
use serde_json::json;

const CLIENTS: usize = 16;
/// Each client's posts: past the posts' checkpoint interval of 1,000.
const POSTS: usize = 70;
/// Each client's updates of the tags: past the compaction threshold of 1,000.
const UPDATES: usize = 70;
const TAGS: usize = 4;
/// Each client's deletes of its own posts.
const DELETES: usize = 20;

fn post(author: &str, slug: String) -> serde_json::Value {
    json!({"title": "t", "slug": slug, "content": "c", "published": false, "published_at": null, "author": author})
}

#[tokio::test(flavor = "multi_thread", worker_threads = 4)]
async fn concurrent_writes_share_their_syncs_and_every_acknowledged_one_survives_a_restart() {
    let record = ScratchDir::new("group-commit-record");
    std::fs::create_dir_all(record.path()).unwrap();
    let log = record.path().join("changes.log");
    let shim = generated_support::fault_shim().display().to_string();
    let env = [
        ("LD_PRELOAD", shim),
        ("BRINTDB_SLOW_SYNC_MS", "20".to_string()),
        ("BRINTDB_RECORD_IO", log.display().to_string()),
        ("BRINTDB_RECORD_UNDER", "/".to_string()),
    ];
    let mut server = blog_with("group-commit", &env);
    let api = Api::new(&server);
    let author = api.create("/api/user", &json!({"username": "ann", "email": "ann@example.com", "password_hash": "h"})).await;
    let tags: Vec<String> = join_all((0..TAGS).map(|t| {
        let api = &api;
        async move { api.create("/api/tag", &json!({"name": format!("t{t}")})).await }
    }))
    .await;

    let posts: Vec<Vec<String>> = join_all((0..CLIENTS).map(|c| {
        let (api, author) = (&api, &author);
        async move {
            let mut ids = Vec::new();
            for n in 0..POSTS {
                ids.push(api.create("/api/post", &post(author, format!("c{c}-{n}"))).await);
            }
            ids
        }
    }))
    .await;
    // The last name each tag was given, by its update's client and number.
    let updated: Vec<BTreeMap<usize, (usize, usize)>> = join_all((0..CLIENTS).map(|c| {
        let (api, tags) = (&api, &tags);
        async move {
            let mut last = BTreeMap::new();
            for n in 0..UPDATES {
                let t = (c + n) % TAGS;
                let (status, body) = api.put(&format!("/api/tag/{}", tags[t]), &json!({"name": format!("t{t}-{c}-{n}")})).await;
                assert_eq!(status, 200, "{body}");
                last.insert(t, (c, n));
            }
            last
        }
    }))
    .await;
    join_all(posts.iter().map(|ids| {
        let api = &api;
        async move {
            for id in &ids[..DELETES] {
                assert_eq!(api.delete(&format!("/api/post/{id}")).await.0, 204);
            }
        }
    }))
    .await;
    let status = server.stop_by("TERM");
    assert!(status.success(), "the server's stop:\n{}", server.log());

    // Each log's syncs while the server ran, against the writes it took.
    let changes = read_changes(&log);
    let syncs = |file: &str| changes.iter().filter(|c| matches!(c, Change::Sync { path } if path.ends_with(file))).count();
    let (post_writes, tag_writes) = (CLIENTS * (POSTS + DELETES), CLIENTS * UPDATES + TAGS);
    let (post_syncs, tag_syncs) = (syncs("data/post/wal.log"), syncs("data/tag/wal.log"));
    assert!(post_syncs * 4 <= post_writes, "{post_syncs} syncs of the posts' log for {post_writes} writes");
    assert!(tag_syncs * 4 <= tag_writes, "{tag_syncs} syncs of the tags' log for {tag_writes} writes");
    let exchanges = changes.iter().filter(|c| matches!(c, Change::Exchange { a, .. } if a.ends_with("tag.compacting"))).count();
    assert!(exchanges >= 1, "the tags were never compacted");

    server.start_again();
    let api = Api::new(&server);
    for ids in &posts {
        for (k, id) in ids.iter().enumerate() {
            let status = api.get(&format!("/api/post/{id}")).await.0;
            assert_eq!(status, if k < DELETES { 404 } else { 200 }, "post {id}");
        }
    }
    for (t, id) in tags.iter().enumerate() {
        // Any client's last update of the tag may have been the last made.
        let lasts: Vec<String> = updated.iter().filter_map(|u| u.get(&t)).map(|(c, n)| format!("t{t}-{c}-{n}")).collect();
        let name = api.get(&format!("/api/tag/{id}")).await.1["name"].clone();
        assert!(lasts.iter().any(|l| *l == name), "tag {t} is {name}, not one of {lasts:?}");
    }
}
