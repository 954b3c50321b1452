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

// What the transaction machinery of `brintdb_txn` asks of each model's store
// and of the database; one macro line per model implements the first.
const char* kTxStore = R"rs(
$encode_some_null$
macro_rules! __tx_models {
    ($($store:ident($record:ident, $id:ty, $tag:literal, $m:ident, $idf:ident, $claims:path, $validate:ident, $encode:path, $unlink:expr, [$($referrer:expr),*], [$($reference:expr),*] $(, $fill:ident)?)),* $(,)?) => {$(
        impl brintdb_txn::TxRows for $store {
            fn id_ref(record: &$record) -> &$id {
                &record.$idf
            }
            fn committed_rows(&self) -> usize {
                self.row_count
            }
            fn wal_mut(&mut self) -> &mut brintdb_wal::WalManager {
                &mut self.wal
            }
            fn attach_parts(&mut self, changefeed: &brintdb_changefeed::ChangeFeed, broker: &Option<brintdb_txn::SharedBroker>, seq: &brintdb_txn::Sequencer) {
                self.attach_changefeed(changefeed.clone());
                self.attach_broker(broker.clone());
                self.attach_sequencer(seq.clone());
            }
            fn set_broker(&mut self, broker: Option<brintdb_txn::SharedBroker>) {
                self.attach_broker(broker);
            }
            fn rebuild_maps(&mut self) {
                self.__reindex_committed();
            }
            fn fill_auto(&self, __record: &mut $record) -> Result<(), ValidationError> {
                $(self.$fill(__record)?;)?
                Ok(())
            }
            fn admit_fields(record: $record) -> Result<$record, ValidationError> {
                $store::__admit_fields(record)
            }
            fn validate_fields(record: &$record) -> Result<(), ValidationError> {
                $validate(record)
            }
            fn encode_into(record: &$record, out: &mut Vec<u8>) {
                $encode(record, out)
            }
            fn read_as_of(&self, snap: &brintdb_storage::Snapshot, id: $id) -> Option<$record> {
                self.get_at(snap, id)
            }
            fn all_as_of(&self, snap: &brintdb_storage::Snapshot) -> Vec<$record> {
                self.all_at(snap)
            }
        }

        impl brintdb_txn::TxModel<Database> for $store {
            const TAG: &'static str = $tag;
            const ID_FIELD: &'static str = stringify!($idf);
            const UNLINK: Option<fn(&mut Database, $id)> = $unlink;
            fn of(db: &Database) -> &Self {
                &db.$m
            }
            fn of_mut(db: &mut Database) -> &mut Self {
                &mut db.$m
            }
            fn snap(snap: &DatabaseSnapshot) -> &brintdb_storage::Snapshot {
                &snap.$m
            }
            fn staged(staged: &__TxStaged) -> &brintdb_storage::IndexMap<$id, usize> {
                &staged.$m
            }
            fn staged_mut(staged: &mut __TxStaged) -> &mut brintdb_storage::IndexMap<$id, usize> {
                &mut staged.$m
            }
            fn claims<H: brintdb_txn::TxView<Database>>(h: &mut H, record: &$record, seen: Option<&$record>) -> Result<(), TxError> {
                $claims(h, record, seen)
            }
            fn referrers<V: brintdb_txn::Referrers<Database, Self>>(_v: &mut V) -> Result<(), V::Error> {
                $(_v.visit(&$referrer)?;)*
                Ok(())
            }
            fn references<V: brintdb_txn::References<Database, Self>>(_v: &mut V) -> Result<(), ValidationError> {
                $(_v.visit(&$reference)?;)*
                Ok(())
            }
        }
    )*};
}

__tx_models!($stores$);

impl brintdb_txn::StagedMaps for __TxStaged {
    fn largest_capacity(&self) -> usize {
        [$staged_caps$].into_iter().max().unwrap_or(0)
    }
    fn clear(&mut self) {
        $staged_clears$
    }
}

