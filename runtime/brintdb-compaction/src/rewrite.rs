//! One model's rewrite in steps, so that its long part can run beside the
//! writer: `plan` takes the keep set of the old files as they stand, `build`
//! copies the kept rows into `<root>/<model>.compacting/` (the writer goes on
//! appending to the old files meanwhile), `catch_up` appends the rows written
//! since as they are, and `exchange` finishes the new directory and puts it
//! in the old one's place.
//!
//! The new columns are written in large runs: each column stages its values
//! in memory and writes them with one positional write per
//! [`FLUSH_BYTES`], not one per value.
//!
//! Crash order: nothing of the new directory counts until the exchange, and
//! under `sync` every file and directory of it is synced before the
//! exchange, the exchange itself after it. A rewrite dropped before its
//! exchange removes what it built.

use std::io;
use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicBool, Ordering};

use brintdb_storage::fs;
use brintdb_storage::maintain::{SyncJob, sync_side_by_side};
use brintdb_storage::{ColumnKind, FixedColumn, Manifest, Tombstones, VariableColumn};

use crate::exchange::{swap_into_place, sync_dir};

/// Staged bytes after which a new column writes them out: large enough that
/// the system call is nothing beside the copy, small enough not to matter in
/// memory.
pub const FLUSH_BYTES: usize = 4 << 20;

/// Rows read from an old column per gather.
const DEFAULT_BATCH_ROWS: usize = 4096;

fn refuse(msg: String) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidInput, msg)
}

fn offsets_path_of(data: &Path) -> PathBuf {
    let name = data.file_name().and_then(|n| n.to_str()).unwrap_or_default().replacen("_data_", "_offsets_", 1);
    data.with_file_name(name)
}

#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
fn unix_seconds() -> u64 {
    std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).map_or(0, |d| d.as_secs())
}

/// The browser's clock: `SystemTime` is not available there.
#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
fn unix_seconds() -> u64 {
    (js_sys::Date::now() / 1000.0) as u64
}

/// One column of the manifest: the old file it is read from and the new one
/// it is written to.
// One per column of one rewrite: the size of a variant costs nothing.
#[allow(clippy::large_enum_variant)]
enum ColumnCopy {
    Fixed { old: FixedColumn, new: FixedColumn },
    Variable { old: VariableColumn, new: VariableColumn },
}

impl ColumnCopy {
    fn open(model: &Path, staging: &Path, rel: &Path, kind: ColumnKind, width: usize) -> io::Result<ColumnCopy> {
        Ok(match kind {
            ColumnKind::Fixed => ColumnCopy::Fixed { old: FixedColumn::new(model.join(rel), width)?, new: FixedColumn::new(staging.join(rel), width)? },
            ColumnKind::Variable => {
                let (old, new) = (model.join(rel), staging.join(rel));
                ColumnCopy::Variable {
                    old: VariableColumn::new(&old, offsets_path_of(&old))?,
                    new: VariableColumn::new(&new, offsets_path_of(&new))?,
                }
            }
        })
    }

    /// Rows the old file holds.
    fn old_rows(&self) -> usize {
        match self {
            ColumnCopy::Fixed { old, .. } => old.len(),
            ColumnCopy::Variable { old, .. } => old.len(),
        }
    }

    /// Picks up the rows the writer appended to the old file since.
    fn refresh(&mut self) -> io::Result<()> {
        match self {
            ColumnCopy::Fixed { old, .. } => old.sync_from_disk(),
            ColumnCopy::Variable { old, .. } => old.sync_from_disk(),
        }
    }

    /// Appends the old values of `rows` (ascending) to the new file, staged
    /// and written out every [`FLUSH_BYTES`].
    fn copy(&mut self, rows: &[usize], batch_rows: usize, cancel: &AtomicBool) -> io::Result<()> {
        let mut staged = 0usize;
        for batch in rows.chunks(batch_rows.max(1)) {
            if cancel.load(Ordering::Relaxed) {
                return Err(io::Error::new(io::ErrorKind::Interrupted, "the rewrite was called off"));
            }
            match self {
                ColumnCopy::Fixed { old, new } => {
                    let values = old.gather_buffered(batch)?;
                    new.stage_appends();
                    for i in 0..batch.len() {
                        new.append_bytes(values.read_slice(i)?)?;
                    }
                    staged += batch.len() * new.width();
                }
                ColumnCopy::Variable { old, new } => {
                    let values = old.gather_buffered(batch)?;
                    new.stage_appends();
                    for i in 0..batch.len() {
                        let value = values.read_slice(i)?;
                        staged += value.len() + 16;
                        new.append_bytes(value)?;
                    }
                }
            }
            if staged >= FLUSH_BYTES {
                self.flush()?;
                staged = 0;
            }
        }
        self.flush()
    }

