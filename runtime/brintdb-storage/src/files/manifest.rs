//! `manifest.json`: the physical layout of one collection directory.
//!
//! Format: one JSON object keyed by the field names of `Manifest` (see
//! FORMATS.md); readers look keys up by name. Crash safety: `save_to` writes
//! the whole record to a temporary file beside the target, syncs it, renames
//! it over the target and syncs the directory, so a reader sees either the old
//! or the new manifest, never a part of one, after a crash or a power loss.
//! Under `fsync = "never"` the same steps run without the syncs (`save`,
//! `ManifestSaves::unsynced`): after a process crash the rename still leaves
//! one whole record or the other, but after a power loss the renamed file
//! may hold any of what its unsynced bytes were (nothing, a part, zeros).
//! Such a manifest is read as lost under that policy
//! (`check_versions_unsynced`) and rebuilt by the open. `engine::write_manifest`
//! leaves a file that already holds the new record's bytes alone: an open
//! that changes nothing writes and syncs nothing.

use std::collections::BTreeMap;
use std::io::{self, Write};
use std::path::Path;
use std::sync::Mutex;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::thread::JoinHandle;

use serde::{Deserialize, Serialize};

use crate::files::file_io;

#[derive(Clone, Debug, PartialEq, Eq, Serialize, Deserialize)]
pub enum ColumnType {
    U32,
    U64,
    I32,
    I64,
    F64,
    Bool,
    Uuid,
    Timestamp,
    String,
    /// Raw bytes of the given width.
    FixedBytes(usize),
}

#[derive(Clone, Copy, Debug, PartialEq, Eq, Serialize, Deserialize)]
pub enum ColumnKind {
    Fixed,
    Variable,
}

#[derive(Clone, Debug, PartialEq, Eq, Serialize, Deserialize)]
pub struct ColumnMetadata {
    pub name: String,
    pub column_type: ColumnType,
    pub column_index: usize,
    pub value_size: usize,
    pub kind: ColumnKind,
    pub relative_path: String,
}

/// The file whose length gives the committed row count, relative to the
/// manifest's directory; its length divided by `bytes_per_row` is that count.
#[derive(Clone, Debug, PartialEq, Eq, Serialize, Deserialize)]
pub struct RowAnchor {
    pub relative_path: String,
    pub bytes_per_row: usize,
}

#[derive(Clone, Debug, PartialEq, Eq, Serialize, Deserialize)]
pub struct Manifest {
    pub row_count: usize,
    pub columns: Vec<ColumnMetadata>,
    pub wal_enabled: bool,
    pub last_checkpoint: u64,
    pub compaction_epoch: u64,
    pub schema_version: u32,
    pub engine_version: u32,
    /// Absent means `tombstones.bin` with one byte per row.
    #[serde(default)]
    pub row_anchor: Option<RowAnchor>,
    #[serde(default)]
    pub auto_sequences: BTreeMap<String, u64>,
}

/// Why [`Manifest::check_versions`] refused a store's files.
#[derive(Debug)]
pub enum VersionRefusal {
    /// The manifest names another schema or engine version; the message
    /// says which and what to run.
    Mismatch(String),
    /// The manifest is there but cannot be read.
    Unreadable(io::Error),
}

impl Manifest {
    /// Refuses the store whose manifest is at `path` when it was written for
    /// another schema version than `schema` or another engine generation
    /// than `engine`. A missing manifest (a fresh directory) passes; one that
    /// is there but cannot be read does not, since skipping it and then
    /// rewriting it as current would hide a mismatch.
    pub fn check_versions(path: &Path, schema: u32, engine: u32) -> Result<(), VersionRefusal> {
        let m = match Manifest::load_from(path) {
            Ok(m) => m,
            Err(e) if e.kind() == io::ErrorKind::NotFound => return Ok(()),
            Err(e) => {
                let message = format!("BrintDB: cannot read manifest {}: {}", path.display(), e);
                return Err(VersionRefusal::Unreadable(io::Error::new(e.kind(), message)));
            }
        };
        if m.schema_version != schema {
            return Err(VersionRefusal::Mismatch(format!(
                "BrintDB: data dir at {} is at schema version v{}, but this binary expects v{} \u{2014} the schema changed since this dir was written.  Run the migration bin to evolve the data (the app never migrates in place); do NOT open stale data with mismatched code.",
                path.display(),
                m.schema_version,
                schema
            )));
        }
        if m.engine_version != engine {
            return Err(VersionRefusal::Mismatch(format!(
                "BrintDB: data dir at {} was written by engine format generation {}, but this binary is generation {} \u{2014} BrintDB's on-disk format changed, your schema did not.  Run `brintdb migrate engine --src <dir> --dest <new-dir>` with the app STOPPED; do NOT open it with mismatched code.",
                path.display(),
                m.engine_version,
                engine
            )));
        }
        Ok(())
    }

