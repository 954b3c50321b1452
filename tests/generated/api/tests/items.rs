//! Create, get, replace and delete over HTTP: statuses, bodies, keys and
//! point-in-time reads.

use generated_api::{Api, blog, item, kinds};
use serde_json::json;

#[tokio::test]
async fn item_handlers_answer_with_their_statuses_and_bodies() {
    let server = kinds("items", &[]);
    let api = Api::new(&server);

    // The answer's id has the key's type: an integer key is a number.
    let (status, created) = api.post("/api/item", &item(json!({"label": "a", "code": "a"}))).await;
    assert_eq!((status, created), (201, json!({"id": 1})));
    let (status, body) = api.get("/api/item/1").await;
    assert_eq!((status, body["label"].clone()), (200, json!("a")));

    // (method, path, body, status, error)
    let bad = item(json!({"limit": "many"}));
    let cases: Vec<(&str, &str, Option<serde_json::Value>, u16, &str)> = vec![
        ("GET", "/api/item/abc", None, 400, "invalid id"),
        ("PUT", "/api/item/abc", Some(item(json!({}))), 400, "invalid id"),
        ("DELETE", "/api/item/-1", None, 400, "invalid id"),
        ("GET", "/api/item/99", None, 404, "not found"),
        ("PUT", "/api/item/99", Some(item(json!({"code": "zz"}))), 404, "not found"),
        ("DELETE", "/api/item/99", None, 404, "not found"),
        ("POST", "/api/item", Some(bad.clone()), 422, "invalid payload"),
        ("POST", "/api/item", Some(json!(7)), 422, "invalid payload"),
        ("PUT", "/api/item/99", Some(bad), 422, "invalid payload"),
        // Only a server-filled text reads empty as left out.
        ("POST", "/api/item", Some(item(json!({"ref_id": ""}))), 422, "invalid payload"),
        ("POST", "/api/item", Some(item(json!({"id": ""}))), 422, "invalid payload"),
        ("GET", "/api/item/abc?as_of=-1", None, 400, "invalid id"),
        ("GET", "/api/item/1?as_of=-1", None, 400, "as_of must be a non-negative integer watermark"),
        ("GET", "/api/item/1?as_of=abc", None, 400, "as_of must be a non-negative integer watermark"),
        ("GET", "/api/item/1?as_of=", None, 400, "as_of must be a non-negative integer watermark"),
        ("GET", "/api/item/1?as_of=0", None, 404, "not found"),
    ];
    for (method, path, body, status, error) in cases {
        let (got, answer) = api.call(method.parse().unwrap(), path, body.as_ref()).await;
        assert_eq!((got, answer["error"].as_str()), (status, Some(error)), "{method} {path}: {answer}");
    }

    // The database's own refusals keep their status and text.
    let (status, answer) = api.post("/api/item", &item(json!({"code": "a"}))).await;
    assert_eq!(status, 409, "{answer}");
    assert!(answer["error"].as_str().unwrap().contains("unique"), "{answer}");
    let (status, answer) = api.post("/api/item", &item(json!({"limit": 5000, "code": "big"}))).await;
    assert_eq!(status, 422, "{answer}");
    let (status, answer) = api.post("/api/item", &item(json!({"owner": 42, "code": "own"}))).await;
    assert_eq!(status, 409, "{answer}");

    // A replace answers the path key, written with leading zeros or not.
    let (status, answer) = api.put("/api/item/001", &item(json!({"label": "a2", "code": "a"}))).await;
    assert_eq!((status, answer), (200, json!({"id": 1})));

    // Point-in-time reads: the version live below a watermark.
    let (_, snap) = api.get("/snapshot").await;
    let w = snap["watermarks"]["Item"].as_u64().unwrap();
    let (status, _) = api.delete("/api/item/1").await;
    assert_eq!(status, 204);
    assert_eq!(api.get("/api/item/1").await.0, 404);
    let (status, then) = api.get(&format!("/api/item/1?as_of={w}")).await;
    assert_eq!((status, then["label"].clone()), (200, json!("a2")));
    assert_eq!(api.delete("/api/item/1").await.0, 404);

    // Timestamp keys round-trip through the id body.
    let tick = api.create("/api/tick", &json!({"n": 1})).await;
    let (status, body) = api.get(&format!("/api/tick/{tick}")).await;
    assert_eq!((status, body["id"].clone(), body["n"].clone()), (200, json!(tick), json!(1)));
    let (status, answer) = api.put(&format!("/api/tick/{tick}"), &json!({"id": tick, "n": 2})).await;
    assert_eq!((status, answer), (200, json!({"id": tick})));
    let (status, answer) = api.put(&format!("/api/tick/{tick}"), &json!({"id": "", "n": 3})).await;
    assert_eq!((status, answer), (200, json!({"id": tick})));
    let blank = api.create("/api/tick", &json!({"id": "", "n": 3})).await;
    assert!(blank.starts_with("20") && blank != tick, "{blank}");
    assert_eq!(api.get("/api/tick/not-a-time").await.0, 400);
    // A key past what can be stored is refused without dragging the next
    // server-chosen key out of range with it.
    let (status, _) = api.post("/api/tick", &json!({"id": "9999-12-31T23:59:59-05:00", "n": 3})).await;
    assert_eq!(status, 422);
    let later = api.create("/api/tick", &json!({"n": 4})).await;
    assert!(later.starts_with("20"), "{later}");
}

