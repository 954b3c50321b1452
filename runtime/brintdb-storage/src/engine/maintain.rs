//! A model store's maintenance and recovery, written once for every model:
//! the checkpoint, the compaction (in `compact`, forwarded here), the
//! maintenance a transaction or a live snapshot put off, the redo from the
//! log at open, the rollback cut and the journal's cut at open.
//!
//! A generated store hands these functions its parts borrowed together
//! ([`ModelUpkeep::state`]); they take it as `&mut dyn ModelUpkeep<Id>`, so
//! that they are compiled once per identity type rather than once per model.
//!
//! The crash order they keep: a checkpoint syncs the columns, then the
//! tombstones (the row-count anchor), and only then empties the log; a
//! compaction begins with a checkpoint and writes the sequence floors before
//! the rewrite drops the rows that are their only other record.

use std::hash::Hash;
use std::io;
use std::path::Path;
use std::sync::{Arc, Mutex};

use crate::engine::{self, ModelFiles, ModelRows, StagedVersions};
use crate::engine::row_log::RowLog;
pub use crate::engine::rewrite::Rewrite;
pub use crate::files::file_io::{SyncJob, sync_side_by_side};
use crate::{IdMap, LiveRows, Tombstones, Upkeep, Versions};

/// The write-ahead log as a store's maintenance uses it.
pub trait StoreLog: RowLog {
    /// Empties the log.
    fn truncate(&mut self) -> io::Result<()>;
    /// Empties the log once a checkpoint synced every row its records hold
    /// into the store's files: a log whose syncs its group makes need not
    /// sync the cut (`runtime/FORMATS.md`).
    fn empty_checkpointed(&mut self) -> io::Result<()> {
        self.truncate()
    }
    /// Whether the log holds any record, written, queued or buffered.
    fn holds_records(&self) -> io::Result<bool> {
        Ok(self.log_len()? > 0)
    }
    /// Waits until every write queued for a sync, of this log and of those
    /// it shares its syncs with, is on the drive: what a checkpoint writes
    /// and syncs into the files must not be durable ahead of them.
    fn wait_all_synced(&mut self) -> io::Result<()> {
        Ok(())
    }
    /// Whether a sync group makes the log's syncs, and so can end a
    /// checkpoint in its place among the writes ([`StoreLog::queue_emptying`]).
    fn in_group(&self) -> bool {
        false
    }
    /// Queues with the log's sync group the end of a checkpoint whose rows
    /// are written to the store's files: once every write queued before it
    /// is on the drive, `sync` syncs those files, and then the log is
    /// emptied of every record it holds on disk; the records queued after
    /// it are written behind the cut. A failure stops the group, the log
    /// left whole. Refused by a log in no group.
    fn queue_emptying(&mut self, _sync: SyncJob) -> io::Result<()> {
        Err(io::Error::other("the log is in no sync group"))
    }
    /// Queues `sync` with the log's sync group, to run once every write
    /// queued before it is on the drive and before any write queued after
    /// it is written: the writes made after an exchange are acknowledged
    /// only once the exchange itself is on the drive. A failure stops the
    /// group. Refused by a log in no group, whose caller syncs at once.
    fn queue_sync(&mut self, _sync: SyncJob) -> io::Result<()> {
        Err(io::Error::other("the log is in no sync group"))
    }
    /// Opens the log file at its path again: a compaction replaced it.
    fn reopen(&mut self) -> io::Result<()>;
    /// The payload of every record, in write order. A torn last record is
    /// dropped; damage before the end is an error.
    fn payloads(&mut self) -> io::Result<Vec<Vec<u8>>>;
    /// Whether the log's policy syncs: without it a checkpoint only empties
    /// the log, since the columns' writes are with the kernel, which is all
    /// the policy promises.
    fn syncs(&self) -> bool;
    /// Whether other processes append to the store's files too (a
    /// coordinated writer): a compaction would replace the files under them,
    /// so the store never compacts by itself.
    fn shared(&self) -> bool {
        false
    }
    /// The torn last write the log's open cut off, if any.
    fn recovery_cut(&self) -> Option<engine::RecoveryCut> {
        None
    }
}

/// The versions a transaction staged, whatever their record type.
pub trait StagedRows {
    /// Forgets the versions at `rows` and beyond.
    fn cut(&mut self, rows: usize);
    /// Forgets every version.
    fn clear(&mut self);
}

