// A writer process killed (SIGKILL) at random points of a loop of creates,
// updates, deletes, transactions (in-process ones, and in a second test those
// of the shared handle), checkpoints and compactions, several
// rounds on one data directory, sometimes killed a second time while the
// next open recovers. After each kill the database is reopened:
// every acknowledged write is there, the one write in flight is there whole
// or not at all, balances still add up, and every finder agrees with the
// scan. Set CRASH_SEED to replay a failing run.
use std::process::{Command, Stdio};
use std::time::{Duration, Instant};

use generated::*;
use generated_durability::{Op, State, account, check_indexes, data_dir};
use generated_support::run_and_kill;

const ROUNDS: u64 = 8;

struct Run {
    lines: Vec<String>,
    exited_by_itself: bool,
}

/// Starts the writer and kills it once `kill_after` acknowledgements have
/// arrived (or `staged` was printed; at once for 0), `pause_us` later, then
/// collects every line it managed to print: what was already in the pipe
/// was acknowledged too.
fn run_writer(dir: &std::path::Path, round: u64, seed: u64, mode: &str, kill_after: usize, pause_us: u64) -> Run {
    let mut writer = Command::new(env!("CARGO_BIN_EXE_crash_writer"));
    writer.args([dir.to_str().unwrap(), &round.to_string(), &seed.to_string(), mode]).stderr(Stdio::inherit());
    let trigger = |line: &str| line.starts_with("ack ") || line == "staged";
    let (lines, exited) = run_and_kill(writer, kill_after, trigger, pause_us);
    let exited_by_itself = exited.is_some_and(|status| {
        assert!(status.success() || mode != "open", "the writer failed to open the database: {status}");
        true
    });
    Run { lines, exited_by_itself }
}

fn parse(line: &str) -> (&str, Op) {
    let (word, op) = line.split_once(' ').unwrap_or_else(|| panic!("writer said {line:?}"));
    (word, serde_json::from_str(op).unwrap_or_else(|e| panic!("writer said {line:?}: {e}")))
}

/// The highest id each model has handed out, checked to grow strictly: a
/// crash, a compaction or a deleted highest record never lets an id be
/// issued twice.
#[derive(Default)]
struct Issued {
    account: u64,
    entry: u64,
}

impl Issued {
    fn see_account(&mut self, id: u64) {
        assert!(id > self.account, "account id {id} issued again (highest so far {})", self.account);
        self.account = id;
    }

    fn see_entry(&mut self, id: u64) {
        assert!(id > self.entry, "entry id {id} issued again (highest so far {})", self.entry);
        self.entry = id;
    }

    fn see(&mut self, op: &Op) {
        match op {
            Op::CreateAccount(a) => self.see_account(a.id),
            Op::Post { entry, .. } => self.see_entry(entry.id),
            Op::Transfer { out, inc, .. } => {
                self.see_entry(out.id);
                self.see_entry(inc.id);
            }
            _ => {}
        }
    }

    /// Ids a landed but unacknowledged write got count as issued.
    fn absorb(&mut self, found: &State) {
        self.account = self.account.max(found.accounts.keys().max().copied().unwrap_or(0));
        self.entry = self.entry.max(found.entries.keys().max().copied().unwrap_or(0));
    }
}

/// Replays the writer's report onto `model` and returns the write that was
/// in flight at the kill, if any.
fn replay(lines: &[String], model: &mut State, issued: &mut Issued) -> Option<Op> {
    let mut in_flight = None;
    for line in lines {
        if line == "staged" {
            continue;
        }
        let (word, op) = parse(line);
        match word {
            "try" => in_flight = Some(op),
            "ack" => {
                issued.see(&op);
                model.apply(&op);
                in_flight = None;
            }
            _ => panic!("writer said {line:?}"),
        }
    }
    in_flight
}

/// Reopens the database after a kill and checks it against the model; the
/// state found becomes the model of the next round.
fn verify(dir: &std::path::Path, model: &State, in_flight: Option<Op>, context: &str) -> State {
    let db = Database::open_at(dir.to_path_buf());
    let found = State::load(&db);
    if !found.same(model) {
        let landed = in_flight.as_ref().and_then(|op| State::resolve(op, &found)).map(|op| {
            let mut whole = model.clone();
            whole.apply(&op);
            whole
        });
        assert!(
            landed.is_some_and(|whole| whole.same(&found)),
            "{context}: the reopened database is neither the acknowledged state nor that state plus the whole \
             write in flight ({in_flight:?})\nfound:\n{}\nacknowledged:\n{}",
            found.describe(),
            model.describe()
        );
    }
    found.check_ledger();
    check_indexes(&db, &found);
    found
}