    fn flush(&mut self) -> io::Result<()> {
        match self {
            ColumnCopy::Fixed { new, .. } => new.flush_staged(),
            ColumnCopy::Variable { new, .. } => new.flush_staged(),
        }
    }

    /// Handles of the new files, each synced on a thread of its own: nothing
    /// of the new tree is read before the exchange, so their order does not
    /// matter.
    fn sync_handles(&self, out: &mut Vec<fs::File>) -> io::Result<()> {
        match self {
            ColumnCopy::Fixed { new, .. } => new.sync_handles(out),
            ColumnCopy::Variable { new, .. } => new.sync_handles(out),
        }
    }
}

/// A rewrite of `<root>/<model>` keeping a set of its rows, under way.
pub struct ModelRewrite {
    root: PathBuf,
    model: PathBuf,
    staging: PathBuf,
    manifest: Manifest,
    /// Old rows kept, ascending, all below `rows`.
    keep: Vec<usize>,
    /// Rows of the old files when the keep set was taken.
    rows: usize,
    /// Old rows from `rows` on that `catch_up` appended so far end here.
    caught_up: usize,
    columns: Vec<ColumnCopy>,
    /// `None` once the exchange handed the old files over.
    old_flags: Option<Tombstones>,
    new_flags: Tombstones,
    batch_rows: usize,
    sync: bool,
    built: bool,
    /// A catch-up appended rows that the exchange syncs.
    caught_up_unsynced: bool,
    exchanged: bool,
}

impl ModelRewrite {
    /// Plans the rewrite of `<root>/<model_dir>` keeping the rows `keep`
    /// (any order, duplicates allowed) of the rows the model's row-count
    /// anchor holds now; the model's log must be empty (checkpointed). A
    /// leftover of an earlier rewrite is removed. With `sync`, every new file
    /// and directory is synced before the exchange. Nothing of the model
    /// changes.
    pub fn plan(root: &Path, model_dir: &str, keep: &[usize], sync: bool) -> io::Result<ModelRewrite> {
        Self::plan_from(root, model_dir, keep, sync, None)
    }

    /// `plan` of a model whose log may still hold records (a checkpoint
    /// wrote their rows to the files, and its sync group syncs those and
    /// then empties the log before the exchange can run), the new tree's
    /// manifest made from `record` (the store's own, its sequence floors
    /// raised) rather than from the file.
    pub fn plan_checkpointed(root: &Path, model_dir: &str, keep: &[usize], sync: bool, record: &[u8]) -> io::Result<ModelRewrite> {
        Self::plan_from(root, model_dir, keep, sync, Some(record))
    }

    fn plan_from(root: &Path, model_dir: &str, keep: &[usize], sync: bool, record: Option<&[u8]>) -> io::Result<ModelRewrite> {
        if model_dir.is_empty() || model_dir.contains(['/', '\\']) || model_dir.starts_with('.') {
            return Err(refuse(format!("not a model directory name: {model_dir:?}")));
        }
        let model = root.join(model_dir);
        let staging = root.join(format!("{model_dir}.compacting"));
        // A leftover is either a half-built directory or the old one after an
        // exchange; the live directory is whole in both cases.
        if fs::exists(&staging).unwrap_or(false) {
            fs::remove_dir_all(&staging)?;
        }
        let manifest = match record {
            Some(record) => Manifest::from_bytes(&model.join("manifest.json"), record)?,
            None => Manifest::load_from(model.join("manifest.json"))?,
        };
        let anchor = manifest.effective_row_anchor();
        if anchor.relative_path != "tombstones.bin" || anchor.bytes_per_row != 1 {
            return Err(refuse(format!("{}: only a tombstones.bin anchor can be compacted", model.display())));
        }
        let wal = model.join("wal.log");
        if record.is_none() && fs::metadata(&wal).map(|m| m.len()).unwrap_or(0) != 0 {
            return Err(refuse(format!("{}: the write-ahead log is not empty; checkpoint before compacting", wal.display())));
        }
        for col in &manifest.columns {
            let rel = Path::new(&col.relative_path);
            if rel.is_absolute() || rel.components().any(|c| !matches!(c, std::path::Component::Normal(_))) {
                return Err(refuse(format!("{}: column path {:?} leaves the model directory", model.display(), col.relative_path)));
            }
        }
        let old_flags = Tombstones::new(model.join("tombstones.bin"))?;
        let rows = old_flags.len();
        let mut keep = keep.to_vec();
        keep.sort_unstable();
        keep.dedup();
        if let Some(&bad) = keep.iter().find(|&&r| r >= rows) {
            return Err(refuse(format!("{}: row {bad} to keep is past the {rows} committed rows", model.display())));
        }
        let new_flags = Tombstones::new(staging.join("tombstones.bin"))?;
        let mut rewrite = ModelRewrite {
            root: root.to_path_buf(),
            model,
            staging,
            manifest,
            keep,
            rows,
            caught_up: rows,
            columns: Vec::new(),
            old_flags: Some(old_flags),
            new_flags,
            batch_rows: DEFAULT_BATCH_ROWS,
            sync,
            built: false,
            caught_up_unsynced: false,
            exchanged: false,
        };
        for col in &rewrite.manifest.columns {
            let copy = ColumnCopy::open(&rewrite.model, &rewrite.staging, Path::new(&col.relative_path), col.kind, col.value_size)?;
            if copy.old_rows() < rows {
                return Err(io::Error::new(
                    io::ErrorKind::InvalidData,
                    format!("column {} holds {} rows, fewer than the {rows} committed rows", col.relative_path, copy.old_rows()),
                ));
            }
            rewrite.columns.push(copy);
        }
        Ok(rewrite)
    }

