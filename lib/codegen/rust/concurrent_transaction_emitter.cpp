// The concurrent transaction tier within one process: `SharedDatabase` with
// `transaction_concurrent`, and `ConcurrentTxHandle`, whose per-model methods
// forward to `brintdb_txn::shared::Shared`: it stages into a private buffer,
// which `brintdb_txn::shared::apply_buffer` commits; the coordinated tier
// drives the same two.

#include <codegen/rust/concurrent_transaction_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>
#include <codegen/rust/tx_handle_methods.hpp>

namespace brintdb::codegen::rust {

namespace {

// The doc comments of `ConcurrentTxHandle`'s per-model methods.
const HandleDocs kConcurrentDocs{
    R"rs(/// Stage the creation of a $M$ in a concurrent transaction.
/// An identity this transaction already sees is refused as a unique
/// violation; one that another transaction commits meanwhile makes this
/// one conflict at commit.)rs",
    R"rs(/// Stage an update of a $M$ in a concurrent transaction.
/// `Ok(false)` when the id is not visible to the transaction. The record's
/// identity is taken from `id`, so a record carrying another id never
/// overwrites a different record.)rs",
    R"rs(/// Read a $M$ within the concurrent transaction (read-your-writes).)rs",
    R"rs(/// Read all live $M$ records visible to this concurrent transaction.)rs"};

}  // namespace

// A schema without transactional models gives empty text, so its generated file has neither
// `SharedDatabase` nor `Database::shared`, and other emitted code cannot count on them. In the
// Rust text the closure is bound by `Fn` because a retry may call it again, so whatever it does
// outside the handle can happen more than once. The `WrapsShared` impl is how the runtime puts a
// handle around its core and takes the core back, which leaves the handle itself with nothing but
// forwarding methods.
std::string emit_tier2_concurrent(const Schema& schema) {
    const auto models = transactional_models(schema);
    if (models.empty()) return {};

    // The methods of all models go into the one `impl ConcurrentTxHandle` block, in the order of
    // `transactional_models`. The strings of `kConcurrentDocs` are matched by position, as create,
    // update, read one and read all, so reordering them would put the wrong docs on the methods.
    // In `__shared`, the order of the lets matters: `seq` is cloned before `self` moves into the
    // lock, and the idle upkeep starts from `inner` once that exists. The handle and the database
    // thus share one sequencer, and the snapshot count covers them both.
    std::string methods;
    for (const Model* model : models) methods += emit_handle_model_methods(schema, *model, kConcurrentDocs);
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
    /// The upkeep no commit can run, run while the handles are idle. First,
    /// so that it stops before the last handle's database goes.
    _upkeep: std::sync::Arc<brintdb_txn::idle::IdleUpkeep>,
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
        brintdb_txn::shared::run_concurrent(&self.inner, &self.seq, retries, f)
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
    core: brintdb_txn::shared::Shared<Database>,
}

#[doc(hidden)]
impl brintdb_txn::shared::WrapsShared<Database> for ConcurrentTxHandle {
    fn wrap(core: brintdb_txn::shared::Shared<Database>) -> Self {
        ConcurrentTxHandle { core }
    }
    fn into_core(self) -> brintdb_txn::shared::Shared<Database> {
        self.core
    }
}

impl ConcurrentTxHandle {
    $methods$
}

impl Database {
    /// Create a cloneable shared handle for concurrent transactions. While
    /// no thread uses it, a thread of its own exchanges a compaction's
    /// rewrite built beside the writer and starts the compaction that is
    /// due, which no commit can while its own snapshot lives.
    pub fn shared(self) -> SharedDatabase {
        self.__shared(true)
    }

    /// `shared`, with the idle upkeep only with `idle_upkeep`.
    fn __shared(self, idle_upkeep: bool) -> SharedDatabase {
        let seq = std::sync::Arc::clone(&self.seq);
        let inner = std::sync::Arc::new(std::sync::RwLock::new(self));
        let upkeep = if idle_upkeep { brintdb_txn::idle::IdleUpkeep::start(&inner) } else { Default::default() };
        SharedDatabase { _upkeep: std::sync::Arc::new(upkeep), inner, seq }
    }
}
)rs",
                {{"methods", methods}});
}

}  // namespace brintdb::codegen::rust
