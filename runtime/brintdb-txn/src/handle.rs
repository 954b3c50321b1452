//! The steps of a generated `Database` handle that do not depend on its
//! models: the passes over every store, the settle of a close or a drop, the
//! deferred syncs of a writer that shares the database, and the replay of
//! point-in-time recovery. The generated methods call them with the database
//! and, where a store is not reached through [`TxDatabase::stores`], a closure
//! for the rest.

use std::io;
use std::sync::Arc;

use brintdb_changefeed::durable::PersistedEvent;
use brintdb_wal::{Durable, SyncGroup};

use crate::{ApplyError, SharedBroker, TxDatabase, TxStore, commit, lease};

/// Runs `each` on every store unless a registered read snapshot is live (or
/// the sequencer's lock is poisoned): a compaction pass is skipped whole
/// rather than narrowed, since reclaiming a version a reader still sees is
/// never safe. Whether the pass ran.
pub fn unless_snapshot_live<D: TxDatabase>(db: &mut D, mut each: impl FnMut(&mut dyn TxStore)) -> bool {
    if lease::snapshot_live(db.sequencer()) {
        return false;
    }
    for store in db.stores() {
        each(store);
    }
    true
}

/// Runs `each` on every store, stopping at the first failure.
pub fn try_each_store<D: TxDatabase>(db: &mut D, mut each: impl FnMut(&mut dyn TxStore) -> io::Result<()>) -> io::Result<()> {
    for store in db.stores() {
        each(store)?;
    }
    Ok(())
}

/// Brings the files up to every write acknowledged so far: every store
/// settles, then `others` settles the stores `stores` does not reach, each
/// result handed to its `keep`, then the journal is retired. A store that
/// fails keeps its log whole; the others settle all the same, and the first
/// failure is returned.
pub fn settle<D: TxDatabase>(db: &mut D, others: impl FnOnce(&mut D, &mut dyn FnMut(io::Result<()>))) -> io::Result<()> {
    let mut failed = None;
    let mut keep = |result: io::Result<()>| {
        if let Err(e) = result {
            failed.get_or_insert(e);
        }
    };
    for store in db.stores() {
        keep(store.settle_files());
    }
    others(db, &mut keep);
    keep(commit::retire_journal(db));
    failed.map_or(Ok(()), Err)
}

/// The settle of a database dropped without `close`, its failure (or panic)
/// reported on standard error. Nothing when `skip` (closed already, or one of
/// several processes that write the directory in turns, whose logs are
/// emptied only in a turn) or while a panic unwinds: a write it interrupted
/// may be half made in memory, and the logs hold every write acknowledged.
pub fn settle_on_drop(skip: bool, settle: impl FnOnce() -> io::Result<()>) {
    if skip || std::thread::panicking() {
        return;
    }
    let failure = match std::panic::catch_unwind(std::panic::AssertUnwindSafe(settle)) {
        Ok(Ok(())) => return,
        Ok(Err(e)) => e.to_string(),
        Err(_) => "it panicked".to_string(),
    };
    brintdb_storage::engine::warn(format_args!(
        "brintdb: closing the database failed, its logs keep the rows for the next open: {failure}"
    ));
}

/// Runs `f` on `db` with the syncs of its writes put off and returns its
/// value with the ticket that waits for them; without a sync `group` every
/// write syncs as it always does and the ticket waits for nothing.
pub fn defer_sync<S, T>(group: Option<Arc<SyncGroup>>, db: &mut S, f: impl FnOnce(&mut S) -> T) -> (T, Durable) {
    let Some(group) = group else {
        return (f(db), Durable::now());
    };
    let deferring = group.defer();
    let value = f(db);
    drop(deferring);
    (value, group.ticket())
}

/// The refusal of a point-in-time recovery on a database without a
/// replication broker.
pub fn no_broker() -> ApplyError {
    ApplyError::Decode(
        "no replication broker: recover_to needs a data dir opened via open_at with a _replication.log present"
            .to_string(),
    )
}

/// Replays the broker's frames in `(base_offset ..= target_offset]` through
/// `apply`, read in bounded batches so a long log never sits in memory
/// whole; the offset is the only ordering key. The highest offset applied
/// (`base_offset` when the log holds nothing after it).
pub fn replay_frames(
    broker: &SharedBroker,
    base_offset: u64,
    target_offset: u64,
    mut apply: impl FnMut(&PersistedEvent) -> Result<(), ApplyError>,
) -> Result<u64, ApplyError> {
    const BATCH: usize = 512;
    let mut applied = base_offset;
    loop {
        let frames = {
            let guard = broker.lock().unwrap();
            guard.read_from(applied, BATCH).map_err(|e| ApplyError::Decode(e.to_string()))?
        };
        if frames.is_empty() {
            return Ok(applied);
        }
        for ev in &frames {
            if ev.offset > target_offset {
                return Ok(applied);
            }
            apply(ev)?;
            applied = ev.offset;
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use brintdb_changefeed::ChangeKind;
    use brintdb_changefeed::durable::{DurableBroker, FsyncPolicy};
    use std::sync::Mutex;

    #[test]
    fn replay_applies_the_window_past_the_base_across_batches() {
        let dir = std::env::temp_dir().join(format!("brintdb-txn-replay-{}", std::process::id()));
        let mut log = DurableBroker::open(dir.join("_replication.log"), FsyncPolicy::Never, 4).unwrap();
        // More frames than one read returns, so the window spans batches.
        for row in 0..600u64 {
            log.record("User", row, ChangeKind::Inserted, vec![]).unwrap();
        }
        let broker: SharedBroker = Arc::new(Mutex::new(log));
        // (base, target) → (returned offset, offsets applied)
        let cases = [(0, 600, 600, 1..601), (10, 520, 520, 11..521), (599, 10_000, 600, 600..601), (600, 700, 600, 601..601)];
        for (base, target, returned, applied) in cases {
            let mut seen = Vec::new();
            let got = replay_frames(&broker, base, target, |ev| {
                seen.push(ev.offset);
                Ok(())
            });
            assert_eq!(got.unwrap(), returned, "({base}, {target})");
            assert_eq!(seen, applied.collect::<Vec<_>>(), "({base}, {target})");
        }
        // A frame that fails to apply stops the replay with its error.
        let mut seen = 0;
        let failed = replay_frames(&broker, 0, 600, |ev| {
            seen += 1;
            if ev.offset == 3 { Err(ApplyError::Decode("bad frame".into())) } else { Ok(()) }
        });
        assert!(matches!(failed, Err(ApplyError::Decode(m)) if m == "bad frame"));
        assert_eq!(seen, 3);
        drop(broker);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn settle_on_drop_runs_only_when_not_skipped() {
        for skip in [false, true] {
            let mut ran = false;
            settle_on_drop(skip, || {
                ran = true;
                Ok(())
            });
            assert_eq!(ran, !skip);
        }
        // A failure is reported, not raised.
        settle_on_drop(false, || Err(io::Error::other("disk gone")));
    }
}
