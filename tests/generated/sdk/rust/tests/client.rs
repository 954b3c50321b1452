//! The shared client scenario, in Rust, against a live generated server.

use brintdb_client::*;

fn base() -> String {
    std::env::var("BRINTDB_BASE_URL").expect("BRINTDB_BASE_URL")
}

fn token() -> String {
    std::env::var("BRINTDB_TOKEN").expect("BRINTDB_TOKEN")
}

/// A client of the guarded server at `base() + path`.
fn authed(path: &str) -> BrintDbClient {
    let options = ClientOptions { bearer_token: Some(token()), ..ClientOptions::default() };
    BrintDbClient::with_options(format!("{}{path}", base()), options).unwrap()
}

fn account(email: &str, name: &str, age: u32, level: Level) -> AccountCreate {
    AccountCreate { email: email.into(), name: name.into(), age, score: 1.5, level, nickname: None }
}

#[tokio::test]
async fn scenario() {
    // Every trailing slash goes.
    let c = authed("//");

    let id = c.create_account(&account("a@x", "Ann", 30, Level::High)).await.unwrap();
    let mut got = c.get_account(&id).await.unwrap().expect("created record");
    assert_eq!((got.name.as_str(), got.level.clone(), got.nickname.clone()), ("Ann", Level::High, None));
    assert!(c.get_account("999999").await.unwrap().is_none());
    got.name = "Anna".into();
    assert!(c.update_account(&id, &got).await.unwrap());
    assert_eq!(c.get_account(&id).await.unwrap().unwrap().name, "Anna");
    assert!(!c.update_account("999999", &got).await.unwrap());
    assert!(c.delete_account(&id).await.unwrap());
    assert!(!c.delete_account(&id).await.unwrap());

    let rows = [("b", 20, Level::High), ("c", 40, Level::High), ("d", 30, Level::High), ("e", 50, Level::Low)];
    for (i, (name, age, level)) in rows.into_iter().enumerate() {
        c.create_account(&account(&format!("list{i}@x"), name, age, level)).await.unwrap();
    }
    let options = ListOptions {
        limit: Some(1),
        offset: Some(1),
        sort: Some("age".into()),
        order: Some(SortOrder::Desc),
        filter: vec![("level".into(), "High".into())],
    };
    let page = c.list_account_card(&options).await.unwrap();
    assert_eq!((page.total, page.limit, page.offset, page.data.len()), (3, 1, 1, 1));
    assert_eq!((page.data[0].name.as_str(), page.data[0].level.clone()), ("d", Level::High));
    assert_eq!(c.list_account(&options).await.unwrap().data[0].age, 30);

    c.create_account(&account("dup@x", "dup", 1, Level::Low)).await.unwrap();
    let conflict = c.create_account(&account("dup@x", "dup2", 1, Level::Low)).await.unwrap_err();
    assert_eq!(conflict.status, 409);
    assert!(conflict.message.contains("unique"), "{conflict}");
    assert_eq!(conflict.body.as_ref().and_then(|b| b["error"].as_str()), Some(conflict.message.as_str()));
    let invalid = c.create_account(&account("old@x", "old", 500, Level::Low)).await.unwrap_err();
    assert_eq!(invalid.status, 422);
    assert_eq!(invalid.body.as_ref().and_then(|b| b["error"].as_str()), Some(invalid.message.as_str()));

    let unrouted = authed("/nothing");
    let missing = unrouted.list_account(&ListOptions::default()).await.unwrap_err();
    assert_eq!((missing.status, missing.message.as_str()), (404, "no such route"));
    let down = BrintDbClient::new("http://127.0.0.1:1").get_account("1").await.unwrap_err();
    assert_eq!(down.status, 0);

    let slot = c.create_slot(&SlotCreate { id: "a:b@c+d".into(), note: "n".into() }).await.unwrap();
    assert_eq!(slot, "a:b@c+d");
    assert_eq!(c.get_slot("a:b@c+d").await.unwrap().unwrap().note, "n");

    let log = c.create_h_t_t_p_log(&HTTPLogCreate { path: "/x".into() }).await.unwrap();
    assert_eq!(c.get_h_t_t_p_log(&log).await.unwrap().unwrap().path, "/x");
}

/// A record the caller builds carries its server-filled texts empty: a
/// replace with it keeps the stored ones.
#[tokio::test]
async fn a_built_record_replaces_with_its_server_filled_texts_empty() {
    let c = authed("");
    let id = c.create_note(&NoteCreate { text: "a".into() }).await.unwrap();
    let stored = c.get_note(&id).await.unwrap().expect("created record");
    let built = Note { id: String::new(), text: "b".into(), at: String::new() };
    assert!(c.update_note(&id, &built).await.unwrap());
    let got = c.get_note(&id).await.unwrap().expect("replaced record");
    assert_eq!((got.id.as_str(), got.text.as_str(), got.at.as_str()), (id.as_str(), "b", stored.at.as_str()));
}

