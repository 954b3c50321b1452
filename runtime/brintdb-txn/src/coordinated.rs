//! The commit loop of a coordinated writer, one of several processes that
//! share a data directory through a `brintdb coordinate` process, the same
//! for every schema.
//!
//! An attempt:
//! 0. folds in other processes' commits when the coordinator's LSN has
//!    advanced past the last refresh ([`peer_refresh`]), following a
//!    compaction another process ran;
//! 1. captures its read snapshot (brief read lock, sequencer snapshot);
//! 2. prepares on a concurrent handle, no lock held;
//! 3. builds the opaque write-set keys, as the shared-database tier does;
//! 4. asks for a turn: a grant goes on, a conflict retries from 0, a busy
//!    coordinator is asked again after a short back-off;
//! 5. under the exclusive in-process lock and the directory's turn fence
//!    (`brintdb_coordinator::fence`), refreshes, settles what a writer
//!    killed in its turn left, and applies its buffer
//!    ([`crate::shared::apply_buffer`]), which returns the physical (model
//!    tag, row) of every appended row;
//! 6. reports the commit with the rows' bytes and their real rows;
//! 7. when the dead versions of a model call for it, compacts the model in
//!    a turn of its own.
//!
//! Compaction. A coordinated store never compacts by itself: a compaction
//! renumbers the rows and puts new files in place, under every peer. So its
//! writer compacts in a turn, holding the fence, after folding in every
//! commit before it; the new tree carries the next compaction epoch in its
//! manifest. A peer's files stay as they were (whole, readable through the
//! handles it holds, their names gone), and at its next refresh it finds the
//! new epoch at the model's path, opens the new files and rebuilds its maps
//! from them before it reads or writes again, while no snapshot of its own
//! reads by the old row numbers. Rows a peer appends in its turn always go to
//! the files of the epoch in place: it refreshes under the fence before.
//!
//! A writer killed in its turn. The fence falls with the process, and the
//! coordinator reclaims the turn after its timeout. Before its apply writes
//! anything a writer leaves a record of it in the fence file (the journal's
//! length, each touched model's row counts before and after, the rows); the
//! next holder of the fence reads it: a commit that reached no model's
//! tombstones is taken back out of the journal, one that reached some is
//! finished from the record, and the rows of one that reached them all, or
//! was finished, are reported to the coordinator with the holder's own, so
//! that its change feed holds them. A joining writer's open finishes or
//! drops it from the journal itself.

use std::path::Path;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, RwLock};

use brintdb_coordinator::client::{ClientError, CoordinatorClient};
use brintdb_coordinator::fence::{FenceGuard, TurnFence};

use crate::commit;
use crate::errors::TxError;
use crate::lease::SnapshotLease;
use crate::model::{Sequencer, TxDatabase};
use crate::shared::{Buffered, Shared, WrapsShared, apply_buffer};

/// Folds in the rows other processes wrote to the shared files (each
/// model's row count from its tombstones, then its maps) and adopts the end
/// of every shared log and of the journal, so that the next record follows
/// the peers' records instead of landing on them. A model another process
/// compacted is followed first: its new files opened and its maps rebuilt,
/// under the fence taken shared (`fence`; `None` when the caller holds it
/// exclusively). That waits while more of this process's snapshots live
/// than `own` (the caller's): `Ok(false)`, nothing changed. It only reads
/// the shared files; the coordinator never calls it.
pub fn peer_refresh<D: TxDatabase>(db: &mut D, fence: Option<&TurnFence>, seq: &Sequencer, own: usize) -> Result<bool, TxError> {
    loop {
        if db.stores().any(|s| s.compacted_elsewhere()) {
            if live_snapshots(seq) > own {
                return Ok(false);
            }
            let _shared = fence.map(|f| f.lock(false)).transpose().map_err(TxError::io)?;
            for s in db.stores() {
                if s.compacted_elsewhere() {
                    s.follow_compaction().map_err(TxError::io)?;
                }
            }
        }
        for s in db.stores() {
            s.refresh();
        }
        if let Some(j) = db.journal().as_mut() {
            let _ = j.sync_from_disk();
        }
        // Without the fence a compaction may have been exchanged meanwhile:
        // the rows just read are then those of files already replaced.
        if fence.is_none() || !db.stores().any(|s| s.compacted_elsewhere()) {
            return Ok(true);
        }
    }
}

