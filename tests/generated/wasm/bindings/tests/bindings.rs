//! The generated `Replica` run natively: frames recorded from the real
//! server's `/replicate` stream, applied through `applyWire`, and persisted
//! through the host backend. Only success paths: the error paths build
//! `JsValue`s, which exist only in a browser, so the browser suite covers them.

#[path = "../replica/lib.rs"]
mod replica;

use std::path::Path;
use std::sync::Mutex;
use std::time::Duration;

use brintdb_core::brintdb_changefeed::durable::PersistedEvent;
use brintdb_core::brintdb_storage::persist::{self, Backend};
use brintdb_core::brintdb_storage::store;
use futures_util::StreamExt;
use generated_support::ScratchDir;
use generated_support::server::{Server, binary_from_env};
use replica::Replica;
use serde_json::{Value, json};
use tokio_tungstenite::tungstenite::Message;

/// The store and the host backend are process-wide, and the replica opens
/// its database relative to the working directory: one test at a time.
static SERIAL: Mutex<()> = Mutex::new(());

struct Fixture {
    _guard: std::sync::MutexGuard<'static, ()>,
    _dir: ScratchDir,
}

fn fixture(name: &str) -> Fixture {
    let guard = SERIAL.lock().unwrap_or_else(|e| e.into_inner());
    let dir = ScratchDir::new(name);
    std::fs::create_dir_all(dir.path()).unwrap();
    std::env::set_current_dir(dir.path()).unwrap();
    Fixture { _guard: guard, _dir: dir }
}

struct Rest {
    base: String,
    http: reqwest::Client,
}

impl Rest {
    async fn send(&self, method: reqwest::Method, path: &str, body: Option<&Value>) -> Value {
        let mut request = self.http.request(method, format!("{}{path}", self.base));
        if let Some(body) = body {
            request = request.json(body);
        }
        let response = request.send().await.expect("request");
        assert!(response.status().is_success(), "{path}: {}", response.status());
        let text = response.text().await.unwrap();
        if text.is_empty() { Value::Null } else { serde_json::from_str(&text).unwrap() }
    }

    async fn create(&self, segment: &str, body: Value) -> String {
        let made = self.send(reqwest::Method::POST, &format!("/api/{segment}"), Some(&body)).await;
        made["id"].as_str().unwrap().to_owned()
    }

    async fn get(&self, path: &str) -> Value {
        self.send(reqwest::Method::GET, path, None).await
    }
}

/// What one recorded session of the server gives the tests: its frames in
/// stream order and the REST answers at the end of it.
struct Recorded {
    frames: Vec<Vec<u8>>,
    author: String,
    post: String,
    rest_author: Value,
    rest_card: Value,
    rest_post: Value,
    rest_posts: Value,
}

/// Starts the built server, writes through REST (creates, an update, a
/// delete) and records every `/replicate` frame.
async fn record(name: &str) -> Recorded {
    let server = Server::start(&binary_from_env("BRINTDB_REPLICA_SERVER"), name, &[]);
    let rest = Rest { base: server.url(""), http: reqwest::Client::new() };
    let (mut socket, _) = tokio_tungstenite::connect_async(server.ws_url("/replicate")).await.unwrap();
    let author = rest.create("author", json!({"name": "ann", "bio": "first", "posts": null})).await;
    let other = rest.create("author", json!({"name": "bob", "bio": "second", "posts": null})).await;
    let post = rest.create("post", json!({"title": "hello", "author": author, "tags": null})).await;
    rest.create("post", json!({"title": "again", "author": author, "tags": null})).await;
    rest.create("tag", json!({"name": "news", "posts": null})).await;
    rest.send(reqwest::Method::PUT, &format!("/api/author/{author}"), Some(&json!({"name": "ann", "bio": "edited", "posts": null})))
        .await;
    rest.send(reqwest::Method::DELETE, &format!("/api/author/{other}"), None).await;
    rest.create("author", json!({"name": "cy", "bio": "third", "posts": null})).await;

    let mut frames = Vec::new();
    while let Ok(Some(message)) = tokio::time::timeout(Duration::from_millis(500), socket.next()).await {
        match message.unwrap() {
            Message::Binary(bytes) => frames.push(bytes.to_vec()),
            other => panic!("expected a binary frame, got {other:?}"),
        }
    }
    assert!(frames.len() >= 8, "{} frames recorded", frames.len());
    Recorded {
        frames,
        rest_author: rest.get(&format!("/api/author/{author}")).await,
        rest_card: rest.get(&format!("/api/author/{author}?projection=card")).await,
        rest_post: rest.get(&format!("/api/post/{post}")).await,
        rest_posts: rest.get("/api/post?limit=200").await["data"].clone(),
        author,
        post,
    }
}

