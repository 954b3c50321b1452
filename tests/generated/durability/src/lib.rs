//! What the durability, snapshot and transaction tests share: record
//! builders, the ledger operations the crash writer performs and reports,
//! a plain in-memory model of the data they should leave, and the checks
//! that compare a database with that model through the generated API only.
use std::collections::BTreeMap;

use generated::*;
use serde::{Deserialize, Serialize};

pub fn account(name: &str, tier: u32) -> Account {
    Account { id: 0, name: name.into(), balance: 0, tier, note: None, entries: () }
}

pub fn entry(account: u64, amount: i64, serial: u64) -> Entry {
    Entry { id: 0, account, amount, serial }
}

/// A fresh, empty data directory for one test.
pub fn data_dir(name: &str) -> std::path::PathBuf {
    let dir = std::path::Path::new(env!("CARGO_MANIFEST_DIR"))
        .join("target-data")
        .join(format!("{name}-{}", std::process::id()));
    let _ = std::fs::remove_dir_all(&dir);
    std::fs::create_dir_all(&dir).unwrap();
    dir
}

/// The watermarks of a snapshot without its hold on compaction: what a
/// `DatabaseReader`, which keeps its own files and maps, reads through
/// while the writer compacts.
#[derive(Clone, Copy)]
pub struct Marks {
    pub account: brintdb_storage::Snapshot,
    pub entry: brintdb_storage::Snapshot,
}

impl Marks {
    pub fn of(snap: &DatabaseSnapshot) -> Marks {
        Marks { account: snap.account, entry: snap.entry }
    }
}

/// One write of the crash writer, as it reports it: ids of new records are 0
/// before the write and the assigned ones in the acknowledgement. Every
/// entry is posted, transferred or reversed in a transaction together with
/// its account's balance, so a balance is always the sum of its entries.
#[derive(Clone, Debug, Serialize, Deserialize)]
pub enum Op {
    CreateAccount(Account),
    UpdateAccount(Account),
    DeleteAccount(u64),
    Post { entry: Entry, balance: i64 },
    Transfer { out: Entry, inc: Entry, out_balance: i64, in_balance: i64 },
    Reverse { entry: u64, account: u64, balance: i64 },
    /// A transaction that staged writes and then failed: changes nothing.
    Abandon,
    Compact,
    Checkpoint,
    Maintain,
}

/// The live records of both models, by id.
#[derive(Clone, Debug, Default)]
pub struct State {
    pub accounts: BTreeMap<u64, Account>,
    pub entries: BTreeMap<u64, Entry>,
}

fn json<T: Serialize>(value: &T) -> serde_json::Value {
    serde_json::to_value(value).unwrap()
}

impl State {
    /// What a full scan of the database returns.
    pub fn load(db: &Database) -> State {
        State {
            accounts: db.account.all().into_iter().map(|a| (a.id, a)).collect(),
            entries: db.entry.all().into_iter().map(|e| (e.id, e)).collect(),
        }
    }

    /// What the snapshot reads return as of `snap`.
    pub fn load_at(db: &Database, snap: &DatabaseSnapshot) -> State {
        State {
            accounts: db.account.all_at(&snap.account).into_iter().map(|a| (a.id, a)).collect(),
            entries: db.entry.all_at(&snap.entry).into_iter().map(|e| (e.id, e)).collect(),
        }
    }

    pub fn load_reader(reader: &DatabaseReader, snap: &Marks) -> State {
        State {
            accounts: reader.account.all_at(&snap.account).into_iter().map(|a| (a.id, a)).collect(),
            entries: reader.entry.all_at(&snap.entry).into_iter().map(|e| (e.id, e)).collect(),
        }
    }

    pub fn same(&self, other: &State) -> bool {
        json(&self.accounts) == json(&other.accounts) && json(&self.entries) == json(&other.entries)
    }

    pub fn describe(&self) -> String {
        format!("accounts {}\nentries {}", json(&self.accounts), json(&self.entries))
    }

    fn set_balance(&mut self, account: u64, balance: i64) {
        self.accounts.get_mut(&account).expect("balance of a known account").balance = balance;
    }

    /// The state after an acknowledged write.
    pub fn apply(&mut self, op: &Op) {
        match op {
            Op::CreateAccount(a) | Op::UpdateAccount(a) => {
                self.accounts.insert(a.id, a.clone());
            }
            Op::DeleteAccount(id) => {
                self.accounts.remove(id);
            }
            Op::Post { entry, balance } => {
                self.entries.insert(entry.id, entry.clone());
                self.set_balance(entry.account, *balance);
            }
            Op::Transfer { out, inc, out_balance, in_balance } => {
                self.entries.insert(out.id, out.clone());
                self.entries.insert(inc.id, inc.clone());
                self.set_balance(out.account, *out_balance);
                self.set_balance(inc.account, *in_balance);
            }
            Op::Reverse { entry, account, balance } => {
                self.entries.remove(entry);
                self.set_balance(*account, *balance);
            }
            Op::Abandon | Op::Compact | Op::Checkpoint | Op::Maintain => {}
        }
    }

