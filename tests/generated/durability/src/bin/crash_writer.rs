//! The process the crash test kills. `crash_writer DIR ROUND SEED loop` performs
//! random ledger writes forever, printing `try <op>` before each and
//! `ack <op>` once the generated API has returned it; `compact` does the
//! same with mostly updates and compactions, so that kills land inside
//! compactions; `concurrent` performs every write as a transaction of the
//! shared handle, so that kills land inside the apply of a committed
//! buffer; `hold` stages a transaction, prints `staged` and waits inside
//! it; `open` only opens the database (recovering it) and exits.
use std::io::Write;

use generated::*;
use generated_durability::{Op, State, account, entry};

fn say(word: &str, op: &Op) {
    let mut out = std::io::stdout().lock();
    writeln!(out, "{word} {}", serde_json::to_string(op).unwrap()).unwrap();
    out.flush().unwrap();
}

struct Writer {
    /// Taken by the concurrent mode into its shared handle.
    db: Option<Database>,
    state: State,
    rng: fastrand::Rng,
    round: u64,
    made: u64,
}

impl Writer {
    fn fresh_name(&mut self) -> String {
        self.made += 1;
        format!("r{}-{}", self.round, self.made)
    }

    fn fresh_serial(&mut self) -> u64 {
        self.made += 1;
        self.round * 1_000_000 + self.made
    }

    fn pick_account(&mut self) -> Option<Account> {
        let n = self.state.accounts.len();
        if n == 0 {
            return None;
        }
        self.state.accounts.values().nth(self.rng.usize(..n)).cloned()
    }

    fn amount(&mut self) -> i64 {
        let a = self.rng.i64(1..100);
        if self.rng.bool() { a } else { -a }
    }

    /// A write that the current state allows, not yet performed.
    fn choose(&mut self, compacting: bool) -> Op {
        let roll = self.rng.u32(..100);
        if compacting && self.state.accounts.len() > 3 {
            let roll = if roll < 25 { 95 } else if roll < 80 { 15 } else { roll };
            return self.choose_from(roll);
        }
        self.choose_from(roll)
    }

    fn choose_from(&mut self, roll: u32) -> Op {
        let picked = self.pick_account();
        match (roll, picked) {
            (_, None) | (0..=14, _) => {
                let name = self.fresh_name();
                let mut a = account(&name, self.rng.u32(..8));
                if self.rng.bool() {
                    a.note = Some(format!("note of {name}"));
                }
                Op::CreateAccount(a)
            }
            (15..=34, Some(mut a)) => {
                a.tier = self.rng.u32(..8);
                a.note = if self.rng.bool() { Some(format!("n{}", self.rng.u32(..1000))) } else { None };
                Op::UpdateAccount(a)
            }
            (35..=39, Some(_)) => {
                let empty: Vec<u64> = self
                    .state
                    .accounts
                    .keys()
                    .copied()
                    .filter(|id| !self.state.entries.values().any(|e| e.account == *id))
                    .collect();
                match empty.first() {
                    Some(&id) => Op::DeleteAccount(id),
                    None => Op::Checkpoint,
                }
            }
            (40..=64, Some(a)) => {
                let amount = self.amount();
                let serial = self.fresh_serial();
                Op::Post { entry: entry(a.id, amount, serial), balance: a.balance + amount }
            }
            (65..=79, Some(a)) => {
                let b = self.pick_account().unwrap();
                if b.id == a.id {
                    return Op::Maintain;
                }
                let amount = self.rng.i64(1..50);
                let (s1, s2) = (self.fresh_serial(), self.fresh_serial());
                Op::Transfer {
                    out: entry(a.id, -amount, s1),
                    inc: entry(b.id, amount, s2),
                    out_balance: a.balance - amount,
                    in_balance: b.balance + amount,
                }
            }
            (80..=91, Some(_)) => {
                let n = self.state.entries.len();
                if n == 0 {
                    return Op::Abandon;
                }
                let e = self.state.entries.values().nth(self.rng.usize(..n)).unwrap().clone();
                let balance = self.state.accounts[&e.account].balance - e.amount;
                Op::Reverse { entry: e.id, account: e.account, balance }
            }
            (92..=94, _) => Op::Abandon,
            (95..=96, _) => Op::Compact,
            (97..=98, _) => Op::Checkpoint,
            _ => Op::Maintain,
        }
    }

