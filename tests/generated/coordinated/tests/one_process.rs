//! One coordinated writer against a scripted stand-in for the coordinator,
//! for the answers a real one gives only under load or failure (busy turns,
//! a lost acknowledgement, a broken reply), and two writers of one process
//! against the real `brintdb coordinate` for a conflict.

mod common;

use std::cell::Cell;
use std::io::{Read, Write};
use std::os::unix::net::{UnixListener, UnixStream};
use std::path::{Path, PathBuf};
use std::sync::{Arc, Mutex};
use std::thread;
use std::time::{Duration, Instant};

use common::{Coordinator, ScratchDir};
use generated::*;
use serde_json::{Value, json};

/// Answers each message from a script: given the message and how many of its
/// type came before, the reply, or `None` to close the connection unanswered.
type Script = dyn Fn(&Value, usize) -> Option<Value> + Send + Sync;

/// A coordinator stand-in on a Unix socket that records every message.
struct Stand {
    socket: PathBuf,
    seen: Arc<Mutex<Vec<Value>>>,
}

fn read_frame(stream: &mut UnixStream) -> Option<Value> {
    let mut header = [0u8; 4];
    stream.read_exact(&mut header).ok()?;
    let mut payload = vec![0u8; u32::from_be_bytes(header) as usize];
    stream.read_exact(&mut payload).ok()?;
    Some(serde_json::from_slice(&payload).unwrap())
}

fn write_frame(stream: &mut UnixStream, msg: &Value) {
    let payload = serde_json::to_vec(msg).unwrap();
    let mut frame = (payload.len() as u32).to_be_bytes().to_vec();
    frame.extend_from_slice(&payload);
    let _ = stream.write_all(&frame);
}

impl Stand {
    fn start(dir: &Path, script: impl Fn(&Value, usize) -> Option<Value> + Send + Sync + 'static) -> Stand {
        let socket = dir.join("stand.sock");
        let listener = UnixListener::bind(&socket).unwrap();
        let seen = Arc::new(Mutex::new(Vec::<Value>::new()));
        let script: Arc<Script> = Arc::new(script);
        let log = Arc::clone(&seen);
        thread::spawn(move || {
            for stream in listener.incoming() {
                let (mut stream, log, script) = (stream.unwrap(), Arc::clone(&log), Arc::clone(&script));
                thread::spawn(move || {
                    while let Some(msg) = read_frame(&mut stream) {
                        if msg["type"] == "Disconnect" {
                            return;
                        }
                        let before = {
                            let mut log = log.lock().unwrap();
                            let n = log.iter().filter(|m| m["type"] == msg["type"]).count();
                            log.push(msg.clone());
                            n
                        };
                        match script(&msg, before) {
                            Some(reply) => write_frame(&mut stream, &reply),
                            None => return,
                        }
                    }
                });
            }
        });
        Stand { socket, seen }
    }

    /// The messages of one type, in arrival order.
    fn seen(&self, kind: &str) -> Vec<Value> {
        self.seen.lock().unwrap().iter().filter(|m| m["type"] == kind).cloned().collect()
    }

    fn connect(&self, root: &Path) -> CoordinatedDatabase {
        Database::connect(root.to_path_buf(), self.socket.clone()).expect("connect to the stand-in")
    }
}

fn grant(n: usize) -> Option<Value> {
    Some(json!({"type": "Grant", "turn_id": n + 1, "reserved_lsn": n + 1}))
}

fn ack(n: usize) -> Option<Value> {
    Some(json!({"type": "Ack", "lsn": n + 1}))
}

/// Grants and acknowledges everything (the connect's own turn included).
fn willing(msg: &Value, n: usize) -> Option<Value> {
    if msg["type"] == "RequestTurn" { grant(n) } else { ack(n) }
}

fn counter(value: u64) -> Counter {
    Counter { id: 7, value }
}

#[test]
fn connect_without_a_coordinator_opens_nothing() {
    let dir = ScratchDir::new("absent");
    let root = dir.0.join("data");
    match Database::connect(root.clone(), dir.0.join("nobody.sock")) {
        Err(TxError::CoordinatorUnavailable(text)) => assert!(text.contains("nobody.sock"), "{text}"),
        Err(e) => panic!("expected CoordinatorUnavailable, got {e}"),
        Ok(_) => panic!("connected to nothing"),
    }
    assert!(!root.exists(), "the data directory was touched");
}

