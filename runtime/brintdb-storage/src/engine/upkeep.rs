//! The counters and flags a model store keeps for its own maintenance: the
//! writes since the last checkpoint, the dead versions since the last
//! compaction, what a transaction or a live snapshot put off, and the
//! compaction's rewrite under way beside the writer.
//!
//! Nothing here is stored on disk; a reopened store starts from its defaults
//! (the opener recounts the dead versions its files hold, and takes the
//! compaction epoch from their manifest).
//!
//! When a compaction is called for: its work is a rewrite of the live rows,
//! so it waits until the dead versions are a share of the live ones
//! ([`DEAD_PER_LIVE`]), and at least `compaction_threshold` of them. Each
//! compaction then rewrites a bounded number of rows per dead version it
//! reclaims, whatever the size of the model. The ceiling that makes a write
//! compact itself is the same rule with both marks `ceiling_factor` times
//! higher.

/// Dead versions per live one from which a model compacts: three for every
/// seven, so the dead versions are 30 % of all of them. A compaction then
/// writes at most 2.3 live rows per dead one it reclaims (so at most 2.3
/// rows per update since the last one, 4.7 per delete, which leaves two dead
/// versions), and the dead space stays under half the live data. A third,
/// the first guess, left a churn of 20 % updates and 10 % deletes (30.7 %
/// dead) uncompacted, its directory 1.07 times SQLite's; a quarter compacts
/// it, but writes three rows per row reclaimed.
pub const DEAD_PER_LIVE: (u64, u64) = (3, 7);

/// A model store's maintenance state.
#[derive(Debug, Default)]
pub struct Upkeep {
    /// Writes since the log was last emptied.
    pub writes_since_checkpoint: u64,
    /// Dead versions (superseded or deleted) the files hold: since the last
    /// compaction, and before the open.
    pub dead_since_compaction: u64,
    /// A transaction holds the store: its rollback marks forbid a checkpoint
    /// or a compaction until it ends.
    pub in_transaction: bool,
    /// A checkpoint became due inside a transaction.
    pub checkpoint_deferred: bool,
    /// A compaction became due inside a transaction.
    pub compact_deferred: bool,
    /// A compaction was put off (a live snapshot, or a count between the
    /// threshold and the ceiling) and runs at the next `maintain`.
    pub compaction_due: bool,
    /// After a failed compaction, the dead-version count the next automatic
    /// attempt waits for.
    pub compaction_retry_at: u64,
    /// The files the open cut shorter than it found them.
    pub recovery_cuts: Vec<crate::engine::RecoveryCut>,
    /// The compaction whose rewrite is being built beside the writer.
    pub rewrite: Option<crate::engine::rewrite::Beside>,
    /// The old files of the last compaction, being closed and removed.
    pub release: crate::engine::rewrite::Release,
    /// The compaction epoch of the files as the store opened them (their
    /// manifest's): the transaction journal records it beside the rows it
    /// holds, which an open replays only onto files of the same epoch.
    pub epoch: u64,
    /// The transaction journal holds rows of this store that its files
    /// have not synced: the journal may be emptied only after the store's
    /// next checkpoint.
    pub journal_holds: bool,
    /// A rollback could not cut the store back to its marks: the
    /// transaction journal's record of the cut is what finishes it at the
    /// next open, so the journal is not emptied before then.
    pub cut_pending: bool,
}

/// What a model's dead versions call for.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Compaction {
    None,
    /// A compaction, its rewrite built beside the writer.
    Beside,
    /// A compaction at once, inside the write: the ceiling.
    Now,
}

/// Whether `dead` of `rows` versions are at least `factor` times the least
/// number (`threshold`) and `factor` times the share of the live ones that
/// make a compaction worth its rewrite.
#[inline]
pub fn calls_for_compaction(dead: u64, rows: u64, threshold: u64, factor: u64) -> bool {
    let live = rows.saturating_sub(dead);
    let (per, live_rows) = DEAD_PER_LIVE;
    dead >= threshold.saturating_mul(factor) && dead.saturating_mul(live_rows) >= live.saturating_mul(per).saturating_mul(factor)
}

/// The maintenance a transaction put off, owed now that it ended.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Deferred {
    /// A compaction, which begins with a checkpoint: when both were put off,
    /// only this runs.
    Compaction,
    Checkpoint,
}

impl Upkeep {
    /// Counts a write toward the next checkpoint; `true` when `interval`
    /// writes make one due now. Inside a transaction it is owed to the end.
    #[inline]
    pub fn count_write(&mut self, interval: u64) -> bool {
        count_toward(&mut self.writes_since_checkpoint, interval, self.in_transaction, &mut self.checkpoint_deferred)
    }

    /// Takes the store's count of `dead` of its `rows` versions and says
    /// what they call for, `threshold` being the least number of dead
    /// versions that compacts. Inside a transaction it is owed to the end,
    /// and after a failed compaction it waits for the back-off.
    #[inline]
    pub fn count_dead(&mut self, dead: u64, rows: u64, threshold: u64, ceiling_factor: u64) -> Compaction {
        self.dead_since_compaction = dead;
        self.compaction_for(dead, rows, threshold, ceiling_factor)
    }

    /// What `dead` of `rows` versions call for (see [`Upkeep::count_dead`]).
    pub fn compaction_for(&mut self, dead: u64, rows: u64, threshold: u64, ceiling_factor: u64) -> Compaction {
        if !calls_for_compaction(dead, rows, threshold, 1) {
            return Compaction::None;
        }
        if self.in_transaction {
            self.compact_deferred = true;
            return Compaction::None;
        }
        if dead < self.compaction_retry_at {
            self.compaction_due = true;
            return Compaction::None;
        }
        if calls_for_compaction(dead, rows, threshold, ceiling_factor) {
            self.compaction_due = false;
            return Compaction::Now;
        }
        Compaction::Beside
    }

