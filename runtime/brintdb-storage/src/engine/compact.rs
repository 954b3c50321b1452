//! A model store's compaction, written once for every model: when its dead
//! versions call for one, its rewrite started (built beside the writer on a
//! thread of its own, or at once), caught up with the rows written since and
//! exchanged under the writer, the files reopened and the maps renumbered;
//! and the reports of a floor that could not be persisted.
//!
//! The crash order: a compaction begins with a checkpoint and writes the
//! sequence floors before the rewrite drops the rows that are their only
//! other record; the old files stay in place, whole, until the exchange.

use std::hash::Hash;
use std::sync::Arc;

use crate::engine::maintain::{ModelUpkeep, checkpoint, ends_in_group, queue_checkpoint_end, snapshot_live};
use crate::engine::rewrite::{Beside, Built, Renumbering};
use crate::engine::{self, warn};
use crate::engine::upkeep::Compaction;
use crate::{IdMap, IdSlot, LiveRows, Tombstones, Upkeep, Versions};

/// Checkpoints, rewrites the model's files without the dead rows, reopens
/// the files and renumbers the identity map, the version lists and the live
/// rows; the indexes, which hold ids rather than rows, and the sequence
/// counters stay as they are. Inside a transaction the work is owed to its
/// end; while a registered snapshot lives it is due once the snapshot is
/// gone. A rewrite under way beside the writer is called off: this one
/// reclaims every dead version now. A failure before the exchange leaves the
/// store as it was and backs off.
pub fn compact<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    let state = store.state();
    // A live snapshot still reads these rows by their numbers.
    let sequencer = state.sequencer;
    if !state.upkeep.may_compact(|| snapshot_live(sequencer)) {
        return;
    }
    state.upkeep.rewrite = None;
    if start(store, false) {
        finish(store, true);
    }
}

/// Runs the compaction that is due: the rewrite under way beside the writer,
/// waited for and exchanged, or else one that the write path put off or
/// that the dead versions call for, at once. Nothing while a transaction
/// holds the store, a snapshot lives or a failed compaction waits.
pub fn maintain<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    if store.state().upkeep.rewrite.is_some() {
        finish(store, true);
        return;
    }
    if due(store) {
        compact(store);
    }
}

/// The upkeep of a store that others wait for: exchanges a rewrite that was
/// built beside the writer, or starts the one the dead versions call for on
/// a thread of its own; it never waits for a build.
pub fn maintain_in_background<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    match &store.state().upkeep.rewrite {
        Some(rewrite) if rewrite.ready() => finish(store, false),
        Some(_) => {}
        None => {
            if due(store) {
                start(store, true);
            }
        }
    }
}

/// What the store's dead versions call for after a write or a commit left
/// some: from the threshold a compaction whose rewrite is built beside the
/// writer, and at the ceiling one inside the write itself (which waits for
/// the rewrite under way, if any, rather than starting another). A rewrite
/// already built is exchanged first.
pub fn dead_versions_left<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    if store.state().upkeep.rewrite.as_ref().is_some_and(|r| r.ready()) {
        finish(store, false);
    }
    if !compacts_by_itself(store) {
        let state = store.state();
        state.upkeep.dead_since_compaction = dead_of(*state.row_count, state.live_rows);
        return;
    }
    match called_for(store) {
        Compaction::Now if store.state().upkeep.rewrite.is_some() => finish(store, true),
        Compaction::Now => compact(store),
        Compaction::Beside if store.state().upkeep.rewrite.is_none() => {
            start(store, true);
        }
        _ => {}
    }
}

/// Whether a compaction is due: one the write path put off, or, where the
/// store compacts by itself, one the dead versions call for.
fn due<Id>(store: &mut dyn ModelUpkeep<Id>) -> bool {
    store.state().upkeep.take_due() || (compacts_by_itself(store) && called_for(store) != Compaction::None)
}

/// Whether the store compacts when its dead versions call for it: the
/// policy says so, and no other process writes its files.
fn compacts_by_itself<Id>(store: &mut dyn ModelUpkeep<Id>) -> bool {
    let state = store.state();
    state.policy.auto_compact && !state.log.shared()
}

fn dead_of(rows: usize, live: &LiveRows) -> u64 {
    rows.saturating_sub(live.count()) as u64
}

