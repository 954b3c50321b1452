//! Transactions of a generated database.
//!
//! - The commit sequencer of concurrent transactions (this file): first
//!   committer wins. Keys are opaque byte strings compared for equality
//!   only. The sequencer lives in memory; after a restart it is rebuilt from
//!   the owner's watermark.
//! - The machinery every generated database drives, written once over the
//!   traits its models implement ([`model`], each model's impls written by
//!   [`tx_models!`]): the errors of its writes ([`errors`]) and the field
//!   checks its validators share ([`checks`]), the references a write checks and a delete follows
//!   ([`refs`]), the referential-integrity writes of the database
//!   ([`cascade`]), the checks and delete plans of a transaction handle
//!   ([`view`], [`plan`]), the commit through the transaction journal
//!   ([`commit`]), the read snapshot a reader holds ([`lease`]), and the
//!   two transaction handles the generated ones wrap: in-process
//!   ([`local`]) and concurrent ([`shared`]), with the apply of a
//!   concurrent transaction's buffer, and the upkeep that runs while the
//!   concurrent handle is idle ([`idle`]); and the commit loop of a writer
//!   coordinated with other processes ([`coordinated`]); and the steps of
//!   the generated `Database` handle that no model shapes ([`handle`]).

use std::collections::{BTreeMap, HashMap};
use std::fmt;

pub mod cascade;
pub mod checks;
pub mod commit;
#[cfg(unix)]
pub mod coordinated;
pub mod errors;
pub mod handle;
pub mod idle;
pub mod lease;
pub mod local;
pub mod model;
mod models;
pub mod plan;
pub mod refs;
pub mod shared;
pub mod view;

pub use errors::{ApplyError, TxError, ValidationError};
pub use lease::SnapshotLease;
pub use model::{Sequencer, SharedBroker, StagedMaps, TxDatabase, TxModel, TxRows, TxStore};
pub use refs::{OnDelete, Ref, Referrers, References, Resolve};
pub use view::TxView;

/// The runtime packages that [`tx_models!`] names, so that its expansion
/// does not depend on how the calling crate names them.
#[doc(hidden)]
pub mod deps {
    pub use brintdb_changefeed;
    pub use brintdb_storage;
    pub use brintdb_wal;
}

/// Prints a failure the caller cannot return (a rollback under a drop, a
/// journal kept after a commit), on standard error; a closed stream is no
/// reason to fail the caller.
pub fn report(message: fmt::Arguments<'_>) {
    use std::io::Write as _;
    let _ = writeln!(std::io::stderr(), "{}", message);
}

/// A log sequence number: a commit's position in the commit sequence.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Lsn(pub u64);

impl Lsn {
    pub const fn new(value: u64) -> Self {
        Lsn(value)
    }

    pub const fn as_u64(self) -> u64 {
        self.0
    }
}

impl From<u64> for Lsn {
    fn from(value: u64) -> Self {
        Lsn(value)
    }
}

impl From<Lsn> for u64 {
    fn from(lsn: Lsn) -> u64 {
        lsn.0
    }
}

impl fmt::Display for Lsn {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}", self.0)
    }
}

/// An owned, immutable key; two keys are equal when their bytes are.
pub type OpaqueKey = Box<[u8]>;

#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct WriteSet {
    pub keys: Vec<OpaqueKey>,
    /// The last LSN the writer's read snapshot has seen.
    pub snapshot_lsn: Lsn,
}

impl WriteSet {
    /// The write set of `keys` (as `commit::write_set_keys` builds them) under `snapshot_lsn`.
    pub fn of(keys: Vec<Vec<u8>>, snapshot_lsn: Lsn) -> Self {
        WriteSet { keys: keys.into_iter().map(Vec::into_boxed_slice).collect(), snapshot_lsn }
    }
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub enum CommitOutcome {
    Committed(Lsn),
    /// The first key of the write set that was committed after its snapshot.
    Conflict { key: OpaqueKey },
}

#[derive(Debug, Default)]
pub struct CommitSequencer {
    last_lsn: HashMap<OpaqueKey, Lsn>,
    next_lsn: Lsn,
    /// Live snapshots: LSN to the number of registrations under it.
    snapshots: BTreeMap<Lsn, usize>,
    live_snapshots: usize,
    /// The concurrent handle's commits waiting for the write lock.
    pub(crate) commits: std::sync::Arc<shared::Commits>,
}

impl CommitSequencer {
    /// A sequencer whose first LSN is `watermark + 1` (the watermark being the
    /// last LSN already used, 0 for none).
    pub fn new(watermark: u64) -> Self {
        CommitSequencer { next_lsn: Lsn(watermark.wrapping_add(1)), ..Default::default() }
    }

