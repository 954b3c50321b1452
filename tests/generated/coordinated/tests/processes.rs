//! Writer processes sharing one data directory through the real
//! `brintdb coordinate`: every acknowledged commit is in the rows once, in
//! commit order, and in the coordinator's change feed at its real row.

mod common;

use std::collections::{BTreeMap, BTreeSet};
use std::io::{BufRead, BufReader, Read};
use std::os::unix::fs::MetadataExt;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::{Arc, Mutex};
use std::thread::{self, JoinHandle};
use std::time::{Duration, Instant};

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
    /// Reads a `churn` writer found wrong.
    bad: Vec<String>,
    done: Option<(u64, u64)>,
    exit: Option<i32>,
}

fn finish(mut child: Child) -> Report {
    let mut text = String::new();
    child.stdout.take().unwrap().read_to_string(&mut text).unwrap();
    let exit = child.wait().unwrap().code();
    report_of(text.lines(), exit)
}

fn report_of<'a>(lines: impl Iterator<Item = &'a str>, exit: Option<i32>) -> Report {
    let mut report = Report { exit, ..Report::default() };
    for line in lines {
        let mut words = line.splitn(3, ' ');
        match (words.next(), words.next(), words.next()) {
            (Some("ack"), Some(seq), None) => report.acked.push(seq.parse().unwrap()),
            (Some("lost"), Some(_), _) => report.lost.push(line.to_string()),
            (Some("bad"), _, _) => report.bad.push(line.to_string()),
            (Some("done"), Some(a), Some(b)) => report.done = Some((a.parse().unwrap(), b.parse().unwrap())),
            _ => panic!("unexpected writer output: {line}"),
        }
    }
    report
}

/// A writer process whose output is read as it comes, so that a test can
/// kill it in the middle of its work.
struct Live {
    child: Child,
    lines: Arc<Mutex<Vec<String>>>,
    reader: JoinHandle<()>,
}

impl Live {
    fn spawn(coordinator: &Coordinator, writer: u32, mode: &str, amount: u64) -> Live {
        let mut child = spawn_writer(coordinator, writer, mode, amount);
        let stdout = child.stdout.take().unwrap();
        let lines = Arc::new(Mutex::new(Vec::new()));
        let theirs = Arc::clone(&lines);
        let reader = thread::spawn(move || {
            for line in BufReader::new(stdout).lines().map_while(Result::ok) {
                theirs.lock().unwrap().push(line);
            }
        });
        Live { child, lines, reader }
    }

    fn acks(&self) -> usize {
        self.lines.lock().unwrap().iter().filter(|l| l.starts_with("ack ")).count()
    }

    /// Waits for the writer to end, after a SIGKILL with `kill`.
    fn end(mut self, kill: bool) -> Report {
        if kill {
            self.child.kill().unwrap();
        }
        let exit = self.child.wait().unwrap().code();
        self.reader.join().unwrap();
        let lines = self.lines.lock().unwrap();
        report_of(lines.iter().map(String::as_str), exit)
    }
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
    /// Every live record as that JSON, by model and identity.
    current: BTreeMap<(String, String), Vec<u8>>,
}

/// The identity of a record in its JSON, as text.
fn identity(bytes: &[u8]) -> String {
    serde_json::from_slice::<serde_json::Value>(bytes).unwrap()["id"].to_string()
}