fn crash_seed() -> u64 {
    let seed: u64 = std::env::var("CRASH_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or_else(|| {
        std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().as_nanos() as u64
    });
    eprintln!("crash test seed {seed} (set CRASH_SEED to replay)");
    seed
}

/// Up to `rounds` writers on `dir`, each killed at a random point (some
/// also killed again while the next open recovers), the directory checked
/// after each; `mode` picks the writer's mode for a round. Returns the
/// state found last and the ids issued so far.
fn kill_rounds(dir: &std::path::Path, rng: &mut fastrand::Rng, seed: u64, rounds: u64, mode: fn(u64) -> &'static str) -> (State, Issued) {
    let mut model = State::default();
    let mut issued = Issued::default();
    let mut acknowledged = 0;

    // Rounds stop early on a slow machine (fsyncs shared with other work),
    // after enough of them to have killed a writer on a reopened directory.
    let started = Instant::now();
    for round in 1..=rounds {
        if round > 3 && started.elapsed() > Duration::from_secs(15) {
            break;
        }
        let mode = mode(round);
        let kill_after = rng.usize(5..250);
        let run = run_writer(dir, round, rng.u64(..), mode, kill_after, rng.u64(..3000));
        assert!(!run.exited_by_itself, "round {round}: the writer stopped before the kill (seed {seed})");
        acknowledged += run.lines.iter().filter(|l| l.starts_with("ack ")).count();
        let in_flight = replay(&run.lines, &mut model, &mut issued);
        // Killed again while it reopens, so recovery itself is interrupted.
        if rng.bool() {
            run_writer(dir, round, 0, "open", 0, rng.u64(..20_000));
        }
        eprintln!(
            "round {round} ({mode}): {} lines, in flight {:?}",
            run.lines.len(),
            in_flight.as_ref().map(|op| format!("{op:?}").chars().take(40).collect::<String>())
        );
        model = verify(dir, &model, in_flight, &format!("round {round}, seed {seed}"));
        issued.absorb(&model);
    }
    assert!(acknowledged >= 3 * 5, "only {acknowledged} writes were acknowledged");
    (model, issued)
}

#[test]
fn acknowledged_writes_survive_kills() {
    let seed = crash_seed();
    let mut rng = fastrand::Rng::with_seed(seed);
    let dir = data_dir("crash");
    let (mut model, mut issued) =
        kill_rounds(&dir, &mut rng, seed, ROUNDS, |round| if round % 3 == 0 { "compact" } else { "loop" });

    // Killed inside a transaction that staged rows in both models: none of
    // them is visible after the reopen.
    let run = run_writer(&dir, ROUNDS + 1, rng.u64(..), "hold", 1, 0);
    assert!(run.lines.iter().any(|l| l == "staged"), "the hold writer never staged: {:?}", run.lines);
    model = verify(&dir, &model, None, "killed inside a transaction");

    // The database goes on: a new record gets an id never issued before.
    let mut db = Database::open_at(dir.clone());
    let id = db.create_account(account("after the crashes", 2)).expect("create after the crashes");
    issued.see_account(id);
    let mut after = model.clone();
    after.accounts.insert(id, db.account.get(id).unwrap());
    drop(db);
    verify(&dir, &after, None, "reopen after the last create");
    std::fs::remove_dir_all(&dir).unwrap();
}

/// The same kills while every write is a transaction of the shared handle:
/// a buffer applied up to any point (its intent recorded, rows staged,
/// columns synced, the maintenance after it) is there whole after the
/// reopen, or not at all.
#[test]
fn acknowledged_concurrent_transactions_survive_kills() {
    let seed = crash_seed();
    let mut rng = fastrand::Rng::with_seed(seed);
    let dir = data_dir("crash-concurrent");
    let (model, mut issued) = kill_rounds(&dir, &mut rng, seed, 5, |_| "concurrent");

    let db = Database::open_at(dir.clone()).shared();
    let id = db.transaction_concurrent(0, |tx| tx.create_account(account("after the crashes", 2))).unwrap();
    issued.see_account(id);
    drop(db);
    let mut after = model.clone();
    after.accounts.insert(id, Database::open_at(dir.clone()).account.get(id).unwrap());
    verify(&dir, &after, None, "reopen after the last create");
    std::fs::remove_dir_all(&dir).unwrap();
}