#[tokio::test]
async fn a_replace_with_another_identity_in_its_body_writes_the_path_key() {
    let server = kinds("mismatch", &[]);
    let api = Api::new(&server);
    let a = api.create("/api/item", &item(json!({"label": "a", "code": "a"}))).await;
    let b = api.create("/api/item", &item(json!({"label": "b", "code": "b"}))).await;

    let body = item(json!({"id": b.parse::<u64>().unwrap(), "label": "from-a", "code": "a"}));
    let (status, answer) = api.put(&format!("/api/item/{a}"), &body).await;
    assert_eq!((status, answer), (200, json!({"id": 1})));
    let (_, got_a) = api.get(&format!("/api/item/{a}")).await;
    assert_eq!((got_a["id"].clone(), got_a["label"].clone()), (json!(1), json!("from-a")));
    let (_, got_b) = api.get(&format!("/api/item/{b}")).await;
    assert_eq!(got_b["label"], json!("b"), "the other record is untouched");

    // B still refuses what its checks refuse: A's unique code.
    let (status, answer) = api.put(&format!("/api/item/{b}"), &item(json!({"label": "b", "code": "a"}))).await;
    assert_eq!(status, 409, "{answer}");
    let (_, list) = api.get("/api/item").await;
    assert_eq!(list["total"], json!(2));
}

#[tokio::test]
async fn list_relations_may_be_left_out_null_or_empty_and_read_as_null() {
    let server = blog("list-relations");
    let api = Api::new(&server);
    for (name, posts) in [("a", None), ("b", Some(json!(null))), ("c", Some(json!([])))] {
        let mut body = json!({"name": name});
        if let Some(posts) = posts {
            body["posts"] = posts;
        }
        let id = api.create("/api/tag", &body).await;
        let (status, tag) = api.get(&format!("/api/tag/{id}")).await;
        assert_eq!((status, tag["name"].clone(), tag["posts"].clone()), (200, json!(name), json!(null)), "{body}");
        assert_eq!(api.put(&format!("/api/tag/{id}"), &json!({"name": format!("{name}2")})).await.0, 200);
    }
    // Links are made through the relation, not by listing them in a body.
    let (status, answer) = api.post("/api/tag", &json!({"name": "d", "posts": ["00000000-0000-4000-8000-000000000001"]})).await;
    assert_eq!((status, answer), (422, json!({"error": "invalid payload"})));
}

#[tokio::test]
async fn a_replace_keeps_what_the_server_filled_unless_the_body_sets_it() {
    let server = blog("replace-keeps");
    let api = Api::new(&server);
    // A record built by its client, not read, carries its server-filled
    // texts empty: a create fills them as if they were left out.
    let id = api.create("/api/user", &json!({"username": "ann", "email": "ann@example.com", "password_hash": "h",
                                             "id": "", "created_at": ""})).await;
    assert!(id.len() == 36 && id != "00000000-0000-0000-0000-000000000000", "{id}");
    let (_, created) = api.get(&format!("/api/user/{id}")).await;
    let stamp = created["created_at"].clone();
    assert_ne!(stamp, json!("1970-01-01T00:00:00Z"), "{created}");

    // Left out, sent as the value a create fills in, or sent empty: the stored value stays.
    for body in [
        json!({"username": "ann2", "email": "ann@example.com", "password_hash": "h2"}),
        json!({"username": "ann3", "email": "ann@example.com", "password_hash": "h3",
               "created_at": "1970-01-01T00:00:00Z", "id": "00000000-0000-0000-0000-000000000000"}),
        json!({"username": "ann4", "email": "ann@example.com", "password_hash": "h4", "created_at": "", "id": ""}),
    ] {
        assert_eq!(api.put(&format!("/api/user/{id}"), &body).await, (200, json!({"id": id})));
        let (_, read) = api.get(&format!("/api/user/{id}")).await;
        assert_eq!((read["id"].clone(), read["created_at"].clone()), (json!(id), stamp.clone()), "{body}");
        assert_eq!(read["username"], body["username"]);
    }
    // A value the body does send is stored.
    let body = json!({"username": "ann5", "email": "ann@example.com", "password_hash": "h", "created_at": "2001-02-03T04:05:06Z"});
    assert_eq!(api.put(&format!("/api/user/{id}"), &body).await.0, 200);
    assert_eq!(api.get(&format!("/api/user/{id}")).await.1["created_at"], json!("2001-02-03T04:05:06Z"));
}

