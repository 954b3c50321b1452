// The blog database killed (SIGKILL) inside compactions whose rewrites run
// beside the writer: a churn of updates among creates, deletes, links and
// transactions compacts the posts every thousand writes or so, and the
// writer is killed at chosen steps of a compaction (the build's first
// write and one inside it, on the thread that builds; the catch-up of the
// rows written meanwhile; the exchange's last writes before the swap; the
// writes after it) and at random moments. After every kill the database
// is reopened: every acknowledged write is there, the write in flight is
// there whole or not at all, and every finder and traversal agrees with
// the scan. Set KILL_SEED to replay.
use std::os::unix::process::ExitStatusExt;
use std::process::{Command, Stdio};

use generated_faults::{Op, State, check_after_kill};
use generated_support::{ScratchDir, replay_report, run_and_kill};

/// Where the shim kills the writer: the first write to a file whose path
/// holds the text, after skipping as many.
const STEPS: &[(&str, &str, usize)] = &[
    ("the build's first write", "post.compacting/", 0),
    ("inside the build", "post.compacting/", 5),
    ("the catch-up", "post.compacting/fixed/uuid_0.bin", 1),
    ("the exchange's stamp", "post.compacting/.last_compaction", 0),
    ("the new manifest, just before the swap", "post.compacting/manifest.json", 0),
    ("a manifest write after the start", "post/manifest.json", 1),
    ("a manifest write after a swap", "post/manifest.json", 2),
];

const RANDOM_KILLS: usize = 6;

/// Starts a churn writer, armed to die at `trap` or else killed once `acks`
/// acknowledgements arrived and `pause_us` later; returns every line it printed.
fn run_writer(dir: &std::path::Path, round: usize, seed: u64, trap: Option<(&str, usize)>, acks: usize, pause_us: u64) -> Vec<String> {
    let mut writer = Command::new(env!("CARGO_BIN_EXE_churn_writer"));
    writer.args([dir.to_str().unwrap(), &round.to_string(), &seed.to_string()]).stderr(Stdio::inherit());
    if let Some((path, skip)) = trap {
        writer
            .env("LD_PRELOAD", generated_support::fault_shim())
            .env("BRINTDB_KILL_AT_WRITE", path)
            .env("BRINTDB_KILL_AT_WRITE_SKIP", skip.to_string());
    }
    let (lines, exited) = run_and_kill(writer, acks, |line| line.starts_with("ack "), pause_us);
    if trap.is_some() {
        let status = exited.unwrap_or_else(|| panic!("round {round}: the writer never reached the trap"));
        assert_eq!(status.signal(), Some(9), "round {round}: the writer stopped otherwise than by the trap: {status:?}");
    } else {
        assert!(exited.is_none(), "round {round}: the writer stopped before the kill: {exited:?}");
    }
    lines
}

fn replay(lines: &[String], model: &mut State) -> Option<Op> {
    replay_report(lines, |op| serde_json::from_str(op).map_err(|e| e.to_string()), |op| model.apply(&op))
}

#[test]
fn acknowledged_writes_survive_kills_inside_compactions_beside_the_writer() {
    let seed: u64 = std::env::var("KILL_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or_else(|| {
        std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().as_nanos() as u64
    });
    eprintln!("compaction kill seed {seed} (set KILL_SEED to replay)");
    let mut rng = fastrand::Rng::with_seed(seed);
    let dir = ScratchDir::new("rewrite-kills");
    let mut model = State::default();
    let rounds = STEPS.iter().map(Some).chain(std::iter::repeat_n(None, RANDOM_KILLS));
    for (round, step) in rounds.enumerate() {
        let trap = step.map(|&(_, path, skip)| (path, skip));
        // A trapped writer dies by itself; the others a few compactions in.
        let (acks, pause) = if trap.is_some() { (50_000, 0) } else { (rng.usize(500..3000), rng.u64(..2_000)) };
        let lines = run_writer(&dir.path(), round, rng.u64(..), trap, acks, pause);
        let in_flight = replay(&lines, &mut model);
        let what = step.map_or("a random moment", |&(what, ..)| what);
        model = check_after_kill(&dir.path(), &model, in_flight, &format!("round {round}, killed at {what} (seed {seed})"));
    }
    let leftover = std::fs::read_dir(dir.path()).unwrap().filter_map(|e| e.ok()).filter(|e| e.file_name().to_string_lossy().ends_with(".compacting")).count();
    assert!(leftover <= 1, "the killed compactions left {leftover} directories");
}