/// The compaction the dead versions the store holds call for, counted.
fn called_for<Id>(store: &mut dyn ModelUpkeep<Id>) -> Compaction {
    let state = store.state();
    let (rows, dead) = (*state.row_count as u64, dead_of(*state.row_count, state.live_rows));
    state.upkeep.count_dead(dead, rows, state.policy.dead_threshold, state.policy.dead_ceiling_factor)
}

/// Exchanges the rewrite built beside the writer, unless a transaction or a
/// live snapshot is in the way (it then waits for a later write, an idle
/// look or the close).
pub(crate) fn exchange_built<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    finish(store, false);
}

/// Exchanges the rewrite under way beside the writer once its build is
/// done, waiting for it, unless a transaction or a live snapshot is in the
/// way: a close keeps the work the rewrite did.
pub(crate) fn exchange_under_way<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>) {
    finish(store, true);
}

/// Starts a compaction's rewrite: a checkpoint, the sequence floors written,
/// the keep set taken and the rewrite planned, then built on a thread of its
/// own with `background`, else at once. `false` when it could not start,
/// the store as it was (a failure backs off).
fn start<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>, background: bool) -> bool {
    let state = store.state();
    let sequencer = state.sequencer;
    if !state.upkeep.may_compact(|| snapshot_live(sequencer)) {
        return false;
    }
    // The last compaction's old tree goes before this one's is built.
    state.upkeep.release.wait();
    let (dir, floors, step) = (state.dir, state.floors, state.policy.retry_step);
    // In a sync group the checkpoint's syncs and the log's cut are queued
    // behind the writes before them, as a checkpoint that writes make due
    // queues them; the exchange, which waits for every queued write first,
    // finds them made. A failure of theirs stops the group, and so the
    // exchange.
    let in_group = ends_in_group(store);
    let checkpointed = if in_group { queue_checkpoint_end(store) } else { checkpoint(store) };
    // A store whose files cannot be synced is not rewritten either.
    if let Err(e) = checkpointed {
        store.state().upkeep.compaction_failed(dir, &e, step);
        return false;
    }
    // The floors must be on the drive before the exchange drops the rows
    // that are their only other record. In a group they go in the new
    // tree's manifest, synced with it before the exchange, and the old
    // tree's manifest (whose rows are all there) is saved on a thread of
    // its own; elsewhere the manifest is saved at once.
    let record = if in_group {
        match engine::manifest_record(|| store.save_manifest()) {
            Ok(Some(record)) => {
                let _ = engine::saving_in_background(|| store.save_manifest());
                Some(record)
            }
            outcome => {
                let e = outcome.err().map_or_else(|| "the store wrote no manifest record".to_string(), |e| e.to_string());
                if floors {
                    refuse_without_floor(dir, &e);
                    store.state().upkeep.back_off(step);
                } else {
                    store.state().upkeep.compaction_failed(dir, &e, step);
                }
                return false;
            }
        }
    } else {
        if floors && let Err(e) = store.save_manifest() {
            refuse_without_floor(dir, &e);
            store.state().upkeep.back_off(step);
            return false;
        }
        None
    };
    let state = store.state();
    let sync = state.log.syncs();
    if sync && let Err(e) = (state.policy.sync_links)(state.root) {
        state.upkeep.compaction_failed(dir, &e, step);
        return false;
    }
    let keep = engine::rows_to_keep(state.id_to_row, state.tombstones);
    let planned = (state.policy.rewrite)(state.root, dir, &keep, sync, record.as_deref());
    match planned {
        Ok(rewrite) if rewrite.rows() == *state.row_count => {
            state.upkeep.compaction_due = false;
            state.upkeep.rewrite = Some(Beside::start(rewrite, background));
            true
        }
        Ok(rewrite) => {
            let e = format!("its files hold {} rows, the store {}", rewrite.rows(), state.row_count);
            state.upkeep.compaction_failed(dir, &e, step);
            false
        }
        Err(e) => {
            // Nothing was rewritten: the store stays as it was and retries
            // only after another threshold's worth of dead versions.
            state.upkeep.compaction_failed(dir, &e, step);
            false
        }
    }
}