fn live_snapshots(seq: &Sequencer) -> usize {
    seq.lock().map_or(usize::MAX, |s| s.live_snapshot_count())
}

/// The turn under which a joining process opens the shared directory, with
/// the fence held: the open cuts columns back to the tombstones, redoes and
/// empties logs and rewrites manifests, so no peer may be halfway through a
/// commit while it does.
pub struct JoinTurn {
    id: u64,
    fence: FenceGuard,
}

/// Connects to the coordinator at `socket_path` and takes a turn of its own
/// and the fence of `root` (created with the directory if need be), under
/// which a joining process opens the directory. A coordinator that cannot
/// be reached, or stays busy, is `CoordinatorUnavailable`, and nothing is
/// touched.
pub fn take_turn(root: &Path, socket_path: &Path) -> Result<(CoordinatorClient, JoinTurn), TxError> {
    let client = CoordinatorClient::connect(socket_path).map_err(|e| TxError::CoordinatorUnavailable(e.to_string()))?;
    let mut busy_answers: u32 = 0;
    let turn_id = loop {
        match client.request_turn(Vec::new(), client.last_known_lsn()) {
            Ok((turn_id, _)) => break turn_id,
            Err(ClientError::Busy) if busy_answers < 5 => busy_answers += 1,
            Err(e) => return Err(TxError::CoordinatorUnavailable(e.to_string())),
        }
    };
    let fenced = std::fs::create_dir_all(root).and_then(|()| TurnFence::open(root)).and_then(|f| Ok((f.lock(true)?, f)));
    match fenced {
        Ok((guard, fence)) => Ok((client.with_fence(fence), JoinTurn { id: turn_id, fence: guard })),
        Err(e) => {
            let _ = client.committed(turn_id, Vec::new(), Vec::new(), Vec::new(), Vec::new());
            Err(TxError::io(e))
        }
    }
}

/// Readies a database opened under [`take_turn`]'s turn for writing beside
/// its peers, then ends the turn. Peers append to the same logs in turns,
/// each after adopting their ends: a shared log ends at its file's length,
/// so none is grown ahead of its frames. The stores drop their brokers:
/// every coordinated commit is recorded by the coordinator in its own change
/// feed, and brokers of several processes on `_replication.log` would write
/// over each other's frames (the caller drops the database's own). The
/// rows of an apply a killed writer left, which the open finished from the
/// journal, are reported with the turn.
pub fn join<D: TxDatabase>(db: &mut D, client: &CoordinatorClient, turn: JoinTurn) -> Result<(), TxError> {
    for s in db.stores() {
        s.share().map_err(|e| TxError::Io(e.to_string()))?;
    }
    if let Some(j) = db.journal().as_mut() {
        j.share().map_err(|e| TxError::Io(e.to_string()))?;
    }
    for s in db.stores() {
        s.replace_broker(None);
    }
    let settled = match turn.fence.pending() {
        Ok(Some(record)) => Pending::decode(&record).map(|p| p.rows_stored(db)).unwrap_or_default(),
        _ => Vec::new(),
    };
    let _ = turn.fence.clear_pending();
    let report = Report::of(settled);
    let ended = client.committed(turn.id, report.tags, report.rows, report.kinds, report.bytes);
    drop(turn.fence);
    ended.map(|_| ()).map_err(|e| TxError::CoordinatorUnavailable(e.to_string()))
}

