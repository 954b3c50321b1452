//! Writer processes sharing one data directory through the real
//! `brintdb coordinate`: every acknowledged commit is in the rows once, in
//! commit order, and in the coordinator's change feed at its real row.

mod common;

use std::collections::{BTreeMap, BTreeSet};
use std::io::Read;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};
use std::sync::Arc;
use std::sync::atomic::{AtomicBool, Ordering};
use std::thread::{self, JoinHandle};

use brintdb_changefeed::durable::{DurableBroker, FsyncPolicy};
use common::{Coordinator, ScratchDir};
use generated::*;

fn spawn_writer(coordinator: &Coordinator, writer: u32, mode: &str, amount: u64) -> Child {
    Command::new(env!("CARGO_BIN_EXE_coordinated_writer"))
        .arg(&coordinator.root)
        .arg(&coordinator.socket)
        .args([writer.to_string(), mode.to_string(), amount.to_string()])
        .stdout(Stdio::piped())
        .spawn()
        .expect("start a writer")
}

/// What one writer process reported.
#[derive(Default, Debug)]
struct Report {
    acked: Vec<u32>,
    lost: Vec<String>,
    done: Option<(u64, u64)>,
    exit: Option<i32>,
}

fn finish(mut child: Child) -> Report {
    let mut text = String::new();
    child.stdout.take().unwrap().read_to_string(&mut text).unwrap();
    let mut report = Report { exit: child.wait().unwrap().code(), ..Report::default() };
    for line in text.lines() {
        let mut words = line.splitn(3, ' ');
        match (words.next(), words.next(), words.next()) {
            (Some("ack"), Some(seq), None) => report.acked.push(seq.parse().unwrap()),
            (Some("lost"), Some(_), _) => report.lost.push(line.to_string()),
            (Some("done"), Some(a), Some(b)) => report.done = Some((a.parse().unwrap(), b.parse().unwrap())),
            _ => panic!("unexpected writer output: {line}"),
        }
    }
    report
}

/// The rows of the directory, read by a single-writer open after the
/// coordinator has stopped; the open replays every model log, so a damaged
/// one stops it here.
struct Rows {
    entries: Vec<(usize, Entry)>,
    live_entries: usize,
    counter: Option<u64>,
    /// The value of each counter.
    counters: BTreeMap<u32, u64>,
    counter_rows: usize,
    /// Every stored row of a model as the JSON its commit reported.
    stored: BTreeMap<(String, u64), Vec<u8>>,
}

fn read_rows(root: &Path) -> Rows {
    let db = Database::open_at(root.to_path_buf());
    let mut stored = BTreeMap::new();
    let mut entries = Vec::new();
    for row in 0..db.entry.row_count() {
        if let Some(entry) = db.entry.read_at(row) {
            stored.insert(("Entry".to_string(), row as u64), serde_json::to_vec(&entry).unwrap());
            entries.push((row, entry));
        }
    }
    for row in 0..db.counter.row_count() {
        if let Some(counter) = db.counter.read_at(row) {
            stored.insert(("Counter".to_string(), row as u64), serde_json::to_vec(&counter).unwrap());
        }
    }
    Rows {
        live_entries: db.entry.all().len(),
        entries,
        counter: db.counter.get(0).map(|c| c.value),
        counters: db.counter.all().into_iter().map(|c| (c.id, c.value)).collect(),
        counter_rows: db.counter.row_count(),
        stored,
    }
}

/// How the stored entries compare with what the writers were told.
#[derive(Debug, Default, PartialEq)]
struct Tally {
    acked: usize,
    stored: usize,
    /// Acknowledged writes that are not in the rows.
    missing: usize,
    /// Writes stored more than once.
    duplicated: usize,
    /// Stored writes that no writer was told about.
    unacked: usize,
    /// Writers whose rows do not stand in the order they committed them.
    out_of_order: usize,
    /// Tickets that two entries share.
    ticket_collisions: usize,
}

fn tally(rows: &Rows, reports: &[Report]) -> Tally {
    let mut seen: BTreeMap<(u32, u32), usize> = BTreeMap::new();
    for (_, entry) in &rows.entries {
        *seen.entry((entry.writer, entry.seq)).or_default() += 1;
    }
    let acked: BTreeSet<(u32, u32)> =
        reports.iter().enumerate().flat_map(|(w, r)| r.acked.iter().map(move |s| (w as u32, *s))).collect();
    let tickets: BTreeSet<u32> = rows.entries.iter().map(|(_, e)| e.ticket).collect();
    Tally {
        acked: acked.len(),
        stored: rows.entries.len(),
        missing: acked.iter().filter(|k| !seen.contains_key(k)).count(),
        duplicated: seen.values().filter(|n| **n > 1).count(),
        unacked: seen.keys().filter(|k| !acked.contains(k)).count(),
        out_of_order: (0..reports.len() as u32)
            .filter(|w| {
                let order: Vec<u32> = rows.entries.iter().filter(|(_, e)| e.writer == *w).map(|(_, e)| e.seq).collect();
                !order.windows(2).all(|p| p[0] < p[1])
            })
            .count(),
        ticket_collisions: rows.entries.len() - tickets.len(),
    }
}