    /// Performs `op` through the generated API and returns it with the ids
    /// the database assigned.
    fn perform(&mut self, mut op: Op) -> Op {
        let db = self.db.as_mut().expect("the plain handle");
        match &mut op {
            Op::CreateAccount(a) => a.id = db.create_account(a.clone()).expect("create account"),
            Op::UpdateAccount(a) => assert!(db.update_account(a.id, a.clone()).expect("update account")),
            Op::DeleteAccount(id) => assert!(db.delete_account(*id).expect("delete account")),
            Op::Post { entry, balance } => {
                let (e, b) = (entry.clone(), *balance);
                entry.id = db
                    .transaction(|tx| {
                        let id = tx.create_entry(e.clone())?;
                        let mut a = tx.get_account(e.account).expect("posted account");
                        a.balance = b;
                        assert!(tx.update_account(a.id, a)?);
                        Ok(id)
                    })
                    .expect("post");
            }
            Op::Transfer { out, inc, out_balance, in_balance } => {
                let (o, i, ob, ib) = (out.clone(), inc.clone(), *out_balance, *in_balance);
                let (oid, iid) = db
                    .transaction_optimistic(|tx| {
                        let oid = tx.create_entry(o.clone())?;
                        let iid = tx.create_entry(i.clone())?;
                        for (id, balance) in [(o.account, ob), (i.account, ib)] {
                            let mut a = tx.get_account(id).expect("transfer account");
                            a.balance = balance;
                            assert!(tx.update_account(id, a)?);
                        }
                        Ok((oid, iid))
                    })
                    .expect("transfer");
                out.id = oid;
                inc.id = iid;
            }
            Op::Reverse { entry, account, balance } => {
                let (e, a, b) = (*entry, *account, *balance);
                db.transaction(|tx| {
                    assert!(tx.delete_entry(e)?);
                    let mut rec = tx.get_account(a).expect("reversed account");
                    rec.balance = b;
                    assert!(tx.update_account(a, rec)?);
                    Ok(())
                })
                .expect("reverse");
            }
            Op::Abandon => {
                let name = format!("abandoned-{}", self.made);
                let target = self.state.accounts.keys().next().copied();
                let outcome: Result<(), TxError> = db.transaction(|tx| {
                    let id = tx.create_account(account(&name, 1))?;
                    tx.create_entry(entry(id, 5, u64::MAX - 1))?;
                    if let Some(t) = target {
                        let mut a = tx.get_account(t).unwrap();
                        a.balance += 1_000_000;
                        tx.update_account(t, a)?;
                    }
                    Err(TxError::Io("abandoned on purpose".into()))
                });
                assert!(outcome.is_err());
            }
            Op::Compact => db.compact(),
            Op::Checkpoint => db.checkpoint().expect("checkpoint"),
            Op::Maintain => db.maintain(),
        }
        op
    }

    fn run_loop(&mut self, compacting: bool) {
        for _ in 0..100_000 {
            let op = self.choose(compacting);
            say("try", &op);
            let done = self.perform(op);
            self.state.apply(&done);
            say("ack", &done);
        }
    }

