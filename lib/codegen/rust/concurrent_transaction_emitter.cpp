// The concurrent transaction tier within one process: `SharedDatabase` with
// `transaction_concurrent`, the private-buffer `ConcurrentTxHandle` with its
// per-model staging and reads, and `Database::shared` with the apply of a
// committed buffer, which the coordinated tier reuses.
//
// Why the commit is one critical section: a snapshot's LSN says which commits
// it has seen, and the sequencer trusts that claim. So a commit is decided and
// applied under the database's write lock, and an attempt registers its LSN
// and captures its rows under the read lock; no snapshot can then claim a
// commit whose rows it does not hold. Lock order is always the database lock
// first, then the sequencer's mutex.

#include <codegen/rust/concurrent_transaction_emitter.hpp>

#include <codegen/rust/cascade_emitter.hpp>
#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/record_json.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>
#include <codegen/rust/tx_handle_methods.hpp>

namespace brintdb::codegen::rust {

namespace {

// The handle's sequence-claim set; the write set turns its claims into keys.
const char* kSequenceClaimField = R"rs(
/// Sequence claims staged by this transaction:
/// `(model, field, allocated value)`.
///
/// An integer auto that is neither the identity nor `&unique` enters
/// the opaque write-set through this set and nothing else — without it
/// two coordinated writers deriving the same value both commit and
/// neither notices.
staged_sequence_keys: std::collections::BTreeSet<(&'static str, &'static str, u64)>,
)rs";

std::string emit_model_methods(const Schema& schema, const Model& model) {
    SharedVars vars = tx_model_vars(schema, model);
    vars.emplace_back("planner", emit_planned_delete(schema, model));
    return fill(R"rs(
/// Stage the creation of a $M$ in a concurrent transaction.
/// An identity this transaction already sees is refused as a unique
/// violation; one that another transaction commits meanwhile makes this
/// one conflict at commit.
pub fn create_$m$(&mut self, mut record: $M$) -> Result<$Id$, TxError> {
    self.__tx_create::<$M$Storage>(record)
}

/// Stage an update of a $M$ in a concurrent transaction.
/// `Ok(false)` when the id is not visible to the transaction. The record's
/// identity is taken from `id`, so a record carrying another id never
/// overwrites a different record.
pub fn update_$m$(&mut self, id: $Id$, record: $M$) -> Result<bool, TxError> {
    self.__tx_update::<$M$Storage>(id, record)
}

$planner$

/// Read a $M$ within the concurrent transaction (read-your-writes).
pub fn get_$m$(&self, id: $Id$) -> Option<$M$> {
    self.__tx_get::<$M$Storage>(id)
}

/// Read all live $M$ records visible to this concurrent transaction.
pub fn all_$m$(&self) -> Vec<$M$> {
    self.__tx_all::<$M$Storage>()
}
)rs",
                vars);
}

// The work of every model's methods, written once over `__TxModel`.
const char* kGenericMethods = R"rs(
/// `create_{model}` of every model.
fn __tx_create<M: __TxModel>(&mut self, mut record: M::Record) -> Result<M::Id, TxError> {
    M::__of(&self.inner.read().unwrap()).__fill(&mut record)?;
    let record = __tx_admit::<Self, M>(self, record, None)?;
    let id = M::__id(&record).clone();
    self.__tx_buffer::<M>(brintdb_changefeed::ChangeKind::Inserted, &id, &record);
    Ok(id)
}

/// `update_{model}` of every model.
fn __tx_update<M: __TxModel>(&mut self, id: M::Id, record: M::Record) -> Result<bool, TxError> {
    let Some(__seen) = self.__tx_get::<M>(id.clone()) else {
        return Ok(false);
    };
    let mut record = record;
    M::__set_id(&mut record, id.clone());
    let record = __tx_admit::<Self, M>(self, record, Some(&__seen))?;
    self.__tx_buffer::<M>(brintdb_changefeed::ChangeKind::Updated, &id, &record);
    Ok(true)
}