#[tokio::test]
async fn the_guard_admits_the_token_or_an_extra_header() {
    let refused = BrintDbClient::new(base()).list_account(&ListOptions::default()).await.unwrap_err();
    assert_eq!((refused.status, refused.message.as_str()), (401, "invalid or missing bearer token"));
    let via_header = ClientOptions { headers: vec![("Authorization".into(), format!("Bearer {}", token()))], ..Default::default() };
    BrintDbClient::with_options(base(), via_header).unwrap().list_account(&ListOptions::default()).await.unwrap();
    // The token replaces an Authorization among the headers, whatever its case.
    let stale = ClientOptions {
        bearer_token: Some(token()),
        headers: vec![("authorization".into(), "Bearer stale".into()), ("X-Trace".into(), "1".into())],
        ..Default::default()
    };
    BrintDbClient::with_options(base(), stale).unwrap().list_account(&ListOptions::default()).await.unwrap();

    // A header HTTP cannot carry is refused at construction, its value unshown.
    let bad = ClientOptions { headers: vec![("X-Secret".into(), "line\nbreak".into())], ..Default::default() };
    let refused = BrintDbClient::with_options(base(), bad).err().expect("a refused header");
    assert_eq!(refused.status, 0);
    assert!(refused.message.contains("X-Secret") && !refused.message.contains("line"), "{refused}");
}

#[tokio::test]
async fn a_silent_server_times_out_with_status_zero() {
    let silent = std::net::TcpListener::bind("127.0.0.1:0").unwrap();
    let options = ClientOptions { timeout: std::time::Duration::from_millis(200), ..Default::default() };
    let client = BrintDbClient::with_options(format!("http://{}", silent.local_addr().unwrap()), options).unwrap();
    let started = std::time::Instant::now();
    let failed = client.get_account("1").await.unwrap_err();
    assert_eq!(failed.status, 0, "{failed}");
    assert!(started.elapsed() < std::time::Duration::from_secs(5), "{:?}", started.elapsed());
}

fn same(a: f64, b: f64) -> bool {
    a == b || a.is_nan() && b.is_nan()
}

#[tokio::test]
async fn non_finite_floats_travel_both_ways() {
    let c = authed("");
    // The server's own "NaN", written by the suite without any SDK.
    let nan = c.get_account(&std::env::var("BRINTDB_NAN_ID").unwrap()).await.unwrap().unwrap();
    assert!(nan.score.is_nan(), "{}", nan.score);

    let cases = [(f64::NAN, None, true), (f64::INFINITY, Some(f64::NEG_INFINITY), false),
        (f64::NEG_INFINITY, Some(f64::NAN), true), (2.5, Some(0.5), false)];
    let mut made = std::collections::HashMap::new();
    for (value, spread, flag) in cases {
        let id = c.create_sample(&SampleCreate { value, spread, flag }).await.unwrap();
        let got = c.get_sample(&id).await.unwrap().unwrap();
        let spread_same = match (got.spread, spread) {
            (None, None) => true,
            (Some(a), Some(b)) => same(a, b),
            _ => false,
        };
        assert!(same(got.value, value) && spread_same && got.flag == flag, "sent {value} {spread:?}, read {got:?}");
        made.insert(got.id, (value, spread));
    }
    let options = ListOptions { filter: vec![("flag".into(), "true".into())], ..Default::default() };
    let page = c.list_sample(&options).await.unwrap();
    assert_eq!(page.data.len(), 2, "{page:?}");
    for row in &page.data {
        assert!(same(row.value, made[&row.id].0), "{row:?}");
    }

    let mut row = page.data[0].clone();
    (row.value, row.spread) = (f64::NEG_INFINITY, Some(f64::INFINITY));
    assert!(c.update_sample(&row.id.to_string(), &row).await.unwrap());
    let got = c.get_sample(&row.id.to_string()).await.unwrap().unwrap();
    assert_eq!((got.value, got.spread), (f64::NEG_INFINITY, Some(f64::INFINITY)));
}

#[tokio::test]
async fn an_older_client_skips_fields_it_does_not_know() {
    let id = authed("").create_account(&account("older@x", "Old", 40, Level::Low)).await.unwrap();
    let options = older::ClientOptions { bearer_token: Some(token()), ..Default::default() };
    let old = older::BrintDbClient::with_options(base(), options).unwrap();
    assert_eq!(old.get_account(&id).await.unwrap().unwrap().name, "Old");
    assert!(old.list_account(&older::ListOptions::default()).await.unwrap().total > 0);
}

/// The server refuses "/" and blanks in string ids, so the request line is
/// read from a listener that answers every request with an empty 404.
#[tokio::test]
async fn id_is_one_path_segment() {
    use tokio::io::{AsyncReadExt, AsyncWriteExt};
    let listener = tokio::net::TcpListener::bind("127.0.0.1:0").await.unwrap();
    let url = format!("http://{}", listener.local_addr().unwrap());
    let server = tokio::spawn(async move {
        let (mut socket, _) = listener.accept().await.unwrap();
        let mut buf = vec![0u8; 4096];
        let n = socket.read(&mut buf).await.unwrap();
        socket.write_all(b"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n").await.unwrap();
        String::from_utf8_lossy(&buf[..n]).lines().next().unwrap_or_default().to_string()
    });
    assert!(BrintDbClient::new(url).get_slot("a b/é").await.unwrap().is_none());
    assert_eq!(server.await.unwrap(), "GET /api/slot/a%20b%2F%C3%A9 HTTP/1.1");
}