#[tokio::test]
async fn a_delete_answers_a_bare_204() {
    let server = blog("bare-204");
    let api = Api::new(&server);
    let id = api.create("/api/tag", &json!({"name": "gone"})).await;
    let response = api.http.delete(format!("{}/api/tag/{id}", api.base)).send().await.unwrap();
    assert_eq!(response.status().as_u16(), 204);
    let length = response.headers().get(reqwest::header::CONTENT_LENGTH).map(|v| v.to_str().unwrap().to_string());
    assert!(matches!(length.as_deref(), None | Some("0")), "{length:?}");
    assert!(response.bytes().await.unwrap().is_empty());
}

#[tokio::test]
async fn the_frameworks_refusals_answer_in_the_handlers_shape() {
    let server = kinds("refusal-shapes", &[]);
    let api = Api::new(&server);
    let big = format!("{{\"name\": \"{}\"}}", "x".repeat(2 * 1024 * 1024));
    // (method, path, content type, body, status, start of the error text)
    let cases: Vec<(&str, &str, Option<&str>, String, u16, &str)> = vec![
        ("POST", "/api/owner", Some("application/json"), "{bad".into(), 400, "Failed to parse the request body as JSON"),
        ("PUT", "/api/owner/1", Some("application/json"), "[1,".into(), 400, "Failed to parse the request body as JSON"),
        ("POST", "/api/owner", None, "{}".into(), 415, "Expected request with `Content-Type: application/json`"),
        ("POST", "/api/owner", Some("text/plain"), "{}".into(), 415, "Expected request with `Content-Type: application/json`"),
        ("POST", "/api/owner", Some("application/json"), big, 413, "Failed to buffer the request body"),
        ("PATCH", "/api/owner/1", None, String::new(), 405, "method not allowed"),
        ("GET", "/api/nowhere", None, String::new(), 404, "no such route"),
        ("GET", "/subscribe/owner", None, String::new(), 400, ""),
    ];
    for (method, path, content_type, body, status, error) in cases {
        let mut request = api.http.request(method.parse().unwrap(), format!("{}{path}", api.base)).body(body);
        if let Some(content_type) = content_type {
            request = request.header("content-type", content_type);
        }
        let response = request.send().await.unwrap();
        assert_eq!(response.status().as_u16(), status, "{method} {path}");
        assert_eq!(response.headers()["content-type"], "application/json", "{method} {path}");
        if status == 405 {
            assert!(response.headers().contains_key("allow"), "{method} {path}: the Allow header is kept");
        }
        let answer: serde_json::Value = response.json().await.unwrap();
        let text = answer["error"].as_str().unwrap_or_else(|| panic!("{method} {path}: {answer}"));
        assert!(text.starts_with(error) && !text.is_empty(), "{method} {path}: {answer}");
        assert_eq!(answer.as_object().unwrap().len(), 1, "{method} {path}: {answer}");
    }
}

#[tokio::test]
async fn a_read_that_meets_damage_answers_500_naming_the_file_and_the_row_and_the_server_goes_on() {
    let mut server = blog("damaged-read");
    let api = Api::new(&server);
    let author = api.create("/api/user", &json!({"username": "ann", "email": "ann@example.com", "password_hash": "h"})).await;
    // As many posts as the store writes between checkpoints: the last one's
    // checkpoint makes them durable in the column files, so that the next
    // open reads the flags from there rather than writing them again from
    // the log.
    let mut posts = Vec::new();
    for n in 0..1000 {
        let body = json!({"title": "t", "slug": format!("s{n}"), "content": "c", "published": false,
                          "published_at": null, "author": author});
        posts.push(api.create("/api/post", &body).await);
    }
    // The published flag of the second post, a byte the open does not read.
    server.restart_after(|data| {
        let flags = data.join("post/fixed/bool_4.bin");
        let mut bytes = std::fs::read(&flags).unwrap();
        bytes[1] = 65;
        std::fs::write(&flags, bytes).unwrap();
    });
    // A client of its own: the old one's pooled connections went with the old process.
    let api = Api::new(&server);
    let damage = json!({"error": "corrupt column post/fixed/bool_4.bin: invalid bool at row 1"});
    assert_eq!(api.get("/api/post").await, (500, damage.clone()));
    assert_eq!(api.get(&format!("/api/post/{}", posts[1])).await, (500, damage.clone()));
    // Every other request is served as before, the damaged one again too.
    assert_eq!(api.get(&format!("/api/post/{}", posts[0])).await.0, 200);
    assert_eq!(api.get("/api/user").await.0, 200);
    assert_eq!(api.get("/api/post").await, (500, damage));
    assert!(!server.log().contains("panicked"), "{}", server.log());
}