    /// Rows read from an old column per gather.
    pub fn with_batch_rows(mut self, batch_rows: usize) -> Self {
        self.batch_rows = batch_rows.max(1);
        self
    }

    /// The old rows kept, ascending.
    pub fn kept(&self) -> &[usize] {
        &self.keep
    }

    /// Rows of the old files when the keep set was taken.
    pub fn rows(&self) -> usize {
        self.rows
    }

    /// Copies the kept rows into the new directory, synced under `sync`. It
    /// reads only rows the keep set was taken from, which no writer changes,
    /// so it may run beside one. `cancel` stops it at the next batch, with an
    /// error.
    pub fn build(&mut self, cancel: &AtomicBool) -> io::Result<()> {
        let (keep, batch_rows) = (std::mem::take(&mut self.keep), self.batch_rows);
        let copied = self.columns.iter_mut().try_for_each(|c| c.copy(&keep, batch_rows, cancel));
        self.keep = keep;
        copied?;
        self.new_flags.stage_appends();
        for _ in 0..self.keep.len() {
            self.new_flags.append(false)?;
        }
        self.new_flags.flush_staged()?;
        if self.sync {
            self.sync_new()?;
        }
        self.built = true;
        Ok(())
    }

    /// Appends the old rows from where the last catch-up ended (the keep
    /// set's rows at first) to `to`, as they are: every version the writer
    /// added since the keep set was taken, deleted or not. The writer must
    /// not append meanwhile; `to` is its row count. Under `sync` the rows
    /// are synced by the exchange, side by side with the rest of the new
    /// tree: the catch-up and the exchange run under the writer's lock.
    pub fn catch_up(&mut self, to: usize) -> io::Result<()> {
        if !self.built {
            return Err(refuse(format!("{}: a catch-up before the rewrite was built", self.model.display())));
        }
        if to <= self.caught_up {
            return Ok(());
        }
        let old_flags = self.old_flags.as_mut().expect("the old files until the exchange");
        old_flags.sync_from_disk()?;
        let rows: Vec<usize> = (self.caught_up..to).collect();
        let never = AtomicBool::new(false);
        for column in &mut self.columns {
            column.refresh()?;
            if column.old_rows() < to {
                return Err(io::Error::new(io::ErrorKind::InvalidData, "a column holds fewer rows than the writer wrote"));
            }
            column.copy(&rows, self.batch_rows, &never)?;
        }
        let old_flags = self.old_flags.as_ref().expect("the old files until the exchange");
        self.new_flags.stage_appends();
        for &row in &rows {
            self.new_flags.append(old_flags.is_deleted(row)?)?;
        }
        self.new_flags.flush_staged()?;
        self.caught_up_unsynced = self.sync;
        self.caught_up = to;
        Ok(())
    }

    /// Rows the new directory holds: the kept rows, then those caught up.
    pub fn new_rows(&self) -> usize {
        self.keep.len() + (self.caught_up - self.rows)
    }

    /// Syncs every new file side by side.
    fn sync_new(&self) -> io::Result<()> {
        sync_side_by_side(self.new_file_syncs()?)
    }

    /// The sync of every new column and of the new tombstones, as jobs that
    /// may run side by side.
    fn new_file_syncs(&self) -> io::Result<Vec<SyncJob>> {
        let mut handles = Vec::new();
        for column in &self.columns {
            column.sync_handles(&mut handles)?;
        }
        let flags = self.new_flags.sync_handle()?;
        Ok(handles.into_iter().chain([flags]).map(|file| Box::new(move || file.sync_data()) as SyncJob).collect())
    }

