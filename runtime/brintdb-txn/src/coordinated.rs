//! The commit loop of a coordinated writer, one of several processes that
//! share a data directory through a `brintdb coordinate` process, the same
//! for every schema.
//!
//! An attempt:
//! 0. folds in other processes' commits when the coordinator's LSN has
//!    advanced past the last refresh ([`peer_refresh`]);
//! 1. captures its read snapshot (brief read lock, sequencer snapshot);
//! 2. prepares on a concurrent handle, no lock held;
//! 3. builds the opaque write-set keys, as the shared-database tier does;
//! 4. asks for a turn: a grant goes on, a conflict retries from 0, a busy
//!    coordinator is asked again after a short back-off;
//! 5. applies its buffer under the exclusive in-process lock
//!    ([`crate::shared::apply_buffer`]), which returns the physical (model
//!    tag, row) of every appended row;
//! 6. reports the commit with the rows' bytes and their real rows.

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, RwLock};

use brintdb_coordinator::client::{ClientError, CoordinatorClient};

use crate::errors::TxError;
use crate::lease::SnapshotLease;
use crate::model::{Sequencer, TxDatabase};
use crate::commit;
use crate::shared::{Shared, WrapsShared, apply_buffer};

/// Folds in the rows other processes wrote to the shared files (each
/// model's row count from its tombstones, then its maps) and adopts the end
/// of every shared log and of the journal, so that the next record follows
/// the peers' records instead of landing on them. It only reads the shared
/// files; the coordinator never calls it.
pub fn peer_refresh<D: TxDatabase>(db: &mut D) {
    for s in db.stores() {
        s.refresh();
    }
    if let Some(j) = db.journal().as_mut() {
        let _ = j.sync_from_disk();
    }
}

/// Connects to the coordinator at `socket_path` and takes a turn of its own,
/// under which a joining process opens the shared directory: the open cuts
/// columns back to the tombstones, redoes and empties logs and rewrites
/// manifests, so no peer may be halfway through a commit while it does. A
/// coordinator that cannot be reached, or stays busy, is
/// `CoordinatorUnavailable`, and nothing is opened.
pub fn take_turn(socket_path: &std::path::Path) -> Result<(CoordinatorClient, u64), TxError> {
    let client = CoordinatorClient::connect(socket_path).map_err(|e| TxError::CoordinatorUnavailable(e.to_string()))?;
    let mut busy_answers: u32 = 0;
    let turn_id = loop {
        match client.request_turn(Vec::new(), client.last_known_lsn()) {
            Ok((turn_id, _)) => break turn_id,
            Err(ClientError::Busy) if busy_answers < 5 => busy_answers += 1,
            Err(e) => return Err(TxError::CoordinatorUnavailable(e.to_string())),
        }
    };
    Ok((client, turn_id))
}

/// Readies a database opened under [`take_turn`]'s turn for writing beside
/// its peers, then ends the turn. Peers append to the same logs in turns,
/// each after adopting their ends: a shared log ends at its file's length,
/// so none is grown ahead of its frames. The stores drop their brokers:
/// every coordinated commit is recorded by the coordinator in its own change
/// feed, and brokers of several processes on `_replication.log` would write
/// over each other's frames (the caller drops the database's own).
pub fn join<D: TxDatabase>(db: &mut D, client: &CoordinatorClient, turn_id: u64) -> Result<(), TxError> {
    for s in db.stores() {
        s.share().map_err(|e| TxError::Io(e.to_string()))?;
    }
    if let Some(j) = db.journal().as_mut() {
        j.share().map_err(|e| TxError::Io(e.to_string()))?;
    }
    for s in db.stores() {
        s.replace_broker(None);
    }
    client
        .committed(turn_id, Vec::new(), Vec::new(), Vec::new(), Vec::new())
        .map(|_| ())
        .map_err(|e| TxError::CoordinatorUnavailable(e.to_string()))
}

/// Folds in the peers' commits when the coordinator has seen commits since
/// `refreshed`.
fn refresh_if_behind<D: TxDatabase>(db: &mut D, coord: &CoordinatorClient, refreshed: &AtomicU64) {
    let lsn = coord.last_known_lsn();
    if lsn > refreshed.load(Ordering::Acquire) {
        peer_refresh(db);
        refreshed.store(lsn, Ordering::Release);
    }
}

