//! What a generated database and its models implement, so that the
//! transaction machinery of this crate is written once for every schema:
//!
//! - [`TxRows`]: one model's store, beyond the storage engine's traits (which
//!   it requires): the few per-model facts the machinery cannot derive.
//! - [`TxStore`]: what a transaction and the database do with a touched
//!   store, the same for every model; implemented here for every [`TxRows`]
//!   and used as `dyn TxStore`, so that the commit path is compiled once per
//!   schema, not once per model.
//! - [`TxModel`]: one model as the database sees it: where its store, its
//!   snapshot and a transaction's staged rows of it are, its claims and its
//!   references.
//! - [`TxDatabase`]: the database: its stores by tag, its journal, change
//!   feed, broker and commit sequencer.

use std::collections::HashMap;
use std::hash::{BuildHasher, Hash};
use std::io;
use std::sync::{Arc, Mutex};

use brintdb_changefeed::ChangeFeed;
use brintdb_changefeed::durable::DurableBroker;
use brintdb_storage::engine::{self, ModelStore, Prior};
use brintdb_storage::writes::{self, ModelLog, ModelWrites};
use brintdb_storage::{IndexMap, Snapshot, compact, maintain};
use brintdb_wal::WalManager;
use serde::Serialize;

use crate::errors::{TxError, ValidationError};
use crate::refs::{Referrers, References};
use crate::view::TxView;
use crate::CommitSequencer;

/// The durable replication broker a database shares with its stores.
pub type SharedBroker = Arc<Mutex<DurableBroker>>;

/// The commit sequencer a database shares with its stores and transactions.
pub type Sequencer = Arc<Mutex<CommitSequencer>>;

/// One model's store as the transaction machinery uses it, beyond the
/// storage engine's traits: the facts of the model that only the generated
/// store knows.
pub trait TxRows:
    ModelWrites<Error = ValidationError> + ModelStore<Id: Serialize, Record: Clone + 'static> + Sized + 'static
{
    /// The record's identity.
    fn id_ref(record: &Self::Record) -> &Self::Id;
    /// The physical row count: what a transaction sees of the committed rows.
    fn committed_rows(&self) -> usize;
    /// The store's write-ahead log.
    fn wal_mut(&mut self) -> &mut WalManager;
    /// Attaches the database's change feed, broker and commit sequencer.
    fn attach_parts(&mut self, changefeed: &ChangeFeed, broker: &Option<SharedBroker>, seq: &Sequencer);
    /// Replaces the broker every later write records to.
    fn set_broker(&mut self, broker: Option<SharedBroker>);
    /// Rebuilds the identity maps and the indexes from every row.
    fn rebuild_maps(&mut self);
    /// Fills the automatic fields of a record about to be created.
    fn fill_auto(&self, _record: &mut Self::Record) -> Result<(), ValidationError> {
        Ok(())
    }
    /// The record's field constraints and slot sizes; the record comes back normalized.
    fn admit_fields(record: Self::Record) -> Result<Self::Record, ValidationError>;
    /// The record's field constraints.
    fn validate_fields(record: &Self::Record) -> Result<(), ValidationError>;
    /// The record's log bytes into `out`; empty when it cannot be encoded.
    fn encode_into(record: &Self::Record, out: &mut Vec<u8>) {
        encode(record, out);
    }
    /// The newest version of `id` committed as of `snap`.
    fn read_as_of(&self, snap: &Snapshot, id: Self::Id) -> Option<Self::Record>;
    /// Every live record committed as of `snap`, in ascending row order.
    fn all_as_of(&self, snap: &Snapshot) -> Vec<Self::Record>;
}

/// A record's log bytes into a buffer kept from row to row; empty when it
/// cannot be encoded (the commit then encodes it again and reports why).
pub fn encode<T: Serialize>(record: &T, out: &mut Vec<u8>) {
    out.clear();
    if brintdb_storage::log_json_into(&mut *out, record).is_err() {
        out.clear();
    }
}

/// Stages one version of `record` with its log bytes; with none (`json`
/// empty), the commit makes them from the record.
pub fn stage<S: TxRows>(
    store: &mut S,
    record: S::Record,
    deleted: bool,
    json: &[u8],
    prior: Prior<S::Record>,
) -> io::Result<usize> {
    if json.is_empty() {
        return writes::stage_version_unlogged(store, record, deleted, prior);
    }
    writes::stage_version(store, record, deleted, json, prior)
}

