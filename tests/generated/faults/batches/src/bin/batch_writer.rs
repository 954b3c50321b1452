//! The process the batch kill loop kills. `batch_writer POLICY DIR ROUND
//! SEED` opens the database of the core generated with fsync POLICY
//! (`always` or `never`) in DIR, recovering it, and runs transactions of a
//! thousand inserts, updates or deletes until it is killed, printing
//! `try <op>` before each and `ack <op>` once the commit has returned.
use std::io::Write;
use std::path::Path;

use generated_faults_batches::{Always, BATCH, Never, Op, State, Store};

fn say(word: &str, op: &Op) {
    let mut out = std::io::stdout().lock();
    writeln!(out, "{word} {}", serde_json::to_string(op).unwrap()).unwrap();
    out.flush().unwrap();
}

fn choose(rng: &mut fastrand::Rng, state: &State, round: u64, next: &mut u64) -> Op {
    // Keep a few thousand rows: enough for whole batches of updates and
    // deletes, few enough for the checks after each kill.
    let live = state.rows.len();
    let pick = if live < BATCH { 0 } else if live > 4 * BATCH { 80 } else { rng.u32(..100) };
    match pick {
        0..=34 => {
            let op = Op::Insert { round, first: *next, count: BATCH as u64 };
            *next += BATCH as u64;
            op
        }
        35..=64 => Op::Update { pick: rng.u64(..), tag: rng.u64(..) },
        65..=93 => Op::Delete { pick: rng.u64(..) },
        94..=96 => Op::Checkpoint,
        _ => Op::Compact,
    }
}

fn run<S: Store>(dir: &Path, round: u64, seed: u64) {
    let mut db = S::open(dir);
    let mut state = db.scan();
    let mut rng = fastrand::Rng::with_seed(seed);
    let mut next = 0;
    loop {
        let op = choose(&mut rng, &state, round, &mut next);
        say("try", &op);
        db.perform(&op, &state);
        state.apply(&op);
        say("ack", &op);
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let [_, policy, dir, round, seed] = &args[..] else {
        panic!("usage: batch_writer always|never DIR ROUND SEED");
    };
    let (dir, round, seed) = (Path::new(dir), round.parse().unwrap(), seed.parse().unwrap());
    match policy.as_str() {
        "always" => run::<Always>(dir, round, seed),
        "never" => run::<Never>(dir, round, seed),
        _ => panic!("no fsync policy {policy:?}"),
    }
}
