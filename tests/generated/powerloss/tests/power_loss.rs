// Power loss at any moment of a run of creates, updates, deletes, links,
// unlinks, transactions (of one model or two, some larger than the space a
// log grows by at once), checkpoints and reopens under fsync = "always"
// (the logs and the journal preallocated). The writer
// runs once under the recorder; each crash image keeps, of every file, what
// its last sync made durable and a random prefix of its later changes, cut
// independently per file and torn inside a write. Every image opens without
// an error or a panic, holds every acknowledged write and the write in
// flight whole or not at all (a transaction never in part), and its finders
// and traversals agree with the scan. Set POWER_SEED to replay.
use std::path::Path;

use generated::*;
use generated_powerloss::{Change, Op, State, check_indexes, crash_image, read_changes};
use generated_support::{ScratchDir, replay_report};

const WRITES: usize = 160;
const IMAGES: usize = 120;

#[test]
fn every_acknowledged_write_survives_a_power_loss_at_any_moment() {
    let seed: u64 = std::env::var("POWER_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or_else(|| {
        std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().as_nanos() as u64
    });
    eprintln!("power loss seed {seed} (set POWER_SEED to replay)");
    let scratch = ScratchDir::new("power");
    let run = scratch.path().join("run");
    let (data, report, log) = (run.join("data"), run.join("report"), scratch.path().join("changes.log"));
    std::fs::create_dir_all(&run).unwrap();
    let status = std::process::Command::new(env!("CARGO_BIN_EXE_powerloss_writer"))
        .args([data.to_str().unwrap(), report.to_str().unwrap(), &seed.to_string(), &WRITES.to_string()])
        .env("LD_PRELOAD", generated_support::fault_shim())
        .env("BRINTDB_RECORD_IO", &log)
        .env("BRINTDB_RECORD_UNDER", format!("{}/", run.display()))
        .status()
        .expect("run the writer");
    assert!(status.success(), "the writer failed: {status}");
    let changes = read_changes(&log);
    let syncs = changes.iter().filter(|c| matches!(c, Change::Sync { .. })).count();
    assert!(syncs >= WRITES, "only {syncs} syncs were recorded for {WRITES} writes");

    let mut rng = fastrand::Rng::with_seed(seed);
    for image in 0..IMAGES {
        let upto = rng.usize(..=changes.len());
        let lines = report_lines(&changes[..upto], &report);
        let mut acknowledged = State::default();
        let in_flight = replay_report(&lines, |op| serde_json::from_str::<Op>(op).map_err(|e| e.to_string()), |op| acknowledged.apply(&op));
        let dir = scratch.path().join(format!("image-{image}"));
        for (path, bytes) in crash_image(&changes, upto, &mut rng) {
            let Ok(rel) = path.strip_prefix(&data) else { continue };
            let to = dir.join(rel);
            std::fs::create_dir_all(to.parent().unwrap()).unwrap();
            std::fs::write(to, bytes).unwrap();
        }
        let context = format!("image {image} after {upto} of {} changes (seed {seed})", changes.len());
        let db = match Database::try_open_at(dir.clone()) {
            Ok(db) => db,
            Err(e) => panic!("{context}: the open refused: {e}"),
        };
        let found = State::load(&db);
        let whole = in_flight.as_ref().map(|op| {
            let mut whole = acknowledged.clone();
            whole.apply(op);
            whole
        });
        assert!(
            found == acknowledged || whole.as_ref() == Some(&found),
            "{context}: neither the acknowledged state nor that plus the write in flight ({in_flight:?})\n\
             found: {found:?}\nacknowledged: {acknowledged:?}"
        );
        check_indexes(&db, &found);
        drop(db);
        std::fs::remove_dir_all(&dir).unwrap();
    }
}

/// The writer's report lines that reached the kernel among `changes`.
fn report_lines(changes: &[Change], report: &Path) -> Vec<String> {
    let mut text = Vec::new();
    for change in changes {
        if let Change::Write { path, data, .. } = change
            && path == report
        {
            text.extend_from_slice(data);
        }
    }
    String::from_utf8(text).unwrap().lines().map(str::to_string).collect()
}
