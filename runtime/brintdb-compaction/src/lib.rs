//! Helpers that rewrite a model's columns keeping live rows.
//!
//! `compact_model_keeping` builds a complete new model directory beside the
//! old one (`<root>/<model>.compacting`): every column of the manifest holding
//! exactly the kept rows in ascending order of their old index, a tombstone
//! file of as many live flags, an empty write-ahead log, the manifest with
//! the new row count and the next compaction epoch (so the exchange puts the
//! renumbered rows and their epoch in place together) and `.last_compaction`
//! (UNIX seconds as decimal text). Every new file and directory is synced
//! (under `fsync = "never"`, `CompactionConfig::sync` false, none is), then the two
//! directories are exchanged in one atomic `renameat2(RENAME_EXCHANGE)` and
//! the old one (now under the `.compacting` name) is removed. A crash before
//! the exchange leaves the old directory in place (the half-built one is
//! removed by the next compaction); a crash after it leaves the new one.
//! Where the file system cannot exchange directories the new files are
//! renamed over the old ones one by one (tombstones last), which is not
//! atomic across files. Open handles and mappings keep the old inodes alive,
//! so live exports stay valid; the caller reopens its files afterwards.

use brintdb_storage::fs;
use std::io;
use std::path::{Path, PathBuf};

use brintdb_storage::{ColumnKind, FixedColumn, Manifest, Tombstones, VariableColumn};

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

fn refuse(msg: String) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidInput, msg)
}

fn offsets_path_of(data: &Path) -> PathBuf {
    let name = data.file_name().and_then(|n| n.to_str()).unwrap_or_default().replacen("_data_", "_offsets_", 1);
    data.with_file_name(name)
}

