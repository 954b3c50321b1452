//! Clients that hold connections without finishing a request: the header-read
//! and idle timeouts close them, and at the connection bound a newcomer takes
//! the place of a connection that only waits, never of one inside a request
//! or carrying a WebSocket.

use std::io::{Read, Write};
use std::net::TcpStream;
use std::os::unix::fs::PermissionsExt;
use std::sync::Arc;
use std::sync::atomic::{AtomicBool, Ordering};
use std::time::{Duration, Instant};

use generated_api::{Api, connect, kinds, next_json};
use generated_support::ScratchDir;
use generated_support::server::{Server, binary_from_env};
use serde_json::json;
use tokio::io::{AsyncReadExt, AsyncWriteExt};

// How long a newcomer at the bound may wait for its answer: well inside the
// 10 s header-read timeout, so an answer proves that no timeout made room.
const ANSWER_WAIT: Duration = Duration::from_secs(5);

/// Time enough for the server to count a connection that was answered as
/// idle.
const GO_IDLE: Duration = Duration::from_millis(100);

const HEALTH: &str = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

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

// The kinds server under an open-file limit of 256, as a shell would start
// it, and the connection bound it logs for that limit.
fn limited_server(name: &str) -> (Server, ScratchDir, usize) {
    let wrapper = ScratchDir::new(&format!("{name}-nofile"));
    std::fs::create_dir_all(wrapper.path()).unwrap();
    let script = wrapper.path().join("server");
    let real = binary_from_env("BRINTDB_API_SERVER_KINDS");
    std::fs::write(&script, format!("#!/bin/sh\nulimit -n 256 || exit 1\nexec '{}' \"$@\"\n", real.display())).unwrap();
    std::fs::set_permissions(&script, std::fs::Permissions::from_mode(0o755)).unwrap();
    let server = Server::start(&script, name, &[]);
    let log = server.log();
    let bound: usize = log
        .split("allows ")
        .nth(1)
        .and_then(|rest| rest.split(' ').next())
        .and_then(|n| n.parse().ok())
        .unwrap_or_else(|| panic!("the start-up log names no connection bound:\n{log}"));
    assert!((1..256).contains(&bound), "{bound}");
    (server, wrapper, bound)
}

// Sends `request` and reads its answer, head and `content-length` body.
fn exchange(stream: &mut TcpStream, request: &str) -> String {
    stream.set_read_timeout(Some(ANSWER_WAIT)).unwrap();
    stream.write_all(request.as_bytes()).unwrap();
    let mut answer = Vec::new();
    let mut byte = [0u8; 1];
    while !answer.ends_with(b"\r\n\r\n") {
        match stream.read(&mut byte) {
            Ok(1) => answer.push(byte[0]),
            other => panic!("no answer to {request:?} within {ANSWER_WAIT:?}: {other:?}"),
        }
    }
    let head = String::from_utf8(answer).unwrap();
    let length: usize = head
        .lines()
        .find_map(|line| line.to_ascii_lowercase().strip_prefix("content-length: ").map(str::to_string))
        .map_or(0, |n| n.trim().parse().unwrap());
    let mut body = vec![0u8; length];
    stream.read_exact(&mut body).unwrap();
    head + &String::from_utf8(body).unwrap()
}

// A connection kept alive after one answer.
fn kept_alive(port: u16) -> TcpStream {
    let mut stream = TcpStream::connect(("127.0.0.1", port)).unwrap();
    let answer = exchange(&mut stream, HEALTH);
    assert!(answer.starts_with("HTTP/1.1 200"), "{answer}");
    stream
}

// Whether the server has closed `stream` (it answers EOF or a reset at once).
fn is_closed(stream: &mut TcpStream) -> bool {
    stream.set_read_timeout(Some(ANSWER_WAIT)).unwrap();
    let mut buf = [0u8; 64];
    match stream.read(&mut buf) {
        Ok(0) => true,
        Ok(_) => false,
        Err(e) => !matches!(e.kind(), std::io::ErrorKind::WouldBlock | std::io::ErrorKind::TimedOut),
    }
}

#[tokio::test]
async fn at_the_bound_a_newcomer_takes_the_place_of_the_longest_idle_kept_alive_connection() {
    let (server, _wrapper, bound) = limited_server("bound-idle");
    // The oldest two: a WebSocket, and a request whose body is still coming.
    let mut socket = connect(&server.ws_url("/subscribe/owner"), &[]).await.unwrap();
    let body = br#"{"name": "held"}"#;
    let mut held = TcpStream::connect(("127.0.0.1", server.port)).unwrap();
    let head = format!(
        "POST /api/owner HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\ncontent-length: {}\r\n\r\n",
        body.len()
    );
    held.write_all(head.as_bytes()).unwrap();
    held.write_all(&body[..5]).unwrap();
    // Each newcomer is answered at once, in the place of the connection kept
    // alive longest.
    let newcomers = 10;
    // The rest of the bound: connections kept alive after one answer each.
    // The server counts a connection idle once its own task has sent the
    // answer, which a loaded machine can put off past the client's next
    // connection: those the newcomers replace are given time to go idle in
    // turn, and all of them before the first newcomer.
    let mut idle: Vec<TcpStream> = Vec::new();
    for n in 0..bound - 2 {
        idle.push(kept_alive(server.port));
        if n <= newcomers {
            std::thread::sleep(GO_IDLE);
        }
    }
    std::thread::sleep(GO_IDLE);
    let late: Vec<TcpStream> = (0..newcomers).map(|_| kept_alive(server.port)).collect();
    for (n, stream) in idle.iter_mut().take(newcomers).enumerate() {
        assert!(is_closed(stream), "kept-alive connection {n} is still open");
    }
    let answer = exchange(&mut idle[newcomers], HEALTH);
    assert!(answer.starts_with("HTTP/1.1 200"), "{answer}");

    // The request finishes on its connection, and the WebSocket delivers it.
    held.write_all(&body[5..]).unwrap();
    let answer = exchange(&mut held, "");
    assert!(answer.starts_with("HTTP/1.1 201"), "{answer}");
    assert_eq!(next_json(&mut socket).await, json!({"owner": {"id": 1, "name": "held"}}));
    drop(late);
    assert!(!server.log().contains("accepting a connection failed"), "{}", server.log());
}