    /// The LSN of the newest commit so far (the seeding watermark before any).
    pub fn last_committed(&self) -> Lsn {
        Lsn(self.next_lsn.0.wrapping_sub(1))
    }

    /// Registers a live snapshot at the newest commit and returns its LSN.
    pub fn register_snapshot(&mut self) -> Lsn {
        let lsn = self.last_committed();
        *self.snapshots.entry(lsn).or_insert(0) += 1;
        self.live_snapshots += 1;
        lsn
    }

    /// Ends one registration made under `lsn`; an unknown LSN changes nothing.
    pub fn release_snapshot(&mut self, lsn: Lsn) {
        if let Some(count) = self.snapshots.get_mut(&lsn) {
            *count -= 1;
            self.live_snapshots -= 1;
            if *count == 0 {
                self.snapshots.remove(&lsn);
            }
        }
    }

    /// The LSN of the oldest live snapshot, `Lsn(0)` when none is live. A
    /// snapshot registered before the first commit also has LSN 0: use
    /// `live_snapshot_count` to know whether any snapshot is live.
    pub fn oldest_live_snapshot(&self) -> Lsn {
        self.snapshots.keys().next().copied().unwrap_or(Lsn(0))
    }

    /// How many snapshots are registered and not yet released.
    pub fn live_snapshot_count(&self) -> usize {
        self.live_snapshots
    }

