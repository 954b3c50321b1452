//! The runtime's coordinator client against the real `brintdb coordinate`
//! (the C++ server), then the runtime's durable broker reading the change
//! feed that the C++ server wrote. Everything runs on a Unix socket in a
//! temporary directory; every wait is bounded.

use std::io::Read;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};
use std::sync::Arc;
use std::thread;
use std::time::{Duration, Instant};

use brintdb_changefeed::ChangeKind;
use brintdb_changefeed::durable::{DurableBroker, FsyncPolicy};
use brintdb_coordinator::client::{ClientError, ClientOptions, CoordinatorClient};

struct ScratchDir(PathBuf);

impl ScratchDir {
    fn new(name: &str) -> Self {
        let path = std::env::temp_dir().join(format!("brintdb-interop-{name}-{}", std::process::id()));
        let _ = std::fs::remove_dir_all(&path);
        std::fs::create_dir_all(&path).unwrap();
        ScratchDir(path)
    }
}

impl Drop for ScratchDir {
    fn drop(&mut self) {
        let _ = std::fs::remove_dir_all(&self.0);
    }
}

/// `brintdb coordinate` on `root`, killed if the test ends without stopping it.
struct Server(Option<Child>);

impl Server {
    fn start(root: &Path) -> Server {
        let bin = std::env::var("BRINTDB_BIN").expect("BRINTDB_BIN names the brintdb program");
        let child = Command::new(bin)
            .arg("coordinate")
            .arg(root)
            .args(["--turn-timeout", "5"])
            .env_remove("BRINTDB_COORDINATOR_FSYNC")
            .env_remove("BRINTDB_COORDINATOR_FSYNC_INTERVAL")
            .env_remove("BRINTDB_COORDINATOR_TURN_TIMEOUT")
            .env_remove("BRINTDB_COORDINATOR_MAX_FRAME_MIB")
            .stdin(Stdio::null())
            .stderr(Stdio::piped())
            .spawn()
            .expect("start brintdb coordinate");
        Server(Some(child))
    }

    /// Interrupts the server and returns its exit status and standard error.
    fn interrupt(&mut self) -> (Option<i32>, String) {
        let mut child = self.0.take().unwrap();
        let status = Command::new("kill").args(["-INT", &child.id().to_string()]).status().unwrap();
        assert!(status.success());
        let deadline = Instant::now() + Duration::from_secs(20);
        let code = loop {
            if let Some(status) = child.try_wait().unwrap() {
                break status.code();
            }
            if Instant::now() > deadline {
                let _ = child.kill();
                break None;
            }
            thread::sleep(Duration::from_millis(10));
        };
        let mut err = String::new();
        child.stderr.take().unwrap().read_to_string(&mut err).unwrap();
        (code, err)
    }
}

impl Drop for Server {
    fn drop(&mut self) {
        if let Some(mut child) = self.0.take() {
            let _ = child.kill();
            let _ = child.wait();
        }
    }
}

fn connect(socket: &Path, options: ClientOptions) -> CoordinatorClient {
    let deadline = Instant::now() + Duration::from_secs(20);
    loop {
        match CoordinatorClient::connect_with(socket, options.clone()) {
            Ok(client) => return client,
            Err(e) if Instant::now() > deadline => panic!("coordinator never listened: {e}"),
            Err(_) => thread::sleep(Duration::from_millis(20)),
        }
    }
}

fn row(tag: &str, index: u64, kind: u8, bytes: &[u8]) -> (Vec<Vec<u8>>, Vec<u64>, Vec<u8>, Vec<Vec<u8>>) {
    (vec![tag.as_bytes().to_vec()], vec![index], vec![kind], vec![bytes.to_vec()])
}

