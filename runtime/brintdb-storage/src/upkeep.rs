//! The counters and flags a model store keeps for its own maintenance: the
//! writes since the last checkpoint, the dead versions since the last
//! compaction, and what a transaction or a live snapshot put off.
//!
//! Nothing here is stored on disk; a reopened store starts from its defaults
//! (the opener recounts the dead versions its files hold).

/// A model store's maintenance state.
#[derive(Debug, Default)]
pub struct Upkeep {
    /// Writes since the log was last emptied.
    pub writes_since_checkpoint: u64,
    /// Dead versions (superseded or deleted) since the last compaction.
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
}
