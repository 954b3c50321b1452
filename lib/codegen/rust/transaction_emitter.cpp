// The in-process transaction tier: `TxHandle`, its per-model reads and
// writes, the atomic commit through the transaction journal, rollback, the
// write set, and the `Database` entry points; also the commit that the other
// two tiers use as well.
//
// The order of a commit's writes and syncs (`runtime/FORMATS.md`, the
// journal's records), under `fsync = "always"`:
//   1. staging writes nothing: the rows and their log records stay in memory;
//   2. one write to `_txn_journal.log` of `_txn_epoch`, every touched model's
//      rows' log records and `_txn`, then its fdatasync: the commit point and
//      the commit's only sync (the journal is preallocated, so the sync
//      changes no file size); the in-process tier folds the rows into the
//      maps while it runs;
//   3. every touched model's columns, then its tombstones, unsynced;
//   4. the links of deleted records retracted, unsynced; the events sent.
// A failure after 2 cuts the journal back (synced), then the models' files;
// the journal is emptied once its models are checkpointed.

#include <codegen/rust/transaction_emitter.hpp>

#include <codegen/gen_config.hpp>
#include <codegen/rust/cascade_emitter.hpp>
#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/record_json.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>
#include <codegen/rust/tx_handle_methods.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::codegen::rust {

namespace {

// What a transaction does with a touched store is the same for every model;
// the trait is implemented for each store by one macro line.
const char* kTxStore = R"rs(
/// What a transaction does with a touched store, the same for every model:
/// take its rollback marks, raise its guard, commit its staged rows, fold
/// them into its maps, or cut it back to its marks; and what the database
/// does with every model's store.
trait __TxStore {
    /// The model's tag.
    fn __db_tag(&self) -> &'static str;
    /// Attaches the database's change feed, broker and commit sequencer.
    fn __db_attach(&mut self, changefeed: &brintdb_changefeed::ChangeFeed, broker: &Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>, seq: &std::sync::Arc<std::sync::Mutex<brintdb_txn::CommitSequencer>>);
    fn __db_attach_broker(&mut self, broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>);
    fn __db_checkpoint(&mut self) -> std::io::Result<()>;
    fn __db_compact(&mut self);
    fn __db_maintain(&mut self);
    fn __db_commit(&mut self) -> std::io::Result<()>;
    /// Cuts the rows back to the row count a committed transaction left.
    fn __db_recover(&mut self, len: usize);
    /// Folds in the rows other processes wrote to the shared files, and
    /// adopts the log's end, so the next record follows theirs.
    fn __db_refresh(&mut self);
    /// Makes the log one that other processes append to in turns.
    fn __db_share(&mut self) -> std::io::Result<()>;
    /// The physical row count and the log size (`u64::MAX` when unreadable):
    /// the rollback marks.
    fn __tx_marks(&self) -> (usize, u64);
    /// Raises the transaction guard, so automatic checkpoint and compaction defer.
    fn __tx_begin(&mut self);
    /// Stages one version from its log bytes, as a committed concurrent
    /// buffer holds it; returns its row.
    fn __tx_stage_bytes(&mut self, deleted: bool, bytes: &[u8]) -> Result<usize, TxError>;
    /// Writes the staged rows and flushes the log, synced: the commit of a
    /// database without a journal (`Database::new()`); returns the row count.
    fn __tx_commit(&mut self) -> Result<u64, TxError>;
    /// The log records of the staged rows, taken for the journal, with the
    /// compaction epoch of the files they belong to.
    fn __tx_log(&mut self) -> Result<(u64, Vec<u8>), TxError>;
    /// Writes the staged columns and tombstones, unsynced: the journal holds
    /// their rows durably.
    fn __tx_write(&mut self) -> Result<(), TxError>;
    /// Whether the journal holds rows of this store that its files have not
    /// synced.
    fn __db_journal_holds(&self) -> bool;
    /// Folds the rows staged from `from` on into the maps, lowers the guard
    /// and runs the maintenance it deferred.
    fn __tx_publish(&mut self, from: usize) {
        self.__tx_fold(from);
        self.__tx_finish();
    }
    /// Folds the rows staged from `from` on into the maps; the guard stays up.
    fn __tx_fold(&mut self, from: usize);
    /// Lowers the guard and runs the maintenance it deferred.
    fn __tx_finish(&mut self);
    /// Rebuilds the maps from the rows left after a cut took back rows
    /// that `__tx_fold` had folded in.
    fn __tx_unfold(&mut self);
    /// Cuts the rows and the log (unless its mark is unknown) back to the
    /// marks, lowers the guard and runs the deferred maintenance; returns the
    /// failure of a cut.
    fn __tx_cut(&mut self, mark: usize, wal_mark: Option<u64>) -> Option<String>;
}

/// One model as both transaction handles and the database's integrity
/// writes see it, the same for every model: where its store, its snapshot
/// and a transaction's rows of it are, its checks, the references to it and
/// its own, and its record's log bytes. `__tx_models!` implements it for
/// every model's store.
trait __TxModel: __TxStore + Sized + 'static {
    type Record: Clone + 'static;
    type Id: Clone + Eq + std::hash::Hash + Serialize + 'static;
    const TAG: &'static str;
    fn __of(db: &Database) -> &Self;
    fn __of_mut(db: &mut Database) -> &mut Self;
    fn __snap(snap: &DatabaseSnapshot) -> &brintdb_storage::Snapshot;
    fn __staged<'a>(tx: &'a TxHandle<'_>) -> &'a brintdb_storage::IndexMap<Self::Id, usize>;
    fn __staged_mut<'a>(tx: &'a mut TxHandle<'_>) -> &'a mut brintdb_storage::IndexMap<Self::Id, usize>;
    fn __id(record: &Self::Record) -> &Self::Id;
    fn __set_id(record: &mut Self::Record, id: Self::Id);
    /// The physical row count: what this transaction sees of the committed rows.
    fn __rows(&self) -> usize;
    /// Fills the automatic fields of a record about to be created.
    fn __fill(&self, record: &mut Self::Record) -> Result<(), ValidationError>;
    /// The record's field constraints and slot sizes; the record comes back normalized.
    fn __admit_fields(record: Self::Record) -> Result<Self::Record, ValidationError>;
    /// The `&unique` and sequence claims of a staged write.
    fn __claims<H: __TxView>(h: &mut H, record: &Self::Record, seen: Option<&Self::Record>) -> Result<(), TxError>;
    /// The record's field constraints.
    fn __validate(record: &Self::Record) -> Result<(), ValidationError>;
    /// The record's log bytes into `out`; empty when it cannot be encoded.
    fn __encode(record: &Self::Record, out: &mut Vec<u8>);
    fn __decode(bytes: &[u8]) -> serde_json::Result<Self::Record>;
    fn __read_at(&self, row: usize) -> Option<Self::Record>;
    fn __get(&self, id: Self::Id) -> Option<Self::Record>;
    fn __delete_checked(&mut self, id: Self::Id) -> Result<bool, ValidationError>;
    fn __update(&mut self, id: Self::Id, record: Self::Record) -> Result<bool, ValidationError>;
    fn __insert(&mut self, record: Self::Record) -> Result<Self::Id, ValidationError>;
    /// The name of the identity field.
    const ID_FIELD: &'static str;
    /// Unlinks the many-to-many links of a deleted record, for a model that has them.
    const UNLINK: Option<fn(&mut Database, Self::Id)>;
    /// Visits the reference fields to this model's records.
    fn __referrers<V: __Referrers<Self>>(v: &mut V) -> Result<(), V::Error>;
    /// Visits this model's own reference fields.
    fn __references<V: __References<Self>>(v: &mut V) -> Result<(), ValidationError>;
    fn __get_at(&self, snap: &brintdb_storage::Snapshot, id: Self::Id) -> Option<Self::Record>;
    fn __all_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<Self::Record>;
    /// Stages one version with its log bytes; with none, the commit makes them
    /// from the record.
    fn __stage(&mut self, record: Self::Record, deleted: bool, json: &[u8], prior: brintdb_storage::engine::Prior<Self::Record>) -> std::io::Result<usize>;
}