/// What a transaction does with a touched store, the same for every model:
/// take its rollback marks, raise its guard, commit its staged rows, fold
/// them into its maps, or cut it back to its marks; and what the database
/// does with every model's store.
pub trait TxStore {
    /// The model's tag.
    fn tag(&self) -> &'static str;
    /// Attaches the database's change feed, broker and commit sequencer.
    fn attach(&mut self, changefeed: &ChangeFeed, broker: &Option<SharedBroker>, seq: &Sequencer);
    /// Replaces the broker every later write records to.
    fn replace_broker(&mut self, broker: Option<SharedBroker>);
    fn checkpoint_files(&mut self) -> io::Result<()>;
    fn compact_files(&mut self);
    fn maintain_files(&mut self);
    /// The maintenance nothing waits for: a rewrite built beside the writer
    /// exchanged, or the one the dead versions call for started.
    fn maintain_files_in_background(&mut self);
    fn commit_files(&mut self) -> io::Result<()>;
    /// What a clean close asks of the store: a rewrite built beside the
    /// writer exchanged, then a checkpoint of what it holds.
    fn settle_files(&mut self) -> io::Result<()>;
    /// Cuts the rows back to the row count a committed transaction left.
    fn recover_to(&mut self, len: usize);
    /// Folds in the rows other processes wrote to the shared files, and
    /// adopts the log's end, so the next record follows theirs.
    fn refresh(&mut self);
    /// Makes the log one that other processes append to in turns.
    fn share(&mut self) -> io::Result<()>;
    /// Makes the log's writes share the syncs of `group`.
    fn join_sync_group(&mut self, group: &std::sync::Arc<brintdb_wal::SyncGroup>);
    /// Whether another process compacted the model since the store opened
    /// its files.
    fn compacted_elsewhere(&mut self) -> bool;
    /// Opens the files another process's compaction put in place and
    /// rebuilds the maps from them. No reader of this process may hold a
    /// snapshot meanwhile: the rows it would read by their numbers are gone.
    fn follow_compaction(&mut self) -> io::Result<()>;
    /// Whether the dead versions of a store whose files other processes
    /// write too call for the compaction its writer runs in a turn.
    fn compaction_called_for(&mut self) -> bool;
    /// The physical row count and the log size (`u64::MAX` when unreadable):
    /// the rollback marks.
    fn marks(&mut self) -> (usize, u64);
    /// Raises the transaction guard, so automatic checkpoint and compaction defer.
    fn begin(&mut self);
    /// Stages one version from its log bytes, as a committed concurrent
    /// buffer holds it; returns its row.
    fn stage_bytes(&mut self, deleted: bool, bytes: &[u8]) -> Result<usize, TxError>;
    /// Writes the staged rows and flushes the log, synced: the commit of a
    /// database without a journal (`Database::new()`); returns the row count.
    fn commit_alone(&mut self) -> Result<u64, TxError>;
    /// The log records of the staged rows, taken for the journal, with the
    /// compaction epoch of the files they belong to.
    fn staged_log(&mut self) -> Result<(u64, Vec<u8>), TxError>;
    /// Writes the staged columns and tombstones, unsynced: the journal holds
    /// their rows durably.
    fn write_staged(&mut self) -> Result<(), TxError>;
    /// Keeps the committed rows in memory, for a later checkpoint to write:
    /// the journal's record of them is queued for its group's sync, which
    /// the committer waits for after it let go of the database, and no row
    /// may reach a file before its record reaches the drive.
    fn keep_committed(&mut self);
    /// Whether the journal holds rows of this store that its files have not
    /// synced.
    fn journal_holds(&mut self) -> bool;
    /// Whether a rollback left the store to be cut back by the next open,
    /// from the journal's record of the cut.
    fn cut_pending(&mut self) -> bool;
    /// Folds the rows staged from `from` on into the maps, lowers the guard
    /// and runs the maintenance it deferred.
    fn publish(&mut self, from: usize) {
        self.fold(from);
        self.finish();
    }
    /// Folds the rows staged from `from` on into the maps; the guard stays up.
    fn fold(&mut self, from: usize);
    /// Lowers the guard, runs the maintenance it deferred and the
    /// compaction the dead versions now call for.
    fn finish(&mut self);
    /// Rebuilds the maps from the rows left after a cut took back rows
    /// that `fold` had folded in.
    fn unfold(&mut self);
    /// Cuts the rows and the log (unless its mark is unknown) back to the
    /// marks, lowers the guard and runs the deferred maintenance; returns the
    /// failure of a cut.
    fn cut(&mut self, mark: usize, wal_mark: Option<u64>) -> Option<String>;
}

