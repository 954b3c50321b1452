// An optional JSON field holding JSON null (`Some(Value::Null)`) stays apart
// from one holding nothing (`None`) on every path a record crosses as JSON:
// the concurrent transaction buffer, the write-ahead log that recovery
// redoes from, and the change feed a replica applies; and across a reopen.
use std::path::PathBuf;

use generated::*;
use generated_support::ScratchDir;
use serde_json::{Value, json};

/// The bodies every path is tried with, by document name.
fn cases() -> Vec<(&'static str, Option<Value>)> {
    vec![("null", Some(Value::Null)), ("none", None), ("object", Some(json!({"k": [1, null]})))]
}

fn doc(name: &str, body: Option<Value>) -> Doc {
    Doc { id: 0, name: name.into(), body }
}

/// Every case is there by name with its own body.
fn check(db: &Database, context: &str) {
    for (name, body) in cases() {
        let found = db.doc.get_by_name(name).unwrap_or_else(|| panic!("{context}: no document {name}"));
        assert_eq!(found.body, body, "{context}: body of {name}");
    }
}

#[test]
fn direct_writes_and_a_reopen() {
    let dir = ScratchDir::new("direct");
    let mut db = Database::open_at(dir.path());
    for (name, body) in cases() {
        db.create_doc(doc(name, body)).unwrap();
    }
    check(&db, "in memory");
    drop(db);
    check(&Database::open_at(dir.path()), "after a reopen");
}

#[test]
fn the_concurrent_transaction_buffer() {
    let dir = ScratchDir::new("buffer");
    let db = Database::open_at(dir.path()).shared();
    db.transaction_concurrent(0, |tx| {
        for (name, body) in cases() {
            let id = tx.create_doc(doc(name, body.clone()))?;
            // Read back out of the buffer before the commit.
            assert_eq!(tx.get_doc(id).map(|d| d.body), Some(body), "the buffered {name}");
        }
        Ok(())
    })
    .unwrap();
    drop(db);
    let db = Database::open_at(dir.path());
    check(&db, "applied from the buffer");
    // An update through the buffer turns null into nothing and back.
    let id = db.doc.get_by_name("null").unwrap().id;
    let db = db.shared();
    db.transaction_concurrent(0, |tx| tx.update_doc(id, doc("null", None))).unwrap();
    db.transaction_concurrent(0, |tx| tx.update_doc(id, doc("null", Some(Value::Null)))).unwrap();
    drop(db);
    check(&Database::open_at(dir.path()), "updated through the buffer and reopened");
}

#[test]
fn the_change_feed_a_replica_applies() {
    let dir = ScratchDir::new("feed");
    let replica_dir = ScratchDir::new("replica");
    let mut db = Database::open_at(dir.path());
    for (name, body) in cases() {
        db.create_doc(doc(name, body)).unwrap();
    }
    let events = db.broker.as_ref().expect("a broker").lock().unwrap().read_from(0, usize::MAX).unwrap();
    assert_eq!(events.len(), cases().len());
    let mut replica = Database::open_at(replica_dir.path());
    for ev in &events {
        replica.apply_frame(ev).unwrap();
    }
    check(&replica, "on the replica");
}

const KILLED: &str = "the_log_that_recovery_redoes";

/// The child's part: each create is acknowledged with its columns still in
/// memory, and the process is killed at the next write's log record, so the
/// reopen redoes the create from the log alone.
fn killed_child(root: PathBuf, name: &str) {
    let body = cases().into_iter().find(|(n, _)| *n == name).unwrap().1;
    let mut db = Database::open_at(root);
    db.create_doc(doc(name, body.clone())).unwrap();
    // SAFETY: the child runs this one test on one thread.
    unsafe { std::env::set_var("BRINTDB_KILL_AT_WRITE", "/doc/wal.log") };
    let _ = db.create_doc(doc(&format!("{name}, never acknowledged"), body));
    panic!("the process outlived its kill");
}

#[test]
fn the_log_that_recovery_redoes() {
    if let (Ok(root), Ok(name)) = (std::env::var("BRINTDB_FAULT_DIR"), std::env::var("BRINTDB_FAULT_CASE")) {
        return killed_child(root.into(), &name);
    }
    let dir = ScratchDir::new("log");
    let shim = generated_support::fault_shim();
    for (name, _) in cases() {
        let out = std::process::Command::new(std::env::current_exe().unwrap())
            .args(["--exact", KILLED, "--nocapture", "--test-threads", "1"])
            .env("BRINTDB_FAULT_DIR", dir.path())
            .env("BRINTDB_FAULT_CASE", name)
            .env("LD_PRELOAD", shim)
            .output()
            .unwrap();
        use std::os::unix::process::ExitStatusExt;
        assert_eq!(out.status.signal(), Some(9), "{name}: {}", String::from_utf8_lossy(&out.stderr));
    }
    check(&Database::open_at(dir.path()), "redone from the log");
}