fn parse(json: Option<String>) -> Value {
    serde_json::from_str(&json.expect("a record")).unwrap()
}

fn by_id(rows: &str) -> Vec<Value> {
    let mut rows: Vec<Value> = serde_json::from_str(rows).unwrap();
    rows.sort_by_key(|r| r["id"].as_str().unwrap_or("").to_owned());
    rows
}

fn offset(frame: &[u8]) -> u64 {
    PersistedEvent::from_wire(frame).unwrap().offset
}

fn assert_matches_rest(replica: &Replica, recorded: &Recorded) {
    assert_eq!(parse(replica.get_author(recorded.author.clone())), recorded.rest_author);
    assert_eq!(parse(replica.get_author_card(recorded.author.clone())), recorded.rest_card);
    assert_eq!(parse(replica.get_post(recorded.post.clone())), recorded.rest_post);
    assert_eq!(parse(replica.post_author(recorded.post.clone())), recorded.rest_author);
    let mut want = recorded.rest_posts.as_array().unwrap().clone();
    want.sort_by_key(|r| r["id"].as_str().unwrap().to_owned());
    assert_eq!(by_id(&replica.all_post()), want);
    assert_eq!(by_id(&replica.author_posts(recorded.author.clone())), want);
    assert_eq!(replica.author_count(), 2, "one of three authors was deleted");
}

#[tokio::test]
async fn recorded_frames_apply_and_a_commit_resumes() {
    let recorded = record("resume-server").await;
    let _fixture = fixture("resume");
    let (head, tail) = recorded.frames.split_at(recorded.frames.len() / 2);

    let replica = Replica::open("app".into(), "indexeddb".into()).await.ok().unwrap();
    assert_eq!(replica.watermark(), 0);
    for frame in head {
        replica.apply_wire(frame).ok().unwrap();
    }
    let committed = replica.watermark();
    assert_eq!(committed, offset(head.last().unwrap()));
    replica.commit().await.ok().unwrap();
    drop(replica);

    // A reopen starts at the committed watermark; a follower then asks for
    // the frames above it only, and ends where the whole stream does.
    let replica = Replica::open("app".into(), "indexeddb".into()).await.ok().unwrap();
    assert_eq!(replica.watermark(), committed);
    let later: Vec<&Vec<u8>> = recorded.frames.iter().filter(|f| offset(f) > committed).collect();
    assert_eq!(later.len(), tail.len());
    for frame in later {
        replica.apply_wire(frame).ok().unwrap();
    }
    assert_eq!(replica.watermark(), offset(recorded.frames.last().unwrap()));
    assert_matches_rest(&replica, &recorded);
}

#[tokio::test]
async fn the_watermark_is_the_highest_offset_applied() {
    let recorded = record("offsets-server").await;
    let _fixture = fixture("offsets");
    let replica = Replica::open("app".into(), "opfs".into()).await.ok().unwrap();
    // Three creates, stamped out of order.
    for (frame, stamped) in recorded.frames.iter().take(3).zip([5u64, 3, 7]) {
        let mut event = PersistedEvent::from_wire(frame).unwrap();
        event.offset = stamped;
        replica.apply_wire(&event.to_wire()).ok().unwrap();
    }
    assert_eq!(replica.watermark(), 7);
    assert_eq!(replica.author_count() + replica.post_count(), 3);
    replica.commit().await.ok().unwrap();
    drop(replica);
    assert_eq!(Replica::open("app".into(), "opfs".into()).await.ok().unwrap().watermark(), 7);
}

#[tokio::test]
async fn a_watermark_blob_of_another_length_opens_at_zero() {
    let _fixture = fixture("short-watermark");
    for (name, len) in [("seven", 7usize), ("nine", 9)] {
        store::clear();
        store::put(&Path::new(name).join("_watermark"), vec![0xff; len]);
        persist::commit(Backend::IndexedDb, name).await.unwrap();
        let replica = Replica::open(name.into(), "indexeddb".into()).await.ok().unwrap();
        assert_eq!(replica.watermark(), 0, "a {len}-byte watermark");
    }
}