impl<R> StagedRows for StagedVersions<R> {
    fn cut(&mut self, rows: usize) {
        StagedVersions::cut(self, rows);
    }
    fn clear(&mut self) {
        StagedVersions::clear(self);
    }
}

/// What a database file's settings make of its stores' maintenance.
pub struct Policy {
    /// After a failed compaction, the dead versions the next automatic
    /// attempt waits for (0 without automatic compaction: nothing waits).
    pub retry_step: u64,
    /// The writes after which a store checkpoints its log by itself.
    pub checkpoint_interval: u64,
    /// Whether the dead versions a write leaves make the store compact by
    /// itself: from `dead_threshold` of them that are a share of its versions
    /// (`upkeep::DEAD_PER_LIVE`) beside the writer, and from
    /// `dead_ceiling_factor` times both inside the write.
    pub auto_compact: bool,
    pub dead_threshold: u64,
    pub dead_ceiling_factor: u64,
    /// Plans the rewrite of the model directory `dir` under `root` keeping
    /// only the rows `keep`, its new files synced with `sync`; its manifest
    /// will carry the next compaction epoch. Planning changes nothing.
    /// With `checkpointed` (a manifest record), the model's log may still
    /// hold records: a checkpoint whose end its sync group makes wrote
    /// their rows to the files and empties it before anything can be
    /// exchanged; and the new tree's manifest is made from that record,
    /// the store's own with its sequence floors, rather than from the file.
    pub rewrite: PlanRewrite,
    /// Makes the rows of every junction under `root` durable in its files.
    /// A compaction drops deleted records, whose links a delete retracts
    /// without a sync; once a record is gone the open can no longer retract
    /// them again, so the retractions must be synced before it goes.
    pub sync_links: fn(root: &Path) -> io::Result<()>,
}

/// The `sync_links` of a file without junctions.
pub fn no_links(_root: &Path) -> io::Result<()> {
    Ok(())
}

/// Plans the rewrite of the model directory `dir` under `root` keeping the
/// rows `keep`, synced with `sync`, after a checkpoint still under way with
/// `checkpointed` ([`Policy::rewrite`]).
pub type PlanRewrite =
    fn(root: &Path, dir: &str, keep: &[usize], sync: bool, checkpointed: Option<&[u8]>) -> io::Result<Box<dyn Rewrite>>;

/// The parts of a model store its maintenance works on, borrowed together.
pub struct StoreState<'a, Id> {
    pub policy: &'static Policy,
    /// The model's directory under `root`.
    pub dir: &'static str,
    /// Whether the model's manifest carries sequence floors, which must be
    /// written before a compaction drops the rows that also record them.
    pub floors: bool,
    pub root: &'a Path,
    pub id_to_row: &'a mut Arc<IdMap<Id, usize>>,
    /// `None` for a model without an identity field.
    pub id_versions: Option<&'a mut Arc<IdMap<Id, Versions>>>,
    pub live_rows: &'a mut LiveRows,
    pub row_count: &'a mut usize,
    /// `None` for a model without an identity field.
    pub staged: Option<&'a mut dyn StagedRows>,
    pub tombstones: &'a mut Tombstones,
    pub upkeep: &'a mut Upkeep,
    pub log: &'a mut dyn StoreLog,
    /// The database's commit sequencer, whose live read snapshots forbid a
    /// compaction.
    pub sequencer: Option<&'a Mutex<dyn LiveSnapshots>>,
}

/// What a compaction asks of the commit sequencer (`brintdb_txn`'s, which
/// implements this): how many read snapshots are registered and not yet
/// released.
pub trait LiveSnapshots {
    fn live_snapshot_count(&self) -> usize;
}

/// Whether a registered read snapshot of `sequencer` forbids compacting now.
/// A poisoned lock counts as a live snapshot: skipping a pass is always safe,
/// reclaiming a version a reader still sees is not.
pub fn snapshot_live(sequencer: Option<&Mutex<dyn LiveSnapshots>>) -> bool {
    sequencer.is_some_and(|s| s.lock().map(|s| s.live_snapshot_count() > 0).unwrap_or(true))
}