    /// Finishes the new directory (an empty log, the time of the compaction,
    /// the manifest with the new row count and the next compaction epoch)
    /// and exchanges it with the old one; returns the old files, which are
    /// closed and removed when they are dropped, and the rows before and
    /// after. On an error before the exchange the model is as it was.
    pub fn exchange(self) -> io::Result<(OldFiles, usize, usize)> {
        let model = self.model.clone();
        let (old, before, after, sync) = self.exchange_leaving_its_sync()?;
        // The new files are in place whatever this says, and the caller
        // must reopen them: a failure is reported, not returned.
        if let Some(sync) = sync
            && let Err(e) = sync()
        {
            use std::io::Write as _;
            let _ = writeln!(io::stderr(), "brintdb: the exchange of {} may not survive a power loss: {e}", model.display());
        }
        Ok((old, before, after))
    }

    /// `exchange`, except for the sync of the root directory that makes the
    /// exchange itself survive a power loss (under `sync`), which is handed
    /// back as a job: the caller runs it before any write to the new files
    /// is acknowledged, and may let writes be made meanwhile.
    pub fn exchange_leaving_its_sync(mut self) -> io::Result<(OldFiles, usize, usize, Option<SyncJob>)> {
        if !self.built {
            return Err(refuse(format!("{}: an exchange before the rewrite was built", self.model.display())));
        }
        let log = fs::File::create(self.staging.join("wal.log"))?;
        // When the model was last compacted, for the storage statistics:
        // UNIX seconds as decimal text, nothing else.
        let stamp = self.staging.join(".last_compaction");
        fs::write(&stamp, unix_seconds().to_string())?;
        let rows = self.new_rows();
        self.manifest.row_count = rows;
        self.manifest.last_checkpoint = rows as u64;
        self.manifest.compaction_epoch = self.manifest.compaction_epoch.saturating_add(1);
        // Nothing reads the new tree before the exchange: its manifest needs
        // no replacement beside it, only to be on the drive with the rest.
        let manifest = self.staging.join("manifest.json");
        fs::write(&manifest, self.manifest.to_bytes()?)?;
        if self.sync {
            // Every file and directory entry of the new tree must be durable
            // before the swap; this runs under the writer's lock, so they
            // are synced side by side (the rows a catch-up appended too), in
            // about the time of one sync.
            let mut jobs: Vec<SyncJob> = if self.caught_up_unsynced { self.new_file_syncs()? } else { Vec::new() };
            jobs.push(Box::new(move || log.sync_all()));
            for file in [stamp, manifest].into_iter().chain(self.new_dirs()) {
                jobs.push(Box::new(move || fs::File::open(&file)?.sync_all()));
            }
            sync_side_by_side(jobs)?;
        }
        swap_into_place(&self.staging, &self.model)?;
        self.exchanged = true;
        // Makes the exchange itself survive a crash.
        let root = self.root.clone();
        let sync = self.sync.then(|| Box::new(move || sync_dir(&root)) as SyncJob);
        // The old tree now lies under the staging name.
        let old = OldFiles { columns: std::mem::take(&mut self.columns), flags: self.old_flags.take(), tree: self.staging.clone() };
        Ok((old, self.rows, rows, sync))
    }

    /// Every directory of the new tree, parents after their children.
    fn new_dirs(&self) -> Vec<PathBuf> {
        let mut dirs: Vec<PathBuf> = self
            .manifest
            .columns
            .iter()
            .flat_map(|c| self.staging.join(&c.relative_path).parent().map(Path::to_path_buf))
            .chain([self.staging.clone()])
            .collect();
        dirs.sort_by(|a, b| b.cmp(a));
        dirs.dedup();
        dirs
    }
}

/// The files an exchange replaced, still open here. Dropping them closes
/// them and removes their tree: a writer that reopened its files and closes
/// its old handles then does not pay for the file system's release of the
/// old data, which happens at the last close, wherever this is dropped.
pub struct OldFiles {
    columns: Vec<ColumnCopy>,
    flags: Option<Tombstones>,
    tree: PathBuf,
}

impl Drop for OldFiles {
    fn drop(&mut self) {
        self.columns.clear();
        self.flags = None;
        let _ = fs::remove_dir_all(&self.tree);
    }
}

impl Drop for ModelRewrite {
    /// A rewrite never exchanged leaves nothing behind.
    fn drop(&mut self) {
        if !self.exchanged {
            let _ = fs::remove_dir_all(&self.staging);
        }
    }
}