    /// An unacknowledged write completed in `found`: its new records take the
    /// ids they got there, found by their unique name or serial. `None` when
    /// a record it creates is not in `found`, so it cannot have landed.
    pub fn resolve(op: &Op, found: &State) -> Option<Op> {
        let account_id = |name: &str| found.accounts.values().find(|a| a.name == name).map(|a| a.id);
        let entry_id = |serial: u64| found.entries.values().find(|e| e.serial == serial).map(|e| e.id);
        let mut op = op.clone();
        match &mut op {
            Op::CreateAccount(a) => a.id = account_id(&a.name)?,
            Op::Post { entry, .. } => entry.id = entry_id(entry.serial)?,
            Op::Transfer { out, inc, .. } => {
                out.id = entry_id(out.serial)?;
                inc.id = entry_id(inc.serial)?;
            }
            _ => {}
        }
        Some(op)
    }

    /// Every balance is the sum of its account's entries and every entry's
    /// account exists: what a half-applied transaction would break.
    pub fn check_ledger(&self) {
        let mut sums: BTreeMap<u64, i64> = BTreeMap::new();
        for e in self.entries.values() {
            assert!(self.accounts.contains_key(&e.account), "entry {} of missing account {}", e.id, e.account);
            *sums.entry(e.account).or_default() += e.amount;
        }
        for a in self.accounts.values() {
            let sum = sums.get(&a.id).copied().unwrap_or(0);
            assert_eq!(a.balance, sum, "balance of account {} is not the sum of its entries", a.id);
        }
    }
}

fn ids<'a>(records: impl IntoIterator<Item = &'a u64>) -> Vec<u64> {
    let mut v: Vec<u64> = records.into_iter().copied().collect();
    v.sort_unstable();
    v
}

/// Every finder agrees with the scan `state`: unique lookups, hash finders,
/// range finders (bounds, order, limit), for present and absent values, and
/// the snapshot scan at the current watermark agrees with the plain scan.
pub fn check_indexes(db: &Database, state: &State) {
    let now = State::load_at(db, &db.snapshot());
    assert!(now.same(state), "snapshot scan differs from the scan:\n{}\n--\n{}", now.describe(), state.describe());

    for a in state.accounts.values() {
        assert_eq!(db.account.get(a.id).map(|x| json(&x)), Some(json(a)), "get of account {}", a.id);
        assert_eq!(db.account.get_by_name(&a.name).map(|x| x.id), Some(a.id), "get_by_name {}", a.name);
        assert_eq!(ids(&db.account.find_by_name(&a.name).iter().map(|x| x.id).collect::<Vec<_>>()), vec![a.id]);
    }
    assert!(db.account.get_by_name("no such account").is_none());
    let mut tiers: Vec<u32> = state.accounts.values().map(|a| a.tier).collect();
    tiers.extend([0, 999]);
    tiers.sort_unstable();
    tiers.dedup();
    for &t in &tiers {
        let want = ids(state.accounts.values().filter(|a| a.tier == t).map(|a| &a.id));
        let got: Vec<u64> = db.account.find_by_tier(t).iter().map(|a| a.id).collect();
        assert_eq!(ids(&got), want, "find_by_tier({t})");
    }
    for (lo, hi) in [(None, None), (Some(2), Some(5)), (Some(4), None), (None, Some(1)), (Some(6), Some(3))] {
        let inside = |t: u32| lo.is_none_or(|l| t >= l) && hi.is_none_or(|h| t <= h);
        let want = ids(state.accounts.values().filter(|a| inside(a.tier)).map(|a| &a.id));
        for descending in [false, true] {
            let got = db.account.find_by_tier_range(lo, hi, descending, None);
            assert_eq!(ids(&got.iter().map(|a| a.id).collect::<Vec<_>>()), want, "find_by_tier_range({lo:?}, {hi:?})");
            let keys: Vec<u32> = got.iter().map(|a| a.tier).collect();
            let mut sorted = keys.clone();
            sorted.sort_unstable();
            if descending {
                sorted.reverse();
            }
            assert_eq!(keys, sorted, "order of find_by_tier_range({lo:?}, {hi:?}, {descending})");
            let limited = db.account.find_by_tier_range(lo, hi, descending, Some(2));
            assert_eq!(limited.len(), want.len().min(2));
            assert_eq!(limited.iter().map(|a| a.tier).collect::<Vec<_>>(), keys[..limited.len()].to_vec());
        }
    }

    for a in state.accounts.values() {
        let want = ids(state.entries.values().filter(|e| e.account == a.id).map(|e| &e.id));
        let got: Vec<u64> = db.entry.find_by_account(a.id).iter().map(|e| e.id).collect();
        assert_eq!(ids(&got), want, "find_by_account({})", a.id);
        let via_relation: Vec<u64> = db.account_entries(a.id).iter().map(|e| e.id).collect();
        assert_eq!(ids(&via_relation), want, "account_entries({})", a.id);
    }
    for e in state.entries.values() {
        assert_eq!(db.entry.get(e.id).map(|x| json(&x)), Some(json(e)), "get of entry {}", e.id);
        assert_eq!(db.entry.get_by_serial(e.serial).map(|x| x.id), Some(e.id), "get_by_serial {}", e.serial);
    }
    let serials: Vec<u64> = state.entries.values().map(|e| e.serial).collect();
    if let (Some(&lo), Some(&hi)) = (serials.iter().min(), serials.iter().max()) {
        let mid = lo + (hi - lo) / 2;
        let want = ids(state.entries.values().filter(|e| e.serial >= mid).map(|e| &e.id));
        let got = db.entry.find_by_serial_range(Some(mid), None, false, None);
        assert_eq!(ids(&got.iter().map(|e| e.id).collect::<Vec<_>>()), want, "find_by_serial_range({mid}..)");
    }
}