/// Folds in the peers' commits once the coordinator has seen commits since
/// `refreshed`, waiting (outside the lock) while a compaction to follow is
/// held off by this process's snapshots.
fn catch_up<D: TxDatabase>(inner: &RwLock<D>, seq: &Sequencer, coord: &CoordinatorClient, fence: &TurnFence, refreshed: &AtomicU64) -> Result<(), TxError> {
    loop {
        let lsn = coord.last_known_lsn();
        if lsn <= refreshed.load(Ordering::Acquire) {
            return Ok(());
        }
        if peer_refresh(&mut *inner.write().unwrap(), Some(fence), seq, 0)? {
            refreshed.fetch_max(lsn, Ordering::AcqRel);
            return Ok(());
        }
        std::thread::sleep(std::time::Duration::from_millis(1));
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
    let fence = coord.fence().ok_or_else(|| TxError::Io("a coordinated writer without its directory's turn fence".into()))?;
    let mut last_lsn = coord.last_known_lsn();
    for _ in 0..=retries {
        catch_up(inner, seq, coord, fence, refreshed)?;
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
                drop(lease);
                // After a conflict on a sequence claim the stores fold in the
                // peers' rows at once: that raises the counters past the
                // values the peers took.
                let parts = commit::ws_parts(&key);
                if parts.len() == 4 && parts[0] == b"s" {
                    peer_refresh(&mut *inner.write().unwrap(), Some(fence), seq, 0)?;
                }
                last_lsn = coord.last_known_lsn();
                continue;
            }
        };
        let buffer = tx.into_buffer();
        let outcome = {
            let mut db = inner.write().unwrap();
            apply_in_turn(&mut *db, fence, seq, coord, refreshed, buffer)
        };
        let (report, applied, compact) = match outcome {
            Turn::Applied { report, applied, compact } => (report, applied, compact),
            Turn::HeldOff => {
                end_turn(coord, turn_id, Report::default());
                drop(lease);
                last_lsn = coord.last_known_lsn();
                continue;
            }
            Turn::Failed(e) => {
                end_turn(coord, turn_id, Report::default());
                return Err(e);
            }
        };
        end_turn(coord, turn_id, report);
        drop(lease);
        if compact {
            compact_in_turn(inner, seq, coord, fence, refreshed);
        }
        return applied.map(|_| value);
    }
    Err(TxError::Conflict)
}

/// What the commit section of a granted turn came to.
enum Turn {
    /// The buffer was applied, or its apply failed and was cut back: the
    /// rows to report, and whether a model now calls for a compaction.
    Applied { report: Report, applied: Result<(), TxError>, compact: bool },
    /// A compaction to follow waits for this process's snapshots: the turn
    /// ends empty and the attempt is retried.
    HeldOff,
    /// Nothing was applied.
    Failed(TxError),
}

/// The commit section under the write lock: the fence, the refresh (every
/// time: a turn may follow a commit this process never heard of, or a
/// compaction), the settling of a killed writer's apply, then the apply,
/// recorded in the fence while it writes.
fn apply_in_turn<D: TxDatabase>(
    db: &mut D,
    fence: &TurnFence,
    seq: &Sequencer,
    coord: &CoordinatorClient,
    refreshed: &AtomicU64,
    buffer: Vec<Buffered>,
) -> Turn {
    let guard = match fence.lock(true) {
        Ok(guard) => guard,
        Err(e) => return Turn::Failed(TxError::io(e)),
    };
    let lsn = coord.last_known_lsn();
    match peer_refresh(db, None, seq, 1) {
        Ok(true) => {}
        Ok(false) => return Turn::HeldOff,
        Err(e) => return Turn::Failed(e),
    }
    refreshed.fetch_max(lsn, Ordering::AcqRel);
    let settled = match settle_pending(db, &guard) {
        Ok(settled) => settled,
        Err(e) => return Turn::Failed(e),
    };
    if let Err(e) = guard.set_pending(&Pending::of(db, &buffer).encode()) {
        return Turn::Failed(TxError::io(e));
    }
    let kinds: Vec<u8> = buffer.iter().map(|e| e.1.to_byte()).collect();
    let bytes: Vec<Vec<u8>> = buffer.iter().map(|e| e.3.clone()).collect();
    let applied = apply_buffer(db, buffer);
    let _ = guard.clear_pending();
    let compact = applied.is_ok() && db.stores().any(|s| s.compaction_called_for());
    let mut report = Report::of(settled);
    match &applied {
        Ok(rows) => {
            for ((tag, row), (kind, bytes)) in rows.iter().zip(kinds.into_iter().zip(bytes)) {
                report.push(tag.clone(), *row, kind, bytes);
            }
        }
        Err(_) => {
            // The coordinator records as many changes as every list holds.
            report.kinds.extend(kinds);
            report.bytes.extend(bytes);
        }
    }
    Turn::Applied { report, applied: applied.map(|_| ()), compact }
}