/// A model store as its maintenance sees it.
pub trait ModelUpkeep<Id>: ModelFiles {
    fn state(&mut self) -> StoreState<'_, Id>;
    /// Writes the model's manifest under its root.
    fn save_manifest(&self) -> io::Result<()>;
    /// The store's own steps after its files were opened again, as an open
    /// takes them: the redo from the log (which sets the row count) and,
    /// with `rebuild`, the rebuild of the identity maps and the indexes.
    fn reopened(&mut self, rebuild: bool);
    /// Waits for a save of the manifest still running on a thread of its
    /// own: a compaction's exchange must not let one land in the new tree.
    fn wait_manifest_saves(&self) {}
}

/// Writes the rows the store holds in memory to their files, syncs the
/// columns, then the tombstones, then empties the log; a failed write or
/// sync is returned with the log left whole. The rows the transaction
/// journal holds of the store are in synced files from then on, and the
/// manifest counts the rows now durable, which the next open refuses to
/// lose; its save is best effort, since an older count only protects fewer
/// rows. Under `fsync = "never"` nothing is synced: the files' writes are
/// with the kernel, which is all that policy promises, and the manifest
/// reaches its place by its rename alone. A store a transaction holds is
/// refused: its staged rows are not committed, and must reach no file.
pub fn checkpoint<Id>(store: &mut dyn ModelUpkeep<Id>) -> io::Result<()> {
    if store.state().upkeep.in_transaction {
        return Err(io::Error::other("a transaction holds the store, which is checkpointed once it ends"));
    }
    // The rows' records, and every write made before them, reach the drive
    // before the rows reach a file: a row synced there ahead of an earlier
    // write could outlive it.
    store.state().log.wait_all_synced()?;
    engine::write_staged(store)?;
    if store.state().log.syncs() {
        engine::sync_files(store)?;
    }
    store.state().upkeep.journal_holds = false;
    empty_log(store)?;
    let _ = store.save_manifest();
    Ok(())
}

/// Writes the rows the store holds in memory to their files and syncs
/// them (`engine::commit`), once every write queued for a sync before them
/// is on the drive. The log is left as it is.
pub fn commit<Id>(store: &mut dyn ModelUpkeep<Id>) -> io::Result<()> {
    store.state().log.wait_all_synced()?;
    engine::commit(store)
}

/// Writes the held rows to their files and empties the log: the log was
/// their only other record.
fn empty_log<Id>(store: &mut dyn ModelUpkeep<Id>) -> io::Result<()> {
    engine::write_staged(store)?;
    let state = store.state();
    state.log.empty_checkpointed()?;
    state.upkeep.writes_since_checkpoint = 0;
    Ok(())
}

/// The checkpoint a count of writes made due. A failure costs nothing but a
/// longer log (the write that made it due is already in the log), so it is
/// reported, not returned.
pub fn auto_checkpoint<Id>(store: &mut dyn ModelUpkeep<Id>) {
    let outcome = if !store.state().log.syncs() {
        empty_log(store)
    } else if ends_in_group(store) {
        checkpoint_in_group(store)
    } else {
        checkpoint(store)
    };
    if let Err(e) = outcome {
        engine::warn(format_args!("brintdb: checkpoint failed, the log is kept: {e}"));
    }
}

/// Whether the store's sync group can end its checkpoint: its log is in a
/// group, no other process appends to it, and no row of the store waits in
/// the transaction journal, which may be emptied once a checkpoint returns.
pub(crate) fn ends_in_group<Id>(store: &mut dyn ModelUpkeep<Id>) -> bool {
    let state = store.state();
    state.log.in_group() && !state.log.shared() && !state.upkeep.journal_holds && !state.upkeep.in_transaction
}

/// A checkpoint that holds the writer for at most the sync of the writes
/// queued before it: the rows it holds in memory are written to their files
/// once those writes are on the drive, as [`checkpoint`] writes them, but
/// the files' syncs and the log's emptying are queued with the log's sync
/// group, which makes them in their place among the writes while the writer
/// goes on. Until then the log holds every row, synced, whatever of the
/// files reached the drive; the writes made meanwhile are recorded behind
/// the cut, and the next checkpoint or compaction, whose wait for the
/// group's writes waits for this one too, finds the files synced. The
/// manifest, which counts rows the log still holds, is saved on a thread
/// of its own.
fn checkpoint_in_group<Id>(store: &mut dyn ModelUpkeep<Id>) -> io::Result<()> {
    queue_checkpoint_end(store)?;
    let _ = engine::saving_in_background(|| store.save_manifest());
    Ok(())
}

