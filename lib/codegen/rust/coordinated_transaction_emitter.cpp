// The multi-process transaction tier: `CoordinatedDatabase` with
// `transaction_coordinated`, and on `Database` the peer refresh and
// `connect`. Native only; a WebAssembly replica never coordinates writes.

#include <codegen/rust/coordinated_transaction_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>

namespace brintdb::codegen::rust {

namespace {

std::vector<const Model*> identity_models(const std::vector<Model>& models) {
    std::vector<const Model*> out;
    for (const auto& model : models)
        if (model.has_identity()) out.push_back(&model);
    return out;
}

bool has_sequence_claims(const std::vector<const Model*>& models) {
    for (const Model* model : models)
        if (!claimed_sequence_fields(*model).empty()) return true;
    return false;
}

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
    ///    never writes a column; this process reads what its peers wrote).
    /// 1. Capture the read snapshot (brief read lock, sequencer snapshot).
    /// 2. Run the prepare closure on a `ConcurrentTxHandle`, no lock held.
    /// 3. Build the opaque write-set keys, as the shared-database tier does.
    /// 4. Request a turn. Grant: go on. Conflict: release the snapshot and
    ///    retry from step 0. Busy: back off briefly and ask again.
    /// 5. Write the data under the exclusive in-process lock through
    ///    `__apply_and_commit_concurrent_buffer`, which returns the physical
    ///    (model tag, row index) of every appended row.
    /// 6. Report the commit with the row bytes and the real row indices and
    ///    receive the acknowledgement with its LSN.
    /// 7. Release the snapshot and return the prepared value.
    pub fn transaction_coordinated<T>(
        &self,
        retries: u32,
        f: impl Fn(&mut ConcurrentTxHandle) -> Result<T, TxError>,
    ) -> Result<T, TxError> {
        use std::sync::atomic::Ordering;
        let __coord = std::sync::Arc::clone(&self.coordinator);
        let __seq_arc = std::sync::Arc::clone(&self.shared.seq);
        let __inner = std::sync::Arc::clone(&self.shared.inner);
        let mut __last_lsn = __coord.last_known_lsn();
        for _ in 0..=retries {
            {
                let __coord_lsn = __coord.last_known_lsn();
                let __refreshed = self.last_refreshed_lsn.load(Ordering::Acquire);
                if __coord_lsn > __refreshed {
                    let mut __db = __inner.write().unwrap();
                    __db.__peer_refresh();
                    self.last_refreshed_lsn.store(__coord_lsn, Ordering::Release);
                }
            }
            // Released where the attempt ends, and by the lease's drop on a panic.
            let __snap_lease = __SnapshotLease::register(&__seq_arc);
            let __snap = __inner.read().unwrap().snapshot();
            let mut __tx = ConcurrentTxHandle {
                inner: std::sync::Arc::clone(&__inner),
                snap: __snap,
                buffer: Vec::new(),
                staged_unique_keys: brintdb_storage::IndexSet::default(),
                $seq_init$
                pending_events: Vec::new(),
            };
            let __val = match f(&mut __tx) {
                Ok(v) => v,
                Err(e) => {
                    drop(__snap_lease);
                    return Err(e);
                }
            };
            let mut __ws_keys: Vec<Vec<u8>> = Vec::new();
            for (__m, _, __id, _, _) in &__tx.buffer {
                __ws_keys.push(__brintdb_ws_key(&[b"r", __m.as_bytes(), __id]));
            }
            // In value order, not the claim set's hash order.
            let mut __claims: Vec<_> = __tx.staged_unique_keys.iter().collect();
            __claims.sort_unstable();
            for (__m, __f, __k) in __claims {
                __ws_keys.push(__brintdb_ws_key(&[b"u", __m.as_bytes(), __f.as_bytes(), __k.as_bytes()]));
            }
            $seq_keys$
            let mut __busy_retries: u32 = 0;
            let __turn: Result<(u64, u64), brintdb_txn::CommitOutcome> = loop {
                match __coord.request_turn(__ws_keys.clone(), __last_lsn) {
                    Ok(__grant) => break Ok(__grant),
                    Err(brintdb_coordinator::client::ClientError::Conflict { conflict_key }) => {
                        break Err(brintdb_txn::CommitOutcome::Conflict { key: conflict_key.into_boxed_slice() });
                    }
                    Err(brintdb_coordinator::client::ClientError::Busy) => {
                        if __busy_retries >= 5 {
                            break Err(brintdb_txn::CommitOutcome::Conflict { key: b"__busy__".to_vec().into_boxed_slice() });
                        }
                        __busy_retries += 1;
                        std::thread::sleep(std::time::Duration::from_millis(20 * u64::from(__busy_retries)));
                    }
                    Err(e) => {
                        let _ = __coord.reconnect();
                        drop(__snap_lease);
                        return Err(TxError::Io(e.to_string()));
                    }
                }
            };
            match __turn {
                Err($outcome$) => {
                    $claim_refresh$
                    drop(__snap_lease);
                    __last_lsn = __coord.last_known_lsn();
                    continue;
                }
                Ok((__turn_id, _reserved_lsn)) => {
                    let __kinds_copy: Vec<u8> = __tx.buffer.iter().map(|__e| __e.1.to_byte()).collect();
                    let __bytes_copy: Vec<Vec<u8>> = __tx.buffer.iter().map(|__e| __e.3.clone()).collect();
                    let __buffer = std::mem::take(&mut __tx.buffer);
                    let __events = std::mem::take(&mut __tx.pending_events);
                    let __apply_result = {
                        let mut __db = __inner.write().unwrap();
                        // Peers may have committed since the last refresh
                        // without touching this write set: their rows lie past
                        // this process's row counts and log ends, and appending
                        // there without folding them in would overwrite them.
                        // The grant told that every earlier commit is applied.
                        let __coord_lsn = __coord.last_known_lsn();
                        if __coord_lsn > self.last_refreshed_lsn.load(Ordering::Acquire) {
                            __db.__peer_refresh();
                            self.last_refreshed_lsn.store(__coord_lsn, Ordering::Release);
                        }
                        __db.__apply_and_commit_concurrent_buffer(__buffer, __events)
                    };
                    let (__model_tags, __row_indices): (Vec<Vec<u8>>, Vec<u64>) = match &__apply_result {
                        Ok(__rows) => __rows.iter().cloned().unzip(),
                        Err(_) => (Vec::new(), Vec::new()),
                    };
                    // The coordinator answers a repeated report of its last
                    // commit with the same acknowledgement, so a report whose
                    // answer was lost with its connection is sent once more on
                    // a fresh one. A refusal is an answer: asking again would
                    // change nothing.
                    let __first = __coord.committed(
                        __turn_id,
                        __model_tags.clone(),
                        __row_indices.clone(),
                        __kinds_copy.clone(),
                        __bytes_copy.clone(),
                    );
                    let __report = match __first {
                        Err(brintdb_coordinator::client::ClientError::Refused(_)) | Ok(_) => __first,
                        Err(_) => {
                            let _ = __coord.reconnect();
                            __coord.committed(__turn_id, __model_tags, __row_indices, __kinds_copy, __bytes_copy)
                        }
                    };
                    if let Err(e) = __report {
                        eprintln!("coordinator: Committed ack error: {e}");
                        let _ = __coord.reconnect();
                    }
                    drop(__snap_lease);
                    return __apply_result.map(|_| __val);
                }
            }
        }
        Err(TxError::Conflict)
    }
}
)rs";