/// A record's log bytes into a buffer kept from row to row.
fn __tx_encode<T: Serialize>(record: &T, out: &mut Vec<u8>) {
    out.clear();
    if brintdb_storage::log_json_into(&mut *out, record).is_err() {
        out.clear();
    }
}
$encode_some_null$
macro_rules! __tx_models {
    ($($store:ident($record:ident, $id:ty, $tag:literal, $m:ident, $idf:ident, $claims:ident, $validate:ident, $encode:ident, $decode:path, $unlink:expr, [$($referrer:expr),*], [$($reference:expr),*] $(, $fill:ident)?)),* $(,)?) => {$(
        impl __TxStore for $store {
            fn __db_tag(&self) -> &'static str {
                $tag
            }
            fn __db_attach(&mut self, changefeed: &brintdb_changefeed::ChangeFeed, broker: &Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>, seq: &std::sync::Arc<std::sync::Mutex<brintdb_txn::CommitSequencer>>) {
                self.attach_changefeed(changefeed.clone());
                self.attach_broker(broker.clone());
                self.attach_sequencer(seq.clone());
            }
            fn __db_attach_broker(&mut self, broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>) {
                self.attach_broker(broker);
            }
            fn __db_checkpoint(&mut self) -> std::io::Result<()> {
                self.checkpoint()
            }
            fn __db_compact(&mut self) {
                self.compact();
            }
            fn __db_maintain(&mut self) {
                self.maintain();
            }
            fn __db_commit(&mut self) -> std::io::Result<()> {
                self.commit()
            }
            fn __db_recover(&mut self, len: usize) {
                self.__recover_to_committed(len);
            }
            fn __db_refresh(&mut self) {
                let __from = self.row_count;
                self.__sync_columns_from_disk();
                self.__reindex_delta(__from);
                let _ = self.wal.sync_from_disk();
            }
            fn __db_share(&mut self) -> std::io::Result<()> {
                self.wal.share()
            }
            fn __tx_marks(&self) -> (usize, u64) {
                (self.row_count, self.wal.size().unwrap_or(u64::MAX))
            }
            fn __tx_begin(&mut self) {
                self.__upkeep.in_transaction = true;
            }
            fn __tx_stage_bytes(&mut self, deleted: bool, bytes: &[u8]) -> Result<usize, TxError> {
                let __record: $record = $decode(bytes).map_err(|e| TxError::Io(e.to_string()))?;
                // The bytes the record was decoded from are its log record as they are.
                self.__stage_version(__record, deleted, bytes, brintdb_storage::engine::Prior::Unknown)
                    .map_err(|e| TxError::Io(e.to_string()))
            }
            fn __tx_commit(&mut self) -> Result<u64, TxError> {
                brintdb_storage::writes::commit_staged(self).map_err(|e| TxError::Io(e.to_string()))?;
                Ok(self.row_count as u64)
            }
            fn __tx_log(&mut self) -> Result<(u64, Vec<u8>), TxError> {
                brintdb_storage::writes::take_staged_log(self).map_err(|e| TxError::Io(e.to_string()))
            }
            fn __tx_write(&mut self) -> Result<(), TxError> {
                brintdb_storage::writes::write_committed(self).map_err(|e| TxError::Io(e.to_string()))
            }
            fn __db_journal_holds(&self) -> bool {
                self.__upkeep.journal_holds
            }
            fn __tx_fold(&mut self, from: usize) {
                self.__reindex_delta(from);
            }
            fn __tx_finish(&mut self) {
                self.__upkeep.in_transaction = false;
                self.run_deferred_maintenance();
            }
            fn __tx_unfold(&mut self) {
                self.__reindex_committed();
            }
            fn __tx_cut(&mut self, mark: usize, wal_mark: Option<u64>) -> Option<String> {
                let mut __failed = None;
                if let Err(e) = self.__truncate_all_to(mark) {
                    __failed = Some(e.to_string());
                }
                self.row_count = mark;
                if let Some(__wm) = wal_mark {
                    if __wm != u64::MAX {
                        if let Err(e) = self.wal.truncate_to(__wm) {
                            __failed.get_or_insert(e.to_string());
                        }
                    }
                }
                self.__upkeep.in_transaction = false;
                self.run_deferred_maintenance();
                __failed
            }
        }

        impl __TxModel for $store {
            type Record = $record;
            type Id = $id;
            const TAG: &'static str = $tag;
            fn __of(db: &Database) -> &Self {
                &db.$m
            }
            fn __of_mut(db: &mut Database) -> &mut Self {
                &mut db.$m
            }
            fn __snap(snap: &DatabaseSnapshot) -> &brintdb_storage::Snapshot {
                &snap.$m
            }
            fn __staged<'a>(tx: &'a TxHandle<'_>) -> &'a brintdb_storage::IndexMap<$id, usize> {
                &tx.staged.$m
            }
            fn __staged_mut<'a>(tx: &'a mut TxHandle<'_>) -> &'a mut brintdb_storage::IndexMap<$id, usize> {
                &mut tx.staged.$m
            }
            fn __id(record: &$record) -> &$id {
                &record.$idf
            }
            fn __set_id(record: &mut $record, id: $id) {
                record.$idf = id;
            }
            fn __rows(&self) -> usize {
                self.row_count
            }
            fn __fill(&self, __record: &mut $record) -> Result<(), ValidationError> {
                $(self.$fill(__record)?;)?
                Ok(())
            }
            fn __admit_fields(record: $record) -> Result<$record, ValidationError> {
                $store::__admit_fields(record)
            }
            fn __claims<H: __TxView>(h: &mut H, record: &$record, seen: Option<&$record>) -> Result<(), TxError> {
                $claims(h, record, seen)
            }
            fn __validate(record: &$record) -> Result<(), ValidationError> {
                $validate(record)
            }
            fn __encode(record: &$record, out: &mut Vec<u8>) {
                $encode(record, out)
            }
            fn __decode(bytes: &[u8]) -> serde_json::Result<$record> {
                $decode(bytes)
            }
            fn __read_at(&self, row: usize) -> Option<$record> {
                self.read_at(row)
            }
            fn __get(&self, id: $id) -> Option<$record> {
                self.get(id)
            }
            fn __delete_checked(&mut self, id: $id) -> Result<bool, ValidationError> {
                self.__delete_checked(id)
            }
            fn __update(&mut self, id: $id, record: $record) -> Result<bool, ValidationError> {
                self.update(id, record)
            }
            fn __insert(&mut self, record: $record) -> Result<$id, ValidationError> {
                self.insert(record)
            }
            const ID_FIELD: &'static str = stringify!($idf);
            const UNLINK: Option<fn(&mut Database, $id)> = $unlink;
            fn __referrers<V: __Referrers<Self>>(_v: &mut V) -> Result<(), V::Error> {
                $(_v.visit(&$referrer)?;)*
                Ok(())
            }
            fn __references<V: __References<Self>>(_v: &mut V) -> Result<(), ValidationError> {
                $(_v.visit(&$reference)?;)*
                Ok(())
            }
            fn __get_at(&self, snap: &brintdb_storage::Snapshot, id: $id) -> Option<$record> {
                self.get_at(snap, id)
            }
            fn __all_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<$record> {
                self.all_at(snap)
            }
            fn __stage(&mut self, record: $record, deleted: bool, json: &[u8], prior: brintdb_storage::engine::Prior<$record>) -> std::io::Result<usize> {
                if json.is_empty() {
                    return brintdb_storage::writes::stage_version_unlogged(self, record, deleted, prior);
                }
                self.__stage_version(record, deleted, json, prior)
            }
        }
    )*};
}