/// [`checkpoint_in_group`] without its manifest, which the caller saves:
/// a compaction's opening checkpoint, whose floors must be saved before it
/// goes on, saves it once, at once.
pub(crate) fn queue_checkpoint_end<Id>(store: &mut dyn ModelUpkeep<Id>) -> io::Result<()> {
    store.state().log.wait_all_synced()?;
    engine::write_staged(store)?;
    let sync = engine::sync_job(store)?;
    let state = store.state();
    state.log.queue_emptying(sync)?;
    state.upkeep.writes_since_checkpoint = 0;
    Ok(())
}

/// What a clean close asks of a store: the rewrite a compaction builds
/// beside the writer exchanged (waited for if its build is under way: the
/// close keeps its work, and leaves the files compacted), then a
/// checkpoint, so that the files hold every acknowledged row and the next
/// open replays nothing. A store whose log, memory and journal hold nothing its files
/// lack costs no sync. A failed checkpoint is returned with the log left
/// whole, which the next open replays. A store whose log other processes
/// append to in turns has its rows in the files already, and empties that
/// log only in its turn: nothing is done.
pub fn settle<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) -> io::Result<()> {
    if store.state().log.shared() {
        return Ok(());
    }
    crate::engine::compact::exchange_under_way(store);
    if holds_nothing(store)? {
        return Ok(());
    }
    checkpoint(store)
}

/// Whether the store's files hold everything it acknowledged, synced: its
/// log is empty, it keeps no row in memory and the journal holds none of it.
fn holds_nothing<Id>(store: &mut dyn ModelUpkeep<Id>) -> io::Result<bool> {
    if engine::staged_bytes(store) > 0 {
        return Ok(false);
    }
    let state = store.state();
    Ok(!state.upkeep.journal_holds && !state.log.holds_records()?)
}

/// Counts the dead versions the files already hold toward the next
/// compaction: a store reopened before each threshold's worth of them would
/// otherwise never compact.
pub fn count_dead_at_open<Id>(store: &mut dyn ModelUpkeep<Id>) {
    let state = store.state();
    state.upkeep.dead_since_compaction = state.row_count.saturating_sub(state.live_rows.count()) as u64;
}

/// Counts a write toward the next checkpoint, which it runs once the
/// policy's interval of writes is reached. Every write counts, so the count
/// is compiled into the store's own write path.
/// A compaction's rewrite built beside the writer is exchanged at the next
/// write after it.
#[inline]
pub fn count_write<Id: Clone + Eq + Hash + 'static, S: ModelUpkeep<Id>>(store: &mut S) {
    let state = store.state();
    if state.upkeep.count_write(state.policy.checkpoint_interval) {
        auto_checkpoint(store);
    }
    if store.state().upkeep.rewrite.as_ref().is_some_and(|r| r.ready()) {
        crate::engine::compact::exchange_built(store);
    }
}

pub use crate::engine::compact::{compact, dead_versions_left, maintain, maintain_in_background};

/// Runs the compaction or checkpoint a transaction put off; a compaction
/// begins with a checkpoint, so when both are owed only it runs.
pub fn run_deferred<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    // `compact` leaves the compaction due while a snapshot lives.
    match store.state().upkeep.take_deferred() {
        Some(crate::Deferred::Compaction) => compact(store),
        Some(crate::Deferred::Checkpoint) => auto_checkpoint(store),
        None => {}
    }
}

/// What a failure to read the log, or to redo its rows, begins with.
const REPLAY_FAILED: &str = "Failed to replay WAL on recovery";

