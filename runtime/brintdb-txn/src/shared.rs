//! The concurrent transaction handle's work, the same for every schema: a
//! generated `ConcurrentTxHandle` wraps a [`Shared`], which stages into a
//! private buffer and touches no shared state while the transaction
//! prepares; [`apply_buffer`] commits a buffer that won its commit turn.
//!
//! Why the commit is one critical section: a snapshot's LSN says which
//! commits it has seen, and the sequencer trusts that claim. So a commit is
//! decided and applied under the database's write lock, and an attempt
//! registers its LSN and captures its rows under the read lock; no snapshot
//! can then claim a commit whose rows it does not hold. Lock order is always
//! the database lock first, then the sequencer's mutex.

use std::collections::BTreeMap;
use std::sync::{Arc, RwLock};

use brintdb_changefeed::ChangeKind;
use brintdb_storage::engine::Prior;
use serde::Serialize;

use crate::errors::TxError;
use crate::lease::SnapshotLease;
use crate::model::{Sequencer, TxDatabase, TxModel};
use crate::view::{self, SequenceClaims, TxView, UniqueClaims};
use crate::{CommitOutcome, Lsn, WriteSet, commit, plan};

/// The `(model tag bytes, row)` of every row an applied buffer staged.
pub type AppliedRows = Vec<(Vec<u8>, u64)>;