__tx_models!($stores$);

impl Database {
    /// The store of the model a transaction names by its tag.
    fn __tx_store(&mut self, tag: &str) -> Option<&mut dyn __TxStore> {
        match tag {
            $store_arms$
            _ => None,
        }
    }

    /// The store of every model with an identity, in declaration order.
    fn __tx_stores(&mut self) -> [&mut dyn __TxStore; $count$] {
        [$store_list$]
    }

    /// The first half of a transaction's commit of the `touched` stores, in
    /// this order: every store's staged rows' log records, then the commit
    /// record naming every store with its row count, all in one write to
    /// the journal, whose sync (the commit point, and the only sync of the
    /// commit) is left running. Nothing is written to the stores' files yet.
    /// Returns the journal's length before the write: a commit that fails
    /// from now on cuts the journal back to it (`__journal_void`). A database
    /// without a journal writes and syncs each store's rows and log instead,
    /// and returns `None`; so does a commit that touched no store, which has
    /// nothing to make durable.
    fn __commit_begin(&mut self, touched: &[&'static str]) -> Result<Option<u64>, TxError> {
        if touched.is_empty() {
            return Ok(None);
        }
        if self._txn_journal.is_none() {
            for __tag in touched {
                if let Some(__s) = self.__tx_store(__tag) {
                    __s.__tx_commit()?;
                }
            }
            return Ok(None);
        }
        let mut __models = Vec::with_capacity(touched.len());
        for __tag in touched {
            if let Some(__s) = self.__tx_store(__tag) {
                let (__epoch, __frames) = __s.__tx_log()?;
                let __rows = __s.__tx_marks().0 as u64;
                __models.push(brintdb_wal::journal::Touched { model: *__tag, epoch: __epoch, frames: __frames, rows: __rows });
            }
        }
        let Some(__j) = self._txn_journal.as_mut() else { return Ok(None) };
        let __mark = __j.size().map_err(|e| TxError::Io(e.to_string()))?;
        let __written = brintdb_wal::journal::buffer_commit(__j, &__models).and_then(|()| __j.flush_async());
        if let Err(e) = __written {
            // Nothing of the commit stays, in the file or in the buffer.
            let _ = __j.truncate_to(__mark);
            return Err(TxError::Io(e.to_string()));
        }
        Ok(Some(__mark))
    }

    /// The second half: waits for the journal's sync, then writes every
    /// touched store's staged columns and tombstones, unsynced (the journal
    /// holds their rows until the stores' next checkpoint). A failure leaves
    /// the journal to the caller's `__journal_void`.
    fn __commit_finish(&mut self, touched: &[&'static str], mark: Option<u64>) -> Result<(), TxError> {
        if mark.is_none() {
            return Ok(());
        }
        __journal_synced(&mut self._txn_journal)?;
        for __tag in touched {
            if let Some(__s) = self.__tx_store(__tag) {
                __s.__tx_write()?;
            }
        }
        Ok(())
    }

    /// Takes a commit that failed after `__commit_begin` out of the journal:
    /// cut back to `mark`, synced, before the caller cuts the stores back, so
    /// that no open replays it. A failed cut is returned.
    fn __journal_void(&mut self, mark: Option<u64>) -> Option<TxError> {
        let (Some(__mark), Some(__j)) = (mark, self._txn_journal.as_mut()) else { return None };
        let _ = __j.wait_synced();
        __j.truncate_to(__mark).err().map(|e| TxError::Io(e.to_string()))
    }

    /// Empties the journal once it has grown to
    /// `brintdb_wal::journal::RETIRE_BYTES`, after the checkpoints that make
    /// its rows durable in their models' files. A failure is reported and
    /// leaves the journal whole, to be emptied after a later commit.
    fn __retire_journal_when_full(&mut self) {
        let __full = self._txn_journal.as_ref().is_some_and(|__j| __j.size().is_ok_and(|__n| __n >= brintdb_wal::journal::RETIRE_BYTES));
        if __full {
            if let Err(e) = self.__retire_journal() {
                use std::io::Write as _;
                let _ = writeln!(std::io::stderr(), "brintdb: the transaction journal could not be emptied, it is kept: {}", e);
            }
        }
    }

    /// Attaches the change feed, the broker and the commit sequencer to the
    /// store of every model with an identity.
    fn __attach_stores(&mut self) {
        let (__feed, __broker, __seq) = (self.changefeed.clone(), self.broker.clone(), std::sync::Arc::clone(&self.seq));
        for __s in self.__tx_stores() {
            __s.__db_attach(&__feed, &__broker, &__seq);
        }
    }
}
)rs";

std::string emit_model_methods(const Schema& schema, const Model& model) {
    SharedVars vars = tx_model_vars(schema, model);
    vars.emplace_back("planner", emit_planned_delete(schema, model));
    return fill(R"rs(
/// Stages the creation of a `$M$` in this transaction: field constraints,
/// `&unique` (against the committed index and this transaction's own
/// writes) and references (against what this transaction sees) are checked,
/// then the row is staged; others see it only after `commit`. An identity
/// this transaction already sees is refused as a unique violation.
pub fn create_$m$(&mut self, mut record: $M$) -> Result<$Id$, TxError> {
    self.__tx_create::<$M$Storage>(record)
}

/// Stages an update of a `$M$` in this transaction; `Ok(false)` if the id is
/// not visible to the transaction. The record's identity is taken from `id`,
/// so a record carrying another id never overwrites a different record.
pub fn update_$m$(&mut self, id: $Id$, record: $M$) -> Result<bool, TxError> {
    self.__tx_update::<$M$Storage>(id, record)
}

$planner$

/// Reads a `$M$` within the transaction: its own staged writes first, then
/// the committed rows.
pub fn get_$m$(&self, id: $Id$) -> Option<$M$> {
    self.__tx_get::<$M$Storage>(id)
}

/// Every live `$M$` within the transaction, in ascending physical row order:
/// committed records this transaction has not rewritten, then its own
/// staged versions.
pub fn all_$m$(&self) -> Vec<$M$> {
    self.__tx_all::<$M$Storage>()
}
)rs",
                vars);
}

