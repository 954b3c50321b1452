//! A read snapshot registered with the commit sequencer for as long as a
//! reader holds it.

use std::sync::Arc;

use crate::Lsn;
use crate::model::Sequencer;

/// One registered read snapshot of the commit sequencer, released when the
/// lease is dropped: on commit, conflict, error and panic alike. A snapshot
/// left registered would stop compaction for good.
pub struct SnapshotLease {
    seq: Sequencer,
    lsn: Lsn,
}

impl SnapshotLease {
    /// Registers a snapshot at the newest commit. Over a shared database, call
    /// it while holding the database's read lock and capture the rows under
    /// the same lock, so the LSN names exactly the commits those rows hold.
    pub fn register(seq: &Sequencer) -> Self {
        let lsn = seq.lock().unwrap_or_else(|e| e.into_inner()).register_snapshot();
        SnapshotLease { seq: Arc::clone(seq), lsn }
    }

    pub fn lsn(&self) -> Lsn {
        self.lsn
    }
}

/// Whether a read snapshot is registered on `seq` (or its lock is poisoned):
/// while one is, no pass may reclaim a row version, since a reader may still
/// see it.
pub fn snapshot_live(seq: &Sequencer) -> bool {
    seq.lock().map_or(true, |seq| seq.live_snapshot_count() > 0)
}

impl Drop for SnapshotLease {
    fn drop(&mut self) {
        let mut seq = self.seq.lock().unwrap_or_else(|e| e.into_inner());
        seq.release_snapshot(self.lsn);
    }
}