    /// `check_versions` for a store whose saves are not synced (`fsync =
    /// "never"`): a manifest that is there but does not parse is what a power
    /// loss leaves of a save whose bytes never reached the disk (empty, cut,
    /// zero-filled, or pages of two saves), which no sync could have kept
    /// whole. It passes as lost: the open rebuilds it (`engine::recover`), and
    /// the directory's versions are those of its other stores' manifests,
    /// checked too. A manifest that cannot be read at all is still refused.
    pub fn check_versions_unsynced(path: &Path, schema: u32, engine: u32) -> Result<(), VersionRefusal> {
        match Manifest::check_versions(path, schema, engine) {
            Err(VersionRefusal::Unreadable(e)) if e.kind() == io::ErrorKind::InvalidData => Ok(()),
            checked => checked,
        }
    }

    /// Reads a manifest; a missing, unreadable or malformed file is an error.
    pub fn load_from(path: impl AsRef<Path>) -> io::Result<Manifest> {
        let path = path.as_ref();
        Manifest::from_bytes(path, &crate::files::fs::read(path)?)
    }

    /// Reads the manifest at `path` from bytes already read from it.
    pub fn from_bytes(path: &Path, bytes: &[u8]) -> io::Result<Manifest> {
        serde_json::from_slice(bytes)
            .map_err(|e| io::Error::new(io::ErrorKind::InvalidData, format!("{}: malformed manifest: {e}", path.display())))
    }

    /// The bytes `save_to` writes: pretty-printed JSON and a final newline.
    pub fn to_bytes(&self) -> io::Result<Vec<u8>> {
        let mut text = serde_json::to_vec_pretty(self).map_err(io::Error::other)?;
        text.push(b'\n');
        Ok(text)
    }

    /// Replaces the file at `path` whole (temporary file, sync, rename).
    pub fn save_to(&self, path: impl AsRef<Path>) -> io::Result<()> {
        self.save(path, true)
    }

    /// `save_to`, synced only with `sync`: without it the rename alone puts
    /// the new record in place, the old one standing whole until it lands,
    /// as far as the kernel's view of the files goes (a power loss can leave
    /// the renamed file without its bytes).
    pub fn save(&self, path: impl AsRef<Path>, sync: bool) -> io::Result<()> {
        save_bytes(path.as_ref(), &self.to_bytes()?, sync)
    }

    /// Whether `other` describes the same files the same way: the records
    /// differ at most in their counters (row count, last checkpoint,
    /// sequence floors).
    pub fn same_layout(&self, other: &Manifest) -> bool {
        self.columns == other.columns
            && self.wal_enabled == other.wal_enabled
            && self.compaction_epoch == other.compaction_epoch
            && self.schema_version == other.schema_version
            && self.engine_version == other.engine_version
            && self.row_anchor == other.row_anchor
    }

    /// Raises each counter of `floors` to the floor the manifest at `path`
    /// keeps under its field's name, so that values handed out and then
    /// removed by compaction are never handed out again. A manifest that is
    /// missing, unreadable or malformed keeps no floors: the counters stay.
    pub fn restore_floors(path: &Path, floors: &[(&str, &AtomicU64)]) {
        let persisted = Manifest::load_from(path).map(|m| m.auto_sequences).unwrap_or_default();
        for &(name, counter) in floors {
            if let Some(&floor) = persisted.get(name) {
                counter.fetch_max(floor, Ordering::SeqCst);
            }
        }
    }