// A record with optional `json` fields holding `Some(Value::Null)` marks them.
const char* kEncodeSomeNull = R"rs(
/// The log bytes of a record whose optional `json` fields may hold
/// `Some(Value::Null)`.
fn __tx_encode_some_null<T: Serialize + __BrintdbSomeNull>(record: &T, out: &mut Vec<u8>) {
    *out = __brintdb_record_to_json(record).unwrap_or_default();
}
)rs";

// The work of every model's methods, written once over `__TxModel`.
const char* kGenericMethods = R"rs(
/// `create_{model}` of every model.
fn __tx_create<M: __TxModel>(&mut self, mut record: M::Record) -> Result<M::Id, TxError> {
    self.__mark(M::TAG)?;
    M::__of(&*self.db).__fill(&mut record)?;
    let record = __tx_admit::<Self, M>(self, record, None)?;
    let id = M::__id(&record).clone();
    self.__tx_stage::<M>(id.clone(), record, brintdb_changefeed::ChangeKind::Inserted, brintdb_storage::engine::Prior::Unknown)?;
    Ok(id)
}

/// `update_{model}` of every model.
fn __tx_update<M: __TxModel>(&mut self, id: M::Id, record: M::Record) -> Result<bool, TxError> {
    let Some(__seen) = self.__tx_get::<M>(id.clone()) else {
        return Ok(false);
    };
    self.__mark(M::TAG)?;
    let mut record = record;
    M::__set_id(&mut record, id.clone());
    let record = __tx_admit::<Self, M>(self, record, Some(&__seen))?;
    self.__tx_stage::<M>(id, record, brintdb_changefeed::ChangeKind::Updated, brintdb_storage::engine::Prior::Record(__seen))?;
    Ok(true)
}