impl<S: TxRows> TxStore for S {
    fn tag(&self) -> &'static str {
        <S as ModelLog<S::Id>>::MODEL
    }
    fn attach(&mut self, changefeed: &ChangeFeed, broker: &Option<SharedBroker>, seq: &Sequencer) {
        self.attach_parts(changefeed, broker, seq);
    }
    fn replace_broker(&mut self, broker: Option<SharedBroker>) {
        self.set_broker(broker);
    }
    fn checkpoint_files(&mut self) -> io::Result<()> {
        maintain::checkpoint(self)
    }
    fn compact_files(&mut self) {
        maintain::compact(self);
    }
    fn maintain_files(&mut self) {
        maintain::maintain(self);
    }
    fn maintain_files_in_background(&mut self) {
        maintain::maintain_in_background(self);
    }
    fn commit_files(&mut self) -> io::Result<()> {
        maintain::commit(self)
    }
    fn settle_files(&mut self) -> io::Result<()> {
        maintain::settle(self)
    }
    fn recover_to(&mut self, len: usize) {
        maintain::recover_to_committed(self, len);
    }
    fn refresh(&mut self) {
        let from = self.committed_rows();
        let rows = engine::refresh_from_disk(self);
        *self.state().row_count = rows;
        engine::reindex_delta(self, from);
        let _ = self.wal_mut().sync_from_disk();
    }
    fn share(&mut self) -> io::Result<()> {
        // The peers read the rows from the files: none stays in memory.
        engine::write_staged(self)?;
        self.wal_mut().share()
    }
    fn join_sync_group(&mut self, group: &std::sync::Arc<brintdb_wal::SyncGroup>) {
        self.wal_mut().join(group);
    }
    fn compacted_elsewhere(&mut self) -> bool {
        compact::compacted_elsewhere(self)
    }
    fn follow_compaction(&mut self) -> io::Result<()> {
        compact::follow_peer_compaction(self)?;
        *self.state().row_count = engine::refresh_from_disk(self);
        self.rebuild_maps();
        maintain::count_dead_at_open(self);
        self.wal_mut().sync_from_disk()
    }
    fn compaction_called_for(&mut self) -> bool {
        compact::called_for_in_turn(self)
    }
    fn marks(&mut self) -> (usize, u64) {
        (self.committed_rows(), self.wal_mut().mark().unwrap_or(u64::MAX))
    }
    fn begin(&mut self) {
        self.state().upkeep.in_transaction = true;
    }
    fn stage_bytes(&mut self, deleted: bool, bytes: &[u8]) -> Result<usize, TxError> {
        let record = S::record_from_json(bytes).map_err(TxError::io)?;
        // The bytes the record was decoded from are its log record as they are.
        writes::stage_version(self, record, deleted, bytes, Prior::Unknown).map_err(TxError::io)
    }
    fn commit_alone(&mut self) -> Result<u64, TxError> {
        writes::commit_staged(self).map_err(TxError::io)?;
        Ok(self.committed_rows() as u64)
    }
    fn staged_log(&mut self) -> Result<(u64, Vec<u8>), TxError> {
        writes::take_staged_log(self).map_err(TxError::io)
    }
    fn write_staged(&mut self) -> Result<(), TxError> {
        writes::write_committed(self).map_err(TxError::io)
    }
    fn keep_committed(&mut self) {
        self.state().upkeep.journal_holds = true;
        writes::write_held_if_over(self);
    }
    fn journal_holds(&mut self) -> bool {
        self.state().upkeep.journal_holds
    }
    fn cut_pending(&mut self) -> bool {
        self.state().upkeep.cut_pending
    }
    fn fold(&mut self, from: usize) {
        engine::reindex_delta(self, from);
    }
    fn finish(&mut self) {
        self.state().upkeep.in_transaction = false;
        maintain::run_deferred(self);
        // The dead versions a commit left count as a write's do; the
        // compaction they call for starts after it, as a checkpoint runs.
        maintain::dead_versions_left(self);
    }
    fn unfold(&mut self) {
        self.rebuild_maps();
    }
    fn cut(&mut self, mark: usize, wal_mark: Option<u64>) -> Option<String> {
        let mut failed = None;
        if let Err(e) = maintain::truncate_all_to(self, mark) {
            failed = Some(e.to_string());
        }
        *self.state().row_count = mark;
        if let Some(wm) = wal_mark
            && wm != u64::MAX
            && let Err(e) = self.wal_mut().cut_to_mark(wm)
        {
            failed.get_or_insert(e.to_string());
        }
        let upkeep = self.state().upkeep;
        upkeep.in_transaction = false;
        upkeep.cut_pending |= failed.is_some();
        maintain::run_deferred(self);
        failed
    }
}