    /// The anchor in effect: the recorded one, or `tombstones.bin` at 1 byte per row.
    pub fn effective_row_anchor(&self) -> RowAnchor {
        self.row_anchor.clone().unwrap_or(RowAnchor { relative_path: "tombstones.bin".to_string(), bytes_per_row: 1 })
    }
}

/// Replaces the file at `path` whole with `text`: a temporary file beside
/// it, synced (with `sync`), renamed over it, then the directory synced.
pub(crate) fn save_bytes(path: &Path, text: &[u8], sync: bool) -> io::Result<()> {
    let mut tmp_name = path.file_name().map(|n| n.to_os_string()).unwrap_or_default();
    // The browser has no process ids, and one worker owns its files.
    #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
    tmp_name.push(format!(".{}.tmp", std::process::id()));
    #[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
    tmp_name.push(".tmp");
    let tmp = path.with_file_name(tmp_name);
    if let Some(parent) = path.parent().filter(|p| !p.as_os_str().is_empty()) {
        crate::files::fs::create_dir_all(parent)?;
    }
    let result = (|| {
        let mut file = crate::files::fs::File::create(&tmp)?;
        file.write_all(text)?;
        if !sync {
            return crate::files::fs::rename(&tmp, path);
        }
        // The new contents must be on disk before the rename publishes them.
        file.sync_all()?;
        crate::files::fs::rename(&tmp, path)?;
        // Makes the rename itself survive a crash.
        file_io::sync_parent_dir(path)
    })();
    if result.is_err() {
        let _ = crate::files::fs::remove_file(&tmp);
    }
    result
}

/// A store's manifest saves: at most one runs on a thread of its own, and
/// the store's next save and its drop wait for it, so no two saves of one
/// file overlap and none is cut short by the store going away. They sync
/// unless made `unsynced`.
pub struct ManifestSaves {
    running: Mutex<Option<JoinHandle<()>>>,
    defer: AtomicBool,
    sync: bool,
}

impl Default for ManifestSaves {
    fn default() -> Self {
        ManifestSaves { running: Mutex::default(), defer: AtomicBool::default(), sync: true }
    }
}

impl ManifestSaves {
    /// The saves of a store under `fsync = "never"`: nothing is synced.
    pub fn unsynced() -> Self {
        ManifestSaves { running: Mutex::default(), defer: AtomicBool::default(), sync: false }
    }

    pub(crate) fn syncs(&self) -> bool {
        self.sync
    }

    /// Lets the next save whose layout is unchanged run on a thread of its
    /// own (see `engine::write_manifest`).
    pub fn defer_next(&self) {
        self.defer.store(true, Ordering::Relaxed);
    }

    /// Waits for the save still running, if any.
    pub fn wait(&self) {
        let running = self.running.lock().unwrap_or_else(|e| e.into_inner()).take();
        if let Some(handle) = running {
            // A failed save is what a failed synchronous one would have
            // been at open: ignored, the old file standing whole.
            let _ = handle.join();
        }
    }

    pub(crate) fn take_defer(&self) -> bool {
        self.defer.swap(false, Ordering::Relaxed)
    }

    /// Starts saving `text` to `path` on a thread; hands `text` back when no
    /// thread can be started.
    pub(crate) fn save_in_background(&self, path: &Path, text: Vec<u8>) -> Result<(), Vec<u8>> {
        // The browser's one worker has no threads to hand the save to.
        #[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
        {
            let _ = path;
            Err(text)
        }
        #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
        {
            let path = path.to_path_buf();
            let shared = std::sync::Arc::new(text);
            let theirs = std::sync::Arc::clone(&shared);
            let sync = self.sync;
            let started = std::thread::Builder::new().name("brintdb-manifest".into()).spawn(move || {
                let _ = save_bytes(&path, &theirs, sync);
            });
            match started {
                Ok(handle) => {
                    *self.running.lock().unwrap_or_else(|e| e.into_inner()) = Some(handle);
                    Ok(())
                }
                // The closure, and its share of the text, went with the failure.
                Err(_) => Err(std::sync::Arc::unwrap_or_clone(shared)),
            }
        }
    }
}

impl Drop for ManifestSaves {
    fn drop(&mut self) {
        self.wait();
    }
}