/// Catches the rewrite under way up with the rows written since it started
/// and exchanges it, once it is built (with `wait`, after waiting for its
/// build); then reopens the files and renumbers the maps. A transaction or
/// a live snapshot in the way leaves it for later. A failed build, catch-up
/// or exchange leaves the store on its old files, as it was, and backs off.
fn finish<Id: Clone + Eq + Hash + 'static>(store: &mut dyn ModelUpkeep<Id>, wait: bool) {
    let state = store.state();
    let Some(rewrite) = &state.upkeep.rewrite else { return };
    if !wait && !rewrite.ready() {
        return;
    }
    // Rows are renumbered under a transaction's marks or a snapshot's
    // watermarks only once they are gone; the rewrite waits meanwhile.
    if state.upkeep.in_transaction || snapshot_live(state.sequencer) {
        return;
    }
    let (dir, floors, step) = (state.dir, state.floors, state.policy.retry_step);
    // The catch-up reads the rows written meanwhile from the files: those a
    // single write still holds in memory go there first, once every record
    // queued for a sync (theirs, a transaction's in the journal, and every
    // write made before them) is on the drive. The new tree is synced and
    // put in place at once: a row in it whose record a power loss took
    // would outlive writes made before it, or its transaction's other rows.
    let written = store.state().log.wait_all_synced().and_then(|()| engine::write_staged(store));
    if let Err(e) = written {
        let state = store.state();
        drop(state.upkeep.rewrite.take());
        state.upkeep.compaction_failed(dir, &e, step);
        return;
    }
    // A checkpoint's manifest saved in the background names the live tree's
    // path: landing after the exchange, it would give the new tree the old
    // epoch and row count.
    store.wait_manifest_saves();
    let state = store.state();
    let Some(Built { mut rewrite, outcome, new_rows }) = state.upkeep.rewrite.take().map(Beside::wait) else { return };
    let (from, kept) = (rewrite.rows(), rewrite.kept().len());
    let exchanged = outcome.and_then(|()| rewrite.catch_up(*state.row_count)).and_then(|()| rewrite.exchange_leaving_its_sync());
    let (old, exchange_sync) = match exchanged {
        Ok(exchanged) => exchanged,
        Err(e) => {
            state.upkeep.compaction_failed(dir, &e, step);
            return;
        }
    };
    reopen_files(store).expect("Failed to open the model's files");
    let state = store.state();
    if let Some(job) = exchange_sync {
        sync_exchange(state.log, job, dir);
    }
    // What a fresh open of the rewritten files starts from; the old files
    // go on a thread of their own.
    let mut release = std::mem::take(&mut state.upkeep.release);
    release.start(old);
    *state.upkeep = Upkeep { release, ..Upkeep::default() };
    if let Some(staged) = state.staged {
        staged.clear();
    }
    store.reopened(false);
    // In a sync group the manifest goes on a thread of its own: the new
    // tree's manifest already carries the floors saved when the compaction
    // began, the rows caught up carry the values issued since, and the next
    // compaction saves the floors again before it drops any row.
    let saved = if store.state().log.in_group() { engine::saving_in_background(|| store.save_manifest()) } else { store.save_manifest() };
    if floors && let Err(e) = saved {
        warn_floor_not_repersisted(dir, &e);
    }
    let state = store.state();
    // The rewrite's manifest carries the next compaction epoch, which came
    // into place with the renumbered rows (the reopen took it up): an
    // incremental backup against an older base is refused, and the
    // journal's rows of the old numbering are not replayed onto these files.
    let moved = Renumbering { new_rows: &new_rows, rows: from, kept };
    renumber_maps(moved, state.id_to_row, state.id_versions, state.live_rows, state.tombstones);
    // The versions the writer superseded while the rewrite was built.
    state.upkeep.dead_since_compaction = dead_of(*state.row_count, state.live_rows);
}

/// Makes an exchange survive a power loss before anything relies on it: in
/// the log's sync group, as a task queued behind the writes before the
/// exchange (all on the drive already) and ahead of every write after it,
/// none of which is acknowledged before it, and whose failure stops the
/// group; in no group, at once, a failure reported (the new files are in
/// place whatever it says).
fn sync_exchange(log: &mut dyn crate::engine::maintain::StoreLog, job: crate::files::file_io::SyncJob, dir: &str) {
    let synced = if log.in_group() { log.queue_sync(job) } else { job() };
    if let Err(e) = synced {
        warn(format_args!("brintdb: the compaction of '{dir}' may not survive a power loss: {e}"));
    }
}

/// Whether the dead versions of a store whose files other processes write
/// too call for a compaction. Such a store never compacts by itself: its
/// writer runs [`compact`] in a turn of its own, in which no other process
/// writes, and the others follow ([`follow_peer_compaction`]).
pub fn called_for_in_turn<Id>(store: &mut dyn ModelUpkeep<Id>) -> bool {
    store.state().policy.auto_compact && called_for(store) != Compaction::None
}