fn __tx_stage_delete<M: __TxModel>(&mut self, id: M::Id) -> Result<(), TxError> {
    let record = match self.__tx_get::<M>(id.clone()) {
        Some(r) => r,
        None => return Ok(()),
    };
    self.__mark(M::TAG)?;
    self.__tx_stage::<M>(id, record, brintdb_changefeed::ChangeKind::Deleted, brintdb_storage::engine::Prior::Same)
}

/// Stages one version of a record (a tombstone for a delete) and buffers its
/// change event until the commit.
fn __tx_stage<M: __TxModel>(&mut self, id: M::Id, record: M::Record, __kind: brintdb_changefeed::ChangeKind, __prior: brintdb_storage::engine::Prior<M::Record>) -> Result<(), TxError> {
    // A buffer a committed event left, rather than an allocation per row.
    let mut __id_bytes = self.id_buffers.pop().unwrap_or_default();
    __id_bytes.clear();
    if serde_json::to_writer(&mut __id_bytes, &id).is_err() {
        __id_bytes.clear();
    }
    // The record's bytes are made now only for a replication broker, which
    // records them at the commit; otherwise the commit makes the log's from
    // the record, all in one run. An empty buffer after a failed encode
    // leaves that to the commit too, which reports the failure.
    let __broker = self.db.broker.is_some();
    self.record_json.clear();
    if __broker {
        M::__encode(&record, &mut self.record_json);
    }
    let __deleted = matches!(__kind, brintdb_changefeed::ChangeKind::Deleted);
    let __row = M::__of_mut(&mut *self.db).__stage(record, __deleted, &self.record_json, __prior).map_err(|e| TxError::Io(e.to_string()))?;
    M::__staged_mut(self).insert(id, __row);
    let __bytes = if __broker { self.record_json.clone() } else { Vec::new() };
    self.pending_events.push((M::TAG, __kind, __id_bytes, __row, __bytes));
    Ok(())
}

/// `get_{model}` of every model.
fn __tx_get<M: __TxModel>(&self, id: M::Id) -> Option<M::Record> {
    let __store = M::__of(&*self.db);
    if let Some(&__row) = M::__staged(self).get(&id) {
        return __store.__read_at(__row);
    }
    let __snap = brintdb_storage::Snapshot::new(__store.__rows());
    __store.__get_at(&__snap, id)
}

/// `all_{model}` of every model.
fn __tx_all<M: __TxModel>(&self) -> Vec<M::Record> {
    let __store = M::__of(&*self.db);
    let __snap = brintdb_storage::Snapshot::new(__store.__rows());
    __tx_overlay(__store.__all_at(&__snap), M::__staged(self), M::__id, |__row| __store.__read_at(__row))
}
)rs";

}  // namespace

