// The multi-process transaction tier: `CoordinatedDatabase` with
// `transaction_coordinated` over `brintdb_txn::coordinated`, and on
// `Database` `connect`. Native only; a WebAssembly replica never coordinates writes.

#include <codegen/rust/coordinated_transaction_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>

namespace brintdb::codegen::rust {

namespace {

// Collects pointers into `models` in schema order without copying a model, so the result is valid
// only while that vector lives and does not reallocate. The loop binds by reference for the same
// reason: the address of a by-value loop variable would dangle after each pass.
std::vector<const Model*> identity_models(const std::vector<Model>& models) {
    std::vector<const Model*> out;
    for (const auto& model : models)
        if (model.has_identity()) out.push_back(&model);
    return out;
}

// Copied into the output verbatim, with no placeholder, so it is the same for each schema.
// `connect` starts `last_refreshed_lsn` at 0: if the coordinator already stands at LSN 12, 12
// exceeds 0 and the first transaction refreshes before it prepares.
const char* kHandleStruct = R"rs(
#[cfg(not(target_arch = "wasm32"))]
/// The multi-process writer handle: wraps a `SharedDatabase` and routes the
/// serialized commit section through a running `brintdb coordinate <root>`
/// process over a Unix socket, so several processes share one data directory
/// without corrupting it. Made by `Database::connect`, which connects to the
/// coordinator first and only then opens the directory without the lock (the
/// coordinator holds it). Not built for `wasm32`: the client needs Unix
/// sockets and file locks, and the browser replica is a read-only follower
/// that never coordinates writes.
pub struct CoordinatedDatabase {
    shared: SharedDatabase,
    coordinator: std::sync::Arc<brintdb_coordinator::client::CoordinatorClient>,
    /// The coordinator LSN up to which other processes' commits are folded
    /// in: when `coordinator.last_known_lsn()` exceeds it, a peer refresh
    /// runs before the next prepare.
    last_refreshed_lsn: std::sync::atomic::AtomicU64,
}
)rs";

// The emitted method only forwards to `run_coordinated`, and it compiles only while
// `SharedDatabase` has fields named `inner` and `seq`. `f` is bound by `Fn`, not `FnOnce`, because
// a conflict runs it again: `retries` of 2 allows three attempts, 0 just one.
const char* kTransaction = R"rs(
#[cfg(not(target_arch = "wasm32"))]
impl CoordinatedDatabase {
    /// Runs `f` as one transaction committed through the commit coordinator,
    /// up to `retries + 1` attempts.
    ///
    /// Commit flow:
    /// 0. Peer refresh when the coordinator's LSN has advanced: under the
    ///    write lock, tombstone counts are synced from disk and the identity
    ///    maps and indexes rebuilt from the shared files (the coordinator
    ///    never writes a column; this process reads what its peers wrote);
    ///    a model another process compacted is reopened on its new files.
    /// 1. Capture the read snapshot (brief read lock, sequencer snapshot).
    /// 2. Run the prepare closure on a `ConcurrentTxHandle`, no lock held.
    /// 3. Build the opaque write-set keys, as the shared-database tier does.
    /// 4. Request a turn. Grant: go on. Conflict: release the snapshot and
    ///    retry from step 0. Busy: back off briefly and ask again.
    /// 5. Under the exclusive in-process lock and the directory's turn
    ///    fence, refresh again, settle what a writer killed in its turn
    ///    left, and write the data through `brintdb_txn::shared::apply_buffer`,
    ///    which returns the physical (model tag, row index) of every
    ///    appended row.
    /// 6. Report the commit with the row bytes and the real row indices and
    ///    receive the acknowledgement with its LSN.
    /// 7. Release the snapshot; when a model's dead versions call for it,
    ///    compact it in a turn of its own; return the prepared value.
    pub fn transaction_coordinated<T>(
        &self,
        retries: u32,
        f: impl Fn(&mut ConcurrentTxHandle) -> Result<T, TxError>,
    ) -> Result<T, TxError> {
        brintdb_txn::coordinated::run_coordinated(
            &self.shared.inner,
            &self.shared.seq,
            &self.coordinator,
            &self.last_refreshed_lsn,
            retries,
            f,
        )
    }
}
)rs";

// `$detach$` is the one placeholder, and its position matters. `take_turn` borrows `root` and can
// return early before `__open_with_lock` consumes it. `__turn` is then held across the opening and
// the detaching and handed to `join` by value. `join` only borrows the client, which moves into
// the `Arc` afterwards.
const char* kDatabaseItems = R"rs(
#[cfg(not(target_arch = "wasm32"))]
impl Database {
    /// Opens `root` as one of several writer processes coordinated by the
    /// `brintdb coordinate` process listening on `socket_path`.
    ///
    /// The order is fixed: connect to the coordinator first, and only then
    /// open the directory without taking its lock. The coordinator holds
    /// `<root>/.brintdb.lock` on behalf of every client, and mutual exclusion
    /// among coordinated writers is its serialized turn grant, not the file
    /// lock. When the coordinator cannot be reached the call returns
    /// `TxError::CoordinatorUnavailable` and nothing is opened, so there is
    /// never a lock-free writer without a coordinator. `open_at`, which takes
    /// the lock itself for the single-writer path, and `connect` exclude each
    /// other because both contend for the same lock file.
    pub fn connect(root: std::path::PathBuf, socket_path: std::path::PathBuf) -> Result<CoordinatedDatabase, TxError> {
        let (__client, __turn) = brintdb_txn::coordinated::take_turn(&root, &socket_path)?;
        let mut __db = Self::__open_with_lock(root, None);
        __db.broker = None;
        $detach$
        brintdb_txn::coordinated::join(&mut __db, &__client, __turn)?;
        // Its stores never compact by themselves, the files being shared: a
        // commit that leaves enough dead versions compacts in a turn.
        Ok(CoordinatedDatabase {
            shared: __db.__shared(false),
            coordinator: std::sync::Arc::new(__client),
            last_refreshed_lsn: std::sync::atomic::AtomicU64::new(0),
        })
    }
}
)rs";

}  // namespace

// Emits the struct, its transaction method and `Database::connect`, in that order. One model with
// an identity is enough to get the whole tier; with none, the result is an empty string and the
// caller appends nothing.
std::string emit_tier3_coordinated(const std::vector<Model>& models) {
    const auto identity = identity_models(models);
    if (identity.empty()) return {};

    // The stores with an identity drop theirs in `join`.
    std::string detach;
    // Adds one statement for each store without an identity: a model `Tag` gives
    // `__db.tag.attach_broker(None);`. If each model has an identity, the string stays empty and
    // `$detach$` is replaced by nothing.
    for (const auto& model : models)
        if (!model.has_identity()) detach += "__db." + to_snake_case(model.name) + ".attach_broker(None);\n";

    // Only the last piece goes through `fill`, as the first two hold no placeholder. The explicit
    // `std::string` is needed because two `const char*` operands cannot be added.
    return std::string(kHandleStruct) + kTransaction + fill(kDatabaseItems, {{"detach", detach}});
}

}  // namespace brintdb::codegen::rust