/// The compaction epoch of a model's manifest.
fn epoch(root: &Path, model: &str) -> u64 {
    let text = std::fs::read_to_string(root.join(model).join("manifest.json")).unwrap_or_default();
    serde_json::from_str::<serde_json::Value>(&text).ok().and_then(|m| m["compaction_epoch"].as_u64()).unwrap_or(0)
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
    let mut current = BTreeMap::new();
    for entry in db.entry.all() {
        let bytes = serde_json::to_vec(&entry).unwrap();
        current.insert(("Entry".to_string(), identity(&bytes)), bytes);
    }
    for counter in db.counter.all() {
        let bytes = serde_json::to_vec(&counter).unwrap();
        current.insert(("Counter".to_string(), identity(&bytes)), bytes);
    }
    Rows {
        current,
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
/// A compaction renumbers a model's rows, so of a compacted model the feed
/// must hold, as the newest event of every record, the record as stored.
fn check_change_feed(root: &Path, rows: &Rows) {
    let broker = DurableBroker::open(root.join("_coordinator_replication.log"), FsyncPolicy::Never, 16).unwrap();
    let events = broker.read_from(0, usize::MAX).unwrap();
    let compacted = |model: &str| epoch(root, &model.to_lowercase()) > 0;
    let mut last: BTreeMap<String, u64> = BTreeMap::new();
    let mut newest: BTreeMap<(String, String), &Vec<u8>> = BTreeMap::new();
    let mut in_place = 0;
    for ev in &events {
        if compacted(&ev.model) {
            newest.insert((ev.model.clone(), identity(&ev.bytes)), &ev.bytes);
            continue;
        }
        if let Some(before) = last.insert(ev.model.clone(), ev.row_index) {
            assert!(before < ev.row_index, "{} row {} reported after row {before}", ev.model, ev.row_index);
        }
        let stored = rows.stored.get(&(ev.model.clone(), ev.row_index));
        assert_eq!(stored, Some(&ev.bytes), "{} row {} differs from its reported bytes", ev.model, ev.row_index);
        in_place += 1;
    }
    let stored = rows.stored.keys().filter(|(model, _)| !compacted(model)).count();
    assert_eq!(in_place, stored, "rows without a change-feed event, or events without a row");
    let current: BTreeMap<(String, String), &Vec<u8>> =
        rows.current.iter().filter(|((model, _), _)| compacted(model)).map(|(key, bytes)| (key.clone(), bytes)).collect();
    assert_eq!(newest, current, "the newest events of a compacted model are not its records");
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

/// What a watch of the shared files saw while the peers wrote.
#[derive(Debug, Default)]
struct Watch {
    /// Tombstones that shrank, or a column found holding fewer rows than
    /// its tombstones had counted before.
    shrunk: Vec<String>,
    /// A model's files put in place without a higher compaction epoch.
    replaced: Vec<String>,
    /// The most rows the counter model's tombstones counted at once.
    most_counter_rows: u64,
    /// How often the counter model's files were replaced.
    counter_replacements: u64,
}

/// Watches the files under `root` until `done` is set. A peer reads its
/// rows from these files at any time, without a turn, through the handles
/// it opened: none of those files may lose a row it counted (a column may
/// lose only the bytes past the tombstones, which a writer killed before
/// its tombstones left), and a model's files may be replaced only by a
/// compaction, whose manifest carries the next epoch.
fn watch_files(root: PathBuf, done: Arc<AtomicBool>) -> JoinHandle<Watch> {
    thread::spawn(move || {
        let mut watch = Watch::default();
        // Per file, the longest it was in one tree: inode numbers come back
        // once a compaction freed them, so a tree is told by its epoch too.
        let mut longest: BTreeMap<PathBuf, ((u64, u64), u64)> = BTreeMap::new();
        let mut trees: BTreeMap<&str, (u64, u64)> = BTreeMap::new();
        while !done.load(Ordering::Acquire) && watch.shrunk.len() + watch.replaced.len() < 5 {
            for model in ["entry", "counter"] {
                let dir = root.join(model);
                let tombstones = dir.join("tombstones.bin");
                // The tree looked at is the one of this epoch only when no
                // exchange came between the two reads of the manifest.
                let epoch = epoch(&root, model);
                let Ok(before) = std::fs::metadata(&tombstones) else { continue };
                if self::epoch(&root, model) != epoch {
                    continue;
                }
                if let Some(&(ino, seen)) = trees.get(model)
                    && ino != before.ino()
                {
                    if epoch <= seen {
                        watch.replaced.push(format!("{model}: files replaced at epoch {epoch}, after {seen}"));
                    }
                    watch.counter_replacements += u64::from(model == "counter");
                }
                trees.insert(model, (before.ino(), epoch));
                let (tree, most) = longest.entry(tombstones.clone()).or_default();
                if *tree != (before.ino(), epoch) {
                    (*tree, *most) = ((before.ino(), epoch), 0);
                }
                if before.len() < *most {
                    watch.shrunk.push(format!("{}: {most} rows, then {}", tombstones.display(), before.len()));
                }
                *most = before.len().max(*most);
                if model == "counter" {
                    watch.most_counter_rows = watch.most_counter_rows.max(before.len());
                }
                for file in std::fs::read_dir(dir.join("fixed")).into_iter().flatten().flatten() {
                    let path = file.path();
                    let width = match path.file_name().unwrap().to_string_lossy().split('_').next().unwrap() {
                        "uuid" => 16,
                        "u64" => 8,
                        _ => 4,
                    };
                    let Ok(len) = std::fs::metadata(&path).map(|m| m.len()) else { continue };
                    // Judged only when no exchange came between the two looks.
                    let same_tree = std::fs::metadata(&tombstones).is_ok_and(|after| after.ino() == before.ino());
                    if same_tree && len < before.len() * width {
                        watch.shrunk.push(format!("{}: {len} bytes, below {} rows", path.display(), before.len()));
                    }
                }
            }
        }
        watch
    })
}

/// Three writers churn counters of their own (each update leaves a dead
/// version of the counter model, whose compaction threshold is 100) beside
/// a writer appending entries, and each churning writer is killed with
/// SIGKILL twice, in the middle of its work, and replaced by a new process:
/// the counter model compacts again and again, each time in a turn of one
/// of the writers, while the others go on reading and writing it. No
/// acknowledged write is lost, every read a writer makes is right (its own
/// counter as it last wrote it, no counter going back), the dead versions
/// stay bounded, no file shrinks beneath a peer and files are replaced only
/// by compactions. RECLAIM_CHURN (updates per writer) makes it longer.
#[test]
fn compactions_in_turns_reclaim_while_killed_writers_are_replaced() {
    let churn = knob("RECLAIM_CHURN", 240);
    let dir = ScratchDir::new("reclaim");
    // A killed writer's turn is reclaimed after a second.
    let coordinator = Coordinator::start_with(&dir.0, 1);
    let done = Arc::new(AtomicBool::new(false));
    let watcher = watch_files(dir.0.clone(), Arc::clone(&done));
    let entries = Live::spawn(&coordinator, 0, "entries", churn / 2);
    let mut churners: Vec<Option<Live>> = (1..=3).map(|w| Some(Live::spawn(&coordinator, w, "churn", churn))).collect();
    let mut reports: BTreeMap<u32, Vec<Report>> = BTreeMap::new();
    for kill in 0..6u64 {
        let w = 1 + (kill % 3) as u32;
        let slot = &mut churners[w as usize - 1];
        let deadline = Instant::now() + Duration::from_secs(120);
        while slot.as_ref().unwrap().acks() < (churn / 8) as usize {
            assert!(Instant::now() < deadline, "writer {w} made no headway");
            thread::sleep(Duration::from_millis(2));
        }
        // Not right after an acknowledgement: somewhere in the next commits.
        thread::sleep(Duration::from_millis(kill * 7 % 11));
        let killed = slot.take().unwrap().end(true);
        assert!(killed.bad.is_empty() && killed.lost.is_empty(), "{killed:?}");
        reports.entry(w).or_default().push(killed);
        if kill % 2 == 1 {
            // The peers take the next turns: one of them, not the joining
            // replacement, settles what the killed writer left in its turn.
            let other = churners[(w % 3) as usize].as_ref().unwrap();
            let (acks, deadline) = (other.acks(), Instant::now() + Duration::from_secs(60));
            while other.acks() < acks + 2 && Instant::now() < deadline {
                thread::sleep(Duration::from_millis(2));
            }
        }
        churners[w as usize - 1] = Some(Live::spawn(&coordinator, w, "churn", churn / 2));
    }
    for (w, live) in (1..=3u32).zip(churners) {
        reports.entry(w).or_default().push(live.unwrap().end(false));
    }
    let entries = entries.end(false);
    done.store(true, Ordering::Release);
    let watch = watcher.join().unwrap();
    coordinator.stop();

    let damaged = damaged_logs(&dir.0);
    let rows = read_rows(&dir.0);
    eprintln!("reclaim: {watch:?}; counters {:?}; damaged {damaged:?}", rows.counters);
    for report in reports.values().map(|r| r.last().unwrap()).chain([&entries]) {
        assert_eq!(report.exit, Some(0), "{report:?}");
        assert!(report.lost.is_empty() && report.bad.is_empty(), "{report:?}");
    }
    assert!(damaged.is_empty(), "{damaged:?}");
    assert!(watch.shrunk.is_empty(), "files shrank beneath the peers: {:?}", watch.shrunk);
    assert!(watch.replaced.is_empty(), "{:?}", watch.replaced);
    // Some 1,000 updates, compacted from 100 dead versions on.
    assert!(watch.counter_replacements >= 3 && epoch(&dir.0, "counter") >= 3, "{watch:?}");
    assert!(watch.most_counter_rows < 250, "the dead versions grew to {} rows", watch.most_counter_rows);
    assert_eq!(epoch(&dir.0, "entry"), 0, "a model without dead versions was compacted");
    check_entries(&rows, std::slice::from_ref(&entries));
    for (w, incarnations) in &reports {
        // A killed writer's last commit may stand without its acknowledgement.
        let acked = incarnations.iter().map(|r| r.acked.len() as u64).sum::<u64>();
        let kills = incarnations.len() as u64 - 1;
        let value = rows.counters[w];
        assert_eq!(incarnations.last().unwrap().acked.last().map(|v| u64::from(*v)), Some(value), "writer {w}");
        assert!((acked..=acked + kills).contains(&value), "writer {w}: {acked} acknowledged, {value} stored");
    }
    check_change_feed(&dir.0, &rows);
}