fn __tx_stage_delete<M: __TxModel>(&mut self, id: M::Id) -> Result<(), TxError> {
    let record = match self.__tx_get::<M>(id.clone()) {
        Some(r) => r,
        None => return Ok(()),
    };
    self.__tx_buffer::<M>(brintdb_changefeed::ChangeKind::Deleted, &id, &record);
    Ok(())
}

/// Buffers one version of a record with its log bytes.
fn __tx_buffer<M: __TxModel>(&mut self, kind: brintdb_changefeed::ChangeKind, id: &M::Id, record: &M::Record) {
    let mut __bytes = Vec::new();
    M::__encode(record, &mut __bytes);
    self.__buffer_push(M::TAG, kind, id, __bytes);
}

/// `get_{model}` of every model.
fn __tx_get<M: __TxModel>(&self, id: M::Id) -> Option<M::Record> {
    let __id_bytes = serde_json::to_vec(&id).unwrap_or_default();
    if let Some(__staged) = self.__buffered(M::TAG, &__id_bytes, M::__decode) {
        return __staged;
    }
    let __db = self.inner.read().unwrap();
    M::__of(&__db).__get_at(M::__snap(&self.snap), id)
}

/// `all_{model}` of every model.
fn __tx_all<M: __TxModel>(&self) -> Vec<M::Record> {
    let __rows = M::__of(&self.inner.read().unwrap()).__all_at(M::__snap(&self.snap));
    self.__overlay(M::TAG, __rows, M::__id, M::__decode)
}
)rs";

// The buffer's model-independent side, once for every model: a staged
// version's two buffered entries, and the reads through the buffer.
const char* kBufferMethods = R"rs(
/// Buffers one staged version (a tombstone for a delete) and its change event.
fn __buffer_push<I: serde::Serialize>(
    &mut self,
    tag: &'static str,
    kind: brintdb_changefeed::ChangeKind,
    id: &I,
    bytes: Vec<u8>,
) {
    let __id_bytes = serde_json::to_vec(id).unwrap_or_default();
    let __deleted = matches!(kind, brintdb_changefeed::ChangeKind::Deleted);
    self.buffer.push((tag, kind, __id_bytes.clone(), bytes.clone(), __deleted));
    self.pending_events.push((tag, kind, __id_bytes, bytes));
}

/// The newest version of a record this transaction buffered: `Some(None)`
/// once it deleted the record (or its bytes do not decode), `None` when it
/// did not write it.
fn __buffered<R>(
    &self,
    tag: &str,
    id_bytes: &[u8],
    decode: fn(&[u8]) -> serde_json::Result<R>,
) -> Option<Option<R>> {
    for (__model_tag, _kind, __ib, __bytes, __del) in self.buffer.iter().rev() {
        if *__model_tag != tag || __ib.as_slice() != id_bytes {
            continue;
        }
        if *__del {
            return Some(None);
        }
        return Some(decode(__bytes).ok());
    }
    None
}

/// Committed `rows` as this transaction sees them: each buffered version in
/// buffer order replaces its record (or joins the end), a buffered delete
/// removes it.
fn __overlay<R, I: PartialEq + serde::Serialize>(
    &self,
    tag: &str,
    mut rows: Vec<R>,
    id_of: fn(&R) -> &I,
    decode: fn(&[u8]) -> serde_json::Result<R>,
) -> Vec<R> {
    for (__model_tag, _kind, __ib, __bytes, __del) in &self.buffer {
        if *__model_tag != tag {
            continue;
        }
        if *__del {
            rows.retain(|r| serde_json::to_vec(id_of(r)).unwrap_or_default().as_slice() != __ib.as_slice());
        } else if let Ok(__rec) = decode(__bytes) {
            if let Some(__pos) = rows.iter().position(|r| id_of(r) == id_of(&__rec)) {
                rows[__pos] = __rec;
            } else {
                rows.push(__rec);
            }
        }
    }
    rows
}
)rs";

}  // namespace

