//! Clients that hold connections without finishing a request: the header-read
//! and idle timeouts close them, and the connection bound keeps a flood of
//! them inside the open-file limit.

use std::io::{Read, Write};
use std::net::TcpStream;
use std::os::unix::fs::PermissionsExt;
use std::time::{Duration, Instant};

use generated_api::{Api, connect, kinds, next_json};
use generated_support::ScratchDir;
use generated_support::server::{Server, binary_from_env};
use serde_json::json;

// Blocks until the server closes `stream`, giving how long that took.
fn closed_after(mut stream: TcpStream) -> Duration {
    let start = Instant::now();
    stream.set_read_timeout(Some(Duration::from_secs(60))).unwrap();
    let mut buf = [0u8; 512];
    loop {
        match stream.read(&mut buf) {
            Ok(0) | Err(_) => return start.elapsed(),
            Ok(_) => continue,
        }
    }
}

#[tokio::test]
async fn a_flood_of_silent_connections_waits_its_turn_under_the_open_file_limit() {
    // The server under an open-file limit of 256, as a shell would start it.
    let wrapper = ScratchDir::new("nofile");
    std::fs::create_dir_all(wrapper.path()).unwrap();
    let script = wrapper.path().join("server");
    let real = binary_from_env("BRINTDB_API_SERVER_KINDS");
    std::fs::write(&script, format!("#!/bin/sh\nulimit -n 256 || exit 1\nexec '{}' \"$@\"\n", real.display())).unwrap();
    std::fs::set_permissions(&script, std::fs::Permissions::from_mode(0o755)).unwrap();
    let server = Server::start(&script, "flood", &[]);

    let log = server.log();
    let bound: usize = log
        .split("allows ")
        .nth(1)
        .and_then(|rest| rest.split(' ').next())
        .and_then(|n| n.parse().ok())
        .unwrap_or_else(|| panic!("the start-up log names no connection bound:\n{log}"));
    assert!((1..256).contains(&bound), "{bound}");

    // More silent connections than the bound: the first `bound` are taken and
    // closed by the header-read timeout; a request behind them waits its turn.
    let started = Instant::now();
    let silent: Vec<TcpStream> =
        (0..bound + 20).map(|_| TcpStream::connect(("127.0.0.1", server.port)).unwrap()).collect();
    let api = Api::new(&server);
    let late = json!({"name": "late"});
    let create = tokio::time::timeout(Duration::from_secs(50), api.post("/api/owner", &late));
    let (status, answer) = create.await.expect("answered once the silent connections time out");
    assert_eq!(status, 201, "{answer}");
    let waited = started.elapsed();
    assert!(waited >= Duration::from_secs(8), "answered after {waited:?}, before any silent connection timed out");

    let first = silent.into_iter().next().unwrap();
    let closed = tokio::task::spawn_blocking(move || closed_after(first)).await.unwrap();
    assert!(started.elapsed() < Duration::from_secs(30), "{closed:?}");
}

#[tokio::test]
async fn a_half_sent_request_is_cut_and_a_quiet_websocket_is_not() {
    let server = kinds("idle", &[]);
    let mut socket = connect(&server.ws_url("/subscribe/owner"), &[]).await.unwrap();

    let started = Instant::now();
    let mut head = TcpStream::connect(("127.0.0.1", server.port)).unwrap();
    head.write_all(b"GET /health HTTP/1.1\r\nHost: x\r\n").unwrap();
    let mut body = TcpStream::connect(("127.0.0.1", server.port)).unwrap();
    body.write_all(b"POST /api/owner HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\ncontent-length: 100\r\n\r\n{")
        .unwrap();

    // The head must arrive within 10 s.
    let head_closed = tokio::task::spawn_blocking(move || closed_after(head)).await.unwrap();
    assert!((Duration::from_secs(9)..Duration::from_secs(15)).contains(&head_closed), "{head_closed:?}");
    // A body that stops for 30 s ends the request.
    let body_answer = tokio::task::spawn_blocking(move || {
        body.set_read_timeout(Some(Duration::from_secs(60))).unwrap();
        let mut text = String::new();
        let _ = body.read_to_string(&mut text);
        text
    })
    .await
    .unwrap();
    let waited = started.elapsed();
    assert!((Duration::from_secs(28)..Duration::from_secs(40)).contains(&waited), "{waited:?}");
    assert!(body_answer.starts_with("HTTP/1.1 400"), "{body_answer}");

    // The subscription, quiet all that time, still delivers.
    Api::new(&server).create("/api/owner", &json!({"name": "after"})).await;
    let event = next_json(&mut socket).await;
    assert_eq!(event, json!({"owner": {"id": 1, "name": "after"}}));
}