// After a conflict on a sequence claim the stores fold in the peers' rows at
// once: that raises the counters past the values the peers took.
const char* kClaimRefresh = R"rs(
if let brintdb_txn::CommitOutcome::Conflict { key } = &__outcome {
    /// Splits a length-prefixed write-set key back into its parts, mirroring
    /// `__brintdb_ws_key`. Malformed input yields no parts rather than a
    /// panic, since it only gates an optimization.
    fn __brintdb_ws_parts(key: &[u8]) -> Vec<&[u8]> {
        let mut parts: Vec<&[u8]> = Vec::new();
        let mut i: usize = 0;
        while i + 4 <= key.len() {
            let n = u32::from_le_bytes([key[i], key[i + 1], key[i + 2], key[i + 3]]) as usize;
            i += 4;
            if i + n > key.len() {
                return Vec::new();
            }
            parts.push(&key[i..i + n]);
            i += n;
        }
        parts
    }
    let __parts = __brintdb_ws_parts(key);
    if __parts.len() == 4 && __parts[0] == b"s" {
        __inner.write().unwrap().__peer_refresh();
    }
}
)rs";

const char* kDatabaseItems = R"rs(
#[cfg(not(target_arch = "wasm32"))]
impl Database {
    /// Re-reads each model's tombstone length from disk (the row-count
    /// anchor), adopts it as `row_count`, then folds the new rows into the
    /// identity maps and the secondary indexes from the shared column files.
    /// Called under the exclusive write lock before a `transaction_coordinated`
    /// prepare whenever the coordinator's committed LSN has passed
    /// `last_refreshed_lsn`, that is, when another process committed rows
    /// this writer has not seen. It only reads the shared files and never
    /// writes a column; the coordinator never calls it.
    /// The write-ahead logs and the transaction journal are shared files too:
    /// each handle adopts their current end, so its next record follows the
    /// peers' records instead of landing on them.
    pub(crate) fn __peer_refresh(&mut self) {
        for __s in self.__tx_stores() {
            __s.__db_refresh();
        }
        if let Some(__j) = self._txn_journal.as_mut() {
            let _ = __j.sync_from_disk();
        }
    }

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
        let __client = brintdb_coordinator::client::CoordinatorClient::connect(&socket_path)
            .map_err(|e| TxError::CoordinatorUnavailable(e.to_string()))?;
        // The open cuts columns back to the tombstones, redoes and empties
        // logs and rewrites manifests: under a turn of its own, no peer is
        // halfway through a commit while it does.
        let mut __busy_answers: u32 = 0;
        let __turn_id = loop {
            match __client.request_turn(Vec::new(), __client.last_known_lsn()) {
                Ok((__turn_id, _)) => break __turn_id,
                Err(brintdb_coordinator::client::ClientError::Busy) if __busy_answers < 5 => __busy_answers += 1,
                Err(e) => return Err(TxError::CoordinatorUnavailable(e.to_string())),
            }
        };
        let mut __db = Self::__open_with_lock(root, None);
        // Peers append to the same logs in turns, each after adopting their
        // ends: a shared log ends at its file's length, so none is grown
        // ahead of its frames.
        for __s in __db.__tx_stores() {
            __s.__db_share().map_err(|e| TxError::Io(e.to_string()))?;
        }
        if let Some(__j) = __db._txn_journal.as_mut() {
            __j.share().map_err(|e| TxError::Io(e.to_string()))?;
        }
        // Every coordinated commit is recorded by the coordinator in its own
        // change feed; brokers of several processes on `_replication.log`
        // would write over each other's frames.
        __db.broker = None;
        $detach$
        __client
            .committed(__turn_id, Vec::new(), Vec::new(), Vec::new(), Vec::new())
            .map_err(|e| TxError::CoordinatorUnavailable(e.to_string()))?;
        Ok(CoordinatedDatabase {
            shared: __db.shared(),
            coordinator: std::sync::Arc::new(__client),
            last_refreshed_lsn: std::sync::atomic::AtomicU64::new(0),
        })
    }
}
)rs";

}  // namespace

std::string emit_tier3_coordinated(const std::vector<Model>& models) {
    const auto identity = identity_models(models);
    if (identity.empty()) return {};
    const bool claims = has_sequence_claims(identity);

    std::string detach = "for __s in __db.__tx_stores() {\n__s.__db_attach_broker(None);\n}\n";
    for (const auto& model : models)
        if (!model.has_identity()) detach += "__db." + to_snake_case(model.name) + ".attach_broker(None);\n";

    const SharedVars vars{
        {"seq_init", claims ? "staged_sequence_keys: std::collections::BTreeSet::new()," : ""},
        {"seq_keys", claims ? "for (__m, __f, __v) in &__tx.staged_sequence_keys {\n"
                              "    __ws_keys.push(__brintdb_ws_key(&[b\"s\", __m.as_bytes(), __f.as_bytes(), "
                              "&__v.to_le_bytes()]));\n}\n"
                            : ""},
        {"outcome", claims ? "__outcome" : "_"},
        {"claim_refresh", claims ? kClaimRefresh : ""},
        {"detach", detach}};
    return std::string(kHandleStruct) + fill(kTransaction, vars) + fill(kDatabaseItems, vars);
}

}  // namespace brintdb::codegen::rust