std::string emit_tier2_concurrent(const Schema& schema) {
    const bool claims = schema_has_sequence_claims(schema.models);
    const auto models = transactional_models(schema);
    if (models.empty()) return {};

    std::string methods;
    for (const Model* model : models) methods += emit_model_methods(schema, *model);

    const TemplateVars vars{{"seq_field", claims ? kSequenceClaimField : ""},
                            {"seq_init", claims ? "staged_sequence_keys: std::collections::BTreeSet::new(),\n" : ""},
                            {"write_set", emit_write_set_method(schema, "buffer")},
                            {"methods", methods},
                            {"generic_methods", std::string(kGenericMethods) + emit_planned_delete_worker()},
                                                        {"buffer_methods", kBufferMethods},
                            {"view_impl", emit_tx_view_impl(schema, "ConcurrentTxHandle", "self.inner.read().unwrap()")},
                            {"delete_unlinks", emit_committed_delete_unlinks(schema, "self", "buffer")}};
    return fill(R"rs(
/// A cloneable, thread-safe handle for concurrent transaction preparation.
///
/// Multiple threads may prepare transactions concurrently — each calls
/// `transaction_concurrent` which holds the inner `RwLock` in **read mode**
/// only during snapshot-capture, then releases it entirely during prepare.
/// The serialized commit section takes the **exclusive write lock** to apply
/// the buffer atomically.
///
/// Create via `Database::shared()`.
#[derive(Clone)]
pub struct SharedDatabase {
    inner: std::sync::Arc<std::sync::RwLock<Database>>,
    /// Sequencer Arc cloned from Database.seq at construction.
    seq: std::sync::Arc<std::sync::Mutex<brintdb_txn::CommitSequencer>>,
}

impl SharedDatabase {
    /// Run a transaction with genuine concurrent prepare.
    ///
    /// The closure receives a `ConcurrentTxHandle` that stages writes into
    /// **private in-memory buffers** — NO shared state is modified during
    /// prepare.  The commit critical section takes the exclusive write lock
    /// briefly to apply the buffer and advance visibility.
    pub fn transaction_concurrent<T>(
        &self,
        retries: u32,
        f: impl Fn(&mut ConcurrentTxHandle) -> Result<T, TxError>,
    ) -> Result<T, TxError> {
        for __attempt in 0..=retries {
            let (__lease, __snap) = {
                let __db = self.inner.read().unwrap();
                (__SnapshotLease::register(&self.seq), __db.snapshot())
            };
            let mut __tx = ConcurrentTxHandle::__begin(std::sync::Arc::clone(&self.inner), __snap);
            let __val = f(&mut __tx)?;
            let __ws = __tx.__write_set(__lease.lsn());
            // The decision and the apply form one critical section: a commit
            // that passed `try_commit` is in the rows before any other
            // snapshot can be captured.
            let mut __db = self.inner.write().unwrap();
            let __outcome = self.seq.lock().unwrap().try_commit(&__ws);
            match __outcome {
                brintdb_txn::CommitOutcome::Committed(_l) => {
                    let __applied = __db.__apply_and_commit_concurrent_buffer(__tx.buffer, __tx.pending_events);
                    drop(__db);
                    drop(__lease);
                    let _ = __attempt;
                    return __applied.map(|_| __val);
                }
                brintdb_txn::CommitOutcome::Conflict { .. } => {}
            }
        }
        Err(TxError::Conflict)
    }

    /// How many read snapshots are registered with the commit sequencer; 0
    /// whenever no transaction is running, or compaction would stay blocked.
    pub fn live_snapshot_count(&self) -> usize {
        self.seq.lock().unwrap().live_snapshot_count()
    }
}

/// Private-buffer transaction handle for concurrent preparation.
///
/// Unlike `TxHandle` (which stages into shared columns via `__stage_append`),
/// `ConcurrentTxHandle` stages into in-memory buffers that touch NO shared
/// state during prepare.
pub struct ConcurrentTxHandle {
    inner: std::sync::Arc<std::sync::RwLock<Database>>,
    /// Snapshot watermarks for reads (captured at transaction start).
    snap: DatabaseSnapshot,
    /// Staged rows: (model_tag, kind, id_bytes, record_bytes, deleted).
    buffer: Vec<(&'static str, brintdb_changefeed::ChangeKind, Vec<u8>, Vec<u8>, bool)>,
    /// Claimed unique keys (field_name, encoded_key).
    staged_unique_keys: brintdb_storage::IndexSet<(&'static str, &'static str, brintdb_storage::IndexKey)>,
    $seq_field$
    /// Pending events: (model_tag, kind, id_bytes, record_bytes).
    pending_events: Vec<(&'static str, brintdb_changefeed::ChangeKind, Vec<u8>, Vec<u8>)>,
}

impl ConcurrentTxHandle {
    /// An empty handle over `snap`, for one attempt of one transaction.
    pub(crate) fn __begin(inner: std::sync::Arc<std::sync::RwLock<Database>>, snap: DatabaseSnapshot) -> Self {
        ConcurrentTxHandle {
            inner,
            snap,
            buffer: Vec::new(),
            staged_unique_keys: brintdb_storage::IndexSet::default(),
            $seq_init$
            pending_events: Vec::new(),
        }
    }

    $write_set$

    $methods$

    $generic_methods$


    $buffer_methods$
}

$view_impl$

impl Database {
    /// Create a cloneable shared handle for concurrent transactions.
    pub fn shared(self) -> SharedDatabase {
        let seq = std::sync::Arc::clone(&self.seq);
        SharedDatabase { inner: std::sync::Arc::new(std::sync::RwLock::new(self)), seq }
    }

    /// Apply a concurrent-prepare private buffer under the exclusive write lock.
    ///
    /// The model-tag dispatch here is in the APPLY path (after conflict
    /// resolution passed) — same pattern as `apply_frame` for the follower.
    ///
    /// Returns the physical `(model_tag_bytes, row_index)` for each row appended
    /// so the Tier 3 caller can forward correct positions to the coordinator's
    /// `_replication.log`.  Tier 2 callers discard the
    /// `Ok` value via `?;` — the call-site text is byte-identical.
    ///
    /// The commit is a transaction's (`Database::__commit_begin`): one write
    /// to the journal of the staged rows' log records and the commit record,
    /// its sync (the commit point, and the one sync of the apply under
    /// `fsync = "always"`), then every touched model's columns and
    /// tombstones, unsynced. A failure takes the records back out of the
    /// journal, cuts every touched model back and returns the error. The
    /// links of the records the buffer deletes are retracted after the
    /// commit point.
    pub(crate) fn __apply_and_commit_concurrent_buffer(
        &mut self,
        buffer: Vec<(&'static str, brintdb_changefeed::ChangeKind, Vec<u8>, Vec<u8>, bool)>,
        events: Vec<(&'static str, brintdb_changefeed::ChangeKind, Vec<u8>, Vec<u8>)>,
    ) -> Result<Vec<(Vec<u8>, u64)>, TxError> {
        let mut __marks: std::collections::BTreeMap<&'static str, usize> = std::collections::BTreeMap::new();
        let mut __wal_marks: std::collections::BTreeMap<&'static str, u64> = std::collections::BTreeMap::new();
        for (__model_tag, _kind, _id_bytes, _bytes, _deleted) in &buffer {
            if __marks.contains_key(__model_tag) {
                continue;
            }
            if let Some(__s) = self.__tx_store(__model_tag) {
                let (__rc, __wb) = __s.__tx_marks();
                __s.__tx_begin();
                __marks.insert(*__model_tag, __rc);
                __wal_marks.insert(*__model_tag, __wb);
            }
        }
        let mut __staged_events: Vec<(&'static str, brintdb_changefeed::ChangeKind, usize, Vec<u8>)> = Vec::new();
        let __staged: Result<(), TxError> = (|| {
            for (__model_tag, __kind, _id_bytes, __bytes, __deleted) in &buffer {
                if let Some(__s) = self.__tx_store(__model_tag) {
                    let __row = __s.__tx_stage_bytes(*__deleted, __bytes)?;
                    __staged_events.push((*__model_tag, *__kind, __row, __bytes.clone()));
                }
            }
            Ok(())
        })();
        if let Err(e) = __staged {
            return Err(self.__abandon_concurrent_buffer(&__marks, &__wal_marks, None, e));
        }
        let __touched: Vec<&'static str> = __marks.keys().copied().collect();
        let __mark = match self.__commit_begin(&__touched) {
            Ok(__mark) => __mark,
            Err(e) => return Err(self.__abandon_concurrent_buffer(&__marks, &__wal_marks, None, e)),
        };
        if let Err(e) = self.__commit_finish(&__touched, __mark) {
            return Err(self.__abandon_concurrent_buffer(&__marks, &__wal_marks, __mark, e));
        }
        // Before any compaction the maintenance below may run: until the
        // links are gone, the deletes' tombstones are what lets the next open
        // finish them after a crash.
        $delete_unlinks$
        for __tag in &__touched {
            // Only the rows this apply staged are new: folding them in keeps a
            // commit proportional to its own writes, not to the table.
            let __from = __marks[__tag];
            if let Some(__s) = self.__tx_store(__tag) {
                __s.__tx_publish(__from);
            }
        }
        let mut __row_index_pairs: Vec<(Vec<u8>, u64)> = Vec::with_capacity(__staged_events.len());
        // Asked once per commit: the feed's count of listeners takes a lock.
        let __listened = self.changefeed.subscriber_count() > 0;
        for (__model, __kind, __row, __bytes) in __staged_events {
            __row_index_pairs.push((__model.as_bytes().to_vec(), __row as u64));
            if __listened {
                self.changefeed.emit(__model, __row, __kind);
            }
            if let Some(__broker) = &self.broker {
                if let Ok(mut __b) = __broker.lock() {
                    let _ = __b.record(__model, __row as u64, __kind, __bytes);
                }
            }
        }
        let _ = events;
        self.__retire_journal_when_full();
        Ok(__row_index_pairs)
    }

    /// Takes a commit that failed after writing its records (`journal_mark`)
    /// back out of the journal, cuts every touched model back to its marks
    /// after a failed apply and returns `cause`. Models whose cut back failed
    /// go into a `_txn_end` record so the next open cuts them; that failure
    /// is printed, since the caller reports the apply's own error.
    fn __abandon_concurrent_buffer(
        &mut self,
        __marks: &std::collections::BTreeMap<&'static str, usize>,
        __wal_marks: &std::collections::BTreeMap<&'static str, u64>,
        journal_mark: Option<u64>,
        cause: TxError,
    ) -> TxError {
        let mut __rollback_failure: Option<TxError> = self.__journal_void(journal_mark);
        let mut __unrolled: Vec<(String, u64)> = Vec::new();
        let __touched: Vec<&'static str> = __marks.keys().copied().collect();
        for __tag in &__touched {
            let Some(&__mark) = __marks.get(__tag) else {
                continue;
            };
            let __wm = __wal_marks.get(__tag).copied();
            if let Some(__s) = self.__tx_store(__tag) {
                if let Some(e) = __s.__tx_cut(__mark, __wm) {
                    __rollback_failure.get_or_insert(TxError::Io(e));
                    __unrolled.push((__tag.to_string(), __mark as u64));
                }
            }
        }
        if !__unrolled.is_empty() {
            if let Err(e) = __journal_append(&mut self._txn_journal, "_txn_end", &__unrolled) {
                __rollback_failure.get_or_insert(e);
            }
        }
        if let Some(e) = __rollback_failure {
            use std::io::Write as _;
            let _ = writeln!(std::io::stderr(), "brintdb: transaction rollback failed: {}", e);
        }
        cause
    }
}
)rs",
                vars);
}

}  // namespace brintdb::codegen::rust