/// Runs `f` as one transaction committed through the coordinator, up to
/// `retries + 1` attempts. `refreshed` is the coordinator LSN up to which
/// other processes' commits are folded in.
pub fn run_coordinated<D: TxDatabase, H: WrapsShared<D>, T>(
    inner: &Arc<RwLock<D>>,
    seq: &Sequencer,
    coord: &CoordinatorClient,
    refreshed: &AtomicU64,
    retries: u32,
    f: impl Fn(&mut H) -> Result<T, TxError>,
) -> Result<T, TxError> {
    let mut last_lsn = coord.last_known_lsn();
    for _ in 0..=retries {
        if coord.last_known_lsn() > refreshed.load(Ordering::Acquire) {
            refresh_if_behind(&mut *inner.write().unwrap(), coord, refreshed);
        }
        // Released where the attempt ends, and by the lease's drop on a panic.
        let lease = SnapshotLease::register(seq);
        let snap = inner.read().unwrap().capture_snapshot();
        let mut tx = H::wrap(Shared::begin(Arc::clone(inner), snap));
        let value = f(&mut tx)?;
        let tx = tx.into_core();
        let keys = tx.write_set_keys();
        let turn_id = match request_turn(coord, keys, last_lsn)? {
            Ok(turn_id) => turn_id,
            Err(key) => {
                // After a conflict on a sequence claim the stores fold in the
                // peers' rows at once: that raises the counters past the
                // values the peers took.
                let parts = commit::ws_parts(&key);
                if parts.len() == 4 && parts[0] == b"s" {
                    peer_refresh(&mut *inner.write().unwrap());
                }
                drop(lease);
                last_lsn = coord.last_known_lsn();
                continue;
            }
        };
        let kinds: Vec<u8> = tx.buffer().iter().map(|e| e.1.to_byte()).collect();
        let bytes: Vec<Vec<u8>> = tx.buffer().iter().map(|e| e.3.clone()).collect();
        let applied = {
            let mut db = inner.write().unwrap();
            // Peers may have committed since the last refresh without
            // touching this write set: their rows lie past this process's
            // row counts and log ends, and appending there without folding
            // them in would overwrite them. The grant told that every
            // earlier commit is applied.
            refresh_if_behind(&mut *db, coord, refreshed);
            apply_buffer(&mut *db, tx.into_buffer())
        };
        let (tags, rows): (Vec<Vec<u8>>, Vec<u64>) = match &applied {
            Ok(rows) => rows.iter().cloned().unzip(),
            Err(_) => (Vec::new(), Vec::new()),
        };
        // The coordinator answers a repeated report of its last commit with
        // the same acknowledgement, so a report whose answer was lost with
        // its connection is sent once more on a fresh one. A refusal is an
        // answer: asking again would change nothing.
        let first = coord.committed(turn_id, tags.clone(), rows.clone(), kinds.clone(), bytes.clone());
        let report = match first {
            Err(ClientError::Refused(_)) | Ok(_) => first,
            Err(_) => {
                let _ = coord.reconnect();
                coord.committed(turn_id, tags, rows, kinds, bytes)
            }
        };
        if let Err(e) = report {
            crate::report(format_args!("coordinator: Committed ack error: {e}"));
            let _ = coord.reconnect();
        }
        drop(lease);
        return applied.map(|_| value);
    }
    Err(TxError::Conflict)
}

/// Asks the coordinator for a turn for `keys`: `Ok(turn)` on a grant,
/// `Err(key)` on a conflict (a coordinator still busy after five tries is
/// one too), an error when it cannot be reached.
fn request_turn(coord: &CoordinatorClient, keys: Vec<Vec<u8>>, last_lsn: u64) -> Result<Result<u64, Vec<u8>>, TxError> {
    let mut busy: u32 = 0;
    loop {
        match coord.request_turn(keys.clone(), last_lsn) {
            Ok((turn_id, _reserved_lsn)) => return Ok(Ok(turn_id)),
            Err(ClientError::Conflict { conflict_key }) => return Ok(Err(conflict_key)),
            Err(ClientError::Busy) => {
                if busy >= 5 {
                    return Ok(Err(b"__busy__".to_vec()));
                }
                busy += 1;
                std::thread::sleep(std::time::Duration::from_millis(20 * u64::from(busy)));
            }
            Err(e) => {
                let _ = coord.reconnect();
                return Err(TxError::Io(e.to_string()));
            }
        }
    }
}
