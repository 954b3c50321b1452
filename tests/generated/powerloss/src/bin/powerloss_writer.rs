//! The process whose every write and sync the recorder logs.
//! `powerloss_writer DIR REPORT SEED COUNT` opens the blog database in DIR
//! and performs COUNT random writes, appending `try <op>` to REPORT before
//! each and `ack <op>` once the generated API has returned it, so that the
//! log places every acknowledgement among the file changes. Every 40th write
//! is a reopen, every 25th a compaction.
use std::io::Write;

use generated::*;
use generated_powerloss::{State, perform};

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let [_, dir, report, seed, count] = &args[..] else {
        panic!("usage: powerloss_writer DIR REPORT SEED COUNT");
    };
    let mut report = std::fs::OpenOptions::new().create(true).append(true).open(report).unwrap();
    let mut say = |word: &str, op: &generated_powerloss::Op| {
        report.write_all(format!("{word} {}\n", serde_json::to_string(op).unwrap()).as_bytes()).unwrap();
    };
    let mut db = Database::open_at(dir.into());
    let mut state = State::default();
    let mut rng = fastrand::Rng::with_seed(seed.parse().unwrap());
    for n in 0..count.parse().unwrap() {
        let op = match n {
            _ if n % 40 == 39 => generated_powerloss::Op::Reopen,
            _ if n % 25 == 24 => generated_powerloss::Op::Compact,
            _ => state.choose(&mut rng, n),
        };
        say("try", &op);
        if let generated_powerloss::Op::Reopen = op {
            drop(db);
            db = Database::open_at(dir.into());
        } else {
            perform(&mut db, &op);
        }
        state.apply(&op);
        say("ack", &op);
    }
}