/// Every acknowledged write of every writer is in the rows exactly once, a
/// writer's rows stand in the order it committed them, and the tickets drawn
/// by different processes never collide.
fn check_entries(rows: &Rows, reports: &[Report]) {
    let acked = reports.iter().map(|r| r.acked.len()).sum();
    assert_eq!(tally(rows, reports), Tally { acked, stored: acked, ..Tally::default() });
    assert_eq!(rows.live_entries, acked);
}

/// The coordinator's change feed holds one event per stored row, in commit
/// order (each model's row indices rise), each carrying the row's own bytes.
fn check_change_feed(root: &Path, rows: &Rows) {
    let broker = DurableBroker::open(root.join("_coordinator_replication.log"), FsyncPolicy::Never, 16).unwrap();
    let events = broker.read_from(0, usize::MAX).unwrap();
    let mut last: BTreeMap<String, u64> = BTreeMap::new();
    for ev in &events {
        if let Some(before) = last.insert(ev.model.clone(), ev.row_index) {
            assert!(before < ev.row_index, "{} row {} reported after row {before}", ev.model, ev.row_index);
        }
        let stored = rows.stored.get(&(ev.model.clone(), ev.row_index));
        assert_eq!(stored, Some(&ev.bytes), "{} row {} differs from its reported bytes", ev.model, ev.row_index);
    }
    assert_eq!(events.len(), rows.stored.len(), "rows without a change-feed event, or events without a row");
}

fn seed_counter(coordinator: &Coordinator) {
    let db = coordinator.connect();
    db.transaction_coordinated(3, |tx| tx.create_counter(Counter { id: 0, value: 0 }).map(|_| ())).unwrap();
}

#[test]
fn writer_processes_commit_every_acknowledged_write_once_in_order() {
    let dir = ScratchDir::new("writers");
    let coordinator = Coordinator::start(&dir.0);
    seed_counter(&coordinator);
    let children: Vec<Child> = (0..3).map(|w| spawn_writer(&coordinator, w, "mixed", 20)).collect();
    let reports: Vec<Report> = children.into_iter().map(finish).collect();
    for report in &reports {
        assert_eq!(report.exit, Some(0), "{report:?}");
        assert!(report.lost.is_empty(), "{report:?}");
    }
    coordinator.stop();

    let ragged = ragged_models(&dir.0);
    let damaged = damaged_logs(&dir.0);
    let rows = read_rows(&dir.0);
    eprintln!("writers: {:?}; ragged {ragged:?}; damaged {damaged:?}", tally(&rows, &reports));
    assert!(ragged.is_empty(), "{ragged:?}");
    assert!(damaged.is_empty(), "{damaged:?}");
    check_entries(&rows, &reports);
    let increments: usize = reports.iter().map(|r| r.acked.len()).sum();
    assert_eq!(rows.counter, Some(increments as u64), "an increment of another process was lost");
    assert_eq!(rows.counter_rows, increments + 1);
    check_change_feed(&dir.0, &rows);
}

/// The logs of the directory that no longer read back whole. Each damaged
/// one is set aside, so the rows can still be read from the columns.
fn damaged_logs(root: &Path) -> Vec<String> {
    let mut damaged = Vec::new();
    for log in ["entry/wal.log", "counter/wal.log", "_txn_journal.log"] {
        let path = root.join(log);
        if !path.exists() {
            continue;
        }
        let read = brintdb_wal::WalManager::open(&path, brintdb_wal::FsyncPolicy::Never)
            .and_then(|wal| wal.replay(|_| Ok(())).map(|_| ()));
        if let Err(e) = read {
            damaged.push(format!("{log}: {e}"));
            std::fs::rename(&path, path.with_extension("damaged")).unwrap();
        }
    }
    let replication = root.join("_replication.log");
    if replication.exists() {
        if let Err(e) = DurableBroker::scan_bounds(&replication) {
            damaged.push(format!("_replication.log: {e}"));
            std::fs::rename(&replication, replication.with_extension("damaged")).unwrap();
        }
    }
    damaged
}

