// A writer of transactions of a thousand inserts, updates or deletes,
// killed (SIGKILL) again and again at random moments, some kills landing in
// the open that recovers the previous one; once with the core generated
// with fsync "always", once with "never". After every kill the database is
// reopened: every transaction whose commit returned is there whole, the one
// in flight is there whole or not at all, and every finder agrees with the
// scan. Set KILL_SEED to replay.
use std::collections::BTreeSet;
use std::path::Path;
use std::process::{Command, Stdio};

use generated_faults_batches::{Always, Never, Op, State, Store, inserted};
use generated_support::{ScratchDir, replay_report, run_and_kill};

const KILLS: usize = 20;

/// Starts a writer and kills it once `acks` acknowledgements arrived (at
/// once for 0) and `pause_us` later; returns every line it printed.
fn run_writer(policy: &str, dir: &Path, round: usize, seed: u64, acks: usize, pause_us: u64) -> Vec<String> {
    let mut writer = Command::new(env!("CARGO_BIN_EXE_batch_writer"));
    writer.args([policy, dir.to_str().unwrap(), &round.to_string(), &seed.to_string()]).stderr(Stdio::inherit());
    let (lines, exited) = run_and_kill(writer, acks, |line| line.starts_with("ack "), pause_us);
    assert!(exited.is_none(), "{policy} round {round}: the writer stopped before the kill: {exited:?}");
    lines
}

/// Replays the report onto `model`; returns the operation in flight at the
/// kill and how many transactions were acknowledged.
fn replay(lines: &[String], model: &mut State) -> (Option<Op>, usize) {
    let mut transactions = 0;
    let in_flight = replay_report(
        lines,
        |op| serde_json::from_str(op).map_err(|e| e.to_string()),
        |op: Op| {
            transactions += usize::from(matches!(op, Op::Insert { .. } | Op::Update { .. } | Op::Delete { .. }));
            model.apply(&op);
        },
    );
    (in_flight, transactions)
}

fn kill_loop<S: Store>(policy: &str) {
    let seed: u64 = std::env::var("KILL_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or_else(|| {
        std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().as_nanos() as u64
    });
    eprintln!("{policy}: batch kill loop seed {seed} (set KILL_SEED to replay)");
    let mut rng = fastrand::Rng::with_seed(seed);
    let dir = ScratchDir::new(&format!("batch-kills-{policy}"));
    let mut model = State::default();
    // Every code a row has held, to check that the unique index forgets
    // the deleted ones.
    let mut codes = BTreeSet::new();
    let (mut transactions, mut whole_in_flight) = (0, 0);
    for round in 0..KILLS {
        // One kill in five comes before the first acknowledgement, mostly
        // inside the open that recovers the previous kill; the others land
        // anywhere in a transaction, its commit included.
        let acks = if rng.u8(..5) == 0 { 0 } else { rng.usize(1..6) };
        let pause = rng.u64(..if acks == 0 { 60_000 } else { 150_000 });
        let lines = run_writer(policy, &dir.path(), round, rng.u64(..), acks, pause);
        let (in_flight, acked) = replay(&lines, &mut model);
        transactions += acked;
        if let Some(Op::Insert { round, first, count }) = &in_flight {
            codes.extend((*first..first + count).map(|k| inserted(*round, k).code));
        }
        codes.extend(model.rows.values().map(|r| r.code.clone()));

        let db = S::open(&dir.path());
        let found = db.scan();
        if found != model {
            let whole = in_flight.as_ref().map(|op| {
                let mut whole = model.clone();
                whole.apply(op);
                whole
            });
            assert!(
                whole.as_ref() == Some(&found),
                "{policy} round {round} (seed {seed}): the reopened database is neither the acknowledged state \
                 nor that state plus the whole transaction in flight ({in_flight:?}): against the acknowledged \
                 state, {}{}",
                found.diff(&model),
                whole.map(|w| format!("; against it plus the transaction, {}", found.diff(&w))).unwrap_or_default()
            );
            whole_in_flight += 1;
        }
        let live: BTreeSet<String> = found.rows.values().map(|r| r.code.clone()).collect();
        let gone: BTreeSet<String> = codes.difference(&live).cloned().collect();
        db.check_indexes(&found, &gone);
        model = found;
    }
    eprintln!(
        "{policy}: {KILLS} kills, {transactions} transactions acknowledged, {whole_in_flight} kills found the \
         transaction in flight committed"
    );
    assert!(transactions >= KILLS, "{policy}: only {transactions} transactions were acknowledged");
}

#[test]
fn committed_batches_survive_kills_with_fsync_always() {
    kill_loop::<Always>("always");
}

#[test]
fn committed_batches_survive_kills_with_fsync_never() {
    kill_loop::<Never>("never");
}