// A slow-header client: sends a head a line at a time and never ends it;
// once the server cuts it, it comes back.
async fn slow_head(port: u16, stop: Arc<AtomicBool>) {
    while !stop.load(Ordering::Relaxed) {
        if let Ok(mut stream) = tokio::net::TcpStream::connect(("127.0.0.1", port)).await {
            let _ = stream.write_all(b"GET /health HTTP/1.1\r\nHost: x\r\n").await;
            let mut buf = [0u8; 64];
            loop {
                tokio::select! {
                    read = stream.read(&mut buf) => if matches!(read, Ok(0) | Err(_)) { break },
                    _ = tokio::time::sleep(Duration::from_millis(500)) => {
                        if stop.load(Ordering::Relaxed) || stream.write_all(b"x-slow: 1\r\n").await.is_err() {
                            break;
                        }
                    }
                }
            }
        }
        tokio::time::sleep(Duration::from_millis(200)).await;
    }
}

// A probe's fresh connection: its status line, or what went wrong.
async fn health_check(port: u16) -> String {
    let probe = async {
        let mut stream = tokio::net::TcpStream::connect(("127.0.0.1", port)).await?;
        stream.write_all(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").await?;
        let mut answer = String::new();
        stream.read_to_string(&mut answer).await?;
        Ok::<_, std::io::Error>(answer)
    };
    match tokio::time::timeout(ANSWER_WAIT, probe).await {
        Ok(Ok(answer)) => answer.lines().next().unwrap_or("").to_string(),
        Ok(Err(e)) => format!("failed: {e}"),
        Err(_) => format!("no answer within {ANSWER_WAIT:?}"),
    }
}

#[tokio::test(flavor = "multi_thread", worker_threads = 2)]
async fn one_peer_filling_the_bound_with_unfinished_heads_keeps_no_health_check_out() {
    let (server, _wrapper, bound) = limited_server("bound-heads");
    let stop = Arc::new(AtomicBool::new(false));
    let flood: Vec<_> = (0..bound + 20).map(|_| tokio::spawn(slow_head(server.port, stop.clone()))).collect();
    tokio::time::sleep(Duration::from_secs(1)).await;

    let mut checks = Vec::new();
    for _ in 0..5 {
        checks.push(health_check(server.port).await);
        tokio::time::sleep(Duration::from_millis(200)).await;
    }
    stop.store(true, Ordering::Relaxed);
    for client in flood {
        client.await.unwrap();
    }
    assert!(checks.iter().all(|status| status.as_str() == "HTTP/1.1 200 OK"), "{checks:?}");
    // The bound kept the flood inside the open-file limit.
    assert!(!server.log().contains("accepting a connection failed"), "{}", server.log());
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

#[tokio::test]
async fn a_stop_closes_kept_alive_connections_at_once_and_a_head_still_coming_at_its_deadline() {
    let mut server = kinds("stop-heads", &[]);
    let mut idle = kept_alive(server.port);
    let mut head = TcpStream::connect(("127.0.0.1", server.port)).unwrap();
    head.write_all(b"GET /health HTTP/1.1\r\nHost: x\r\n").unwrap();

    let stopping = tokio::task::spawn_blocking(move || {
        let status = server.stop_by("TERM");
        (status, server.log())
    });
    // The kept-alive connection goes at once; the head, begun earlier, is
    // still awaited then.
    assert!(is_closed(&mut idle), "the kept-alive connection outlived the stop");
    head.set_nonblocking(true).unwrap();
    let mut byte = [0u8; 1];
    let still_open = matches!(head.read(&mut byte), Err(e) if e.kind() == std::io::ErrorKind::WouldBlock);
    assert!(still_open, "the head was cut before its deadline");
    head.set_nonblocking(false).unwrap();

    // Its deadline cuts it, and the stop completes.
    let (status, log) = tokio::time::timeout(Duration::from_secs(30), stopping)
        .await
        .expect("the stop still waits for a head past its deadline")
        .unwrap();
    assert!(status.success(), "{status}\n{log}");
    assert!(is_closed(&mut head), "the head outlived the stop");
}