#[test]
fn connect_opens_the_directory_inside_a_turn_and_a_transaction_reports_its_rows() {
    let dir = ScratchDir::new("rows");
    let stand = Stand::start(&dir.0, willing);
    let db = stand.connect(&dir.0.join("data"));
    // The open took a turn with no keys and reported an empty commit.
    assert_eq!(stand.seen("RequestTurn")[0]["write_set_keys"], json!([]));
    assert_eq!(stand.seen("Committed")[0]["row_indices"], json!([]));

    let runs = Cell::new(0);
    let id = db
        .transaction_coordinated(0, |tx| {
            runs.set(runs.get() + 1);
            tx.create_counter(counter(1))
        })
        .unwrap();
    assert_eq!((id, runs.get()), (7, 1));
    let report = &stand.seen("Committed")[1];
    assert_eq!(report["turn_id"], json!(2));
    assert_eq!(report["model_tags"], json!([b"Counter".to_vec()]));
    assert_eq!(report["row_indices"], json!([0]));
    assert_eq!(report["change_kinds"], json!([0]));
    let row: Counter = serde_json::from_slice(&serde_json::from_value::<Vec<Vec<u8>>>(report["opaque_row_bytes"].clone()).unwrap()[0]).unwrap();
    assert_eq!(row.value, 1);

    // A transaction that stages nothing still takes a turn and reports an empty commit.
    db.transaction_coordinated(0, |_| Ok(())).unwrap();
    assert_eq!(stand.seen("RequestTurn")[2]["write_set_keys"], json!([]));
    assert_eq!(stand.seen("Committed")[2]["opaque_row_bytes"], json!([]));
}

#[test]
fn a_closure_error_returns_at_once_without_a_turn() {
    let dir = ScratchDir::new("closure");
    let stand = Stand::start(&dir.0, willing);
    let db = stand.connect(&dir.0.join("data"));
    let runs = Cell::new(0);
    let result: Result<(), TxError> = db.transaction_coordinated(3, |_| {
        runs.set(runs.get() + 1);
        Err(TxError::Io("closure refused".into()))
    });
    assert!(matches!(result, Err(TxError::Io(ref text)) if text == "closure refused"), "{result:?}");
    assert_eq!(runs.get(), 1);
    assert_eq!(stand.seen("RequestTurn").len(), 1, "only the open asked for a turn");
}

#[test]
fn six_busy_answers_in_an_attempt_count_as_a_conflict() {
    let dir = ScratchDir::new("busy");
    let stand = Stand::start(&dir.0, |msg, n| match (msg["type"].as_str(), n) {
        (Some("RequestTurn"), 0) => grant(0),
        (Some("RequestTurn"), _) => Some(json!({"type": "Busy"})),
        _ => ack(n),
    });
    let db = stand.connect(&dir.0.join("data"));
    let runs = Cell::new(0);
    let started = Instant::now();
    let result = db.transaction_coordinated(0, |tx| {
        runs.set(runs.get() + 1);
        tx.create_counter(counter(1))
    });
    assert!(matches!(result, Err(TxError::Conflict)), "{result:?}");
    // Backing off 20, 40, 60, 80 and 100 ms between the six requests.
    assert!(started.elapsed() >= Duration::from_millis(300), "{:?}", started.elapsed());
    assert_eq!((runs.get(), stand.seen("RequestTurn").len()), (1, 7));
}

#[test]
fn an_unexpected_reply_is_an_io_error_without_a_retry() {
    let dir = ScratchDir::new("protocol");
    let stand = Stand::start(&dir.0, |msg, n| match (msg["type"].as_str(), n) {
        (Some("RequestTurn"), 0) => grant(0),
        (Some("RequestTurn"), _) => Some(json!({"type": "Ack", "lsn": 9})),
        _ => ack(n),
    });
    let db = stand.connect(&dir.0.join("data"));
    let runs = Cell::new(0);
    let result = db.transaction_coordinated(5, |tx| {
        runs.set(runs.get() + 1);
        tx.create_counter(counter(1))
    });
    assert!(matches!(result, Err(TxError::Io(ref text)) if text.contains("unexpected reply")), "{result:?}");
    assert_eq!((runs.get(), stand.seen("RequestTurn").len()), (1, 2));
}