/// Compacts, in a turn of its own, every model whose dead versions call for
/// it, once every commit before the turn is folded in. A compaction that
/// cannot run now (a snapshot of this process lives, or a failure, which
/// backs off) is left to a later commit.
fn compact_in_turn<D: TxDatabase>(inner: &RwLock<D>, seq: &Sequencer, coord: &CoordinatorClient, fence: &TurnFence, refreshed: &AtomicU64) {
    let Ok(Ok(turn_id)) = request_turn(coord, Vec::new(), coord.last_known_lsn()) else { return };
    let report = {
        let mut db = inner.write().unwrap();
        (|| {
            let guard = fence.lock(true).map_err(TxError::io)?;
            let lsn = coord.last_known_lsn();
            if !peer_refresh(&mut *db, None, seq, 0)? {
                return Ok(Report::default());
            }
            refreshed.fetch_max(lsn, Ordering::AcqRel);
            let settled = settle_pending(&mut *db, &guard)?;
            for s in db.stores() {
                if s.compaction_called_for() {
                    s.compact_files();
                }
            }
            Ok::<_, TxError>(Report::of(settled))
        })()
    };
    end_turn(coord, turn_id, report.unwrap_or_default());
}

/// The rows a commit report carries, in four parallel lists.
#[derive(Default)]
struct Report {
    tags: Vec<Vec<u8>>,
    rows: Vec<u64>,
    kinds: Vec<u8>,
    bytes: Vec<Vec<u8>>,
}

impl Report {
    fn of(settled: Vec<Settled>) -> Report {
        let mut report = Report::default();
        for (tag, row, kind, bytes) in settled {
            report.push(tag.into_bytes(), row, kind, bytes);
        }
        report
    }

    fn push(&mut self, tag: Vec<u8>, row: u64, kind: u8, bytes: Vec<u8>) {
        self.tags.push(tag);
        self.rows.push(row);
        self.kinds.push(kind);
        self.bytes.push(bytes);
    }
}