    /// First committer wins: a key committed after `ws.snapshot_lsn` makes the
    /// write set lose (the first such key in order is reported and nothing
    /// changes); otherwise it takes the next LSN and every key records it.
    pub fn try_commit(&mut self, ws: &WriteSet) -> CommitOutcome {
        if let Some(key) = ws.keys.iter().find(|k| self.last_lsn.get(&***k).is_some_and(|&l| l > ws.snapshot_lsn)) {
            return CommitOutcome::Conflict { key: key.clone() };
        }
        let lsn = self.next_lsn;
        self.next_lsn = Lsn(lsn.0.wrapping_add(1));
        for key in &ws.keys {
            match self.last_lsn.get_mut(&**key) {
                Some(slot) => *slot = lsn,
                None => {
                    self.last_lsn.insert(key.clone(), lsn);
                }
            }
        }
        CommitOutcome::Committed(lsn)
    }
}

/// A compaction asks the sequencer whether a read snapshot is live.
impl brintdb_storage::maintain::LiveSnapshots for CommitSequencer {
    fn live_snapshot_count(&self) -> usize {
        self.live_snapshots
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn key(s: &[u8]) -> OpaqueKey {
        s.to_vec().into_boxed_slice()
    }

    fn ws(keys: &[&[u8]], snap: u64) -> WriteSet {
        WriteSet { keys: keys.iter().map(|k| key(k)).collect(), snapshot_lsn: Lsn(snap) }
    }

    #[test]
    fn lsns_start_after_the_watermark_and_never_skip() {
        assert_eq!(CommitSequencer::new(0).try_commit(&ws(&[], 0)), CommitOutcome::Committed(Lsn(1)));
        let mut s = CommitSequencer::new(41);
        assert_eq!(s.try_commit(&ws(&[], 999)), CommitOutcome::Committed(Lsn(42)));
        assert_eq!(s.try_commit(&ws(&[b"a"], 0)), CommitOutcome::Committed(Lsn(43)));
        assert_eq!(s.try_commit(&ws(&[b"a"], 0)), CommitOutcome::Conflict { key: key(b"a") });
        assert_eq!(s.try_commit(&ws(&[b"b"], 0)), CommitOutcome::Committed(Lsn(44)), "a conflict consumes no LSN");
    }

    #[test]
    fn conflict_rules() {
        let mut s = CommitSequencer::new(0);
        for _ in 0..4 {
            s.try_commit(&ws(&[], 0));
        }
        assert_eq!(s.try_commit(&ws(&[b"a"], 0)), CommitOutcome::Committed(Lsn(5)));
        for _ in 0..3 {
            s.try_commit(&ws(&[], 0));
        }
        assert_eq!(s.try_commit(&ws(&[b"b"], 0)), CommitOutcome::Committed(Lsn(9)));
        // a at 5, b at 9.
        assert_eq!(s.try_commit(&ws(&[b"a", b"b"], 7)), CommitOutcome::Conflict { key: key(b"b") });
        assert_eq!(s.try_commit(&ws(&[b"b", b"a"], 4)), CommitOutcome::Conflict { key: key(b"b") });
        assert_eq!(s.try_commit(&ws(&[b"a"], 5)), CommitOutcome::Committed(Lsn(10)), "an equal LSN passes");
        assert!(matches!(s.try_commit(&ws(&[b"ab", b"b"], 9)), CommitOutcome::Committed(_)), "a longer key is another key");
        assert_eq!(s.try_commit(&ws(&[b""], 0)), CommitOutcome::Committed(Lsn(12)));
        assert_eq!(s.try_commit(&ws(&[b""], 0)), CommitOutcome::Conflict { key: key(b"") });
    }

    #[test]
    fn duplicate_keys_do_not_conflict_with_themselves() {
        let mut s = CommitSequencer::new(0);
        assert_eq!(s.try_commit(&ws(&[b"a", b"a"], 0)), CommitOutcome::Committed(Lsn(1)));
        assert_eq!(s.last_lsn.len(), 1);
        assert_eq!(s.last_lsn[&key(b"a")], Lsn(1));
    }

    #[test]
    fn two_writers_on_one_snapshot_first_wins() {
        let mut s = CommitSequencer::new(3);
        let snap = s.register_snapshot();
        assert_eq!(snap, Lsn(3));
        let first = s.try_commit(&WriteSet { keys: vec![key(b"k")], snapshot_lsn: snap });
        let CommitOutcome::Committed(n) = first else { panic!("first writer lost") };
        assert_eq!(s.try_commit(&WriteSet { keys: vec![key(b"k")], snapshot_lsn: snap }), CommitOutcome::Conflict { key: key(b"k") });
        assert!(matches!(s.try_commit(&WriteSet { keys: vec![key(b"k")], snapshot_lsn: n }), CommitOutcome::Committed(_)));
    }

    #[test]
    fn compaction_waits_for_a_live_snapshot_and_for_a_poisoned_lock() {
        use brintdb_storage::maintain::snapshot_live;
        let m = std::sync::Mutex::new(CommitSequencer::new(0));
        assert!(!snapshot_live(None));
        assert!(!snapshot_live(Some(&m)));
        let _ = m.lock().unwrap().register_snapshot();
        assert!(snapshot_live(Some(&m)));
        let poisoned = std::sync::Arc::new(std::sync::Mutex::new(CommitSequencer::new(0)));
        let p = std::sync::Arc::clone(&poisoned);
        let _ = std::thread::spawn(move || {
            let _guard = p.lock().unwrap();
            panic!("poison the lock");
        })
        .join();
        assert!(snapshot_live(Some(&*poisoned)));
    }

    #[test]
    fn snapshot_registry_counts_every_live_snapshot_including_lsn_zero() {
        let mut s = CommitSequencer::new(0);
        assert_eq!((s.oldest_live_snapshot(), s.live_snapshot_count()), (Lsn(0), 0));
        let early = s.register_snapshot();
        assert_eq!(early, Lsn(0));
        assert_eq!(s.live_snapshot_count(), 1, "a snapshot before the first commit is live");
        s.try_commit(&ws(&[], 0));
        let a = s.register_snapshot();
        let b = s.register_snapshot();
        assert_eq!((a, b), (Lsn(1), Lsn(1)));
        s.release_snapshot(early);
        assert_eq!(s.oldest_live_snapshot(), Lsn(1));
        s.release_snapshot(a);
        assert_eq!((s.oldest_live_snapshot(), s.live_snapshot_count()), (Lsn(1), 1));
        s.release_snapshot(b);
        s.release_snapshot(b);
        s.release_snapshot(Lsn(77));
        assert_eq!((s.oldest_live_snapshot(), s.live_snapshot_count()), (Lsn(0), 0));
    }
}
