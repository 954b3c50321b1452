// The blog database killed (SIGKILL) again and again at random moments of
// a loop of creates, updates, deletes, links, transactions, checkpoints and
// compactions, some kills landing in the open that recovers the previous
// one. After every kill the database is reopened: every acknowledged write
// is there, the write in flight is there whole or not at all, and every
// finder and traversal agrees with the scan. Set KILL_SEED to replay.
use std::process::{Command, Stdio};

use generated_faults::{Op, State, check_after_kill};
use generated_support::{ScratchDir, replay_report, run_and_kill};

const KILLS: usize = 30;

/// Starts a writer and kills it once `acks` acknowledgements arrived (at
/// once for 0) and `pause_us` later; returns every line it printed.
fn run_writer(dir: &std::path::Path, round: usize, seed: u64, acks: usize, pause_us: u64) -> Vec<String> {
    let mut writer = Command::new(env!("CARGO_BIN_EXE_blog_writer"));
    writer.args([dir.to_str().unwrap(), &round.to_string(), &seed.to_string()]).stderr(Stdio::inherit());
    let (lines, exited) = run_and_kill(writer, acks, |line| line.starts_with("ack "), pause_us);
    assert!(exited.is_none(), "round {round}: the writer stopped before the kill: {exited:?}");
    lines
}

/// Replays the report onto `model`; returns the write in flight at the kill.
fn replay(lines: &[String], model: &mut State) -> Option<Op> {
    replay_report(lines, |op| serde_json::from_str(op).map_err(|e| e.to_string()), |op| model.apply(&op))
}

#[test]
fn acknowledged_writes_survive_repeated_kills() {
    let seed: u64 = std::env::var("KILL_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or_else(|| {
        std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().as_nanos() as u64
    });
    eprintln!("kill loop seed {seed} (set KILL_SEED to replay)");
    let mut rng = fastrand::Rng::with_seed(seed);
    let dir = ScratchDir::new("kills");
    let mut model = State::default();
    let mut acknowledged = 0;
    for round in 0..KILLS {
        // One kill in five comes before the first acknowledgement, mostly
        // inside the open that recovers the previous kill.
        let acks = if rng.u8(..5) == 0 { 0 } else { rng.usize(1..80) };
        let lines = run_writer(&dir.path(), round, rng.u64(..), acks, rng.u64(..if acks == 0 { 30_000 } else { 2_000 }));
        acknowledged += lines.iter().filter(|l| l.starts_with("ack ")).count();
        let in_flight = replay(&lines, &mut model);
        model = check_after_kill(&dir.path(), &model, in_flight, &format!("round {round} (seed {seed})"));
    }
    assert!(acknowledged >= KILLS * 10, "only {acknowledged} writes were acknowledged");
}
