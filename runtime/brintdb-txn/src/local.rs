//! The in-process transaction handle's work, the same for every schema: a
//! generated `TxHandle` wraps a [`Local`] and forwards each model's
//! methods to it.
//!
//! Writes are staged past the public watermark (in memory, with their log
//! records), so others see nothing until the commit; the handle's own reads
//! see its staged rows. The commit's order is [`crate::commit`]'s.

use std::cell::Cell;
use std::collections::BTreeMap;
use std::thread::LocalKey;

use brintdb_changefeed::ChangeKind;
use brintdb_storage::engine::Prior;
use brintdb_storage::Snapshot;

use crate::errors::TxError;
use crate::model::{self, StagedMaps, TxDatabase, TxModel};
use crate::view::{self, SequenceClaims, TxView, UniqueClaims};
use crate::{Lsn, WriteSet, commit, plan};

/// One staged row version's change event, kept until the commit: model tag,
/// kind, serialized identity, row, and the record's bytes (made only for a
/// replication broker).
pub type LocalEvent = (&'static str, ChangeKind, Vec<u8>, usize, Vec<u8>);

/// The containers of a finished transaction, emptied, for the next one on
/// the same thread: a run of large transactions then fills them without
/// growing them from nothing each time. A generated database keeps one per
/// thread (`TxDatabase::spare`).
pub struct Spare<S> {
    pending_events: Vec<LocalEvent>,
    unique: UniqueClaims,
    staged: S,
    id_buffers: Vec<Vec<u8>>,
}

/// The thread's slot of a database's spare containers.
pub type SpareSlot<S> = LocalKey<Cell<Option<Spare<S>>>>;

/// Entries of one container past which it is not kept for the next
/// transaction: a huge one's memory goes back.
const SPARE_ENTRIES: usize = 1 << 16;

/// The in-process transaction handle over a database `D`, borrowed for the
/// transaction's whole run.
pub struct Local<'db, D: TxDatabase> {
    db: &'db mut D,
    /// Per touched model, its physical row count before the first write: the rollback target.
    marks: BTreeMap<&'static str, usize>,
    /// Per touched model, its log size before the first write (`u64::MAX` when unreadable).
    wal_marks: BTreeMap<&'static str, u64>,
    /// One entry per staged row version, in staging order; drained only on
    /// commit, so a rolled-back transaction consumes no broker offset and
    /// emits no change-feed event.
    pending_events: Vec<LocalEvent>,
    /// Unique values claimed by staged writes, consulted beside the committed
    /// index so two creates with one value in a transaction both see the
    /// conflict. The model tag is part of the key: models sharing a field
    /// name have separate namespaces.
    unique: UniqueClaims,
    /// Sequence values claimed by staged creates.
    sequences: SequenceClaims,
    /// The rows this transaction staged.
    staged: D::Staged,
    /// The log bytes of the record being staged: one buffer kept from row to row.
    record_json: Vec<u8>,
    /// The id buffers of the events already drained, for the next rows' ids.
    id_buffers: Vec<Vec<u8>>,
    /// True once `commit` finished or `rollback` ran; `Drop` rolls back otherwise.
    committed: bool,
    /// True once `commit` folded the staged rows into the maps, before its
    /// commit record was known to be on the drive.
    folded: bool,
    /// The journal's length before `commit` wrote the transaction's records,
    /// while the commit is not finished: a rollback then takes them out.
    journal_mark: Option<u64>,
}

impl<'db, D: TxDatabase> Local<'db, D> {
    /// A handle with the thread's spare containers, if it has any.
    pub fn begin(db: &'db mut D) -> Self {
        let spare = D::spare().try_with(|s| s.take()).ok().flatten();
        let spare = spare.unwrap_or_else(|| Spare {
            pending_events: Vec::new(),
            unique: UniqueClaims::default(),
            staged: D::Staged::default(),
            id_buffers: Vec::new(),
        });
        Local {
            db,
            marks: BTreeMap::new(),
            wal_marks: BTreeMap::new(),
            pending_events: spare.pending_events,
            unique: spare.unique,
            sequences: SequenceClaims::new(),
            staged: spare.staged,
            record_json: Vec::new(),
            id_buffers: spare.id_buffers,
            committed: false,
            folded: false,
            journal_mark: None,
        }
    }