/// Whether another process compacted the model since the store opened its
/// files: the manifest now at its path carries another compaction epoch.
/// Cheap enough for every refresh; a manifest that cannot be read says no.
pub fn compacted_elsewhere<Id>(store: &mut dyn ModelUpkeep<Id>) -> bool {
    let state = store.state();
    let path = state.root.join(state.dir).join("manifest.json");
    crate::Manifest::load_from(path).is_ok_and(|m| m.compaction_epoch != state.upkeep.epoch)
}

/// Opens the files another process's compaction put in place, and starts
/// the store's upkeep afresh at their epoch, as an open would. The rows and
/// the maps are the caller's to refresh and rebuild: every row number the
/// store held is gone. The old files stay readable through the handles
/// that held them until this moment, whatever became of their names.
pub fn follow_peer_compaction<Id>(store: &mut dyn ModelUpkeep<Id>) -> std::io::Result<()> {
    let state = store.state();
    let epoch = crate::Manifest::load_from(state.root.join(state.dir).join("manifest.json"))?.compaction_epoch;
    state.upkeep.rewrite = None;
    reopen_files(store)?;
    let state = store.state();
    let release = std::mem::take(&mut state.upkeep.release);
    *state.upkeep = Upkeep { release, epoch, ..Upkeep::default() };
    if let Some(staged) = state.staged {
        staged.clear();
    }
    Ok(())
}

/// Opens every column, the tombstones and the log again on the files a
/// rewrite put in place.
fn reopen_files<Id>(store: &mut dyn ModelUpkeep<Id>) -> std::io::Result<()> {
    store.each_column(&mut |c| c.reopen())?;
    let state = store.state();
    state.tombstones.reopen()?;
    state.log.reopen()
}

/// Moves the identity map, the version lists and the live rows to the rows
/// the exchange gave them: an id whose newest row was not kept (a deleted
/// one) leaves the maps, versions not kept leave their lists. A map no
/// reader shares is renumbered in place, without a rehash; one a reader
/// holds is replaced, so that the reader keeps the old rows.
pub fn renumber_maps<Id: Clone + Eq + Hash + 'static>(
    moved: Renumbering<'_>,
    id_to_row: &mut Arc<IdMap<Id, usize>>,
    id_versions: Option<&mut Arc<IdMap<Id, Versions>>>,
    live_rows: &mut LiveRows,
    tombstones: &Tombstones,
) {
    renumber_shared(id_to_row, |row| match moved.of(*row) {
        Some(new) => {
            *row = new;
            true
        }
        None => false,
    });
    if let Some(versions) = id_versions {
        renumber_shared(versions, |v| {
            let rows = match v {
                Versions::Empty => return false,
                Versions::One(_) => return false,
                Versions::Many(rows) => rows,
            };
            rows.retain_mut(|row| moved.of(*row).map(|new| *row = new).is_some());
            // An id left with one version needs no list: its newest row is it.
            rows.len() > 1
        });
    }
    *live_rows = LiveRows::from_current(id_to_row.values(), tombstones);
}

fn renumber_shared<Id: Clone + Eq + Hash + 'static, V: IdSlot>(map: &mut Arc<IdMap<Id, V>>, mut f: impl FnMut(&mut V) -> bool) {
    match Arc::get_mut(map) {
        Some(map) => map.retain_mut(f),
        None => {
            let mut copy = IdMap::clone(map);
            copy.retain_mut(&mut f);
            *map = Arc::new(copy);
        }
    }
}

/// Reports a compaction refused because the auto-increment floor of the model
/// in `model_dir` could not be written first.
pub fn refuse_without_floor(model_dir: &str, error: &dyn std::fmt::Display) {
    warn(format_args!(
        "brintdb: refusing to compact '{model_dir}' \u{2014} the auto-increment floor could not be persisted first ({error}). Compaction would drop the rows that are the only other record of the values already issued, so a crash could re-issue them."
    ));
}

/// Reports a floor that could not be written again after the compaction.
pub fn warn_floor_not_repersisted(model_dir: &str, error: &dyn std::fmt::Display) {
    warn(format_args!(
        "brintdb: could not re-persist the auto-increment floor for '{model_dir}' after compaction ({error}); the pre-compaction floor still covers every value issued before this call."
    ));
}