impl brintdb_txn::TxDatabase for Database {
    type Snapshot = DatabaseSnapshot;
    type Staged = __TxStaged;
    const MAX_CASCADE_DEPTH: u32 = MAX_CASCADE_DEPTH;
    fn store(&mut self, tag: &str) -> Option<&mut dyn brintdb_txn::TxStore> {
        match tag {
            $store_arms$
            _ => None,
        }
    }
    fn stores(&mut self) -> impl Iterator<Item = &mut dyn brintdb_txn::TxStore> {
        let __stores: [&mut dyn brintdb_txn::TxStore; $count$] = [$store_list$];
        __stores.into_iter()
    }
    fn journal(&mut self) -> &mut Option<brintdb_wal::WalManager> {
        &mut self._txn_journal
    }
    fn changefeed(&self) -> &brintdb_changefeed::ChangeFeed {
        &self.changefeed
    }
    fn broker(&self) -> &Option<brintdb_txn::SharedBroker> {
        &self.broker
    }
    fn sequencer(&self) -> &brintdb_txn::Sequencer {
        &self.seq
    }
    fn locked(&self) -> bool {
        self._lock.is_some()
    }
    fn capture_snapshot(&self) -> DatabaseSnapshot {
        self.snapshot()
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

// The work of every model's methods, written once over `brintdb_txn::TxModel`.
const char* kGenericMethods = R"rs(
/// `create_{model}` of every model.
fn __tx_create<M: brintdb_txn::TxModel<Database>>(&mut self, mut record: M::Record) -> Result<M::Id, TxError> {
    self.__mark(M::TAG)?;
    M::of(&*self.db).fill_auto(&mut record)?;
    let record = brintdb_txn::view::admit::<Database, Self, M>(self, record, None)?;
    let id = M::id_ref(&record).clone();
    self.__tx_stage::<M>(id.clone(), record, brintdb_changefeed::ChangeKind::Inserted, brintdb_storage::engine::Prior::Unknown)?;
    Ok(id)
}

/// `update_{model}` of every model.
fn __tx_update<M: brintdb_txn::TxModel<Database>>(&mut self, id: M::Id, record: M::Record) -> Result<bool, TxError> {
    let Some(__seen) = self.__tx_get::<M>(id.clone()) else {
        return Ok(false);
    };
    self.__mark(M::TAG)?;
    let mut record = record;
    M::set_id(&mut record, id.clone());
    let record = brintdb_txn::view::admit::<Database, Self, M>(self, record, Some(&__seen))?;
    self.__tx_stage::<M>(id, record, brintdb_changefeed::ChangeKind::Updated, brintdb_storage::engine::Prior::Record(__seen))?;
    Ok(true)
}

fn __tx_stage_delete<M: brintdb_txn::TxModel<Database>>(&mut self, id: M::Id) -> Result<(), TxError> {
    let record = match self.__tx_get::<M>(id.clone()) {
        Some(r) => r,
        None => return Ok(()),
    };
    self.__mark(M::TAG)?;
    self.__tx_stage::<M>(id, record, brintdb_changefeed::ChangeKind::Deleted, brintdb_storage::engine::Prior::Same)
}

/// Stages one version of a record (a tombstone for a delete) and buffers its
/// change event until the commit.
fn __tx_stage<M: brintdb_txn::TxModel<Database>>(&mut self, id: M::Id, record: M::Record, __kind: brintdb_changefeed::ChangeKind, __prior: brintdb_storage::engine::Prior<M::Record>) -> Result<(), TxError> {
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
        M::encode_into(&record, &mut self.record_json);
    }
    let __deleted = matches!(__kind, brintdb_changefeed::ChangeKind::Deleted);
    let __row = brintdb_txn::model::stage(M::of_mut(&mut *self.db), record, __deleted, &self.record_json, __prior).map_err(|e| TxError::Io(e.to_string()))?;
    M::staged_mut(&mut self.staged).insert(id, __row);
    let __bytes = if __broker { self.record_json.clone() } else { Vec::new() };
    self.pending_events.push((M::TAG, __kind, __id_bytes, __row, __bytes));
    Ok(())
}

/// `get_{model}` of every model.
fn __tx_get<M: brintdb_txn::TxModel<Database>>(&self, id: M::Id) -> Option<M::Record> {
    let __store = M::of(&*self.db);
    if let Some(&__row) = M::staged(&self.staged).get(&id) {
        return __store.read_row(__row);
    }
    let __snap = brintdb_storage::Snapshot::new(__store.committed_rows());
    __store.read_as_of(&__snap, id)
}

/// `all_{model}` of every model.
fn __tx_all<M: brintdb_txn::TxModel<Database>>(&self) -> Vec<M::Record> {
    let __store = M::of(&*self.db);
    let __snap = brintdb_storage::Snapshot::new(__store.committed_rows());
    brintdb_txn::model::overlay(__store.all_as_of(&__snap), M::staged(&self.staged), M::id_ref, |__row| __store.read_row(__row))
}
)rs";

}  // namespace

