//! One writer process of the coordinated tests:
//!
//!   coordinated_writer ROOT SOCKET WRITER entries COUNT   one Entry per transaction
//!   coordinated_writer ROOT SOCKET WRITER mixed COUNT     one Entry and one increment of counter 0 per transaction
//!   coordinated_writer ROOT SOCKET WRITER own COUNT       one increment of counter WRITER + 1 (its own) per transaction
//!   coordinated_writer ROOT SOCKET WRITER connect MILLIS  connects and drops the database again and again
//!   coordinated_writer ROOT SOCKET WRITER churn COUNT     one increment of counter WRITER (its own, created if
//!                                                         missing) per transaction, reading counters 1 to 8 too
//!
//! Standard output gets "ack SEQ" for every transaction the coordinated tier
//! acknowledged, "lost SEQ TEXT" for one it gave up on, and a last line
//! "done ACKS ATTEMPTS" (for `connect`: "done CONNECTS 0"). A `churn` writer
//! acknowledges each transaction with the value it wrote ("ack VALUE") and
//! writes "bad TEXT" for a read that cannot be right: its own counter at
//! another value than it last wrote, or any counter lower than it read it
//! before, as a peer whose maps lost track of the rows would read them.

use std::cell::Cell;
use std::io::Write;
use std::path::PathBuf;
use std::time::{Duration, Instant};

use generated::*;

/// Rounds of `transaction_coordinated` a transaction gets before it is given up.
const ROUNDS: u32 = 40;

fn increment(tx: &mut ConcurrentTxHandle, id: u32) -> Result<(), TxError> {
    let counter = tx.get_counter(id).ok_or_else(|| TxError::Io(format!("counter {id} is missing")))?;
    tx.update_counter(id, Counter { id, value: counter.value + 1 })?;
    Ok(())
}

#[derive(Clone, Copy, PartialEq)]
enum Mode {
    Entries,
    Mixed,
    Own,
}

fn write(db: &CoordinatedDatabase, writer: u32, mode: Mode, count: u32) {
    if mode == Mode::Own {
        let own = Counter { id: writer + 1, value: 0 };
        db.transaction_coordinated(8, |tx| tx.create_counter(own.clone()).map(|_| ())).expect("create own counter");
    }
    let attempts = Cell::new(0u64);
    let mut acks = 0u32;
    let mut out = std::io::stdout().lock();
    for seq in 0..count {
        let mut outcome = Err(TxError::Conflict);
        for _ in 0..ROUNDS {
            outcome = db.transaction_coordinated(8, |tx| {
                attempts.set(attempts.get() + 1);
                match mode {
                    Mode::Entries => {
                        tx.create_entry(Entry { id: Default::default(), writer, seq, ticket: 0 })?;
                    }
                    Mode::Mixed => {
                        tx.create_entry(Entry { id: Default::default(), writer, seq, ticket: 0 })?;
                        increment(tx, 0)?;
                    }
                    Mode::Own => increment(tx, writer + 1)?,
                }
                Ok(())
            });
            if !matches!(outcome, Err(TxError::Conflict)) {
                break;
            }
        }
        match outcome {
            Ok(()) => {
                acks += 1;
                writeln!(out, "ack {seq}").unwrap();
            }
            Err(e) => writeln!(out, "lost {seq} {e}").unwrap(),
        }
    }
    writeln!(out, "done {acks} {}", attempts.get()).unwrap();
}

/// One increment of counter `writer` per transaction, `count` of them.
fn churn(db: &CoordinatedDatabase, writer: u32, count: u32) {
    let mut out = std::io::stdout().lock();
    let mut seen: std::collections::BTreeMap<u32, u64> = std::collections::BTreeMap::new();
    let mut written: Option<u64> = None;
    let (attempts, mut acks) = (Cell::new(0u64), 0u32);
    for seq in 0..count {
        let mut outcome = Err(TxError::Conflict);
        for _ in 0..ROUNDS {
            outcome = db.transaction_coordinated(8, |tx| {
                attempts.set(attempts.get() + 1);
                let read: Vec<(u32, u64)> = (1..=8).filter_map(|id| tx.get_counter(id).map(|c| (id, c.value))).collect();
                let own = read.iter().find(|(id, _)| *id == writer).map(|r| r.1);
                let value = match own {
                    Some(v) => {
                        tx.update_counter(writer, Counter { id: writer, value: v + 1 })?;
                        v + 1
                    }
                    None => {
                        tx.create_counter(Counter { id: writer, value: 1 })?;
                        1
                    }
                };
                Ok((read, own, value))
            });
            if !matches!(outcome, Err(TxError::Conflict)) {
                break;
            }
        }
        match outcome {
            Ok((read, own, value)) => {
                acks += 1;
                if let Some(last) = written
                    && own != Some(last)
                {
                    writeln!(out, "bad counter {writer} read as {own:?} after {last} was written").unwrap();
                }
                for (id, v) in read {
                    let before = seen.insert(id, v).unwrap_or(0);
                    if v < before {
                        writeln!(out, "bad counter {id} read as {v} after {before}").unwrap();
                    }
                }
                written = Some(value);
                writeln!(out, "ack {value}").unwrap();
            }
            Err(e) => writeln!(out, "lost {seq} {e}").unwrap(),
        }
    }
    writeln!(out, "done {acks} {}", attempts.get()).unwrap();
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let [_, root, socket, writer, mode, amount] = &args[..] else {
        panic!("usage: coordinated_writer ROOT SOCKET WRITER entries|mixed|own|churn|connect AMOUNT");
    };
    let (root, socket) = (PathBuf::from(root), PathBuf::from(socket));
    let writer: u32 = writer.parse().unwrap();
    let amount: u64 = amount.parse().unwrap();
    match mode.as_str() {
        "entries" | "mixed" | "own" => {
            let mode = match mode.as_str() {
                "entries" => Mode::Entries,
                "mixed" => Mode::Mixed,
                _ => Mode::Own,
            };
            let db = Database::connect(root, socket).expect("connect to the coordinator");
            write(&db, writer, mode, amount as u32);
        }
        "churn" => {
            let db = Database::connect(root, socket).expect("connect to the coordinator");
            churn(&db, writer, amount as u32);
        }
        "connect" => {
            let deadline = Instant::now() + Duration::from_millis(amount);
            let mut connects = 0u64;
            while Instant::now() < deadline {
                drop(Database::connect(root.clone(), socket.clone()).expect("connect to the coordinator"));
                connects += 1;
            }
            println!("done {connects} 0");
        }
        other => panic!("unknown mode {other}"),
    }
}