#[test]
fn a_lost_acknowledgement_is_asked_for_again_and_a_refused_report_keeps_the_commit() {
    // The first report of the transaction goes unanswered; its repeat is acknowledged.
    let dir = ScratchDir::new("lost-ack");
    let stand = Stand::start(&dir.0, |msg, n| match (msg["type"].as_str(), n) {
        (Some("RequestTurn"), _) => grant(n),
        (Some("Committed"), 1) => None,
        _ => ack(n),
    });
    let db = stand.connect(&dir.0.join("data"));
    assert_eq!(db.transaction_coordinated(0, |tx| tx.create_counter(counter(1))).unwrap(), 7);
    let reports = stand.seen("Committed");
    assert_eq!(reports.len(), 3);
    assert_eq!(reports[1], reports[2], "the repeat differs from the report");

    // A report that stays unanswered, and one that is refused (an answer, so
    // not sent again): the rows are applied, so each transaction stands.
    let dir = ScratchDir::new("refused");
    let stand = Stand::start(&dir.0, |msg, n| match (msg["type"].as_str(), n) {
        (Some("RequestTurn"), _) => grant(n),
        (Some("Committed"), 0) => ack(0),
        (Some("Committed"), 1 | 2) => None,
        _ => Some(json!({"type": "Error", "message": "not recorded"})),
    });
    let db = stand.connect(&dir.0.join("data"));
    assert_eq!(db.transaction_coordinated(0, |tx| tx.create_counter(counter(1))).unwrap(), 7);
    assert_eq!(stand.seen("Committed").len(), 3);
    assert!(db.transaction_coordinated(0, |tx| tx.update_counter(7, counter(2))).unwrap());
    assert_eq!(stand.seen("Committed").len(), 4);
    let value = db.transaction_coordinated(0, |tx| Ok(tx.get_counter(7).map(|c| c.value))).unwrap();
    assert_eq!(value, Some(2));
}

#[test]
fn a_conflict_retries_on_the_peers_rows_and_without_retries_is_returned() {
    let dir = ScratchDir::new("conflict");
    let coordinator = Coordinator::start(&dir.0);
    let ours = coordinator.connect();
    let peer = coordinator.connect();
    ours.transaction_coordinated(0, |tx| tx.create_counter(counter(0))).unwrap();

    // While our closure runs, a peer increments the counter it read.
    let increment = |retries: u32, runs: &Cell<u32>| {
        ours.transaction_coordinated(retries, |tx| {
            runs.set(runs.get() + 1);
            let seen = tx.get_counter(7).unwrap().value;
            if runs.get() == 1 {
                peer.transaction_coordinated(3, |p| {
                    let now = p.get_counter(7).unwrap().value;
                    p.update_counter(7, counter(now + 1))
                })
                .unwrap();
            }
            tx.update_counter(7, counter(seen + 1))
        })
    };
    let runs = Cell::new(0);
    assert!(matches!(increment(0, &runs), Err(TxError::Conflict)));
    assert_eq!(runs.get(), 1);
    let runs = Cell::new(0);
    assert!(increment(1, &runs).unwrap());
    assert_eq!(runs.get(), 2);
    let value = ours.transaction_coordinated(0, |tx| Ok(tx.get_counter(7).unwrap().value)).unwrap();
    assert_eq!(value, 3, "both peer increments and ours");
}

/// The compaction epoch of the counter model's manifest.
fn counter_epoch(root: &Path) -> u64 {
    let text = std::fs::read_to_string(root.join("counter").join("manifest.json")).unwrap();
    serde_json::from_str::<Value>(&text).unwrap()["compaction_epoch"].as_u64().unwrap()
}

#[test]
fn a_transaction_reads_its_snapshot_while_a_peer_compacts_then_commits_onto_the_new_files() {
    let dir = ScratchDir::new("follow");
    let coordinator = Coordinator::start(&dir.0);
    let ours = coordinator.connect();
    let peer = coordinator.connect();
    ours.transaction_coordinated(0, |tx| tx.create_counter(counter(0))).unwrap();
    peer.transaction_coordinated(3, |tx| tx.create_counter(Counter { id: 8, value: 0 })).unwrap();

    let runs = Cell::new(0);
    let seen = ours
        .transaction_coordinated(3, |tx| {
            runs.set(runs.get() + 1);
            let before = tx.get_counter(8).map(|c| c.value);
            if runs.get() == 1 {
                // 150 updates leave the peer's model 150 dead versions: it
                // compacts beneath this transaction's reads.
                for value in 1..=150 {
                    peer.transaction_coordinated(3, |p| p.update_counter(8, Counter { id: 8, value })).unwrap();
                }
                assert_eq!(counter_epoch(&dir.0), 1);
            }
            let after = tx.get_counter(8).map(|c| c.value);
            let own = tx.get_counter(7).unwrap().value;
            tx.update_counter(7, counter(own + 1))?;
            Ok((before, after))
        })
        .unwrap();
    // The rows it read by their old numbers, after the exchange too.
    assert_eq!((seen, runs.get()), ((Some(0), Some(0)), 1));
    let now = |db: &CoordinatedDatabase| {
        db.transaction_coordinated(0, |tx| Ok((tx.get_counter(7).map(|c| c.value), tx.get_counter(8).map(|c| c.value)))).unwrap()
    };
    assert_eq!(now(&ours), (Some(1), Some(150)));
    assert_eq!(now(&peer), (Some(1), Some(150)));
    drop((ours, peer));
    coordinator.stop();
    let db = Database::open_at(dir.0.clone());
    assert!(db.counter.row_count() < 60, "{} rows after the compaction", db.counter.row_count());
    assert_eq!(db.counter.get(8).map(|c| c.value), Some(150));
}