#[test]
fn rust_client_drives_the_cpp_coordinator() {
    let dir = ScratchDir::new("client");
    let root = dir.0.join("data");
    let socket = root.join("_coord.sock");
    let mut server = Server::start(&root);
    let client = connect(&socket, ClientOptions::default());

    // A grant, its commit, and the client's view of the LSNs.
    let (turn, lsn) = client.request_turn(vec![b"user:1".to_vec()], 0).unwrap();
    assert_eq!((turn, lsn), (1, 1));
    let (tags, rows, kinds, bytes) = row("user", 0, 0, br#"{"id":1}"#);
    assert_eq!(client.committed(turn, tags, rows, kinds, bytes).unwrap(), 1);
    assert_eq!(client.last_known_lsn(), 1);

    // First committer wins: a write set read before LSN 1 loses on its key.
    match client.request_turn(vec![b"post:9".to_vec(), b"user:1".to_vec()], 0) {
        Err(ClientError::Conflict { conflict_key }) => assert_eq!(conflict_key, b"user:1"),
        other => panic!("expected a conflict, got {other:?}"),
    }

    // A report for a turn that was never granted is refused with the server's text.
    match client.committed(9, vec![], vec![], vec![], vec![]) {
        Err(ClientError::Refused(message)) => assert_eq!(message, "turn 9 was not granted (no pending turn)"),
        other => panic!("expected a refusal, got {other:?}"),
    }

    // While a turn is held, a writer with a short deadline gets Busy.
    let (held, _) = client.request_turn(vec![b"user:2".to_vec()], 1).unwrap();
    let impatient = connect(&socket, ClientOptions { turn_deadline_ms: 600, reply_timeout: Duration::from_secs(10) });
    assert!(matches!(impatient.request_turn(vec![b"user:3".to_vec()], 1), Err(ClientError::Busy)));
    let (tags, rows, kinds, bytes) = row("user", 1, 1, b"");
    assert_eq!(client.committed(held, tags, rows, kinds, bytes).unwrap(), 2);

    // Threads of one client, and a second client, take turns; LSNs stay contiguous.
    let shared = Arc::new(client);
    let mut handles = Vec::new();
    for t in 0..4u64 {
        let c = Arc::clone(&shared);
        handles.push(thread::spawn(move || {
            let mut lsns = Vec::new();
            for i in 0..10u64 {
                let key = format!("t{t}:{i}").into_bytes();
                let (turn, reserved) = loop {
                    match c.request_turn(vec![key.clone()], c.last_known_lsn()) {
                        Ok(granted) => break granted,
                        Err(ClientError::Busy) => continue,
                        Err(e) => panic!("turn refused: {e}"),
                    }
                };
                let (tags, rows, kinds, bytes) = row("post", reserved, 2, &reserved.to_le_bytes());
                assert_eq!(c.committed(turn, tags, rows, kinds, bytes).unwrap(), reserved);
                lsns.push(reserved);
            }
            lsns
        }));
    }
    let mut lsns: Vec<u64> = handles.into_iter().flat_map(|h| h.join().unwrap()).collect();
    lsns.sort_unstable();
    assert_eq!(lsns, (3..43).collect::<Vec<u64>>());
    drop(impatient);
    drop(shared);

    let (code, err) = server.interrupt();
    assert_eq!(code, Some(0), "{err}");
    assert!(err.ends_with("\nbrintdb-coordinator: shutting down…\nbrintdb-coordinator: stopped.\n"), "{err}");

    // The Rust broker reads the log the C++ coordinator wrote, frame for frame.
    let log = root.join("_coordinator_replication.log");
    assert_eq!(DurableBroker::scan_bounds(&log).unwrap(), (1, 43));
    let broker = DurableBroker::open(&log, FsyncPolicy::Never, 16).unwrap();
    let events = broker.read_from(0, 100).unwrap();
    assert_eq!(events.len(), 42);
    assert_eq!((events[0].offset, events[0].model.as_str(), events[0].kind), (1, "user", ChangeKind::Inserted));
    assert_eq!(events[0].bytes, br#"{"id":1}"#);
    assert_eq!((events[1].row_index, events[1].kind), (1, ChangeKind::Updated));
    for ev in &events[2..] {
        assert_eq!((ev.model.as_str(), ev.kind), ("post", ChangeKind::Deleted));
        assert_eq!(ev.bytes, ev.row_index.to_le_bytes());
    }
}
