#![cfg(unix)]

use brintdb_coordinator::client::{ClientError, ClientOptions, CoordinatorClient};
use serde_json::{Value, json};
use std::io::{Read, Write};
use std::os::unix::net::{UnixListener, UnixStream};
use std::path::{Path, PathBuf};
use std::sync::mpsc;
use std::time::Duration;

/// What the fake coordinator does after reading one request.
enum Step {
    Reply(Vec<u8>),
    /// Read a request, then close without a reply.
    Close,
    /// Close at once, as the coordinator does with an idle connection.
    Hangup,
}

fn frame(json: &str) -> Vec<u8> {
    let mut f = (json.len() as u32).to_be_bytes().to_vec();
    f.extend_from_slice(json.as_bytes());
    f
}

fn read_request(s: &mut UnixStream) -> Option<Value> {
    let mut header = [0u8; 4];
    s.read_exact(&mut header).ok()?;
    let mut payload = vec![0u8; u32::from_be_bytes(header) as usize];
    s.read_exact(&mut payload).ok()?;
    Some(serde_json::from_slice(&payload).unwrap())
}

/// A coordinator that serves the n-th connection it accepts with the n-th
/// script, each on its own thread, and sends every request it reads back to
/// the test.
fn fake_coordinator(scripts: Vec<Vec<Step>>) -> (tempfile::TempDir, PathBuf, mpsc::Receiver<Value>) {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("_coord.sock");
    let listener = UnixListener::bind(&path).unwrap();
    let (tx, rx) = mpsc::channel();
    std::thread::spawn(move || {
        for script in scripts {
            let (mut s, _) = listener.accept().unwrap();
            let tx = tx.clone();
            std::thread::spawn(move || {
                for step in script {
                    if matches!(step, Step::Hangup) {
                        return;
                    }
                    let Some(req) = read_request(&mut s) else { return };
                    tx.send(req).unwrap();
                    match step {
                        Step::Reply(bytes) => s.write_all(&bytes).unwrap(),
                        Step::Close | Step::Hangup => return,
                    }
                }
                // Whatever comes after the script (a Disconnect) is passed on too.
                if let Some(req) = read_request(&mut s) {
                    let _ = tx.send(req);
                }
            });
        }
    });
    (dir, path, rx)
}

fn recv(rx: &mpsc::Receiver<Value>) -> Value {
    rx.recv_timeout(Duration::from_secs(5)).unwrap()
}