std::string emit_tier1_transactions(const EmitContext& ctx) {
    const Schema& schema = ctx.schema;
    const auto models = transactional_models(schema);
    if (models.empty()) return {};
    const bool claims = schema_has_sequence_claims(schema.models);

    std::string overlay_fields, spare_caps, spare_clears, methods, shared, stores, store_arms, store_list;
    for (const Model* model : models) {
        shared += emit_tx_claims(schema, *model);
        const std::string m = to_snake_case(model->name);
        overlay_fields += fmt::format("{}: brintdb_storage::IndexMap<{}, usize>,\n", m, identity_type(schema, *model));
        spare_caps += fmt::format("|| __spare.staged.{}.capacity() > __TX_SPARE_ENTRIES\n", m);
        spare_clears += fmt::format("__spare.staged.{}.clear();\n", m);
        methods += emit_model_methods(schema, *model);
        const bool some_null = has_optional_json(*model);
        stores += fmt::format("{}Storage({}, {}, {}, {}, {}, {}, validate_{}, {}, {}, {}, {}, {}{}),\n",
                              model->name, model->name, identity_type(schema, *model),
                              rust_string_literal(model->name), m, model->identity_field()->name,
                              tx_claims_fn(schema, *model), m,
                              some_null ? "__tx_encode_some_null" : "__tx_encode",
                              some_null ? "__brintdb_record_from_json" : "serde_json::from_slice",
                              model_has_links(schema, *model) ? "Some(Database::__unlink_" + m + "_links)" : "None",
                              referrer_list(schema, *model), reference_list(schema, *model),
                              emit_auto_value_fills(*model, "x").empty() ? "" : ", __fill_auto_values");
        store_arms += fmt::format("{} => Some(&mut self.{}),\n", rust_string_literal(model->name), m);
        store_list += fmt::format("&mut self.{},\n", m);
    }
    const bool some_null = std::any_of(models.begin(), models.end(), [](const Model* m) { return has_optional_json(*m); });

    const TemplateVars vars{
        {"overlay_fields", overlay_fields},
        {"spare_caps", spare_caps},
        {"spare_clears", spare_clears},
        {"seq_field", claims ? "/// Sequence values claimed by staged creates: model tag, field name, value.\n"
                               "staged_sequence_keys: std::collections::BTreeSet<(&'static str, &'static str, u64)>,\n"
                             : ""},
        {"seq_init", claims ? "staged_sequence_keys: std::collections::BTreeSet::new(),\n" : ""},
        {"write_set", emit_write_set_method(schema, "pending_events")},
        {"tx_store", fill(kTxStore, {{"stores", stores},
                                     {"store_arms", store_arms},
                                     {"count", std::to_string(models.size())},
                                     {"store_list", store_list},
                                     {"encode_some_null", some_null ? kEncodeSomeNull : ""}})},
        {"methods", methods},
        {"generic_methods", std::string(kGenericMethods) + emit_planned_delete_worker()},
        {"plan_steps", emit_reference_items() + emit_reference_consts(schema)},
        {"claim_helper", emit_tx_claim_helper()},
        {"shared", emit_resolve_items() + emit_tx_admit_items() + shared},
        {"view_trait", emit_tx_view_trait(schema)},
        {"view_impl", emit_tx_view_impl(schema, "TxHandle", "self.db")},
        {"delete_unlinks", emit_committed_delete_unlinks(schema, "self.db", "self.pending_events")},
        {"retries", std::to_string(ctx.settings.max_retries)}};
    return fill(R"rs(
/// Appends one record of `[model, row count]` pairs to the transaction
/// journal and flushes it (synced under `fsync = "always"`); a database
/// without a journal (`Database::new()`) has nothing to write. The record
/// formats and the order of a commit's writes are in `brintdb_wal::journal`
/// and `runtime/FORMATS.md`.
fn __journal_append(
    journal: &mut Option<brintdb_wal::WalManager>,
    name: &str,
    pairs: &[(String, u64)],
) -> Result<(), TxError> {
    if let Some(__j) = journal.as_mut() {
        let __payload = serde_json::to_vec(pairs).map_err(|e| TxError::Io(e.to_string()))?;
        __j.write(&brintdb_wal::WalEntry::raw(name, __payload)).map_err(|e| TxError::Io(e.to_string()))?;
    }
    Ok(())
}

/// Waits for the journal's sync that `__commit_begin` left running.
fn __journal_synced(journal: &mut Option<brintdb_wal::WalManager>) -> Result<(), TxError> {
    match journal.as_mut() {
        Some(__j) => __j.wait_synced().map_err(|e| TxError::Io(e.to_string())),
        None => Ok(()),
    }
}

$plan_steps$

$tx_store$

$claim_helper$

$view_trait$

$shared$

/// Committed `records` as a transaction sees them: those it has not
/// rewritten, then its own staged versions (`staged`: the newest staged row
/// per id) in ascending physical row order, read by `read_at`.
fn __tx_overlay<R, I: Eq + std::hash::Hash, S: std::hash::BuildHasher>(
    records: Vec<R>,
    staged: &std::collections::HashMap<I, usize, S>,
    id_of: fn(&R) -> &I,
    read_at: impl Fn(usize) -> Option<R>,
) -> Vec<R> {
    let mut __records: Vec<R> = records.into_iter().filter(|__r| !staged.contains_key(id_of(__r))).collect();
    let mut __rows: Vec<usize> = staged.values().copied().collect();
    __rows.sort_unstable();
    __records.extend(__rows.into_iter().filter_map(read_at));
    __records
}

/// Per model, the newest row a transaction staged for each id, so that its
/// own reads see its writes.
#[derive(Default)]
struct __TxStaged {
    $overlay_fields$
}

/// The containers of a finished transaction, emptied, for the next one on
/// the same thread: a run of large transactions then fills them without
/// growing them from nothing each time.
#[derive(Default)]
struct __TxSpare {
    pending_events: Vec<(&'static str, brintdb_changefeed::ChangeKind, Vec<u8>, usize, Vec<u8>)>,
    staged_unique_keys: brintdb_storage::IndexSet<(&'static str, &'static str, brintdb_storage::IndexKey)>,
    staged: __TxStaged,
    id_buffers: Vec<Vec<u8>>,
}

/// Entries of one container past which it is not kept for the next
/// transaction: a huge one's memory goes back.
const __TX_SPARE_ENTRIES: usize = 1 << 16;

thread_local! {
    static __TX_SPARE: std::cell::Cell<Option<__TxSpare>> = const { std::cell::Cell::new(None) };
}

/// The scoped in-process transaction handle: per-model `create_`, `update_`
/// and `delete_` writes and `get_` and `all_` reads. Writes are staged past
/// the public watermark, so others see nothing until `commit`; the handle's
/// own reads see its staged writes.
pub struct TxHandle<'db> {
    db: &'db mut Database,
    /// Per touched model, its physical row count before the first write: the rollback target.
    marks: std::collections::BTreeMap<&'static str, usize>,
    /// Per touched model, its log size before the first write (`u64::MAX` when unreadable).
    wal_marks: std::collections::BTreeMap<&'static str, u64>,
    /// One entry per staged row version, in staging order; drained only on
    /// commit, so a rolled-back transaction consumes no broker offset and
    /// emits no change-feed event.
    pending_events: Vec<(&'static str, brintdb_changefeed::ChangeKind, Vec<u8>, usize, Vec<u8>)>,
    /// Unique values claimed by staged writes, consulted beside the committed
    /// index so two creates with one value in a transaction both see the
    /// conflict. The model tag is part of the key: models sharing a field
    /// name have separate namespaces.
    staged_unique_keys: brintdb_storage::IndexSet<(&'static str, &'static str, brintdb_storage::IndexKey)>,
    $seq_field$
    /// The rows this transaction staged.
    staged: __TxStaged,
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

impl<'db> TxHandle<'db> {
    fn begin(db: &'db mut Database) -> Self {
        let __spare = __TX_SPARE.try_with(|__s| __s.take()).ok().flatten().unwrap_or_default();
        TxHandle {
            db,
            marks: std::collections::BTreeMap::new(),
            wal_marks: std::collections::BTreeMap::new(),
            pending_events: __spare.pending_events,
            staged_unique_keys: __spare.staged_unique_keys,
            $seq_init$
            staged: __spare.staged,
            record_json: Vec::new(),
            id_buffers: __spare.id_buffers,
            committed: false,
            folded: false,
            journal_mark: None,
        }
    }

    /// Empties the containers and leaves them for the thread's next
    /// transaction, unless they grew past `__TX_SPARE_ENTRIES`.
    fn __give_back(&mut self) {
        let mut __spare = __TxSpare {
            pending_events: std::mem::take(&mut self.pending_events),
            staged_unique_keys: std::mem::take(&mut self.staged_unique_keys),
            staged: std::mem::take(&mut self.staged),
            id_buffers: std::mem::take(&mut self.id_buffers),
        };
        if __spare.pending_events.capacity() > __TX_SPARE_ENTRIES
            || __spare.id_buffers.len() > __TX_SPARE_ENTRIES
            || __spare.staged_unique_keys.capacity() > __TX_SPARE_ENTRIES
            $spare_caps$
        {
            return;
        }
        __spare.pending_events.clear();
        __spare.staged_unique_keys.clear();
        $spare_clears$
        let _ = __TX_SPARE.try_with(|__s| __s.set(Some(__spare)));
    }

    /// Records the model's pre-transaction rollback marks on first touch and
    /// raises its transaction guard so automatic checkpoint and compaction
    /// defer. Nothing reaches the files before the commit record: staged
    /// rows stay in memory, so a rollback, or a crash, has nothing on disk
    /// to cut back.
    fn __mark(&mut self, tag: &'static str) -> Result<(), TxError> {
        if self.marks.contains_key(tag) {
            return Ok(());
        }
        let Some((__rc, __wb)) = self.db.__tx_store(tag).map(|__s| __s.__tx_marks()) else {
            return Ok(());
        };
        self.marks.insert(tag, __rc);
        self.wal_marks.insert(tag, __wb);
        if let Some(__s) = self.db.__tx_store(tag) {
            __s.__tx_begin();
        }
        Ok(())
    }

    $methods$

    $generic_methods$

    /// Makes the transaction durable and visible, in an order that matters:
    /// one write to `_txn_journal.log` of every touched model's staged rows'
    /// log records and the commit record naming every touched model, then
    /// its sync: the commit point, and the one sync of the commit under
    /// `fsync = "always"`; only then every touched model's columns and
    /// tombstones, unsynced (the journal holds the rows until the models'
    /// next checkpoint); retract the links of the records it deleted; then
    /// drain the buffered change-feed and broker events. Each touched
    /// model's staged rows are folded into its maps while the journal's sync
    /// runs, which nothing can observe (the handle holds the database until
    /// `commit` returns); a failed write or sync takes the records back out
    /// of the journal and the folded rows out of the maps, and the
    /// transaction rolls back.
    pub fn commit(mut self) -> Result<(), TxError> {
        let __touched: Vec<&'static str> = self.marks.keys().copied().collect();
        self.journal_mark = self.db.__commit_begin(&__touched)?;
        for __tag in &__touched {
            // Only the rows this transaction staged are new: folding them in
            // keeps a commit proportional to its own writes, not to the table.
            let __from = self.marks[__tag];
            if let Some(__s) = self.db.__tx_store(__tag) {
                __s.__tx_fold(__from);
            }
        }
        self.folded = true;
        self.db.__commit_finish(&__touched, self.journal_mark)?;
        self.journal_mark = None;
        self.committed = true;
        // Before any compaction the maintenance below may run: until the
        // links are gone, the deletes' tombstones are what lets the next open
        // finish them after a crash.
        $delete_unlinks$
        for __tag in &__touched {
            if let Some(__s) = self.db.__tx_store(__tag) {
                __s.__tx_finish();
            }
        }
        let mut __events = std::mem::take(&mut self.pending_events);
        // Asked once per commit: the feed's count of listeners takes a lock.
        let __listened = self.db.changefeed.subscriber_count() > 0;
        for (__tag, __kind, __id_bytes, __row, __bytes) in __events.drain(..) {
            self.id_buffers.push(__id_bytes);
            if __listened {
                self.db.changefeed.emit(__tag, __row, __kind);
            }
            if let Some(__broker) = &self.db.broker {
                if let Ok(mut __b) = __broker.lock() {
                    let _ = __b.record(__tag, __row as u64, __kind, __bytes);
                }
            }
        }
        // Kept for the thread's next transaction.
        self.pending_events = __events;
        self.db.__retire_journal_when_full();
        Ok(())
    }

    /// Discards the transaction: every touched model's staged rows and log
    /// tail are cut back to the marks, the buffered events dropped and the
    /// guards cleared; nothing outside ever saw the staged rows. A truncation
    /// that fails is returned, and the journal keeps those models' marks so
    /// the next open cuts them back.
    pub fn rollback(mut self) -> Result<(), TxError> {
        self.committed = true;
        self.rollback_internal()
    }

    fn rollback_internal(&mut self) -> Result<(), TxError> {
        // A commit that failed after writing its records takes them out of
        // the journal first, so that no open replays its rows.
        let mut __rollback_failure: Option<TxError> = self.db.__journal_void(self.journal_mark.take());
        let mut __unrolled: Vec<(String, u64)> = Vec::new();
        let __touched: Vec<(&'static str, usize)> = self.marks.iter().map(|(__t, __m)| (*__t, *__m)).collect();
        for (__tag, __mark) in &__touched {
            let __wm = self.wal_marks.get(__tag).copied();
            let __folded = self.folded;
            if let Some(__s) = self.db.__tx_store(__tag) {
                if let Some(e) = __s.__tx_cut(*__mark, __wm) {
                    __rollback_failure.get_or_insert(TxError::Io(e));
                    __unrolled.push((__tag.to_string(), *__mark as u64));
                }
                if __folded {
                    __s.__tx_unfold();
                }
            }
        }
        self.folded = false;
        self.pending_events.clear();
        self.staged = __TxStaged::default();
        // The models whose files could not be cut back are cut at the next open.
        if !__unrolled.is_empty() {
            if let Err(e) = __journal_append(&mut self.db._txn_journal, "_txn_end", &__unrolled) {
                __rollback_failure.get_or_insert(e);
            }
        }
        self.marks.clear();
        self.wal_marks.clear();
        match __rollback_failure {
            Some(e) => Err(e),
            None => Ok(()),
        }
    }

    $write_set$
}

$view_impl$

impl<'db> Drop for TxHandle<'db> {
    /// The panic-safety backstop: a handle dropped without commit (an early
    /// `?`, a panic, no call to commit) rolls back, so a half-staged
    /// transaction never becomes visible.
    fn drop(&mut self) {
        if !self.committed {
            if let Err(e) = self.rollback_internal() {
                use std::io::Write as _;
                let _ = writeln!(std::io::stderr(), "brintdb: transaction rollback failed: {}", e);
            }
        }
        self.__give_back();
    }
}

/// The default retry count of `transaction_optimistic`.
/// Override it per call through `transaction_retrying`.
/// Set at generate time from `[transaction].max_retries`.
/// The default is 3.
/// (3 retries are 4 attempts in all.)
const DEFAULT_TXN_RETRIES: u32 = $retries$;

impl Database {
    /// Runs `f` as one transaction on a scoped handle with the per-model
    /// `create_`, `update_`, `delete_`, `get_` and `all_` methods. Its writes
    /// are staged (past the public watermark, logged, invisible outside) and
    /// become visible together on `Ok`, or are discarded on `Err` or a panic.
    /// Writes to several models commit all-or-nothing across a crash through
    /// `_txn_journal.log`.
    ///
    /// ```ignore
    /// let user_id = db.transaction(|tx| {
    ///     let user = tx.create_user(user)?;
    ///     tx.create_post(Post { author: user, ..post })?;
    ///     Ok(user)
    /// })?; // Ok → commit; Err → rollback
    /// ```
    pub fn transaction<T>(&mut self, f: impl FnOnce(&mut TxHandle) -> Result<T, TxError>) -> Result<T, TxError> {
        let mut __tx = TxHandle::begin(self);
        match f(&mut __tx) {
            Ok(__value) => {
                __tx.commit()?;
                Ok(__value)
            }
            Err(e) => {
                __tx.__rollback_reporting();
                Err(e)
            }
        }
    }

    /// Runs `f` optimistically, up to `retries + 1` times. Each attempt
    /// registers a snapshot with the commit sequencer, runs `f`, and at the
    /// serialized commit point asks `try_commit`: on `Committed` the attempt
    /// commits, on `Conflict` it is discarded and `f` runs again on a fresh
    /// snapshot. Snapshot isolation with first-committer-wins; write skew is
    /// the admitted anomaly. `&mut self` serializes prepare here too;
    /// concurrent prepare is the shared-database tier's.
    pub fn transaction_retrying<T>(
        &mut self,
        retries: u32,
        f: impl Fn(&mut TxHandle) -> Result<T, TxError>,
    ) -> Result<T, TxError> {
        let __seq = std::sync::Arc::clone(&self.seq);
        for _ in 0..=retries {
            // Released where the attempt ends, a panic of `f` included.
            let __lease = __SnapshotLease::register(&self.seq);
            let mut __tx = TxHandle::begin(self);
            let __value = match f(&mut __tx) {
                Ok(v) => v,
                Err(e) => {
                    __tx.__rollback_reporting();
                    return Err(e);
                }
            };
            let __ws = __tx.__write_set(__lease.lsn());
            let __outcome = __seq.lock().unwrap().try_commit(&__ws);
            match __outcome {
                brintdb_txn::CommitOutcome::Committed(_) => return __tx.commit().map(|_| __value),
                brintdb_txn::CommitOutcome::Conflict { .. } => __tx.__rollback_reporting(),
            }
        }
        Err(TxError::Conflict)
    }

    /// `transaction_retrying` with `DEFAULT_TXN_RETRIES` (= 3 retries, 4
    /// total attempts); use `transaction_retrying` for per-call control.
    pub fn transaction_optimistic<T>(&mut self, f: impl Fn(&mut TxHandle) -> Result<T, TxError>) -> Result<T, TxError> {
        self.transaction_retrying(DEFAULT_TXN_RETRIES, f)
    }
}

impl<'db> TxHandle<'db> {
    /// Rolls back where the caller already returns another error: a failed
    /// truncation is printed (the journal keeps the marks for the next open).
    fn __rollback_reporting(self) {
        if let Err(e) = self.rollback() {
            use std::io::Write as _;
            let _ = writeln!(std::io::stderr(), "brintdb: transaction rollback failed: {}", e);
        }
    }
}
)rs",
                vars);
}

}  // namespace brintdb::codegen::rust