/// Ends the granted turn with its report. The coordinator answers a
/// repeated report of its last commit with the same acknowledgement, so a
/// report whose answer was lost with its connection is sent once more on a
/// fresh one. A refusal is an answer: asking again would change nothing.
fn end_turn(coord: &CoordinatorClient, turn_id: u64, report: Report) {
    let Report { tags, rows, kinds, bytes } = report;
    let first = coord.committed(turn_id, tags.clone(), rows.clone(), kinds.clone(), bytes.clone());
    let answer = match first {
        Err(ClientError::Refused(_)) | Ok(_) => first,
        Err(_) => {
            let _ = coord.reconnect();
            coord.committed(turn_id, tags, rows, kinds, bytes)
        }
    };
    if let Err(e) = answer {
        crate::report(format_args!("coordinator: Committed ack error: {e}"));
        let _ = coord.reconnect();
    }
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

/// Settles the apply a writer killed in its turn left pending, if any (see
/// the module's head), and clears its record; the rows to report.
fn settle_pending<D: TxDatabase>(db: &mut D, guard: &FenceGuard) -> Result<Vec<Settled>, TxError> {
    let Some(record) = guard.pending().map_err(TxError::io)? else { return Ok(Vec::new()) };
    let Some(pending) = Pending::decode(&record) else {
        guard.clear_pending().map_err(TxError::io)?;
        return Ok(Vec::new());
    };
    let counts: Vec<usize> = pending.models.iter().map(|m| db.store(&m.tag).map_or(m.after, |s| s.marks().0)).collect();
    if pending.models.iter().zip(&counts).all(|(m, &n)| n == m.before) {
        // No peer can have seen any of it: the commit is taken back whole.
        if let Some(j) = db.journal().as_mut()
            && j.size().map_err(TxError::io)? > pending.journal
        {
            j.truncate_to(pending.journal).map_err(TxError::io)?;
        }
        guard.clear_pending().map_err(TxError::io)?;
        return Ok(Vec::new());
    }
    for (m, &count) in pending.models.iter().zip(&counts) {
        if count >= m.after || count < m.before {
            continue;
        }
        let Some(s) = db.store(&m.tag) else { continue };
        // Its journal record is the commit point, and some of it may be
        // seen already: the rest is written from the record.
        s.begin();
        for (row, (_, _, deleted, bytes)) in (m.before..).zip(pending.rows.iter().filter(|r| r.0 == m.tag)) {
            if row < count {
                continue;
            }
            let staged = s.stage_bytes(*deleted, bytes);
            if !matches!(staged, Ok(r) if r == row) {
                let _ = s.cut(count, None);
                return Err(TxError::Io(format!("the commit a writer killed in its turn left in {} does not fit its rows", m.tag)));
            }
        }
        if let Err(e) = s.write_staged() {
            let _ = s.cut(count, None);
            return Err(e);
        }
        s.publish(count);
    }
    let settled = pending.rows_stored(db);
    guard.clear_pending().map_err(TxError::io)?;
    Ok(settled)
}

/// A row of a killed writer's apply to report: tag, row, change kind, bytes.
type Settled = (String, u64, u8, Vec<u8>);

/// The record of an apply under way, which the fence carries.
struct Pending {
    /// The journal's length before the commit's record.
    journal: u64,
    models: Vec<Touched>,
    /// Tag, change kind, deleted flag and record bytes of each row, in the
    /// buffer's order.
    rows: Vec<(String, u8, bool, Vec<u8>)>,
}

struct Touched {
    tag: String,
    before: usize,
    after: usize,
}

impl Pending {
    fn of<D: TxDatabase>(db: &mut D, buffer: &[Buffered]) -> Pending {
        let journal = db.journal().as_ref().and_then(|j| j.size().ok()).unwrap_or(0);
        let mut models: Vec<Touched> = Vec::new();
        for (tag, ..) in buffer {
            match models.iter_mut().find(|m| m.tag == *tag) {
                Some(m) => m.after += 1,
                None => {
                    let before = db.store(tag).map_or(0, |s| s.marks().0);
                    models.push(Touched { tag: tag.to_string(), before, after: before + 1 });
                }
            }
        }
        let rows = buffer.iter().map(|(tag, kind, _, bytes, deleted)| (tag.to_string(), kind.to_byte(), *deleted, bytes.clone())).collect();
        Pending { journal, models, rows }
    }

    /// The rows of the models whose files hold them all now, each with its
    /// row.
    fn rows_stored<D: TxDatabase>(&self, db: &mut D) -> Vec<Settled> {
        let mut out = Vec::new();
        for m in &self.models {
            if db.store(&m.tag).is_none_or(|s| s.marks().0 < m.after) {
                continue;
            }
            let rows = self.rows.iter().filter(|r| r.0 == m.tag);
            for (row, (tag, kind, _, bytes)) in (m.before as u64..).zip(rows) {
                out.push((tag.clone(), row, *kind, bytes.clone()));
            }
        }
        out
    }

    /// Little-endian: the journal's length (u64); the models (u32 count;
    /// each a u16-prefixed tag, u64 rows before, u64 after); the rows (u32
    /// count; each a u16-prefixed tag, u8 kind, u8 deleted, u32-prefixed
    /// record bytes).
    fn encode(&self) -> Vec<u8> {
        let mut out = Vec::with_capacity(64 + self.rows.iter().map(|r| r.3.len() + r.0.len() + 8).sum::<usize>());
        let text = |out: &mut Vec<u8>, s: &str| {
            out.extend_from_slice(&(s.len() as u16).to_le_bytes());
            out.extend_from_slice(s.as_bytes());
        };
        out.extend_from_slice(&self.journal.to_le_bytes());
        out.extend_from_slice(&(self.models.len() as u32).to_le_bytes());
        for m in &self.models {
            text(&mut out, &m.tag);
            out.extend_from_slice(&(m.before as u64).to_le_bytes());
            out.extend_from_slice(&(m.after as u64).to_le_bytes());
        }
        out.extend_from_slice(&(self.rows.len() as u32).to_le_bytes());
        for (tag, kind, deleted, bytes) in &self.rows {
            text(&mut out, tag);
            out.extend_from_slice(&[*kind, u8::from(*deleted)]);
            out.extend_from_slice(&(bytes.len() as u32).to_le_bytes());
            out.extend_from_slice(bytes);
        }
        out
    }

    fn decode(bytes: &[u8]) -> Option<Pending> {
        let mut r = Reader(bytes);
        let journal = r.u64()?;
        let models = (0..r.u32()?).map(|_| Some(Touched { tag: r.text()?, before: r.u64()? as usize, after: r.u64()? as usize })).collect::<Option<_>>()?;
        let rows = (0..r.u32()?)
            .map(|_| {
                let tag = r.text()?;
                let [kind, deleted] = r.take(2)? else { return None };
                let len = r.u32()? as usize;
                Some((tag, *kind, *deleted != 0, r.take(len)?.to_vec()))
            })
            .collect::<Option<_>>()?;
        r.0.is_empty().then_some(Pending { journal, models, rows })
    }
}

struct Reader<'a>(&'a [u8]);