#[test]
fn a_turn_and_its_commit_report() {
    let (_dir, path, rx) = fake_coordinator(vec![vec![
        Step::Reply(frame(r#"{"type":"Grant","turn_id":7,"reserved_lsn":42}"#)),
        Step::Reply(frame(r#"{"type":"Ack","lsn":42}"#)),
    ]]);
    let client = CoordinatorClient::connect(&path).unwrap();
    assert_eq!(client.last_known_lsn(), 0);
    assert_eq!(client.request_turn(vec![vec![114, 0, 9], vec![]], 5).unwrap(), (7, 42));
    assert_eq!(
        recv(&rx),
        json!({"type": "RequestTurn", "write_set_keys": [[114, 0, 9], []], "snapshot_lsn": 5, "client_deadline_ms": 10000})
    );
    assert_eq!(client.last_known_lsn(), 41);
    let lsn = client.committed(7, vec![b"User".to_vec()], vec![3], vec![0], vec![b"{}".to_vec()]).unwrap();
    assert_eq!(lsn, 42);
    assert_eq!(
        recv(&rx),
        json!({"type": "Committed", "turn_id": 7, "model_tags": [[85, 115, 101, 114]], "row_indices": [3],
               "change_kinds": [0], "opaque_row_bytes": [[123, 125]]})
    );
    assert_eq!(client.last_known_lsn(), 42);
    drop(client);
    assert_eq!(recv(&rx), json!({"type": "Disconnect"}));
}

#[test]
fn refusals_come_back_as_their_errors() {
    let (_dir, path, rx) = fake_coordinator(vec![vec![
        Step::Reply(frame(r#"{"type":"Nack","conflict_key":[1,2,3]}"#)),
        Step::Reply(frame(r#"{"type":"Busy"}"#)),
        Step::Reply(frame("{\"type\":\"Error\",\"message\":\"unknown turn \\\"9\\\"\"}")),
    ]]);
    let client = CoordinatorClient::connect(&path).unwrap();
    match client.request_turn(vec![vec![1, 2, 3]], 10) {
        Err(ClientError::Conflict { conflict_key }) => assert_eq!(conflict_key, [1, 2, 3]),
        other => panic!("{other:?}"),
    }
    assert_eq!(client.last_known_lsn(), 11, "a conflict tells of a commit after the snapshot");
    assert!(matches!(client.request_turn(vec![], 11), Err(ClientError::Busy)));
    let err = client.committed(9, vec![], vec![], vec![], vec![]).unwrap_err();
    assert_eq!(err.to_string(), "coordinator refused the commit: unknown turn \"9\"");
    for _ in 0..3 {
        recv(&rx);
    }
}

#[test]
fn a_lost_or_confused_connection_is_replaced() {
    let (_dir, path, rx) = fake_coordinator(vec![
        vec![Step::Close],
        vec![Step::Reply(frame(r#"{"type":"Ack","lsn":3}"#))],
        vec![Step::Reply(frame("not json"))],
        vec![Step::Reply(frame(r#"{"type":"Grant","turn_id":1,"reserved_lsn":4}"#))],
    ]);
    let client = CoordinatorClient::connect_with(&path, ClientOptions { reply_timeout: Duration::from_secs(5), ..Default::default() }).unwrap();
    let err = client.request_turn(vec![], 0).unwrap_err();
    assert!(matches!(err, ClientError::Io(_)), "{err}");
    recv(&rx);
    // An Ack is no answer to a turn request: a protocol error, and a new connection.
    assert!(matches!(client.request_turn(vec![], 0), Err(ClientError::Protocol(_))));
    recv(&rx);
    assert!(matches!(client.request_turn(vec![], 0), Err(ClientError::Protocol(_))));
    recv(&rx);
    client.reconnect().unwrap();
    assert_eq!(client.request_turn(vec![], 0).unwrap(), (1, 4));
}

#[test]
fn a_waiting_turn_request_does_not_hold_up_a_commit_report() {
    // Like the coordinator while a turn is pending: a second turn request is
    // answered only once the pending turn's commit report has arrived.
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("_coord.sock");
    let listener = UnixListener::bind(&path).unwrap();
    let state = std::sync::Arc::new((std::sync::Mutex::new((0u64, false)), std::sync::Condvar::new()));
    std::thread::spawn(move || {
        while let Ok((mut s, _)) = listener.accept() {
            let state = state.clone();
            std::thread::spawn(move || {
                while let Some(req) = read_request(&mut s) {
                    let (lock, cv) = &*state;
                    match req["type"].as_str().unwrap() {
                        "RequestTurn" => {
                            let mut g = lock.lock().unwrap();
                            if g.0 > 0 {
                                g = cv.wait_timeout_while(g, Duration::from_secs(5), |g| !g.1).unwrap().0;
                            }
                            g.0 += 1;
                            let t = g.0;
                            drop(g);
                            s.write_all(&frame(&format!(r#"{{"type":"Grant","turn_id":{t},"reserved_lsn":{t}}}"#))).unwrap();
                        }
                        "Committed" => {
                            lock.lock().unwrap().1 = true;
                            cv.notify_all();
                            s.write_all(&frame(r#"{"type":"Ack","lsn":1}"#)).unwrap();
                        }
                        _ => return,
                    }
                }
            });
        }
    });
    let client = std::sync::Arc::new(CoordinatorClient::connect(&path).unwrap());
    let (turn, _) = client.request_turn(vec![vec![1]], 0).unwrap();
    let b = {
        let c = client.clone();
        std::thread::spawn(move || c.request_turn(vec![vec![1]], 0))
    };
    std::thread::sleep(Duration::from_millis(50));
    let start = std::time::Instant::now();
    assert_eq!(client.committed(turn, vec![], vec![], vec![], vec![]).unwrap(), 1);
    assert!(start.elapsed() < Duration::from_secs(2), "the commit report waited for another thread");
    assert_eq!(b.join().unwrap().unwrap(), (2, 2));
}

#[test]
fn an_idle_connection_the_coordinator_closed_is_not_reused() {
    let (_dir, path, rx) = fake_coordinator(vec![
        vec![Step::Hangup],
        vec![Step::Reply(frame(r#"{"type":"Grant","turn_id":3,"reserved_lsn":9}"#))],
    ]);
    let client = CoordinatorClient::connect(&path).unwrap();
    std::thread::sleep(Duration::from_millis(100));
    assert_eq!(client.request_turn(vec![], 0).unwrap(), (3, 9));
    assert_eq!(recv(&rx)["type"], "RequestTurn");
}

#[test]
fn connecting_where_nothing_listens_fails_with_the_path() {
    let dir = tempfile::tempdir().unwrap();
    let path: &Path = &dir.path().join("_coord.sock");
    let err = CoordinatorClient::connect(path).unwrap_err();
    assert!(err.to_string().contains("_coord.sock"), "{err}");
}

#[test]
fn threads_share_one_client() {
    let dir = tempfile::tempdir().unwrap();
    let path = dir.path().join("_coord.sock");
    let listener = UnixListener::bind(&path).unwrap();
    let next = std::sync::Arc::new(std::sync::atomic::AtomicU64::new(0));
    std::thread::spawn(move || {
        while let Ok((mut s, _)) = listener.accept() {
            let next = next.clone();
            std::thread::spawn(move || {
                while let Some(req) = read_request(&mut s) {
                    if req["type"] != "RequestTurn" {
                        return;
                    }
                    let i = next.fetch_add(1, std::sync::atomic::Ordering::SeqCst);
                    s.write_all(&frame(&format!(r#"{{"type":"Grant","turn_id":{i},"reserved_lsn":{}}}"#, i + 1))).unwrap();
                }
            });
        }
    });
    let client = std::sync::Arc::new(CoordinatorClient::connect(&path).unwrap());
    let handles: Vec<_> = (0..8)
        .map(|_| {
            let c = client.clone();
            std::thread::spawn(move || c.request_turn(vec![vec![1]], 0).unwrap())
        })
        .collect();
    let mut turns: Vec<u64> = handles.into_iter().map(|h| h.join().unwrap().0).collect();
    turns.sort();
    assert_eq!(turns, (0..8).collect::<Vec<_>>());
    assert_eq!(client.last_known_lsn(), 7);
}
