// Power loss at any moment of writers whose writes share syncs: four threads
// share the blog core under fsync = "always", each making creates,
// updates, deletes, links, transactions and checkpoints of records of its
// own, and waiting for each write's sync once it has let go of the
// database (the checkpoints and compactions of the suite's configuration
// run among them). The writer runs once under the recorder; crash images
// are cut from its log at moments drawn evenly, each file kept as the page
// model of the power-loss test keeps it. Every image opens, and holds the
// writes made up to some moment, in the order they were made: every
// acknowledged one, and of the rest only a prefix (none ever without one
// made before it, a transaction never in part). Set POWER_SEED to replay
// the images (the threads' interleaving is the scheduler's). The same
// writers killed at random moments leave the same: what a kill leaves.
use std::collections::HashSet;
use std::panic::{AssertUnwindSafe, catch_unwind};

use generated::*;
use generated_powerloss::{
    Disk, Loss, Op, Recorded, State, check_indexes, exchanges_are_synced_before_a_log_is, perform, power_seed, record_run, report_lines,
    write_image,
};
use generated_support::recorder::Change;
use generated_support::{ScratchDir, run_and_kill};

const THREADS: usize = 4;
const WRITES: usize = 60;
const IMAGES: usize = 60;
const KILLS: usize = 8;

#[test]
fn writes_acknowledged_in_a_shared_sync_survive_and_no_write_outlives_one_made_before_it() {
    let seed = power_seed();
    let Recorded { scratch, data, report, changes } = record_run(
        "shared-syncs",
        env!("CARGO_BIN_EXE_powerloss_threads"),
        &[seed.to_string(), WRITES.to_string(), THREADS.to_string()],
        // Syncs slow enough that writes made meanwhile wait for the next.
        &[("BRINTDB_SLOW_SYNC_MS", "2")],
    );
    let lines = report_lines(&changes, &report);
    let in_flight = lines.iter().scan(0i32, |n, line| {
        *n += if line.starts_with("try ") { 1 } else { -1 };
        Some(*n)
    });
    assert!(in_flight.max().unwrap_or(0) > 1, "no two writes waited for their syncs together");
    assert!(logs_cut_are_synced_before_written(&changes) > 0, "no log was emptied while the writers ran");
    exchanges_are_synced_before_a_log_is(&changes);

    let mut rng = fastrand::Rng::with_seed(seed);
    let mut points: Vec<usize> = (0..IMAGES).map(|_| rng.usize(..=changes.len())).collect();
    points.sort();
    let mut disk = Disk::default();
    for (image, &upto) in points.iter().enumerate() {
        disk.take(&changes, upto);
        let loss = Loss::draw(&mut rng);
        let dir = scratch.path().join(format!("image-{image}"));
        write_image(&disk, loss, &mut rng, &data, &dir);
        let context = format!("image {image} ({loss:?}) after {upto} of {} changes (seed {seed})", changes.len());
        let db = match catch_unwind(AssertUnwindSafe(|| Database::try_open_at(dir.clone()))) {
            Ok(Ok(db)) => db,
            Ok(Err(e)) => panic!("{context}: the open refused: {e}"),
            Err(_) => panic!("{context}: the open panicked"),
        };
        let found = found_a_prefix(&db, &report_lines(&changes[..upto], &report), &context);
        check_indexes(&db, &found);
        drop(db);
        std::fs::remove_dir_all(&dir).unwrap();
    }
}

/// Checks that every log cut is on the drive before the log is written
/// again, and returns the number of cuts. The write after a cut lands at
/// the start of the file: with the cut lost, a power loss could leave that
/// write's pages beside those of the log's earlier life, which reads as
/// damage, not as a torn last write, whichever pages survive.
fn logs_cut_are_synced_before_written(changes: &[Change]) -> usize {
    let is_log = |path: &std::path::Path| path.extension().is_some_and(|e| e == "log");
    let mut unsynced: HashSet<&std::path::Path> = HashSet::new();
    let mut cuts = 0;
    for (k, change) in changes.iter().enumerate() {
        match change {
            Change::Truncate { path, .. } if is_log(path) => {
                cuts += 1;
                unsynced.insert(path);
            }
            Change::Sync { path } => drop(unsynced.remove(path.as_path())),
            Change::SyncFs { .. } => unsynced.clear(),
            Change::Write { path, .. } => {
                assert!(!unsynced.contains(path.as_path()), "change {k}: {} is written before its cut is synced", path.display());
            }
            _ => {}
        }
    }
    cuts
}