impl<'a> Reader<'a> {
    fn take(&mut self, n: usize) -> Option<&'a [u8]> {
        let (head, rest) = self.0.split_at_checked(n)?;
        self.0 = rest;
        Some(head)
    }
    fn u64(&mut self) -> Option<u64> {
        Some(u64::from_le_bytes(self.take(8)?.try_into().ok()?))
    }
    fn u32(&mut self) -> Option<u32> {
        Some(u32::from_le_bytes(self.take(4)?.try_into().ok()?))
    }
    fn text(&mut self) -> Option<String> {
        let len = u16::from_le_bytes(self.take(2)?.try_into().ok()?) as usize;
        String::from_utf8(self.take(len)?.to_vec()).ok()
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_pending_record_reads_back_and_a_damaged_one_reads_as_none() {
        let pending = Pending {
            journal: 4096,
            models: vec![Touched { tag: "Entry".into(), before: 3, after: 5 }, Touched { tag: "Counter".into(), before: 1, after: 2 }],
            rows: vec![
                ("Entry".into(), 0, false, b"{\"a\":1}".to_vec()),
                ("Counter".into(), 1, false, Vec::new()),
                ("Entry".into(), 2, true, b"{}".to_vec()),
            ],
        };
        let bytes = pending.encode();
        let back = Pending::decode(&bytes).expect("a whole record");
        assert_eq!(back.journal, 4096);
        let models: Vec<(&str, usize, usize)> = back.models.iter().map(|m| (m.tag.as_str(), m.before, m.after)).collect();
        assert_eq!(models, [("Entry", 3, 5), ("Counter", 1, 2)]);
        assert_eq!(back.rows, pending.rows);
        for cut in [0, 7, 20, bytes.len() - 1] {
            assert!(Pending::decode(&bytes[..cut]).is_none(), "{cut} bytes");
        }
        let mut longer = bytes.clone();
        longer.push(0);
        assert!(Pending::decode(&longer).is_none());
    }
}
