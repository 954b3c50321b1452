//! The WebSocket routes: change-feed subscriptions, live queries, the
//! replication stream, lag, and the origin policy.

use std::time::Duration;

use futures_util::StreamExt;
use generated_api::{Api, assert_quiet, blog, close, connect, item, kinds, next_json, refused_status};
use serde_json::json;
use tokio_tungstenite::tungstenite::Message;

#[tokio::test]
async fn subscriptions_stream_the_matching_changes() {
    let server = kinds("subscribe", &[]);
    let api = Api::new(&server);
    let mut socket = connect(&server.ws_url("/subscribe/item?label=a"), &[]).await.unwrap();
    let mut owners = connect(&server.ws_url("/subscribe/owner"), &[]).await.unwrap();
    tokio::time::sleep(Duration::from_millis(200)).await;

    api.create("/api/item", &item(json!({"label": "a", "code": "a"}))).await;
    api.create("/api/item", &item(json!({"label": "b", "code": "b"}))).await;
    let frame = next_json(&mut socket).await;
    assert_eq!((frame["item"]["id"].clone(), frame["item"]["label"].clone()), (json!(1), json!("a")));
    api.put("/api/item/1", &item(json!({"label": "a", "code": "a", "limit": 9}))).await;
    assert_eq!(next_json(&mut socket).await["item"]["limit"], json!(9));
    // Leaving the filter is not reported; the delete shows the last values.
    api.put("/api/item/2", &item(json!({"label": "b", "code": "b", "limit": 7}))).await;
    api.delete("/api/item/1").await;
    let gone = next_json(&mut socket).await;
    assert_eq!((gone["item"]["id"].clone(), gone["item"]["limit"].clone()), (json!(1), json!(9)));
    assert_quiet(&mut owners, Duration::from_millis(300)).await;

    api.create("/api/owner", &json!({"name": "o"})).await;
    assert_eq!(next_json(&mut owners).await, json!({"owner": {"id": 1, "name": "o"}}));
    close(socket).await;
    close(owners).await;
}

#[tokio::test]
async fn live_queries_send_the_set_then_its_deltas() {
    let server = kinds("live", &[]);
    let api = Api::new(&server);
    api.create("/api/item", &item(json!({"code": "x0", "status": "Open"}))).await;
    api.create("/api/item", &item(json!({"code": "x1", "status": "Closed"}))).await;
    let mut socket = connect(&server.ws_url("/live-query/item?status=Open"), &[]).await.unwrap();
    let init = next_json(&mut socket).await;
    assert_eq!(init["kind"], json!("init"));
    assert_eq!(init["rows"].as_array().unwrap().len(), 1);
    assert_eq!(init["rows"][0]["id"], json!(1));

    let open = |label: &str| item(json!({"code": "x2", "status": "Open", "label": label}));
    api.create("/api/item", &open("new")).await;
    let added = next_json(&mut socket).await;
    assert_eq!((added["kind"].clone(), added["row"]["id"].clone()), (json!("added"), json!(3)));
    api.put("/api/item/3", &open("renamed")).await;
    let updated = next_json(&mut socket).await;
    assert_eq!((updated["kind"].clone(), updated["row"]["label"].clone()), (json!("updated"), json!("renamed")));
    // The same values again, and a record outside the set: nothing.
    api.put("/api/item/3", &open("renamed")).await;
    api.put("/api/item/2", &item(json!({"code": "x1", "status": "Archived"}))).await;
    assert_quiet(&mut socket, Duration::from_millis(300)).await;
    api.put("/api/item/3", &item(json!({"code": "x2", "status": "Closed"}))).await;
    assert_eq!(next_json(&mut socket).await, json!({"kind": "removed", "id": 3}));
    api.put("/api/item/3", &open("back")).await;
    assert_eq!(next_json(&mut socket).await["kind"], json!("added"));
    // Signed zeros differ by their bits.
    api.put("/api/item/3", &item(json!({"code": "x2", "status": "Open", "label": "back", "score": -0.0}))).await;
    assert_eq!(next_json(&mut socket).await["kind"], json!("updated"));
    api.delete("/api/item/3").await;
    assert_eq!(next_json(&mut socket).await, json!({"kind": "removed", "id": 3}));

    let mut empty = connect(&server.ws_url("/live-query/item?limit=abc"), &[]).await.unwrap();
    assert_eq!(next_json(&mut empty).await, json!({"kind": "init", "rows": []}));
    close(socket).await;
    close(empty).await;
}

// Writes enough large records that a client which does not read fills the
// socket buffers and then falls more than the feed's 16 events behind.
async fn flood(api: &Api, count: usize) {
    let name = "x".repeat(8000);
    for _ in 0..count {
        api.create("/api/owner", &json!({"name": name})).await;
    }
}

// Reads until the stream ends; whether a Close came and how many data
// messages arrived before it.
async fn drain(mut socket: generated_api::Socket) -> (bool, usize) {
    let mut data = 0;
    loop {
        match tokio::time::timeout(Duration::from_secs(10), socket.next()).await {
            Ok(Some(Ok(Message::Close(_)))) => return (true, data),
            Ok(Some(Ok(Message::Text(_) | Message::Binary(_)))) => data += 1,
            Ok(Some(Ok(_))) => {}
            Ok(Some(Err(_))) | Ok(None) => return (false, data),
            Err(_) => panic!("the stream neither ended nor closed"),
        }
    }
}

