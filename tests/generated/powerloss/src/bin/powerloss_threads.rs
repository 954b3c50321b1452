//! The writers whose writes share syncs, under the recorder.
//! `powerloss_threads DIR REPORT SEED COUNT THREADS` opens the blog database
//! in DIR and makes THREADS threads share it, each making COUNT random
//! writes of records of its own with the wait for its sync put off until it
//! has let go of the database. Each appends `try <thread>.<k> <op>` to
//! REPORT while it holds the database, so that the report lists the writes
//! in the order they were made, and `ack <thread>.<k> <op>` once the sync
//! that made it durable has returned.
use std::fs::File;
use std::io::Write;
use std::sync::{Arc, Mutex};

use generated::*;
use generated_powerloss::{State, perform};

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let [_, dir, report, seed, count, threads] = &args[..] else {
        panic!("usage: powerloss_threads DIR REPORT SEED COUNT THREADS");
    };
    let (seed, count, threads): (u64, usize, usize) = (seed.parse().unwrap(), count.parse().unwrap(), threads.parse().unwrap());
    let report = Arc::new(std::fs::OpenOptions::new().create(true).append(true).open(report).unwrap());
    let db = Arc::new(Mutex::new(Database::open_at(dir.into())));
    let writers: Vec<_> = (0..threads)
        .map(|t| {
            let (db, report) = (Arc::clone(&db), Arc::clone(&report));
            std::thread::spawn(move || {
                // One line a call: appends of the threads never interleave.
                // The thread and the write's number tell apart writes of the
                // same text (every checkpoint's).
                let say = |word: &str, k: usize, op: &generated_powerloss::Op| {
                    let line = format!("{word} {t}.{k} {}\n", serde_json::to_string(op).unwrap());
                    (&*report as &File).write_all(line.as_bytes()).unwrap();
                };
                let mut state = State::default();
                let mut rng = fastrand::Rng::with_seed(seed.wrapping_add(t as u64));
                for k in 0..count {
                    // Names of their own: the threads' unique fields never meet.
                    let op = state.choose(&mut rng, t * 1_000_000 + k);
                    let durable = {
                        let mut db = db.lock().unwrap();
                        say("try", k, &op);
                        db.defer_sync(|db| perform(db, &op)).1
                    };
                    durable.wait().expect("the write's sync");
                    state.apply(&op);
                    say("ack", k, &op);
                }
            })
        })
        .collect();
    for writer in writers {
        writer.join().unwrap();
    }
}
