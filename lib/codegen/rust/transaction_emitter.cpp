// The in-process transaction tier: `TxHandle`, its per-model reads and
// writes over `brintdb_txn::local::Local`, which stages, commits through the
// transaction journal and rolls back; the `Database` entry points; and what
// `brintdb_txn` asks of every model and of the database.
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
// and of the database; one line per model of `brintdb_txn::tx_models!`
// implements the first.
const char* kTxStore = R"rs(
$encode_some_null$
brintdb_txn::tx_models!(Database, DatabaseSnapshot, __TxStaged; $stores$);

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
    fn spare() -> &'static brintdb_txn::local::SpareSlot<__TxStaged> {
        &__TX_SPARE
    }
    fn sync_group(&self) -> Option<std::sync::Arc<brintdb_wal::SyncGroup>> {
        self.__sync.clone()
    }
    $unlinks$
}
)rs";

// The doc comments of `TxHandle`'s per-model methods.
const HandleDocs kDocs{
    R"rs(/// Stages the creation of a `$M$` in this transaction: field constraints,
/// `&unique` (against the committed index and this transaction's own
/// writes) and references (against what this transaction sees) are checked,
/// then the row is staged; others see it only after `commit`. An identity
/// this transaction already sees is refused as a unique violation.)rs",
    R"rs(/// Stages an update of a `$M$` in this transaction; `Ok(false)` if the id is
/// not visible to the transaction. The record's identity is taken from `id`,
/// so a record carrying another id never overwrites a different record.)rs",
    R"rs(/// Reads a `$M$` within the transaction: its own staged writes first, then
/// the committed rows.)rs",
    R"rs(/// Every live `$M$` within the transaction, in ascending physical row order:
/// committed records this transaction has not rewritten, then its own
/// staged versions.)rs"};

// A record with optional `json` fields holding `Some(Value::Null)` marks them.
const char* kEncodeSomeNull = R"rs(
/// The log bytes of a record whose optional `json` fields may hold
/// `Some(Value::Null)`.
fn __tx_encode_some_null<T: Serialize + __BrintdbSomeNull>(record: &T, out: &mut Vec<u8>) {
    *out = __brintdb_record_to_json(record).unwrap_or_default();
}
)rs";

}  // namespace

std::string emit_tier1_transactions(const EmitContext& ctx) {
    const Schema& schema = ctx.schema;
    const auto models = transactional_models(schema);
    if (models.empty()) return {};
    std::string overlay_fields, staged_caps, staged_clears, methods, shared, stores, store_arms, store_list;
    for (const Model* model : models) {
        shared += emit_tx_claims(schema, *model);
        const std::string m = to_snake_case(model->name);
        overlay_fields += fmt::format("{}: brintdb_storage::IndexMap<{}, usize>,\n", m, identity_type(schema, *model));
        staged_caps += fmt::format("self.{}.capacity(), ", m);
        staged_clears += fmt::format("self.{}.clear();\n", m);
        methods += emit_handle_model_methods(schema, *model, kDocs);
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
        {"tx_store", fill(kTxStore, {{"stores", stores},
                                     {"store_arms", store_arms},
                                     {"count", std::to_string(models.size())},
                                     {"store_list", store_list},
                                     {"staged_caps", staged_caps},
                                     {"staged_clears", staged_clears},
                                     {"unlinks", emit_tx_database_unlinks(schema)},
                                     {"encode_some_null", some_null ? kEncodeSomeNull : ""}})},
        {"methods", methods},
        {"plan_steps", emit_reference_consts(schema)},
        {"shared", shared},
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

thread_local! {
    /// The containers of the thread's last transaction, emptied, for its next.
    static __TX_SPARE: std::cell::Cell<Option<brintdb_txn::local::Spare<__TxStaged>>> = const { std::cell::Cell::new(None) };
}

/// The scoped in-process transaction handle: per-model `create_`, `update_`
/// and `delete_` writes and `get_` and `all_` reads. Writes are staged past
/// the public watermark, so others see nothing until `commit`; the handle's
/// own reads see its staged writes.
pub struct TxHandle<'db> {
    core: brintdb_txn::local::Local<'db, Database>,
}

impl<'db> TxHandle<'db> {
    fn begin(db: &'db mut Database) -> Self {
        TxHandle { core: brintdb_txn::local::Local::begin(db) }
    }

    $methods$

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
    pub fn commit(self) -> Result<(), TxError> {
        self.core.commit()
    }

    /// Discards the transaction: every touched model's staged rows and log
    /// tail are cut back to the marks, the buffered events dropped and the
    /// guards cleared; nothing outside ever saw the staged rows. A truncation
    /// that fails is returned, and the journal keeps those models' marks so
    /// the next open cuts them back.
    pub fn rollback(self) -> Result<(), TxError> {
        self.core.rollback()
    }

    /// Rolls back where the caller already returns another error: a failed
    /// truncation is printed (the journal keeps the marks for the next open).
    fn __rollback_reporting(self) {
        self.core.rollback_reporting();
    }
}

/// The retries of `transaction_optimistic` (`[transaction].max_retries`).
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
            let __ws = __tx.core.write_set(__lease.lsn());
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
)rs",
                vars);
}

}  // namespace brintdb::codegen::rust