/// Writers killed (SIGKILL) while several of their writes wait for one
/// sync: on reopen every acknowledged write is there, and of the rest only a
/// prefix of the order they were made in. Set POWER_SEED to replay the
/// moments of the kills.
#[test]
fn writes_acknowledged_in_a_shared_sync_survive_a_kill() {
    let seed = power_seed();
    let mut rng = fastrand::Rng::with_seed(seed);
    let scratch = ScratchDir::in_memory("shared-kills");
    for round in 0..KILLS {
        let data = scratch.path().join(format!("data-{round}"));
        let mut writers = std::process::Command::new(env!("CARGO_BIN_EXE_powerloss_threads"));
        writers
            .args([data.to_str().unwrap(), "/dev/stdout", &(seed + round as u64).to_string(), &WRITES.to_string(), &THREADS.to_string()])
            .env("LD_PRELOAD", generated_support::fault_shim())
            .env("BRINTDB_SLOW_SYNC_MS", "2");
        let acks = rng.usize(1..THREADS * WRITES / 2);
        let (lines, exited) = run_and_kill(writers, acks, |line| line.starts_with("ack "), rng.u64(..2000));
        assert!(exited.is_none(), "round {round}: the writers stopped before the kill: {exited:?}");
        let context = format!("round {round}, killed after {acks} acknowledgements (seed {seed})");
        let db = Database::try_open_at(data.clone()).unwrap_or_else(|e| panic!("{context}: the open refused: {e}"));
        let found = found_a_prefix(&db, &lines, &context);
        check_indexes(&db, &found);
    }
}

/// A compaction whose rewrite was built beside the writer, exchanged while
/// writes wait for their sync: the writer is killed before it waits, so that
/// the kernel never sees the writes still queued. A row the catch-up copied
/// into the new tree, which is synced and put in place at once, must not
/// outlive a write made before it whose record was never written.
#[test]
fn a_compaction_exchanged_while_writes_wait_for_their_sync_keeps_none_ahead_of_them() {
    let scratch = ScratchDir::in_memory("shared-compaction");
    let (data, killed) = (scratch.path().join("data"), scratch.path().join("killed"));
    let id = |n: u128| brintdb_types::Uuid::from_bytes(n.to_le_bytes());
    let (author, edited) = (id(1), id(2));
    let mut ops = vec![Op::CreateUser(author, "author".into()), Op::CreatePost(edited, author, "edited".into())];
    // Dead versions enough to start a rewrite beside the writer.
    ops.extend((0..10).map(|k| Op::UpdatePost(edited, format!("edit{k}"))));
    let queued = [Op::CreateTag(id(3), "queued".into()), Op::CreatePost(id(4), author, "copied".into())];
    let mut db = Database::open_at(data.clone());
    for op in &ops {
        perform(&mut db, op);
    }
    let (_, durable) = db.defer_sync(|db| {
        for op in &queued {
            perform(db, op);
        }
        // Waits for the rewrite's build, then catches up and exchanges.
        db.maintain();
    });
    // What a kill leaves: the files as the kernel holds them.
    generated_powerloss::copy_dir(&data, &killed);
    assert!(killed.join("post/.last_compaction").exists(), "the posts were not compacted");
    durable.wait().unwrap();
    drop(db);
    let said = |word: &str, k: usize, op: &Op| format!("{word} 0.{k} {}", serde_json::to_string(op).unwrap());
    let mut lines: Vec<String> = ops.iter().enumerate().flat_map(|(k, op)| [said("try", k, op), said("ack", k, op)]).collect();
    lines.extend(queued.iter().enumerate().map(|(k, op)| said("try", ops.len() + k, op)));
    let db = Database::try_open_at(killed).unwrap_or_else(|e| panic!("the open refused: {e}"));
    let found = found_a_prefix(&db, &lines, "killed after the exchange");
    check_indexes(&db, &found);
}

/// What `db` holds, checked against the report `lines` of the writers: the
/// writes made up to some moment, in the order they were made, every
/// acknowledged one among them. A kill or a power loss may leave whole
/// writes past the last acknowledged, but none without one made before it.
fn found_a_prefix(db: &Database, lines: &[String], context: &str) -> State {
    // The writes in the order they were made, and those acknowledged.
    let (mut made, mut acknowledged) = (Vec::new(), HashSet::new());
    for line in lines {
        let mut parts = line.splitn(3, ' ');
        let (word, write, op) = (parts.next().unwrap(), parts.next().unwrap(), parts.next().unwrap());
        match word {
            "try" => made.push((write.to_string(), op.to_string())),
            _ => drop(acknowledged.insert(write.to_string())),
        }
    }
    let last_acknowledged = made.iter().rposition(|(write, _)| acknowledged.contains(write)).map_or(0, |k| k + 1);
    let found = State::load(db);
    let mut state = State::default();
    for (k, (_, op)) in made.iter().enumerate() {
        if k >= last_acknowledged && state == found {
            return found;
        }
        state.apply(&serde_json::from_str::<Op>(op).unwrap());
    }
    // The writes made around the last acknowledged, for the failure.
    let near: Vec<String> = made
        .iter()
        .enumerate()
        .skip(last_acknowledged.saturating_sub(8))
        .map(|(k, (write, op))| format!("{k} {write} acked={} {op}", acknowledged.contains(write)))
        .collect();
    assert!(
        state == found,
        "{context}: the writes found are no prefix of the {} made holding the {last_acknowledged} up to the last \
         acknowledged; found (here) against all of them made (there):\n{}\nthe writes made from 8 before the last \
         acknowledged on:\n{}",
        made.len(),
        found.diff(&state),
        near.join("\n")
    );
    found
}
