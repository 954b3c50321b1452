//! Helpers that rewrite a model's columns keeping live rows.
//!
//! A rewrite ([`ModelRewrite`]) builds a complete new model directory beside
//! the old one (`<root>/<model>.compacting`): every column of the manifest
//! holding exactly the kept rows in ascending order of their old index, then
//! the rows a writer appended while it was built, as they are; a tombstone
//! file of their flags (the kept rows live); an empty write-ahead log; the
//! manifest with the new row count and the next compaction epoch (so the
//! exchange puts the renumbered rows and their epoch in place together) and
//! `.last_compaction` (UNIX seconds as decimal text). Under `sync` every new
//! file and directory is synced, then the two directories are exchanged in
//! one atomic `renameat2(RENAME_EXCHANGE)` and the old one (now under the
//! `.compacting` name) is removed. A crash before the exchange leaves the old
//! directory in place (the half-built one is removed by the next
//! compaction); a crash after it leaves the new one. Where the file system
//! cannot exchange directories the new files are renamed over the old ones
//! one by one (tombstones last), which is not atomic across files. Open
//! handles and mappings keep the old inodes alive, so live exports stay
//! valid; the caller reopens its files afterwards.
//!
//! [`Compactor::compact_model_keeping`] runs every step at once;
//! [`plan_rewrite`] hands them to a store's maintenance, which builds beside
//! its writer and catches up and exchanges under it.

mod exchange;
mod rewrite;

use std::io;
use std::path::{Path, PathBuf};
use std::sync::atomic::AtomicBool;

pub use rewrite::{FLUSH_BYTES, ModelRewrite, OldFiles};

#[derive(Clone, Debug, PartialEq, Eq)]
pub struct CompactionConfig {
    /// Rows read from a column per batch while rewriting it.
    pub batch_rows: usize,
    /// Whether the new files and directories are synced before the exchange
    /// and the exchange after it: `false` under `fsync = "never"`, where the
    /// kernel writes them back on its own schedule.
    pub sync: bool,
}

impl Default for CompactionConfig {
    fn default() -> Self {
        CompactionConfig { batch_rows: 4096, sync: true }
    }
}

/// What one compaction did.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct CompactionOutcome {
    pub rows_before: usize,
    pub rows_after: usize,
}

pub struct Compactor {
    root: PathBuf,
    config: CompactionConfig,
}

/// Plans the rewrite of `<root>/<model_dir>` keeping the rows `keep`, synced
/// under `sync`: the rewrite a generated store's compaction runs. With
/// `checkpointed` (the store's manifest record) the model's log may still
/// hold records, which a checkpoint under way empties before anything waits
/// for the exchange, and the new tree's manifest is made from the record
/// (`brintdb_storage::maintain::Policy::rewrite`).
pub fn plan_rewrite(
    root: &Path,
    model_dir: &str,
    keep: &[usize],
    sync: bool,
    checkpointed: Option<&[u8]>,
) -> io::Result<Box<dyn brintdb_storage::maintain::Rewrite>> {
    Ok(Box::new(match checkpointed {
        Some(record) => ModelRewrite::plan_checkpointed(root, model_dir, keep, sync, record)?,
        None => ModelRewrite::plan(root, model_dir, keep, sync)?,
    }))
}

impl brintdb_storage::maintain::Rewrite for ModelRewrite {
    fn rows(&self) -> usize {
        ModelRewrite::rows(self)
    }
    fn kept(&self) -> &[usize] {
        ModelRewrite::kept(self)
    }
    fn build(&mut self, cancel: &AtomicBool) -> io::Result<()> {
        ModelRewrite::build(self, cancel)
    }
    fn catch_up(&mut self, to: usize) -> io::Result<()> {
        ModelRewrite::catch_up(self, to)
    }
    fn exchange(self: Box<Self>) -> io::Result<Box<dyn Send>> {
        let (old, _, _) = ModelRewrite::exchange(*self)?;
        Ok(Box::new(old))
    }
    fn exchange_leaving_its_sync(self: Box<Self>) -> io::Result<(Box<dyn Send>, Option<brintdb_storage::maintain::SyncJob>)> {
        let (old, _, _, sync) = ModelRewrite::exchange_leaving_its_sync(*self)?;
        Ok((Box::new(old), sync))
    }
}

impl Compactor {
    pub fn new(root: impl AsRef<Path>, config: CompactionConfig) -> Self {
        Compactor { root: root.as_ref().to_path_buf(), config }
    }

    /// Rewrites `<root>/<model_dir>` keeping the rows `keep` (any order, no
    /// duplicates needed), synced as the configuration says. On error the
    /// model's files are as they were.
    pub fn compact_model_keeping(&self, model_dir: &str, keep: &[usize]) -> io::Result<CompactionOutcome> {
        let mut rewrite = ModelRewrite::plan(&self.root, model_dir, keep, self.config.sync)?.with_batch_rows(self.config.batch_rows);
        rewrite.build(&AtomicBool::new(false))?;
        let (_old, rows_before, rows_after) = rewrite.exchange()?;
        Ok(CompactionOutcome { rows_before, rows_after })
    }
}