/// One staged row version: model tag, kind, serialized identity, the
/// record's log bytes, and whether it is a tombstone.
pub type Buffered = (&'static str, ChangeKind, Vec<u8>, Vec<u8>, bool);

/// The concurrent transaction handle over a database `D` shared behind a
/// lock, reading as of the snapshot it began with.
pub struct Shared<D: TxDatabase> {
    inner: Arc<RwLock<D>>,
    /// Snapshot watermarks for reads (captured at transaction start).
    snap: D::Snapshot,
    /// Staged rows, in staging order.
    buffer: Vec<Buffered>,
    /// Claimed unique keys: model tag, field name, key.
    unique: UniqueClaims,
    /// Sequence values claimed by staged creates. An integer auto that is
    /// neither the identity nor `&unique` enters the write set through this
    /// set and nothing else: without it two coordinated writers deriving the
    /// same value would both commit and neither notice.
    sequences: SequenceClaims,
}

/// A generated handle type that wraps a [`Shared`] core, so that the
/// commit loops hand the caller's closure the generated type.
pub trait WrapsShared<D: TxDatabase>: Sized {
    fn wrap(core: Shared<D>) -> Self;
    fn into_core(self) -> Shared<D>;
}

impl<D: TxDatabase> Shared<D> {
    /// An empty handle over `snap`, for one attempt of one transaction.
    pub fn begin(inner: Arc<RwLock<D>>, snap: D::Snapshot) -> Self {
        Shared { inner, snap, buffer: Vec::new(), unique: UniqueClaims::default(), sequences: SequenceClaims::new() }
    }

    /// `create_{model}` (`view::create`).
    pub fn create<M: TxModel<D>>(&mut self, record: M::Record) -> Result<M::Id, TxError> {
        view::create::<D, Self, M>(self, record)
    }

    /// `update_{model}` (`view::update`).
    pub fn update<M: TxModel<D>>(&mut self, id: M::Id, record: M::Record) -> Result<bool, TxError> {
        view::update::<D, Self, M>(self, id, record)
    }

    /// `delete_{model}`: nothing when the transaction does not see the id,
    /// else the model's delete plan, checked whole, then buffered.
    pub fn delete<M: TxModel<D>>(&mut self, id: M::Id) -> Result<bool, TxError> {
        plan::delete::<D, Self, M>(self, id)
    }

    /// Buffers one version of a record (a tombstone for a delete) with its log bytes.
    fn buffer_record<M: TxModel<D>>(&mut self, kind: ChangeKind, id: &M::Id, record: &M::Record) {
        let mut bytes = Vec::new();
        M::encode_into(record, &mut bytes);
        let id_bytes = id_bytes(id);
        self.buffer.push((M::TAG, kind, id_bytes, bytes, matches!(kind, ChangeKind::Deleted)));
    }

    /// `get_{model}`: the newest version this transaction buffered, else the
    /// snapshot's.
    pub fn get<M: TxModel<D>>(&self, id: M::Id) -> Option<M::Record> {
        if let Some(staged) = self.buffered(M::TAG, &id_bytes(&id), M::record_from_json) {
            return staged;
        }
        M::of(&self.inner.read().unwrap()).read_as_of(M::snap(&self.snap), id)
    }

    /// `all_{model}`: the snapshot's live records, each buffered version in
    /// buffer order replacing its record (or joining the end), a buffered
    /// delete removing it.
    pub fn all<M: TxModel<D>>(&self) -> Vec<M::Record> {
        let mut rows = M::of(&self.inner.read().unwrap()).all_as_of(M::snap(&self.snap));
        for (tag, _, key, bytes, deleted) in &self.buffer {
            if *tag != M::TAG {
                continue;
            }
            if *deleted {
                rows.retain(|r| id_bytes(M::id_ref(r)) != *key);
            } else if let Ok(record) = M::record_from_json(bytes) {
                match rows.iter().position(|r| M::id_ref(r) == M::id_ref(&record)) {
                    Some(at) => rows[at] = record,
                    None => rows.push(record),
                }
            }
        }
        rows
    }

    /// The newest version of a record this transaction buffered: `Some(None)`
    /// once it deleted the record (or its bytes do not decode), `None` when
    /// it did not write it.
    fn buffered<R>(&self, tag: &str, key: &[u8], decode: fn(&[u8]) -> serde_json::Result<R>) -> Option<Option<R>> {
        let (_, _, _, bytes, deleted) = self.buffer.iter().rev().find(|(t, _, k, ..)| *t == tag && k.as_slice() == key)?;
        if *deleted {
            return Some(None);
        }
        Some(decode(bytes).ok())
    }

    /// The opaque keys of the write set (`commit::write_set_keys`).
    pub fn write_set_keys(&self) -> Vec<Vec<u8>> {
        let rows = self.buffer.iter().map(|(tag, _, id, ..)| (*tag, id.as_slice()));
        commit::write_set_keys(rows, &self.unique, &self.sequences)
    }

    /// The transaction's write set under `snapshot_lsn`.
    pub fn write_set(&self, snapshot_lsn: Lsn) -> WriteSet {
        WriteSet::of(self.write_set_keys(), snapshot_lsn)
    }

    /// The staged rows, in staging order.
    pub fn buffer(&self) -> &[Buffered] {
        &self.buffer
    }

    /// The staged rows, for the apply.
    pub fn into_buffer(self) -> Vec<Buffered> {
        self.buffer
    }

    /// The database the handle reads and commits to.
    pub fn database(&self) -> &Arc<RwLock<D>> {
        &self.inner
    }
}

/// An identity as the buffer and the write set name it.
fn id_bytes<I: Serialize>(id: &I) -> Vec<u8> {
    serde_json::to_vec(id).unwrap_or_default()
}

impl<D: TxDatabase> TxView<D> for Shared<D> {
    fn read<M: TxModel<D>>(&self, id: M::Id) -> Option<M::Record> {
        self.get::<M>(id)
    }
    fn read_all<M: TxModel<D>>(&self) -> Vec<M::Record> {
        self.all::<M>()
    }
    fn with_store<M: TxModel<D>, R>(&self, f: impl FnOnce(&M) -> R) -> R {
        f(M::of(&self.inner.read().unwrap()))
    }
    fn stage_version<M: TxModel<D>>(&mut self, id: M::Id, record: M::Record, kind: ChangeKind, _prior: Prior<M::Record>) -> Result<(), TxError> {
        self.buffer_record::<M>(kind, &id, &record);
        Ok(())
    }
    fn unique_claims(&mut self) -> &mut UniqueClaims {
        &mut self.unique
    }
    fn sequence_claims(&mut self) -> Option<&mut SequenceClaims> {
        Some(&mut self.sequences)
    }
}

/// Runs `f` as one concurrent transaction, up to `retries + 1` attempts:
/// each registers its snapshot and captures its rows under the read lock,
/// prepares with no lock held, then under the write lock asks the sequencer
/// and, on `Committed`, applies its buffer (`apply_buffer`).
pub fn run_concurrent<D: TxDatabase, H: WrapsShared<D>, T>(
    inner: &Arc<RwLock<D>>,
    seq: &Sequencer,
    retries: u32,
    f: impl Fn(&mut H) -> Result<T, TxError>,
) -> Result<T, TxError> {
    for _ in 0..=retries {
        let (lease, snap) = {
            let db = inner.read().unwrap();
            (SnapshotLease::register(seq), db.capture_snapshot())
        };
        let mut tx = H::wrap(Shared::begin(Arc::clone(inner), snap));
        let value = f(&mut tx)?;
        let tx = tx.into_core();
        let ws = tx.write_set(lease.lsn());
        // The decision and the apply form one critical section: a commit
        // that passed `try_commit` is in the rows before any other snapshot
        // can be captured.
        let mut db = inner.write().unwrap();
        let outcome = seq.lock().unwrap().try_commit(&ws);
        if let CommitOutcome::Committed(_) = outcome {
            let (applied, durable) = apply_deferred(&mut *db, tx.into_buffer());
            drop(db);
            drop(lease);
            // The commit is acknowledged once its journal record is on the
            // drive, in a sync it shares with the commits made meanwhile.
            durable.wait().map_err(TxError::io)?;
            return applied.map(|_| value);
        }
    }
    Err(TxError::Conflict)
}

/// [`apply_buffer`] whose wait for the journal's sync is left to the
/// caller, who lets go of the database first: the returned ticket covers
/// the commit (and every write before it). Without a sync group the commit
/// was synced before this returns.
pub fn apply_deferred<D: TxDatabase>(db: &mut D, buffer: Vec<Buffered>) -> (Result<AppliedRows, TxError>, brintdb_wal::Durable) {
    let Some(group) = db.sync_group() else { return (apply_buffer(db, buffer), brintdb_wal::Durable::now()) };
    let deferring = group.defer();
    let applied = apply_buffer(db, buffer);
    drop(deferring);
    (applied, group.ticket())
}

/// Applies a buffer that won its commit turn, under the exclusive write
/// lock, and returns the `(model tag bytes, row)` of every staged row, in
/// staging order, for the coordinator.
///
/// The commit is a transaction's (`commit::commit_begin`): one write to the
/// journal of the staged rows' log records and the commit record, its sync
/// (the commit point, and the one sync of the apply under
/// `fsync = "always"`), then every touched model's columns and tombstones,
/// unsynced. A failure takes the records back out of the journal, cuts
/// every touched model back and returns the error. The links of the records
/// the buffer deletes are retracted after the commit point.
pub fn apply_buffer<D: TxDatabase>(db: &mut D, buffer: Vec<Buffered>) -> Result<AppliedRows, TxError> {
    let mut marks: BTreeMap<&'static str, (usize, u64)> = BTreeMap::new();
    for (tag, ..) in &buffer {
        if marks.contains_key(tag) {
            continue;
        }
        if let Some(s) = db.store(tag) {
            let mark = s.marks();
            s.begin();
            marks.insert(*tag, mark);
        }
    }
    let mut staged: Vec<(&'static str, ChangeKind, usize, Vec<u8>)> = Vec::with_capacity(buffer.len());
    for (tag, kind, _, bytes, deleted) in &buffer {
        if let Some(s) = db.store(tag) {
            match s.stage_bytes(*deleted, bytes) {
                Ok(row) => staged.push((*tag, *kind, row, bytes.clone())),
                Err(e) => return Err(abandon(db, &marks, None, e)),
            }
        }
    }
    let touched: Vec<&'static str> = marks.keys().copied().collect();
    let mark = match commit::commit_begin(db, &touched) {
        Ok(mark) => mark,
        Err(e) => return Err(abandon(db, &marks, None, e)),
    };
    if let Err(e) = commit::commit_finish(db, &touched, mark) {
        return Err(abandon(db, &marks, mark, e));
    }
    // Before any compaction the maintenance below may run: until the links
    // are gone, the deletes' tombstones are what lets the next open finish
    // them after a crash.
    commit::unlink_deleted(db, buffer.iter().map(|(tag, kind, id, ..)| (*tag, *kind, id.as_slice())));
    for tag in &touched {
        // Only the rows this apply staged are new: folding them in keeps a
        // commit proportional to its own writes, not to the table.
        let from = marks[tag].0;
        if let Some(s) = db.store(tag) {
            s.publish(from);
        }
    }
    let mut rows: Vec<(Vec<u8>, u64)> = Vec::with_capacity(staged.len());
    // Asked once per commit: the feed's count of listeners takes a lock.
    let listened = db.changefeed().subscriber_count() > 0;
    for (tag, kind, row, bytes) in staged {
        rows.push((tag.as_bytes().to_vec(), row as u64));
        commit::publish_events(db, listened, tag, row, kind, bytes);
    }
    commit::retire_journal_when_full(db);
    Ok(rows)
}

/// Takes a commit that failed after writing its records (`journal_mark`)
/// back out of the journal, cuts every touched model back to its marks and
/// returns `cause`. Models whose cut back failed go into a `_txn_end` record
/// so the next open cuts them; that failure is printed, since the caller
/// reports the apply's own error.
fn abandon<D: TxDatabase>(
    db: &mut D,
    marks: &BTreeMap<&'static str, (usize, u64)>,
    journal_mark: Option<u64>,
    cause: TxError,
) -> TxError {
    let mut failure = commit::journal_void(db, journal_mark);
    let cuts = marks.iter().map(|(tag, (rows, wal_bytes))| (*tag, *rows, Some(*wal_bytes)));
    commit::cut_back(db, cuts, false, &mut failure);
    if let Some(e) = failure {
        crate::report(format_args!("brintdb: transaction rollback failed: {}", e));
    }
    cause
}