    /// Whether a compaction may rewrite the files now. Inside a transaction
    /// it is owed to the end; while `snapshot_live` says a registered
    /// snapshot still reads rows by their numbers, it is due once the
    /// snapshot is gone.
    pub fn may_compact(&mut self, snapshot_live: impl FnOnce() -> bool) -> bool {
        if self.in_transaction {
            self.compact_deferred = true;
            return false;
        }
        if snapshot_live() {
            self.compaction_due = true;
            return false;
        }
        true
    }

    /// Whether the compaction the write path put off runs now: one is due, no
    /// transaction holds the store and no failed compaction still waits.
    #[inline]
    pub fn take_due(&mut self) -> bool {
        let now = self.compaction_due && !self.in_transaction && self.dead_since_compaction >= self.compaction_retry_at;
        if now {
            self.compaction_due = false;
        }
        now
    }

    /// The maintenance a transaction put off, no longer owed once taken.
    #[inline]
    pub fn take_deferred(&mut self) -> Option<Deferred> {
        if self.compact_deferred {
            self.compact_deferred = false;
            self.checkpoint_deferred = false;
            Some(Deferred::Compaction)
        } else if self.checkpoint_deferred {
            self.checkpoint_deferred = false;
            Some(Deferred::Checkpoint)
        } else {
            None
        }
    }

    /// After a failed compaction the counters keep their values and the next
    /// automatic attempt waits for `step` more dead versions, so a lasting
    /// failure does not cost every write a checkpoint and a log line.
    pub fn back_off(&mut self, step: u64) {
        self.compaction_retry_at = self.dead_since_compaction.saturating_add(step);
    }

    /// Reports a compaction of the model in `model_dir` that rewrote nothing,
    /// and backs off by `step`.
    pub fn compaction_failed(&mut self, model_dir: &str, error: &dyn std::fmt::Display, step: u64) {
        crate::engine::warn_compaction_failed(model_dir, error);
        self.back_off(step);
    }

    /// A compaction rewrote the files: nothing is dead any more, nothing due.
    pub fn compacted(&mut self) {
        self.dead_since_compaction = 0;
        self.compaction_due = false;
    }
}

/// Counts one more toward `count`; `true` once it reached `threshold`
/// outside a transaction. Inside one the work is `owed` to its end.
#[inline]
fn count_toward(count: &mut u64, threshold: u64, in_transaction: bool, owed: &mut bool) -> bool {
    *count += 1;
    if *count < threshold {
        return false;
    }
    if in_transaction {
        *owed = true;
        return false;
    }
    true
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_store_with_a_rewrite_under_way_can_be_shared_between_threads() {
        // A server holds its database behind a lock that threads share.
        fn shared<T: Send + Sync>() {}
        shared::<Upkeep>();
    }

    #[test]
    fn a_checkpoint_is_due_at_the_interval_and_owed_inside_a_transaction() {
        let mut u = Upkeep::default();
        assert!(!u.count_write(2));
        assert!(u.count_write(2));
        u.in_transaction = true;
        assert!(!u.count_write(2));
        assert!(u.checkpoint_deferred);
        u.in_transaction = false;
        assert_eq!(u.take_deferred(), Some(Deferred::Checkpoint));
        assert_eq!(u.take_deferred(), None);
    }

    #[test]
    fn a_compaction_is_called_for_by_a_share_of_the_versions_and_a_least_count() {
        // (dead, rows, in a transaction, retry wait) -> (call, due, deferred);
        // threshold 10, ceiling factor 4: from 3 dead per 7 live, and 12 per 7.
        let cases = [
            (9, 9, false, 0, (Compaction::None, false, false)),
            (10, 34, false, 0, (Compaction::None, false, false)),
            (10, 33, false, 0, (Compaction::Beside, false, false)),
            (300, 1000, false, 0, (Compaction::Beside, false, false)),
            (39, 40, false, 0, (Compaction::Beside, false, false)),
            (40, 64, false, 0, (Compaction::Beside, false, false)),
            (40, 63, false, 0, (Compaction::Now, false, false)),
            (1200, 1900, false, 0, (Compaction::Now, false, false)),
            (40, 63, false, 50, (Compaction::None, true, false)),
            (40, 63, true, 0, (Compaction::None, false, true)),
        ];
        for (dead, rows, in_transaction, retry_at, expected) in cases {
            let mut u = Upkeep { in_transaction, compaction_retry_at: retry_at, ..Upkeep::default() };
            let call = u.count_dead(dead, rows, 10, 4);
            assert_eq!((call, u.compaction_due, u.compact_deferred), expected, "{dead} dead of {rows}");
            assert_eq!(u.dead_since_compaction, dead);
        }
    }

    #[test]
    fn a_compaction_waits_for_transactions_snapshots_and_its_back_off() {
        let mut u = Upkeep { in_transaction: true, ..Upkeep::default() };
        assert!(!u.may_compact(|| unreachable!("a transaction is checked first")));
        assert!(u.compact_deferred);
        u.in_transaction = false;
        assert_eq!(u.take_deferred(), Some(Deferred::Compaction));
        assert!(!u.checkpoint_deferred);
        assert!(!u.may_compact(|| true));
        assert!(u.compaction_due);
        assert!(u.may_compact(|| false));

        u.dead_since_compaction = 5;
        u.back_off(3);
        assert!(!u.take_due());
        u.dead_since_compaction = 8;
        assert!(u.take_due());
        assert!(!u.compaction_due);
        u.compaction_due = true;
        u.compacted();
        assert_eq!((u.dead_since_compaction, u.compaction_due), (0, false));
    }
}