    /// Performs `op` as one transaction of the shared handle and returns it
    /// with the ids the database assigned. Checkpoints and compactions are
    /// left to the maintenance that each apply runs.
    fn perform_concurrent(db: &SharedDatabase, mut op: Op) -> Op {
        let set_balance = |tx: &mut ConcurrentTxHandle, id: u64, balance: i64| -> Result<(), TxError> {
            let mut a = tx.get_account(id).expect("account of the write");
            a.balance = balance;
            assert!(tx.update_account(id, a)?);
            Ok(())
        };
        match &mut op {
            Op::CreateAccount(a) => a.id = db.transaction_concurrent(0, |tx| tx.create_account(a.clone())).expect("create"),
            Op::UpdateAccount(a) => assert!(db.transaction_concurrent(0, |tx| tx.update_account(a.id, a.clone())).unwrap()),
            Op::DeleteAccount(id) => assert!(db.transaction_concurrent(0, |tx| tx.delete_account(*id)).unwrap()),
            Op::Post { entry, balance } => {
                let (e, b) = (entry.clone(), *balance);
                entry.id = db
                    .transaction_concurrent(0, |tx| {
                        let id = tx.create_entry(e.clone())?;
                        set_balance(tx, e.account, b)?;
                        Ok(id)
                    })
                    .expect("post");
            }
            Op::Transfer { out, inc, out_balance, in_balance } => {
                let (o, i, ob, ib) = (out.clone(), inc.clone(), *out_balance, *in_balance);
                (out.id, inc.id) = db
                    .transaction_concurrent(0, |tx| {
                        let ids = (tx.create_entry(o.clone())?, tx.create_entry(i.clone())?);
                        set_balance(tx, o.account, ob)?;
                        set_balance(tx, i.account, ib)?;
                        Ok(ids)
                    })
                    .expect("transfer");
            }
            Op::Reverse { entry, account, balance } => {
                let (e, a, b) = (*entry, *account, *balance);
                db.transaction_concurrent(0, |tx| {
                    assert!(tx.delete_entry(e)?);
                    set_balance(tx, a, b)
                })
                .expect("reverse");
            }
            // A closure that stages and then fails: nothing reaches the files.
            Op::Abandon => {
                let outcome: Result<(), TxError> = db.transaction_concurrent(0, |tx| {
                    let id = tx.create_account(account("abandoned", 1))?;
                    tx.create_entry(entry(id, 5, u64::MAX - 1))?;
                    Err(TxError::Io("abandoned on purpose".into()))
                });
                assert!(outcome.is_err());
            }
            Op::Compact | Op::Checkpoint | Op::Maintain => {}
        }
        op
    }

    fn run_concurrent(&mut self) {
        let db = self.db.take().expect("the plain handle").shared();
        for _ in 0..100_000 {
            let op = self.choose(false);
            say("try", &op);
            let done = Self::perform_concurrent(&db, op);
            self.state.apply(&done);
            say("ack", &done);
        }
    }

    /// Stages writes to both models, then waits inside the transaction for
    /// the kill.
    fn hold(&mut self) {
        let name = self.fresh_name();
        let serial = self.fresh_serial();
        let existing = self.pick_account();
        let _ = self.db.as_mut().unwrap().transaction(|tx| {
            let id = tx.create_account(account(&name, 3))?;
            tx.create_entry(entry(id, 7, serial))?;
            if let Some(mut a) = existing {
                a.balance += 7;
                a.note = Some("staged, never committed".into());
                tx.update_account(a.id, a)?;
            }
            println!("staged");
            std::io::stdout().flush().unwrap();
            std::thread::sleep(std::time::Duration::from_secs(60));
            Ok(())
        });
        panic!("the hold writer was not killed");
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let [_, dir, round, seed, mode] = &args[..] else {
        panic!("usage: crash_writer DIR ROUND SEED loop|compact|concurrent|hold|open");
    };
    let db = Database::open_at(dir.into());
    let state = State::load(&db);
    let mut writer = Writer {
        db: Some(db),
        state,
        rng: fastrand::Rng::with_seed(seed.parse().unwrap()),
        round: round.parse().unwrap(),
        made: 0,
    };
    match mode.as_str() {
        "loop" => writer.run_loop(false),
        "compact" => writer.run_loop(true),
        "concurrent" => writer.run_concurrent(),
        "hold" => writer.hold(),
        _ => {}
    }
}
