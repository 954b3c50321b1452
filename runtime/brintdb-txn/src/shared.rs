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
//! the database lock first, then the sequencer's mutex. The commits that
//! wait for the write lock together are applied by one of their writers,
//! under one hold of it (`Commits`).

use std::collections::BTreeMap;
use std::sync::{Arc, Condvar, Mutex, MutexGuard, PoisonError, RwLock};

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
/// prepares with no lock held, then hands its buffer to the database's
/// commits (`Commits::commit`), which decide and apply it under the write
/// lock and answer once it is on the drive.
pub fn run_concurrent<D: TxDatabase, H: WrapsShared<D>, T>(
    inner: &Arc<RwLock<D>>,
    seq: &Sequencer,
    retries: u32,
    f: impl Fn(&mut H) -> Result<T, TxError>,
) -> Result<T, TxError> {
    let commits = Arc::clone(&seq.lock().unwrap_or_else(PoisonError::into_inner).commits);
    for _ in 0..=retries {
        let (lease, snap) = {
            let db = inner.read().unwrap();
            (SnapshotLease::register(seq), db.capture_snapshot())
        };
        let mut tx = H::wrap(Shared::begin(Arc::clone(inner), snap));
        let value = f(&mut tx)?;
        let tx = tx.into_core();
        let ws = tx.write_set(lease.lsn());
        match commits.commit(inner, seq, Commit { ws, buffer: tx.into_buffer(), lease }) {
            Some(applied) => return applied.map(|_| value),
            None => continue,
        }
    }
    Err(TxError::Conflict)
}

/// One transaction's commit, handed to whoever applies the commits waiting.
struct Commit {
    ws: WriteSet,
    buffer: Vec<Buffered>,
    /// Held until the commit is applied: its snapshot keeps what it read.
    lease: SnapshotLease,
}

/// What a commit's writer is told: `None` when it lost to a conflict, the
/// apply's result (or the sync's failure) once its writes are on the drive.
type Told = Option<Result<AppliedRows, TxError>>;

/// Where a commit's writer waits to be told.
#[derive(Default)]
struct Answer {
    told: Mutex<Option<Told>>,
    ready: Condvar,
}

impl Answer {
    fn tell(&self, told: Told) {
        *self.told.lock().unwrap_or_else(PoisonError::into_inner) = Some(told);
        self.ready.notify_one();
    }

    fn wait(&self) -> Told {
        let mut told = self.told.lock().unwrap_or_else(PoisonError::into_inner);
        loop {
            if let Some(told) = told.take() {
                return told;
            }
            told = self.ready.wait(told).unwrap_or_else(PoisonError::into_inner);
        }
    }
}

#[derive(Default)]
struct Waiting {
    commits: Vec<(Commit, Arc<Answer>)>,
    /// A writer is applying the waiting commits.
    applying: bool,
}

/// The commits of the threads that share a database, waiting for the write
/// lock. The writer that finds nobody applying takes the lock once for every
/// commit waiting then, and for those that arrive while it applies: each is
/// decided and applied in turn, as each would have been alone, and one sync
/// (led by that writer, or shared with the one under way) covers them all,
/// after which it answers each writer. Writers that commit together thus
/// take the write lock once, not once each, and the others sleep and wake
/// once a commit, not once for the lock and again for the sync; a lone
/// writer applies and syncs its own with no hand-off.
#[derive(Default)]
pub(crate) struct Commits {
    waiting: Mutex<Waiting>,
}

impl std::fmt::Debug for Commits {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("Commits").finish_non_exhaustive()
    }
}

impl Commits {
    fn lock(&self) -> MutexGuard<'_, Waiting> {
        self.waiting.lock().unwrap_or_else(PoisonError::into_inner)
    }

    /// Commits `commit` (applying it and the others waiting when nobody is)
    /// and returns what its writer is told.
    fn commit<D: TxDatabase>(&self, inner: &Arc<RwLock<D>>, seq: &Sequencer, commit: Commit) -> Told {
        let answer = Arc::new(Answer::default());
        let apply = {
            let mut waiting = self.lock();
            waiting.commits.push((commit, Arc::clone(&answer)));
            !std::mem::replace(&mut waiting.applying, true)
        };
        if apply {
            self.apply_waiting(inner, seq);
        }
        answer.wait()
    }

    /// Applies every commit waiting, under one hold of the write lock, then
    /// waits for their sync and answers their writers. A panic answers every
    /// commit not yet answered, of the batch and still waiting, with an
    /// error (none of them is acknowledged), and goes on in this thread.
    fn apply_waiting<D: TxDatabase>(&self, inner: &Arc<RwLock<D>>, seq: &Sequencer) {
        let mut batch = Batch::new();
        let ran = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| self.apply_batch(inner, seq, &mut batch)));
        if let Err(panic) = ran {
            let rest = {
                let mut waiting = self.lock();
                waiting.applying = false;
                std::mem::take(&mut waiting.commits)
            };
            let answers = batch.into_iter().map(|(answer, _)| answer).chain(rest.into_iter().map(|(_, answer)| answer));
            for answer in answers {
                answer.tell(Some(Err(TxError::Io("the commit was interrupted: the thread applying it panicked".to_string()))));
            }
            std::panic::resume_unwind(panic);
        }
    }

    fn apply_batch<D: TxDatabase>(&self, inner: &Arc<RwLock<D>>, seq: &Sequencer, batch: &mut Batch) {
        let mut leases = Vec::new();
        let mut db = inner.write().unwrap();
        let group = db.sync_group();
        let deferring = group.as_ref().map(|g| g.defer());
        loop {
            let taken = {
                let mut waiting = self.lock();
                if waiting.commits.is_empty() {
                    // The next writer that arrives applies, once the lock is let go.
                    waiting.applying = false;
                    break;
                }
                std::mem::take(&mut waiting.commits)
            };
            // Every answer joins the batch first, so that a panic reaches it.
            let from = batch.len();
            let commits: Vec<Commit> = taken
                .into_iter()
                .map(|(commit, answer)| {
                    batch.push((answer, None));
                    commit
                })
                .collect();
            for (at, commit) in (from..).zip(commits) {
                // The decision and the apply form one critical section: a
                // commit that passed `try_commit` is in the rows before any
                // other snapshot can be captured.
                let outcome = seq.lock().unwrap().try_commit(&commit.ws);
                batch[at].1 = Some(match outcome {
                    CommitOutcome::Committed(_) => Some(apply_buffer(&mut *db, commit.buffer)),
                    CommitOutcome::Conflict { .. } => None,
                });
                leases.push(commit.lease);
            }
        }
        drop(deferring);
        let durable = group.map_or_else(brintdb_wal::Durable::now, |g| g.ticket());
        drop(db);
        drop(leases);
        // A conflict is told at once: its writer retries while the sync runs.
        batch.retain(|(answer, told)| {
            let lost = matches!(told, Some(None));
            if lost {
                answer.tell(None);
            }
            !lost
        });
        // The commits are acknowledged once their journal records are on the
        // drive, in a sync they share with the commits made meanwhile.
        let synced = durable.wait();
        while let Some((answer, told)) = batch.pop() {
            let applied = told.flatten().unwrap_or(Err(TxError::Conflict));
            answer.tell(Some(synced.as_ref().map_err(TxError::io).and(applied)));
        }
    }
}

/// The commits one writer applies, each with what its writer is to be told
/// (`None` until it is decided).
type Batch = Vec<(Arc<Answer>, Option<Told>)>;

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