#[tokio::test]
async fn a_subscriber_that_lags_is_closed_not_skipped() {
    let server = kinds("lag", &[]);
    let api = Api::new(&server);
    let subscriber = connect(&server.ws_url("/subscribe/owner"), &[]).await.unwrap();
    let follower = connect(&server.ws_url("/replicate"), &[]).await.unwrap();
    tokio::time::sleep(Duration::from_millis(200)).await;
    flood(&api, 1500).await;
    let (closed, seen) = drain(subscriber).await;
    assert!(closed && seen < 1500, "subscription: close {closed}, {seen} frames");
    let (closed, seen) = drain(follower).await;
    assert!(closed && seen < 1500, "replication: close {closed}, {seen} frames");
}

fn decode(message: Message) -> generated::brintdb_changefeed::durable::PersistedEvent {
    match message {
        Message::Binary(bytes) => generated::brintdb_changefeed::durable::PersistedEvent::from_wire(&bytes).unwrap(),
        other => panic!("expected a binary frame, got {other:?}"),
    }
}

async fn next_frame(socket: &mut generated_api::Socket) -> generated::brintdb_changefeed::durable::PersistedEvent {
    let message = tokio::time::timeout(Duration::from_secs(5), socket.next()).await.unwrap().unwrap().unwrap();
    decode(message)
}

#[tokio::test]
async fn replication_replays_after_an_offset_then_follows() {
    let server = kinds("replicate", &[]);
    let api = Api::new(&server);
    for name in ["a", "b", "c"] {
        api.create("/api/owner", &json!({"name": name})).await;
    }
    let mut all = connect(&server.ws_url("/replicate?after=abc"), &[]).await.unwrap();
    let offsets: Vec<u64> = [next_frame(&mut all).await, next_frame(&mut all).await, next_frame(&mut all).await]
        .iter()
        .map(|e| e.offset)
        .collect();
    let first = offsets[0];
    assert_eq!(offsets, vec![first, first + 1, first + 2], "a bad offset starts from the beginning");

    let mut tail = connect(&server.ws_url(&format!("/replicate?after={}", first)), &[]).await.unwrap();
    let replayed = [next_frame(&mut tail).await, next_frame(&mut tail).await];
    assert_eq!((replayed[0].offset, replayed[1].offset), (first + 1, first + 2));
    assert_eq!(replayed[0].model, "Owner");
    assert_eq!(replayed[0].kind, generated::brintdb_changefeed::ChangeKind::Inserted);

    let mut newest = connect(&server.ws_url(&format!("/replicate?after={}", first + 2)), &[]).await.unwrap();
    assert_quiet(&mut newest, Duration::from_millis(300)).await;
    api.put("/api/owner/1", &json!({"name": "a2"})).await;
    for socket in [&mut all, &mut tail, &mut newest] {
        let live = next_frame(socket).await;
        assert_eq!((live.offset, live.kind), (first + 3, generated::brintdb_changefeed::ChangeKind::Updated));
        assert_quiet(socket, Duration::from_millis(200)).await;
    }
}

#[tokio::test]
async fn replication_without_a_log_closes_at_once() {
    let server = blog("no-broker");
    let mut socket = connect(&server.ws_url("/replicate"), &[]).await.unwrap();
    let message = tokio::time::timeout(Duration::from_secs(5), socket.next()).await.unwrap();
    assert!(matches!(message, Some(Ok(Message::Close(None))) | None), "{message:?}");
}

#[tokio::test]
async fn origins_gate_handshakes_and_preflights() {
    let routes = ["/subscribe/owner", "/live-query/owner", "/replicate"];
    // (BRINTDB_CORS_ORIGINS, handshake Origin, accepted)
    let cases: &[(Option<&str>, Option<&str>, bool)] = &[
        (None, None, true),
        (None, Some("https://evil.example"), true),
        (Some("https://a.example"), None, true),
        (Some("https://a.example"), Some("https://a.example"), true),
        (Some("https://a.example"), Some("https://A.example"), false),
        (Some("https://a.example"), Some("https://a.example/"), false),
        (Some(" https://b.example , https://a.example "), Some("https://a.example"), true),
        (Some("*"), Some("https://evil.example"), true),
    ];
    for (origins, origin, accepted) in cases {
        let env: Vec<(&str, String)> = origins.iter().map(|o| ("BRINTDB_CORS_ORIGINS", o.to_string())).collect();
        let server = kinds("origins", &env);
        for route in routes {
            let headers: Vec<(&str, &str)> = origin.iter().map(|o| ("origin", *o)).collect();
            match connect(&server.ws_url(route), &headers).await {
                Ok(socket) => {
                    assert!(*accepted, "{origins:?} {origin:?} {route} was accepted");
                    close(socket).await;
                }
                Err(error) => {
                    assert!(!accepted, "{origins:?} {origin:?} {route}: {error}");
                    assert_eq!(refused_status(&error), Some(403), "{error}");
                }
            }
        }
        // Preflights: 405 without a policy, answered by the layer with one.
        let response = reqwest::Client::new()
            .request(reqwest::Method::OPTIONS, server.url("/api/owner"))
            .header("origin", origin.unwrap_or("https://a.example"))
            .header("access-control-request-method", "POST")
            .send()
            .await
            .unwrap();
        let allow = response.headers().get("access-control-allow-origin").map(|v| v.to_str().unwrap().to_string());
        match origins {
            None => assert_eq!(response.status().as_u16(), 405),
            Some(_) => {
                assert_eq!(response.status().as_u16(), 200, "{origins:?}");
                if *accepted && origin.is_some() {
                    assert!(allow.is_some(), "{origins:?} {origin:?}");
                }
            }
        }
        drop(server);
    }
    let (status, err) = generated_support::server::run_to_exit(
        &generated_support::server::binary_from_env("BRINTDB_API_SERVER_KINDS"),
        &[("BRINTDB_CORS_ORIGINS", "*, https://a.example".to_string())],
    );
    assert_eq!(status, Some(1));
    assert!(err.contains("`*` cannot be combined with explicit origins"), "{err}");
}