    /// Empties the containers and leaves them for the thread's next
    /// transaction, unless they grew past `SPARE_ENTRIES`.
    fn give_back(&mut self) {
        let mut spare = Spare {
            pending_events: std::mem::take(&mut self.pending_events),
            unique: std::mem::take(&mut self.unique),
            staged: std::mem::take(&mut self.staged),
            id_buffers: std::mem::take(&mut self.id_buffers),
        };
        if spare.pending_events.capacity() > SPARE_ENTRIES
            || spare.id_buffers.len() > SPARE_ENTRIES
            || spare.unique.capacity() > SPARE_ENTRIES
            || spare.staged.largest_capacity() > SPARE_ENTRIES
        {
            return;
        }
        spare.pending_events.clear();
        spare.unique.clear();
        spare.staged.clear();
        let _ = D::spare().try_with(|s| s.set(Some(spare)));
    }

    /// Records the model's pre-transaction rollback marks on first touch and
    /// raises its transaction guard so automatic checkpoint and compaction
    /// defer. Nothing reaches the files before the commit record: staged
    /// rows stay in memory, so a rollback, or a crash, has nothing on disk
    /// to cut back.
    fn mark(&mut self, tag: &'static str) {
        if self.marks.contains_key(tag) {
            return;
        }
        let Some(s) = self.db.store(tag) else { return };
        let (rows, wal_bytes) = s.marks();
        s.begin();
        self.marks.insert(tag, rows);
        self.wal_marks.insert(tag, wal_bytes);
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
    /// else the model's delete plan, checked whole, then staged.
    pub fn delete<M: TxModel<D>>(&mut self, id: M::Id) -> Result<bool, TxError> {
        plan::delete::<D, Self, M>(self, id)
    }

    /// Stages one version of a record (a tombstone for a delete) and buffers
    /// its change event until the commit.
    fn stage<M: TxModel<D>>(&mut self, id: M::Id, record: M::Record, kind: ChangeKind, prior: Prior<M::Record>) -> Result<(), TxError> {
        // A buffer a committed event left, rather than an allocation per row.
        let mut id_bytes = self.id_buffers.pop().unwrap_or_default();
        id_bytes.clear();
        if serde_json::to_writer(&mut id_bytes, &id).is_err() {
            id_bytes.clear();
        }
        // The record's bytes are made now only for a replication broker,
        // which records them at the commit; otherwise the commit makes the
        // log's from the record, all in one run. An empty buffer after a
        // failed encode leaves that to the commit too, which reports the
        // failure.
        let broker = self.db.broker().is_some();
        self.record_json.clear();
        if broker {
            M::encode_into(&record, &mut self.record_json);
        }
        let deleted = matches!(kind, ChangeKind::Deleted);
        let row = model::stage(M::of_mut(&mut *self.db), record, deleted, &self.record_json, prior).map_err(TxError::io)?;
        M::staged_mut(&mut self.staged).insert(id, row);
        let bytes = if broker { self.record_json.clone() } else { Vec::new() };
        self.pending_events.push((M::TAG, kind, id_bytes, row, bytes));
        Ok(())
    }

    /// `get_{model}`: the transaction's own staged version first, then the
    /// committed rows.
    pub fn get<M: TxModel<D>>(&self, id: M::Id) -> Option<M::Record> {
        let store = M::of(&*self.db);
        if let Some(&row) = M::staged(&self.staged).get(&id) {
            return store.read_row(row);
        }
        store.read_as_of(&Snapshot::new(store.committed_rows()), id)
    }

    /// `all_{model}`: committed records this transaction has not rewritten,
    /// then its own staged versions, in ascending physical row order.
    pub fn all<M: TxModel<D>>(&self) -> Vec<M::Record> {
        let store = M::of(&*self.db);
        let committed = store.all_as_of(&Snapshot::new(store.committed_rows()));
        model::overlay(committed, M::staged(&self.staged), M::id_ref, |row| store.read_row(row))
    }

    /// Makes the transaction durable and visible: the journal's one write
    /// and sync (`commit::commit_begin`), the staged rows folded into the
    /// maps while the sync runs (nothing can observe them: the handle holds
    /// the database), the columns and tombstones (`commit::commit_finish`),
    /// the links of deleted records retracted, then the buffered events
    /// sent. A failure before the end rolls the transaction back on drop.
    pub fn commit(mut self) -> Result<(), TxError> {
        let touched: Vec<&'static str> = self.marks.keys().copied().collect();
        self.journal_mark = commit::commit_begin(&mut *self.db, &touched)?;
        for tag in &touched {
            // Only the rows this transaction staged are new: folding them in
            // keeps a commit proportional to its own writes, not to the table.
            let from = self.marks[tag];
            if let Some(s) = self.db.store(tag) {
                s.fold(from);
            }
        }
        self.folded = true;
        commit::commit_finish(&mut *self.db, &touched, self.journal_mark)?;
        self.journal_mark = None;
        self.committed = true;
        // Before any compaction the maintenance below may run: until the
        // links are gone, the deletes' tombstones are what lets the next open
        // finish them after a crash.
        let events = self.pending_events.iter().map(|(tag, kind, id, ..)| (*tag, *kind, id.as_slice()));
        commit::unlink_deleted(&mut *self.db, events);
        for tag in &touched {
            if let Some(s) = self.db.store(tag) {
                s.finish();
            }
        }
        let mut events = std::mem::take(&mut self.pending_events);
        // Asked once per commit: the feed's count of listeners takes a lock.
        let listened = self.db.changefeed().subscriber_count() > 0;
        for (tag, kind, id_bytes, row, bytes) in events.drain(..) {
            self.id_buffers.push(id_bytes);
            commit::publish_events(&*self.db, listened, tag, row, kind, bytes);
        }
        // Kept for the thread's next transaction.
        self.pending_events = events;
        commit::retire_journal_when_full(&mut *self.db);
        Ok(())
    }

    /// Discards the transaction: every touched model cut back to its marks
    /// (`commit::cut_back`); a failed cut is returned.
    pub fn rollback(mut self) -> Result<(), TxError> {
        self.committed = true;
        self.rollback_internal()
    }

    /// Rolls back where the caller already returns another error: a failed
    /// truncation is printed (the journal keeps the marks for the next open).
    pub fn rollback_reporting(self) {
        if let Err(e) = self.rollback() {
            crate::report(format_args!("brintdb: transaction rollback failed: {}", e));
        }
    }

    fn rollback_internal(&mut self) -> Result<(), TxError> {
        // A commit that failed after writing its records takes them out of
        // the journal first, so that no open replays its rows.
        let mut failure = commit::journal_void(&mut *self.db, self.journal_mark.take());
        let marks = self.marks.iter().map(|(tag, mark)| (*tag, *mark, self.wal_marks.get(tag).copied()));
        commit::cut_back(&mut *self.db, marks, self.folded, &mut failure);
        self.folded = false;
        self.pending_events.clear();
        self.staged = D::Staged::default();
        self.marks.clear();
        self.wal_marks.clear();
        failure.map_or(Ok(()), Err)
    }

    /// The transaction's write set (`commit::write_set_keys`) under `snapshot_lsn`.
    pub fn write_set(&self, snapshot_lsn: Lsn) -> WriteSet {
        let rows = self.pending_events.iter().map(|(tag, _, id, ..)| (*tag, id.as_slice()));
        WriteSet::of(commit::write_set_keys(rows, &self.unique, &self.sequences), snapshot_lsn)
    }
}

impl<D: TxDatabase> Drop for Local<'_, D> {
    /// The panic-safety backstop: a handle dropped without commit (an early
    /// `?`, a panic, no call to commit) rolls back, so a half-staged
    /// transaction never becomes visible.
    fn drop(&mut self) {
        if !self.committed
            && let Err(e) = self.rollback_internal()
        {
            crate::report(format_args!("brintdb: transaction rollback failed: {}", e));
        }
        self.give_back();
    }
}

impl<D: TxDatabase> TxView<D> for Local<'_, D> {
    fn read<M: TxModel<D>>(&self, id: M::Id) -> Option<M::Record> {
        self.get::<M>(id)
    }
    fn read_all<M: TxModel<D>>(&self) -> Vec<M::Record> {
        self.all::<M>()
    }
    fn with_store<M: TxModel<D>, R>(&self, f: impl FnOnce(&M) -> R) -> R {
        f(M::of(&*self.db))
    }
    fn touch(&mut self, tag: &'static str) {
        self.mark(tag);
    }
    fn stage_version<M: TxModel<D>>(&mut self, id: M::Id, record: M::Record, kind: ChangeKind, prior: Prior<M::Record>) -> Result<(), TxError> {
        self.stage::<M>(id, record, kind, prior)
    }
    fn unique_claims(&mut self) -> &mut UniqueClaims {
        &mut self.unique
    }
    fn sequence_claims(&mut self) -> Option<&mut SequenceClaims> {
        Some(&mut self.sequences)
    }
}