/// Brings the files to a consistent length at open from the log's records
/// and the journal's rows of the store (see [`engine::recover`]) and sets
/// the row count and the compaction epoch. A damaged record before the end
/// of the log stops the open, naming the log and the offset, behind
/// "Failed to replay WAL on recovery"; damage of the store's other files
/// begins with the damaged file. Under `fsync = "never"` a log whose records
/// the files lost the rows before is emptied once the rows it could give
/// are in the files.
pub fn recover_from_log<S: ModelRows + ModelUpkeep<Id>, Id>(store: &mut S, journal: engine::FromJournal<'_>) -> io::Result<()> {
    let state = store.state();
    let payloads = state.log.payloads().map_err(|e| engine::prefixed(REPLAY_FAILED, e))?;
    let durable_below = state.log.syncs().then(|| journal.durable_below.unwrap_or(usize::MAX));
    let dir = state.root.join(state.dir);
    let payloads: Vec<&[u8]> = payloads.iter().map(Vec::as_slice).collect();
    // Damage of a column file, an anchor or a manifest begins with that file;
    // any other failure happened while the log's rows were redone.
    let recovered = engine::recover(store, &dir, &payloads, durable_below, journal.rows).map_err(|e| {
        if e.kind() == io::ErrorKind::InvalidData { e } else { engine::prefixed(REPLAY_FAILED, e) }
    })?;
    let state = store.state();
    if recovered.left_behind {
        // Later writes would be logged behind records of the same rows.
        state.log.truncate().map_err(|e| engine::prefixed(REPLAY_FAILED, e))?;
    }
    *state.row_count = recovered.rows;
    // A reopen of the same log (after the journal's cut) finds its cut again.
    if let Some(cut) = state.log.recovery_cut().filter(|cut| !state.upkeep.recovery_cuts.contains(cut)) {
        state.upkeep.recovery_cuts.push(cut);
    }
    state.upkeep.recovery_cuts.extend(recovered.cuts);
    state.upkeep.epoch = recovered.epoch;
    // Until a checkpoint syncs them, the journal is where those rows are durable.
    state.upkeep.journal_holds |= !journal.rows.is_empty();
    Ok(())
}

/// Cuts the staged versions, the live rows, every column and the tombstones
/// back to `rows`: a rollback's cut. `row_count`, the log and the maps are
/// the caller's.
pub fn truncate_all_to<Id>(store: &mut dyn ModelUpkeep<Id>, rows: usize) -> io::Result<()> {
    let state = store.state();
    if let Some(staged) = state.staged {
        staged.cut(rows);
    }
    state.live_rows.cut(rows);
    engine::truncate_all(store, rows)
}

/// The journal's cut at open: a transaction staged rows past
/// `committed_len` but its commit record never landed. Cuts the files back,
/// syncs them and empties the log (the committed prefix is durable in the
/// columns; the aborted records must not replay), then rebuilds the maps
/// and the maintenance counters as an open of what remains would. A no-op
/// when `committed_len` is at least the row count.
pub fn recover_to_committed<Id>(store: &mut dyn ModelUpkeep<Id>, committed_len: usize) {
    let state = store.state();
    if committed_len >= *state.row_count {
        return;
    }
    if let Some(staged) = state.staged {
        staged.cut(committed_len);
    }
    engine::truncate_all(store, committed_len).expect("Failed to truncate column on journal recovery");
    *store.state().row_count = committed_len;
    // The log is the only durable copy of rows the open just redid into the
    // columns; they reach the drive before it is emptied.
    engine::commit(store).expect("Failed to sync columns on journal recovery");
    store.state().log.truncate().expect("Failed to truncate WAL on journal recovery");
    store.reopened(true);
    let state = store.state();
    let (cuts, epoch) = (std::mem::take(&mut state.upkeep.recovery_cuts), state.upkeep.epoch);
    *state.upkeep = Upkeep { recovery_cuts: cuts, epoch, ..Upkeep::default() };
    // The dead versions the files hold count toward the next compaction.
    state.upkeep.dead_since_compaction = state.row_count.saturating_sub(state.live_rows.count()) as u64;
    let _ = store.save_manifest();
}

/// Empties the staged versions, the identity map and the version lists
/// ahead of a rebuild from every row. A map a reader still shares is
/// replaced rather than copied to be emptied.
pub fn clear_identity<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    let state = store.state();
    if let Some(staged) = state.staged {
        staged.clear();
    }
    clear_shared(state.id_to_row);
    if let Some(versions) = state.id_versions {
        clear_shared(versions);
    }
}

fn clear_shared<Id: Clone + Eq + Hash + 'static, V: crate::IdSlot>(map: &mut Arc<IdMap<Id, V>>) {
    match Arc::get_mut(map) {
        Some(map) => map.clear(),
        None => *map = Arc::default(),
    }
}