fn sync_dir(path: &Path) -> io::Result<()> {
    fs::File::open(path)?.sync_all()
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

/// Rewrites `<root>/<model_dir>` keeping the rows `keep`, syncing with
/// `sync`: the rewrite of a generated store's compaction.
pub fn rewrite_keeping(root: &Path, model_dir: &str, keep: &[usize], sync: bool) -> io::Result<()> {
    let config = CompactionConfig { sync, ..CompactionConfig::default() };
    Compactor::new(root, config).compact_model_keeping(model_dir, keep).map(|_| ())
}

impl Compactor {
    pub fn new(root: impl AsRef<Path>, config: CompactionConfig) -> Self {
        Compactor { root: root.as_ref().to_path_buf(), config }
    }

    /// Rewrites `<root>/<model_dir>` keeping the rows `keep` (any order, no
    /// duplicates needed). On error the model's files are as they were.
    pub fn compact_model_keeping(&self, model_dir: &str, keep: &[usize]) -> io::Result<CompactionOutcome> {
        if model_dir.is_empty() || model_dir.contains(['/', '\\']) || model_dir.starts_with('.') {
            return Err(refuse(format!("not a model directory name: {model_dir:?}")));
        }
        let model = self.root.join(model_dir);
        let staging = self.root.join(format!("{model_dir}.compacting"));
        // A leftover is either a half-built directory or the old one after an
        // exchange; the live directory is whole in both cases.
        if fs::exists(&staging).unwrap_or(false) {
            fs::remove_dir_all(&staging)?;
        }
        let built = self.build(&model, &staging, keep);
        let outcome = match built {
            Ok(outcome) => outcome,
            Err(e) => {
                let _ = fs::remove_dir_all(&staging);
                return Err(e);
            }
        };
        if let Err(e) = swap_into_place(&staging, &model) {
            let _ = fs::remove_dir_all(&staging);
            return Err(e);
        }
        // Makes the exchange itself survive a crash.
        if self.config.sync {
            sync_dir(&self.root)?;
        }
        let _ = fs::remove_dir_all(&staging);
        Ok(outcome)
    }

    fn build(&self, model: &Path, staging: &Path, keep: &[usize]) -> io::Result<CompactionOutcome> {
        let manifest_path = model.join("manifest.json");
        let mut manifest = Manifest::load_from(&manifest_path)?;
        let anchor = manifest.effective_row_anchor();
        if anchor.relative_path != "tombstones.bin" || anchor.bytes_per_row != 1 {
            return Err(refuse(format!("{}: only a tombstones.bin anchor can be compacted", model.display())));
        }
        let tombstones = Tombstones::new(model.join("tombstones.bin"))?;
        let rows_before = tombstones.len();
        let mut rows: Vec<usize> = keep.to_vec();
        rows.sort_unstable();
        rows.dedup();
        if let Some(&bad) = rows.iter().find(|&&r| r >= rows_before) {
            return Err(refuse(format!("{}: row {bad} to keep is past the {rows_before} committed rows", model.display())));
        }
        let wal = model.join("wal.log");
        if fs::metadata(&wal).map(|m| m.len()).unwrap_or(0) != 0 {
            return Err(refuse(format!("{}: the write-ahead log is not empty; checkpoint before compacting", wal.display())));
        }
        fs::create_dir_all(staging)?;
        let mut written: Vec<PathBuf> = Vec::new();
        for col in &manifest.columns {
            let rel = Path::new(&col.relative_path);
            if rel.is_absolute() || rel.components().any(|c| !matches!(c, std::path::Component::Normal(_))) {
                return Err(refuse(format!("{}: column path {:?} leaves the model directory", model.display(), col.relative_path)));
            }
            match col.kind {
                ColumnKind::Fixed => {
                    let old = FixedColumn::new(model.join(rel), col.value_size)?;
                    self.check_len(old.len(), rows_before, &col.relative_path)?;
                    let mut new = FixedColumn::new(staging.join(rel), col.value_size)?;
                    for batch in rows.chunks(self.config.batch_rows.max(1)) {
                        let buf = old.gather_buffered(batch)?;
                        for i in 0..batch.len() {
                            new.append_bytes(buf.read_slice(i)?)?;
                        }
                    }
                    self.sync(|| new.sync_to_drive())?;
                    written.push(staging.join(rel));
                }
                ColumnKind::Variable => {
                    let old_data = model.join(rel);
                    let old = VariableColumn::new(&old_data, offsets_path_of(&old_data))?;
                    self.check_len(old.len(), rows_before, &col.relative_path)?;
                    let new_data = staging.join(rel);
                    let mut new = VariableColumn::new(&new_data, offsets_path_of(&new_data))?;
                    for batch in rows.chunks(self.config.batch_rows.max(1)) {
                        let buf = old.gather_buffered(batch)?;
                        for i in 0..batch.len() {
                            new.append_bytes(buf.read_slice(i)?)?;
                        }
                    }
                    self.sync(|| new.sync_to_drive())?;
                    written.push(new_data.clone());
                    written.push(offsets_path_of(&new_data));
                }
            }
        }
        let mut flags = Tombstones::new(staging.join("tombstones.bin"))?;
        for _ in &rows {
            flags.append(false)?;
        }
        self.sync(|| flags.sync_to_drive())?;
        written.push(staging.join("tombstones.bin"));
        let log = fs::File::create(staging.join("wal.log"))?;
        self.sync(|| log.sync_all())?;
        written.push(staging.join("wal.log"));
        // When the model was last compacted, for the storage statistics:
        // UNIX seconds as decimal text, nothing else.
        let now = unix_seconds();
        let stamp = staging.join(".last_compaction");
        fs::write(&stamp, now.to_string())?;
        self.sync(|| fs::File::open(&stamp)?.sync_all())?;
        written.push(stamp);
        manifest.row_count = rows.len();
        manifest.last_checkpoint = rows.len() as u64;
        manifest.compaction_epoch = manifest.compaction_epoch.saturating_add(1);
        manifest.save(staging.join("manifest.json"), self.config.sync)?;
        written.push(staging.join("manifest.json"));
        // Every directory entry of the new tree must be durable before the swap.
        let mut dirs: Vec<PathBuf> = written.iter().filter_map(|p| p.parent().map(Path::to_path_buf)).collect();
        dirs.sort();
        dirs.dedup();
        for dir in dirs {
            self.sync(|| sync_dir(&dir))?;
        }
        Ok(CompactionOutcome { rows_before, rows_after: rows.len() })
    }

    /// Runs the sync `sync` when the configuration syncs.
    fn sync(&self, sync: impl FnOnce() -> io::Result<()>) -> io::Result<()> {
        if self.config.sync { sync() } else { Ok(()) }
    }

    fn check_len(&self, len: usize, rows: usize, rel: &str) -> io::Result<()> {
        if len < rows {
            return Err(io::Error::new(
                io::ErrorKind::InvalidData,
                format!("column {rel} holds {len} rows, fewer than the {rows} committed rows"),
            ));
        }
        Ok(())
    }
}

/// Puts the directory `new` in the place of `old`; afterwards `new`'s path
/// holds the old files.
fn swap_into_place(new: &Path, old: &Path) -> io::Result<()> {
    match exchange(new, old) {
        Ok(()) => Ok(()),
        Err(e) if matches!(e.raw_os_error(), Some(code) if is_unsupported(code)) => rename_files_over(new, old),
        Err(e) => Err(e),
    }
}

#[cfg(target_os = "linux")]
fn is_unsupported(code: i32) -> bool {
    code == libc::EINVAL || code == libc::ENOSYS || code == libc::EOPNOTSUPP
}

#[cfg(not(target_os = "linux"))]
fn is_unsupported(_code: i32) -> bool {
    true
}

#[cfg(target_os = "linux")]
fn exchange(a: &Path, b: &Path) -> io::Result<()> {
    use std::ffi::CString;
    use std::os::unix::ffi::OsStrExt;
    let a = CString::new(a.as_os_str().as_bytes()).map_err(io::Error::other)?;
    let b = CString::new(b.as_os_str().as_bytes()).map_err(io::Error::other)?;
    // SAFETY: two valid NUL-terminated paths relative to the working directory.
    let rc = unsafe { libc::renameat2(libc::AT_FDCWD, a.as_ptr(), libc::AT_FDCWD, b.as_ptr(), libc::RENAME_EXCHANGE) };
    if rc == 0 { Ok(()) } else { Err(io::Error::last_os_error()) }
}

#[cfg(not(target_os = "linux"))]
fn exchange(_a: &Path, _b: &Path) -> io::Result<()> {
    Err(io::Error::from_raw_os_error(0))
}

/// Fallback: rename each new file over its old one, tombstones (the row
/// anchor) last, then move the old directory's leftovers out of the way.
fn rename_files_over(new: &Path, old: &Path) -> io::Result<()> {
    let mut files = Vec::new();
    collect_files(new, Path::new(""), &mut files)?;
    files.sort_by_key(|rel| rel == Path::new("tombstones.bin"));
    for rel in files {
        if let Some(parent) = old.join(&rel).parent() {
            fs::create_dir_all(parent)?;
        }
        fs::rename(new.join(&rel), old.join(&rel))?;
    }
    sync_dir(old)
}

fn collect_files(base: &Path, rel: &Path, out: &mut Vec<PathBuf>) -> io::Result<()> {
    for entry in fs::read_dir(base.join(rel))? {
        let entry = entry?;
        let rel = rel.join(entry.file_name());
        if entry.file_type()?.is_dir() {
            collect_files(base, &rel, out)?;
        } else {
            out.push(rel);
        }
    }
    Ok(())
}