/// Models whose column files hold more or fewer rows than their tombstones.
fn ragged_models(root: &Path) -> Vec<String> {
    let mut ragged = Vec::new();
    for model in ["entry", "counter"] {
        let rows = std::fs::metadata(root.join(model).join("tombstones.bin")).map_or(0, |m| m.len());
        for file in std::fs::read_dir(root.join(model).join("fixed")).unwrap() {
            let path = file.unwrap().path();
            let name = path.file_name().unwrap().to_string_lossy().to_string();
            let width = match name.split('_').next().unwrap() {
                "uuid" => 16,
                "u64" => 8,
                _ => 4,
            };
            let len = std::fs::metadata(&path).unwrap().len();
            if len != rows * width {
                ragged.push(format!("{model}/{name}: {} bytes for {rows} rows", len));
            }
        }
    }
    ragged
}

/// Watches the column and tombstone files under `root` until `done` is set
/// and returns each time one was found shorter than before. Peer processes
/// read their rows from these files at any time, without a turn, so none may
/// shrink beneath them, not even while a joining process's open writes the
/// rows the logs hold again.
fn watch_lengths(root: PathBuf, done: Arc<AtomicBool>) -> JoinHandle<Vec<String>> {
    thread::spawn(move || {
        let mut longest: BTreeMap<PathBuf, u64> = BTreeMap::new();
        let mut shrunk = Vec::new();
        while !done.load(Ordering::Acquire) && shrunk.len() < 5 {
            for model in ["entry", "counter"] {
                let dir = root.join(model);
                let columns = std::fs::read_dir(dir.join("fixed")).into_iter().flatten().flatten().map(|e| e.path());
                for path in columns.chain([dir.join("tombstones.bin")]) {
                    let Ok(len) = std::fs::metadata(&path).map(|m| m.len()) else { continue };
                    let before = longest.entry(path.clone()).or_default();
                    if len < *before {
                        shrunk.push(format!("{}: {before} bytes, then {len}", path.display()));
                    }
                    *before = len.max(*before);
                }
            }
        }
        shrunk
    })
}

/// A size of the stress run, from the environment for longer runs by hand.
fn knob(name: &str, default: u64) -> u64 {
    std::env::var(name).ok().and_then(|v| v.parse().ok()).unwrap_or(default)
}

/// Writers of new rows and writers updating rows of their own, with no key
/// in common, while another process connects again and again: connecting
/// runs the whole open path (cutting columns back to the tombstones, writing
/// the rows the logs hold again, journal recovery, emptying the journal) on
/// files the writers are appending to and reading, and none of those files
/// may shrink meanwhile. STRESS_PAIRS (pairs of one entry and one counter writer), STRESS_WRITES
/// (per writer) and STRESS_CONNECT_MS make it bigger.
#[test]
fn connecting_while_peers_write_loses_and_damages_nothing() {
    let pairs = knob("STRESS_PAIRS", 2) as u32;
    let dir = ScratchDir::new("stress");
    let coordinator = Coordinator::start(&dir.0);
    let done = Arc::new(AtomicBool::new(false));
    let watcher = watch_lengths(dir.0.clone(), Arc::clone(&done));
    let writers: Vec<Child> = (0..2 * pairs)
        .map(|w| spawn_writer(&coordinator, w, if w < pairs { "entries" } else { "own" }, knob("STRESS_WRITES", 30)))
        .collect();
    let connector = spawn_writer(&coordinator, 99, "connect", knob("STRESS_CONNECT_MS", 1500));
    let reports: Vec<Report> = writers.into_iter().map(finish).collect();
    let connects = finish(connector);
    done.store(true, Ordering::Release);
    let shrunk = watcher.join().unwrap();
    coordinator.stop();

    let ragged = ragged_models(&dir.0);
    let damaged = damaged_logs(&dir.0);
    let rows = read_rows(&dir.0);
    eprintln!(
        "stress: {:?} connects; entries {:?}; counters {:?}; shrunk {shrunk:?}; ragged {ragged:?}; damaged {damaged:?}",
        connects.done.map(|d| d.0),
        tally(&rows, &reports[..pairs as usize]),
        rows.counters,
    );
    assert!(shrunk.is_empty(), "files shrank beneath the peers: {shrunk:?}");
    for report in reports.iter().chain([&connects]) {
        assert_eq!(report.exit, Some(0), "{report:?}");
        assert!(report.lost.is_empty(), "{report:?}");
    }
    assert!(connects.done.is_some_and(|d| d.0 > 0));
    assert!(ragged.is_empty(), "{ragged:?}");
    assert!(damaged.is_empty(), "{damaged:?}");
    check_entries(&rows, &reports[..pairs as usize]);
    let own: BTreeMap<u32, u64> = (pairs..2 * pairs).map(|w| (w + 1, reports[w as usize].acked.len() as u64)).collect();
    assert_eq!(rows.counters, own, "an update of a writer's own counter was lost");
    check_change_feed(&dir.0, &rows);
}