std::string emit_tier1_transactions(const EmitContext& ctx) {
    const Schema& schema = ctx.schema;
    const auto models = transactional_models(schema);
    if (models.empty()) return {};
    const bool claims = schema_has_sequence_claims(schema.models);

    std::string overlay_fields, staged_caps, staged_clears, methods, shared, stores, store_arms, store_list;
    for (const Model* model : models) {
        shared += emit_tx_claims(schema, *model);
        const std::string m = to_snake_case(model->name);
        overlay_fields += fmt::format("{}: brintdb_storage::IndexMap<{}, usize>,\n", m, identity_type(schema, *model));
        staged_caps += fmt::format("self.{}.capacity(), ", m);
        staged_clears += fmt::format("self.{}.clear();\n", m);
        methods += emit_model_methods(schema, *model);
        const bool some_null = has_optional_json(*model);
        stores += fmt::format("{}Storage({}, {}, {}, {}, {}, {}, validate_{}, {}, {}, {}, {}{}),\n",
                              model->name, model->name, identity_type(schema, *model),
                              rust_string_literal(model->name), m, model->identity_field()->name,
                              tx_claims_fn(schema, *model), m,
                              some_null ? "__tx_encode_some_null" : "brintdb_txn::model::encode",
                              model_has_links(schema, *model) ? "Some(Database::__unlink_" + m + "_links)" : "None",
                              referrer_list(schema, *model), reference_list(schema, *model),
                              emit_auto_value_fills(*model, "x").empty() ? "" : ", __fill_auto_values");
        store_arms += fmt::format("{} => Some(&mut self.{}),\n", rust_string_literal(model->name), m);
        store_list += fmt::format("&mut self.{},\n", m);
    }
    const bool some_null = std::any_of(models.begin(), models.end(), [](const Model* m) { return has_optional_json(*m); });

    const TemplateVars vars{
        {"overlay_fields", overlay_fields},
        {"seq_field", claims ? "/// Sequence values claimed by staged creates: model tag, field name, value.\n"
                               "staged_sequence_keys: std::collections::BTreeSet<(&'static str, &'static str, u64)>,\n"
                             : ""},
        {"seq_init", claims ? "staged_sequence_keys: std::collections::BTreeSet::new(),\n" : ""},
        {"write_set", emit_write_set_method(schema, "pending_events")},
        {"tx_store", fill(kTxStore, {{"stores", stores},
                                     {"store_arms", store_arms},
                                     {"count", std::to_string(models.size())},
                                     {"store_list", store_list},
                                     {"staged_caps", staged_caps},
                                     {"staged_clears", staged_clears},
                                     {"encode_some_null", some_null ? kEncodeSomeNull : ""}})},
        {"methods", methods},
        {"generic_methods", std::string(kGenericMethods) + emit_planned_delete_worker()},
        {"plan_steps", emit_reference_consts(schema)},
        {"shared", shared},
        {"view_impl", emit_tx_view_impl(schema, "TxHandle", "self.db")},
        {"delete_unlinks", emit_committed_delete_unlinks(schema, "self.db", "self.pending_events")},
        {"retries", std::to_string(ctx.settings.max_retries)}};
    return fill(R"rs(
$plan_steps$

$tx_store$

$shared$

/// Per model, the newest row a transaction staged for each id, so that its
/// own reads see its writes. Public only as the transaction machinery's
/// `TxDatabase::Staged`.
#[doc(hidden)]
#[derive(Default)]
pub struct __TxStaged {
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
            || brintdb_txn::StagedMaps::largest_capacity(&__spare.staged) > __TX_SPARE_ENTRIES
        {
            return;
        }
        __spare.pending_events.clear();
        __spare.staged_unique_keys.clear();
        brintdb_txn::StagedMaps::clear(&mut __spare.staged);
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
        let Some(__s) = self.db.store(tag) else {
            return Ok(());
        };
        let (__rc, __wb) = __s.marks();
        __s.begin();
        self.marks.insert(tag, __rc);
        self.wal_marks.insert(tag, __wb);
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
        self.journal_mark = brintdb_txn::commit::commit_begin(&mut *self.db, &__touched)?;
        for __tag in &__touched {
            // Only the rows this transaction staged are new: folding them in
            // keeps a commit proportional to its own writes, not to the table.
            let __from = self.marks[__tag];
            if let Some(__s) = self.db.store(__tag) {
                __s.fold(__from);
            }
        }
        self.folded = true;
        brintdb_txn::commit::commit_finish(&mut *self.db, &__touched, self.journal_mark)?;
        self.journal_mark = None;
        self.committed = true;
        // Before any compaction the maintenance below may run: until the
        // links are gone, the deletes' tombstones are what lets the next open
        // finish them after a crash.
        $delete_unlinks$
        for __tag in &__touched {
            if let Some(__s) = self.db.store(__tag) {
                __s.finish();
            }
        }
        let mut __events = std::mem::take(&mut self.pending_events);
        // Asked once per commit: the feed's count of listeners takes a lock.
        let __listened = self.db.changefeed.subscriber_count() > 0;
        for (__tag, __kind, __id_bytes, __row, __bytes) in __events.drain(..) {
            self.id_buffers.push(__id_bytes);
            brintdb_txn::commit::publish_events(&*self.db, __listened, __tag, __row, __kind, __bytes);
        }
        // Kept for the thread's next transaction.
        self.pending_events = __events;
        brintdb_txn::commit::retire_journal_when_full(&mut *self.db);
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
        let mut __rollback_failure: Option<TxError> = brintdb_txn::commit::journal_void(&mut *self.db, self.journal_mark.take());
        let __marks = self.marks.iter().map(|(__t, __m)| (*__t, *__m, self.wal_marks.get(__t).copied()));
        brintdb_txn::commit::cut_back(&mut *self.db, __marks, self.folded, &mut __rollback_failure);
        self.folded = false;
        self.pending_events.clear();
        self.staged = __TxStaged::default();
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