/// One model as both transaction handles and the database's integrity
/// writes see it: where its store, its snapshot and a transaction's rows of
/// it are, its claims, the references to it and its own.
pub trait TxModel<D: TxDatabase>: TxRows {
    const TAG: &'static str;
    /// The name of the identity field.
    const ID_FIELD: &'static str;
    /// Unlinks the many-to-many links of a deleted record, for a model that has them.
    const UNLINK: Option<fn(&mut D, Self::Id)>;
    fn of(db: &D) -> &Self;
    fn of_mut(db: &mut D) -> &mut Self;
    fn snap(snap: &D::Snapshot) -> &Snapshot;
    /// The newest row a transaction staged for each id of this model.
    fn staged(staged: &D::Staged) -> &IndexMap<Self::Id, usize>;
    fn staged_mut(staged: &mut D::Staged) -> &mut IndexMap<Self::Id, usize>;
    /// The `&unique` and sequence claims of a staged write; `seen` is the
    /// version an update replaces, `None` for a create.
    fn claims<H: TxView<D>>(h: &mut H, record: &Self::Record, seen: Option<&Self::Record>) -> Result<(), TxError>;
    /// Visits the reference fields to this model's records.
    fn referrers<V: Referrers<D, Self>>(v: &mut V) -> Result<(), V::Error>;
    /// Visits this model's own reference fields.
    fn references<V: References<D, Self>>(v: &mut V) -> Result<(), ValidationError>;
}

/// The claims of a model without `&unique` fields or claimed sequences.
pub fn no_claims<H, R>(_h: &mut H, _record: &R, _seen: Option<&R>) -> Result<(), TxError> {
    Ok(())
}

/// Per model, the newest row a transaction staged for each id: a struct of
/// one map per model, which a thread keeps from one transaction to the next.
pub trait StagedMaps: Default + 'static {
    /// The largest capacity of the maps.
    fn largest_capacity(&self) -> usize;
    /// Empties every map, keeping its memory.
    fn clear(&mut self);
}

/// A generated database as the transaction machinery drives it.
pub trait TxDatabase: Sized + 'static {
    /// `DatabaseSnapshot`: one snapshot per model, registered with the sequencer.
    type Snapshot;
    /// The rows a transaction staged, per model.
    type Staged: StagedMaps;
    /// The bound of a delete's cascade, against a reference cycle.
    const MAX_CASCADE_DEPTH: u32;
    /// Whether some model has many-to-many links, which a committed delete
    /// retracts through `unlink_deleted`.
    const LINKS: bool = false;
    /// The store of the model a transaction names by its tag.
    fn store(&mut self, tag: &str) -> Option<&mut dyn TxStore>;
    /// The store of every model with an identity, in declaration order.
    fn stores(&mut self) -> impl Iterator<Item = &mut dyn TxStore>;
    /// The transaction journal: `None` on a database without a data directory.
    fn journal(&mut self) -> &mut Option<WalManager>;
    fn changefeed(&self) -> &ChangeFeed;
    fn broker(&self) -> &Option<SharedBroker>;
    fn sequencer(&self) -> &Sequencer;
    /// Whether this process holds the directory's writer lock (no other
    /// process writes its files).
    fn locked(&self) -> bool;
    /// A snapshot of every model, registered with the sequencer.
    fn capture_snapshot(&self) -> Self::Snapshot;
    /// The thread's spare containers of the in-process transaction handle.
    fn spare() -> &'static crate::local::SpareSlot<Self::Staged>;
    /// The group whose syncs the database's logs share, if they share one:
    /// a writer of several that defers its wait (`SyncGroup::defer`) waits
    /// for its ticket once it has let go of the database.
    fn sync_group(&self) -> Option<std::sync::Arc<brintdb_wal::SyncGroup>> {
        None
    }
    /// Retracts the links of a record that a committed transaction deleted,
    /// given its model tag and its identity as the transaction serialized it.
    fn unlink_deleted(&mut self, _model: &str, _id_bytes: &[u8]) {}
}

/// Committed `records` as a transaction sees them: those it has not
/// rewritten, then its own staged versions (`staged`: the newest staged row
/// per id) in ascending physical row order, read by `read_at`.
pub fn overlay<R, I: Eq + Hash, S: BuildHasher>(
    records: Vec<R>,
    staged: &HashMap<I, usize, S>,
    id_of: fn(&R) -> &I,
    read_at: impl Fn(usize) -> Option<R>,
) -> Vec<R> {
    let mut records: Vec<R> = records.into_iter().filter(|r| !staged.contains_key(id_of(r))).collect();
    let mut rows: Vec<usize> = staged.values().copied().collect();
    rows.sort_unstable();
    records.extend(rows.into_iter().filter_map(read_at));
    records
}
