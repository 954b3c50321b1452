//! The part of a model store that does not depend on the model's fields.
//!
//! A generated `{Model}Storage` keeps its columns, tombstones and maps as its
//! own fields and implements [`ModelFiles`] (its columns, in order, and its
//! tombstones) and [`ModelStore`] (its record, its identity, its row encode
//! and decode, its indexes). Everything here is written once over those
//! traits: the commit and checkpoint order, the rollback cut, the manifest,
//! the log framing, the renumbering after a compaction and the fold of new
//! rows into the maps.
//!
//! The crash order every function keeps: columns before the tombstones, the
//! tombstone file being the row-count anchor that recovery trusts.

use std::collections::BTreeMap;
use std::hash::Hash;
use std::io;
use std::path::{Path, PathBuf};
use std::sync::Arc;

use crate::indexes::index_entries::{Add, AddBatch, IndexVisit, Remove};
use crate::engine::maintain::ModelUpkeep;
use crate::{
    ColumnKind, ColumnMetadata, ColumnType, FixedColumn, IdMap, Manifest, ManifestSaves, RowAnchor, RowIds, Tombstones, VariableColumn, Versions,
};

/// One column file of a model, as the engine sees it.
pub trait StoredColumn {
    /// Rows the column holds (on disk and staged).
    fn rows(&self) -> usize;
    /// Keeps appended values in memory until [`StoredColumn::flush`].
    fn stage(&mut self);
    /// Writes the staged values.
    fn flush(&mut self) -> io::Result<()>;
    /// Bytes of the staged values, which memory holds until the flush.
    fn staged(&self) -> usize;
    /// Syncs the column's files.
    fn sync(&self) -> io::Result<()>;
    /// Handles of its own to the files `sync` syncs.
    fn sync_handles(&self, out: &mut Vec<crate::files::fs::File>) -> io::Result<()>;
    /// Cuts the column back to `rows` rows.
    fn cut(&mut self, rows: usize) -> io::Result<()>;
    /// Forgets the rows from `rows` on, leaving their bytes in the files for
    /// the caller to write again over them at once.
    fn rewind(&mut self, rows: usize) -> io::Result<()>;
    /// Cuts the bytes past the written rows that a `rewind` left.
    fn trim(&mut self) -> io::Result<()>;
    /// Re-reads the row bound from the file lengths on disk.
    fn refresh(&mut self) -> io::Result<()>;
    /// Opens the column's files again: a compaction replaced them.
    fn reopen(&mut self) -> io::Result<()>;
    /// Appends the value `fill` names; a fill of the other column kind is refused.
    fn append_fill(&mut self, fill: Fill) -> io::Result<()>;
    /// The column's file (a variable column's data file).
    fn file(&self) -> &Path;
    /// The column's files as an error names them.
    fn files(&self) -> String;
    /// Checks the layout of the first `rows` rows where the format allows a
    /// check (a variable column's entries); damage is an `InvalidData` error
    /// naming the file and the row.
    fn check(&mut self, rows: usize) -> io::Result<()>;
    /// The rows before the first whose layout that check refuses.
    fn rows_in_place(&mut self) -> io::Result<usize>;
}

macro_rules! stored_column {
    ($t:ty) => {
        impl StoredColumn for $t {
            fn rows(&self) -> usize {
                self.len()
            }
            fn stage(&mut self) {
                self.stage_appends();
            }
            fn flush(&mut self) -> io::Result<()> {
                self.flush_staged()
            }
            fn staged(&self) -> usize {
                self.staged_bytes()
            }
            fn sync(&self) -> io::Result<()> {
                self.sync_to_drive()
            }
            fn sync_handles(&self, out: &mut Vec<crate::files::fs::File>) -> io::Result<()> {
                <$t>::sync_handles(self, out)
            }
            fn cut(&mut self, rows: usize) -> io::Result<()> {
                self.truncate_to_rows(rows)
            }
            fn rewind(&mut self, rows: usize) -> io::Result<()> {
                self.rewind_to(rows)
            }
            fn trim(&mut self) -> io::Result<()> {
                <$t>::trim(self)
            }
            fn refresh(&mut self) -> io::Result<()> {
                self.sync_from_disk()
            }
            fn reopen(&mut self) -> io::Result<()> {
                <$t>::reopen(self)
            }
            fn append_fill(&mut self, fill: Fill) -> io::Result<()> {
                <$t>::append_fill(self, fill)
            }
            fn file(&self) -> &Path {
                <$t>::file(self)
            }
            fn files(&self) -> String {
                <$t>::files(self)
            }
            fn check(&mut self, rows: usize) -> io::Result<()> {
                <$t>::check(self, rows)
            }
            fn rows_in_place(&mut self) -> io::Result<usize> {
                <$t>::rows_in_place(self)
            }
        }
    };
}

impl FixedColumn {
    /// Appends `fill`'s value: zero bytes, as wide as the column.
    fn append_fill(&mut self, fill: Fill) -> io::Result<()> {
        if fill != Fill::Zeros {
            return Err(io::Error::new(io::ErrorKind::InvalidInput, "a text fill for a fixed-width column"));
        }
        let mut stack = [0u8; 64];
        let heap;
        let zeros: &[u8] = match stack.get_mut(..self.width()) {
            Some(slot) => slot,
            None => {
                heap = vec![0u8; self.width()];
                &heap
            }
        };
        self.append_bytes(zeros)
    }

    fn file(&self) -> &Path {
        self.path()
    }

    fn files(&self) -> String {
        self.path().display().to_string()
    }

    /// Any bytes are a value of some row: nothing to check.
    fn check(&mut self, _rows: usize) -> io::Result<()> {
        Ok(())
    }

    fn rows_in_place(&mut self) -> io::Result<usize> {
        Ok(self.len())
    }
}

impl VariableColumn {
    /// Appends `fill`'s value: an absent optional value is tag 0 and no
    /// text, a required string the empty text, a required JSON value `null`.
    fn append_fill(&mut self, fill: Fill) -> io::Result<()> {
        match fill {
            Fill::OptionalString | Fill::OptionalJson => self.append_tagged(0u8, ""),
            Fill::String => self.append_string(""),
            Fill::Json => self.append_string("null"),
            Fill::Zeros | Fill::Nothing => {
                Err(io::Error::new(io::ErrorKind::InvalidInput, "no text fill for a variable-width column"))
            }
        }
    }

    fn file(&self) -> &Path {
        self.data_path()
    }

    fn files(&self) -> String {
        format!("{} (entries in {})", self.data_path().display(), self.offsets_path().display())
    }

    fn check(&mut self, rows: usize) -> io::Result<()> {
        self.check_entries(rows)
    }
}
stored_column!(FixedColumn);
stored_column!(VariableColumn);

/// A callback over one column; an error stops the walk.
pub type ColumnVisit<'a> = dyn FnMut(&mut dyn StoredColumn) -> io::Result<()> + 'a;

/// The files of a model store: its columns in schema order and its tombstones.
pub trait ModelFiles {
    /// Calls `visit` with every column in order, stopping at the first error.
    fn each_column(&mut self, visit: &mut ColumnVisit<'_>) -> io::Result<()>;
    fn tombstones(&mut self) -> &mut Tombstones;
    /// Rows of every column, in order.
    fn column_rows(&mut self) -> Vec<usize> {
        let mut rows = Vec::new();
        let _ = self.each_column(&mut |c| {
            rows.push(c.rows());
            Ok(())
        });
        rows
    }
}

/// Writes what a transaction staged, each column file once, then the
/// tombstones: the anchor goes last, so a crash in between leaves only rows
/// past the anchor, which the next open cuts.
pub fn write_staged(files: &mut dyn ModelFiles) -> io::Result<()> {
    files.each_column(&mut |c| c.flush())?;
    files.tombstones().flush_staged()
}

/// Bytes of every column's and the tombstones' staged values.
pub fn staged_bytes(files: &mut dyn ModelFiles) -> usize {
    let mut bytes = files.tombstones().staged_bytes();
    let _ = files.each_column(&mut |c| {
        bytes += c.staged();
        Ok(())
    });
    bytes
}

/// Syncs every column, the tombstones and their directory, side by side:
/// whatever reaches the drive first, the log holds every row until they all
/// have, and only then is emptied.
pub fn sync_files(files: &mut dyn ModelFiles) -> io::Result<()> {
    sync_job(files)?()
}

/// [`sync_files`] as one job on handles of its own, which may run on
/// another thread once the writer has let the store go.
pub fn sync_job(files: &mut dyn ModelFiles) -> io::Result<crate::files::file_io::SyncJob> {
    let mut handles = Vec::new();
    files.each_column(&mut |c| c.sync_handles(&mut handles))?;
    let mut jobs: Vec<crate::files::file_io::SyncJob> = handles
        .into_iter()
        .map(|file| Box::new(move || file.sync_data()) as crate::files::file_io::SyncJob)
        .collect();
    jobs.extend(files.tombstones().barrier_jobs()?);
    Ok(Box::new(move || crate::files::file_io::sync_side_by_side(jobs)))
}

/// [`write_staged`], then [`sync_files`].
pub fn commit(files: &mut dyn ModelFiles) -> io::Result<()> {
    write_staged(files)?;
    sync_files(files)
}

/// Turns staging on for every column and the tombstones.
pub fn stage_all(files: &mut dyn ModelFiles) {
    let _ = files.each_column(&mut |c| {
        c.stage();
        Ok(())
    });
    files.tombstones().stage_appends();
}

/// Cuts every column (not the tombstones) back to `rows`; the first error stops it.
pub fn cut_columns(files: &mut dyn ModelFiles, rows: usize) -> io::Result<()> {
    files.each_column(&mut |c| c.cut(rows))
}

/// Cuts every column, then the tombstones, back to `rows`; the first error stops it.
pub fn truncate_all(files: &mut dyn ModelFiles, rows: usize) -> io::Result<()> {
    files.each_column(&mut |c| c.cut(rows))?;
    files.tombstones().truncate_to_rows(rows)
}

/// Cuts every column and the tombstones back to `rows`, each whatever the
/// others did: the undo of a failed append, which has already failed once.
pub fn cut_all_best_effort(files: &mut dyn ModelFiles, rows: usize) {
    let _ = files.each_column(&mut |c| {
        let _ = c.cut(rows);
        Ok(())
    });
    let _ = files.tombstones().truncate_to_rows(rows);
}

/// Re-derives every row bound from the files on disk and returns the rows
/// another writer made complete. The tombstones are read first: a writer
/// appends every column of a row before its tombstone byte, so every column
/// bound refreshed afterwards covers the returned count. A column is bound
/// at that count: the bytes past it are another writer's row under way, or
/// what a writer killed before its tombstones left, which the next append
/// writes over rather than behind.
pub fn refresh_from_disk(files: &mut dyn ModelFiles) -> usize {
    let tombstones = files.tombstones();
    let _ = tombstones.sync_from_disk();
    let complete = tombstones.len();
    let _ = files.each_column(&mut |c| {
        if c.refresh().is_ok() && c.rows() > complete {
            let _ = c.rewind(complete);
        }
        Ok(())
    });
    complete
}

/// The payload of a model log record: the row index, the deleted flag, the
/// record's JSON.
pub fn log_payload(row: usize, deleted: bool, record_json: &[u8]) -> Vec<u8> {
    let mut payload = Vec::with_capacity(9 + record_json.len());
    payload.extend_from_slice(&log_payload_head(row, deleted));
    payload.extend_from_slice(record_json);
    payload
}

/// The bytes of a log payload before the record's JSON.
pub fn log_payload_head(row: usize, deleted: bool) -> [u8; 9] {
    let mut head = [0u8; 9];
    head[..8].copy_from_slice(&(row as u64).to_le_bytes());
    head[8] = u8::from(deleted);
    head
}

/// A log payload split into its row index, deleted flag and record bytes;
/// `None` for a payload too short to be one.
pub fn split_log_payload(payload: &[u8]) -> Option<(usize, bool, &[u8])> {
    if payload.len() < 9 {
        return None;
    }
    let mut row = [0u8; 8];
    row.copy_from_slice(&payload[..8]);
    Some((u64::from_le_bytes(row) as usize, payload[8] != 0, &payload[9..]))
}

/// What a column added to a model that already holds rows is filled with,
/// one value per row, when its field has no schema default: what a reader
/// of the column takes for the type's zero or absent value.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Fill {
    /// Zero bytes, the column's width: zero, false, the all-zero uuid, the
    /// first enum variant, an empty bounded string, an absent optional value.
    Zeros,
    /// The empty string.
    String,
    /// An absent optional string.
    OptionalString,
    /// The JSON value `null`.
    Json,
    /// An absent optional JSON value.
    OptionalJson,
    /// None: a column of values stored as JSON texts that no zero value
    /// stands for is left short.
    Nothing,
}

impl Fill {
    /// The message a failure to append the fill of the column at
    /// `relative_path` ends in; a fixed column's kind is in its file name.
    fn failure(self, relative_path: &str) -> &'static str {
        let file = relative_path.rsplit('/').next().unwrap_or(relative_path);
        match self {
            Fill::Json | Fill::OptionalJson => "Failed to backfill json column",
            Fill::String | Fill::OptionalString => "Failed to backfill string column",
            Fill::Zeros if file.starts_with("enum_") => "Failed to backfill enum column",
            Fill::Zeros if file.starts_with("inline_string_") => "Failed to backfill inline string column",
            Fill::Zeros | Fill::Nothing => "Failed to backfill column",
        }
    }
}

/// One column of a model's manifest, with the fill a backfill of it appends.
#[derive(Clone, Debug)]
pub struct ColumnSpec {
    pub name: &'static str,
    pub column_type: ColumnType,
    pub column_index: usize,
    pub value_size: usize,
    pub kind: ColumnKind,
    pub relative_path: &'static str,
    pub fill: Fill,
}

impl ColumnSpec {
    /// A fixed-width column of `value_size` bytes per row.
    pub const fn fixed(
        name: &'static str,
        column_type: ColumnType,
        column_index: usize,
        value_size: usize,
        relative_path: &'static str,
    ) -> Self {
        ColumnSpec {
            name,
            column_type,
            column_index,
            value_size,
            kind: ColumnKind::Fixed,
            relative_path,
            fill: Fill::Zeros,
        }
    }

    /// A variable-width column of required strings.
    pub const fn variable(name: &'static str, column_index: usize, relative_path: &'static str) -> Self {
        Self::variable_filled(name, column_index, relative_path, Fill::String)
    }

    /// A variable-width column of optional strings.
    pub const fn optional_string(name: &'static str, column_index: usize, relative_path: &'static str) -> Self {
        Self::variable_filled(name, column_index, relative_path, Fill::OptionalString)
    }

    /// A variable-width column of required JSON values.
    pub const fn json(name: &'static str, column_index: usize, relative_path: &'static str) -> Self {
        Self::variable_filled(name, column_index, relative_path, Fill::Json)
    }

    /// A variable-width column that a backfill leaves alone.
    pub const fn unfilled(name: &'static str, column_index: usize, relative_path: &'static str) -> Self {
        Self::variable_filled(name, column_index, relative_path, Fill::Nothing)
    }

    /// A variable-width column of optional JSON values.
    pub const fn optional_json(name: &'static str, column_index: usize, relative_path: &'static str) -> Self {
        Self::variable_filled(name, column_index, relative_path, Fill::OptionalJson)
    }

    const fn variable_filled(name: &'static str, column_index: usize, relative_path: &'static str, fill: Fill) -> Self {
        ColumnSpec {
            name,
            column_type: ColumnType::String,
            column_index,
            value_size: 0,
            kind: ColumnKind::Variable,
            relative_path,
            fill,
        }
    }
}

/// Appends the fill of column `column` of `columns` (in the order of
/// [`ModelFiles::each_column`]) to that column: the backfill of a column
/// added to a model that already holds rows. `false` when there is no such
/// column. A failure to append is fatal, as every failure of a store's own
/// files at open is.
pub fn backfill(files: &mut dyn ModelFiles, columns: &[ColumnSpec], column: usize) -> bool {
    let Some(spec) = columns.get(column).filter(|s| s.fill != Fill::Nothing) else { return false };
    let mut at = 0;
    let mut found = false;
    let outcome = files.each_column(&mut |c| {
        let this = at;
        at += 1;
        if this != column {
            return Ok(());
        }
        found = true;
        c.append_fill(spec.fill)
    });
    // The message and the error as `expect` writes them.
    if let Err(e) = outcome {
        panic!("{}: {e:?}", spec.fill.failure(spec.relative_path));
    }
    found
}

thread_local! {
    /// The next manifest save on this thread may run on a thread of its own
    /// (`saving_in_background`).
    static IN_BACKGROUND: std::cell::Cell<bool> = const { std::cell::Cell::new(false) };
    /// The next manifest save on this thread hands its record over instead
    /// (`manifest_record`), and the record it handed over.
    static HAND_OVER: std::cell::Cell<bool> = const { std::cell::Cell::new(false) };
    static HANDED: std::cell::RefCell<Option<Vec<u8>>> = const { std::cell::RefCell::new(None) };
}

/// The record `save` (a store's save of its manifest, through
/// [`write_manifest`]) would write, computed as it would be but neither
/// written nor waited for: a compaction puts it in its new tree, whose
/// syncs make it durable with the exchange. `None` when `save` saved
/// nothing through [`write_manifest`].
pub fn manifest_record(save: impl FnOnce() -> io::Result<()>) -> io::Result<Option<Vec<u8>>> {
    HAND_OVER.with(|h| h.set(true));
    let saved = save();
    HAND_OVER.with(|h| h.set(false));
    let record = HANDED.with(|r| r.borrow_mut().take());
    saved.map(|()| record)
}

/// Runs `save` (a store's save of its manifest, through
/// [`write_manifest`]) as if the store had asked for it to run on a thread
/// of its own ([`ManifestSaves::defer_next`]): a checkpoint's counters need
/// not hold its writer up.
pub fn saving_in_background<T>(save: impl FnOnce() -> T) -> T {
    IN_BACKGROUND.with(|b| b.set(true));
    let saved = save();
    IN_BACKGROUND.with(|b| b.set(false));
    saved
}

/// Writes the `manifest.json` at `path`, keeping the compaction epoch, the
/// schema version (`schema_version` when there is none yet) and the sequence
/// floors it already holds; each of `floors` raises its floor to the value
/// given. A file that already holds exactly the new record is not rewritten.
///
/// `saves` are the store's: the call first waits for its save still
/// running, and when the store asked for it ([`ManifestSaves::defer_next`])
/// and only the counters change (row count, last checkpoint, sequence
/// floors: the layout stays the file's), the new record is saved on a
/// thread of its own, atomically and synced as ever, while the caller goes
/// on. Nothing else reads those counters before the store's next save or its
/// drop, both of which wait for it; a layout that changes, or a file that is
/// missing or unreadable, is saved before this returns.
#[allow(clippy::too_many_arguments)]
pub fn write_manifest(
    saves: &ManifestSaves,
    path: &Path,
    row_count: usize,
    columns: &[ColumnSpec],
    schema_version: u32,
    engine_version: u32,
    floors: &[(&str, u64)],
) -> io::Result<()> {
    let handing_over = HAND_OVER.with(|h| h.replace(false));
    if !handing_over {
        saves.wait();
    }
    let deferred = saves.take_defer() | IN_BACKGROUND.with(|b| b.replace(false));
    // Read once: the carried values come from it, and a file that already
    // holds the new record's bytes is left as it is.
    let current = crate::files::fs::read(path).ok();
    let previous = current.as_deref().and_then(|bytes| Manifest::from_bytes(path, bytes).ok());
    let mut auto_sequences: BTreeMap<String, u64> =
        previous.as_ref().map(|m| m.auto_sequences.clone()).unwrap_or_default();
    for &(name, live) in floors {
        let slot = auto_sequences.entry(name.to_string()).or_insert(0);
        if live > *slot {
            *slot = live;
        }
    }
    let manifest = Manifest {
        row_count,
        columns: columns
            .iter()
            .map(|c| ColumnMetadata {
                name: c.name.to_string(),
                column_type: c.column_type.clone(),
                column_index: c.column_index,
                value_size: c.value_size,
                kind: c.kind,
                relative_path: c.relative_path.to_string(),
            })
            .collect(),
        wal_enabled: false,
        last_checkpoint: row_count as u64,
        compaction_epoch: previous.as_ref().map(|m| m.compaction_epoch).unwrap_or(0),
        schema_version: previous.as_ref().map(|m| m.schema_version).unwrap_or(schema_version),
        engine_version,
        row_anchor: Some(RowAnchor { relative_path: "tombstones.bin".to_string(), bytes_per_row: 1 }),
        auto_sequences,
    };
    let text = manifest.to_bytes()?;
    if handing_over {
        HANDED.with(|r| *r.borrow_mut() = Some(text));
        return Ok(());
    }
    if current.as_deref() == Some(text.as_slice()) {
        return Ok(());
    }
    if deferred && previous.is_some_and(|p| p.same_layout(&manifest)) {
        let Err(text) = saves.save_in_background(path, text) else { return Ok(()) };
        return crate::files::manifest::save_bytes(path, &text, saves.syncs());
    }
    crate::files::manifest::save_bytes(path, &text, saves.syncs())
}

/// Raises the compaction epoch of the manifest at `path`: a compaction
/// renumbers rows, so an incremental backup against an older base is refused.
pub fn bump_compaction_epoch(path: &Path) {
    if let Ok(mut manifest) = Manifest::load_from(path) {
        manifest.compaction_epoch = manifest.compaction_epoch.saturating_add(1);
        let _ = manifest.save_to(path);
    }
}

/// The column names the manifest at `path` knows; `None` without a manifest.
pub fn manifest_column_names(path: &Path) -> Option<Vec<String>> {
    Manifest::load_from(path).ok().map(|m| m.columns.into_iter().map(|c| c.name).collect())
}

/// Records that `row` holds the newest version of `id`, whose newest row
/// was `before` (as the map gave it); returns `before`.
#[inline]
pub fn map_version<Id: Clone + Eq + Hash + 'static>(
    id_to_row: &mut Arc<IdMap<Id, usize>>,
    id_versions: Option<&mut Arc<IdMap<Id, Versions>>>,
    id: &Id,
    before: Option<usize>,
    row: usize,
) -> Option<usize> {
    let replaced = Arc::make_mut(id_to_row).replace(id.clone(), before, row);
    if let (Some(versions), Some(before)) = (id_versions, replaced) {
        add_version(Arc::make_mut(versions), id, before, row);
    }
    replaced
}

/// Adds `row` to the versions of `id`, whose newest row was `before`. Only
/// an id with more than one version has a list (an id's one version is its
/// newest row), so that a table of ids written once holds no lists at all.
#[inline]
pub fn add_version<Id: Clone + Eq + Hash + 'static>(versions: &mut IdMap<Id, Versions>, id: &Id, before: usize, row: usize) {
    if before == row {
        return;
    }
    match versions.get_mut(id) {
        Some(list) => list.push(row),
        None => {
            let mut list = Versions::one(before);
            list.push(row);
            versions.insert(id.clone(), list);
        }
    }
}

/// The rows a compaction keeps: the newest version of every id, unless it is
/// deleted. A row whose tombstone cannot be read is kept: nothing is lost.
pub fn rows_to_keep<Id: Clone + Eq + Hash + 'static>(id_to_row: &IdMap<Id, usize>, tombstones: &Tombstones) -> Vec<usize> {
    let mut keep = Vec::with_capacity(id_to_row.len());
    for row in id_to_row.values() {
        if !tombstones.is_deleted(row).unwrap_or(false) {
            keep.push(row);
        }
    }
    keep
}

/// The identity map and version lists after a compaction kept `keep_sorted`
/// (ascending): every kept row moves to its rank among the kept rows, and
/// every id is left with one version, so no list.
pub fn renumber<Id: Clone + Eq + Hash + 'static>(
    old_id_to_row: &IdMap<Id, usize>,
    keep_sorted: &[usize],
) -> (IdMap<Id, usize>, IdMap<Id, Versions>) {
    let mut id_to_row = old_id_to_row.clone();
    id_to_row.retain_mut(|row| match keep_sorted.binary_search(row) {
        Ok(rank) => {
            *row = rank;
            true
        }
        Err(_) => false,
    });
    (id_to_row, IdMap::default())
}

/// The live rows in ascending order.
pub fn live_rows<Id: Clone + Eq + Hash + 'static>(id_to_row: &IdMap<Id, usize>, tombstones: &Tombstones) -> Vec<usize> {
    let mut rows: Vec<usize> =
        id_to_row.values().filter(|&r| !tombstones.is_deleted(r).unwrap_or(true)).collect();
    rows.sort_unstable();
    rows
}

/// The dead versions the files hold: rows that are not the live newest
/// version of their id.
pub fn dead_versions<Id: Clone + Eq + Hash + 'static>(
    id_to_row: &IdMap<Id, usize>,
    tombstones: &Tombstones,
    row_count: usize,
) -> u64 {
    let live = id_to_row.values().filter(|&r| !tombstones.is_deleted(r).unwrap_or(true)).count();
    row_count.saturating_sub(live) as u64
}

/// Reports a compaction of the model in `model_dir` that rewrote nothing.
pub fn warn_compaction_failed(model_dir: &str, error: &dyn std::fmt::Display) {
    warn(format_args!("brintdb: compaction of '{model_dir}' failed, nothing was rewritten: {error}"));
}

/// Writes a line to standard error; a failing stderr is ignored.
pub fn warn(message: std::fmt::Arguments<'_>) {
    use std::io::Write as _;
    let _ = writeln!(io::stderr(), "{message}");
}

/// A model store's rows: its record and how it is encoded into the columns.
pub trait ModelRows: ModelFiles {
    type Record;
    /// The columns in the order of [`ModelFiles::each_column`]: the field
    /// each stores and its layout, as the manifest records them.
    const COLUMNS: &'static [ColumnSpec];
    /// The record of a log entry's bytes.
    fn decode_log_record(bytes: &[u8]) -> Option<Self::Record>;
    /// Appends the record's value to every column.
    fn append_columns(&mut self, record: &Self::Record) -> io::Result<()> {
        for column in 0..Self::COLUMNS.len() {
            self.append_column(column, record)?;
        }
        Ok(())
    }
    /// Appends the record's value to column `column` alone.
    fn append_column(&mut self, column: usize, record: &Self::Record) -> io::Result<()>;
    /// Appends the default value of column `column`, for a column added to a
    /// model that already holds rows; `false` when it has none. It is the
    /// column's [`Fill`]; a model whose fields carry schema defaults appends
    /// those itself.
    fn backfill_column(&mut self, column: usize) -> bool
    where
        Self: Sized,
    {
        backfill(self, Self::COLUMNS, column)
    }
}

/// A file that an open cut shorter than it found it: rows past the
/// row-count anchor (or past a column torn short) that no log record held,
/// or a log's torn last write.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct RecoveryCut {
    pub file: PathBuf,
    /// The length before and after the cut, in `unit`s.
    pub rows_before: usize,
    pub rows_after: usize,
    pub unit: CutUnit,
}

/// What a [`RecoveryCut`] counts.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum CutUnit {
    /// Rows of a column, an anchor or a junction file.
    Rows,
    /// Bytes of a log: the written part of its torn last write.
    Bytes,
}

impl std::fmt::Display for RecoveryCut {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        let unit = match self.unit {
            CutUnit::Rows => "rows",
            CutUnit::Bytes => "bytes",
        };
        write!(f, "{} cut from {} to {} {unit}", self.file.display(), self.rows_before, self.rows_after)
    }
}

/// What an open made of a store's files.
#[derive(Debug, Default)]
pub struct Recovered {
    /// The store's rows after the open.
    pub rows: usize,
    /// Every file it cut shorter, each said once on standard error too.
    pub cuts: Vec<RecoveryCut>,
    /// The compaction epoch of the manifest (0 without one).
    pub epoch: u64,
    /// Log records the open did not take, their rows lost from the files
    /// under `fsync = "never"`: the log no longer describes the files, and
    /// is emptied (the rows it took are in the files).
    pub left_behind: bool,
}

/// What the database's transaction journal tells the open of one store.
#[derive(Clone, Copy, Debug, Default)]
pub struct FromJournal<'a> {
    /// The mark of a transaction that the journal, in its earlier form,
    /// still holds open: its rows reached the files before its commit
    /// record, so those past the mark are not committed. `None`: no cap.
    pub durable_below: Option<usize>,
    /// The log records (the payloads of the store's own log: row index,
    /// deleted flag, record) of the rows of committed transactions, in
    /// commit order, each with the compaction epoch of the files it was
    /// written to.
    pub rows: &'a [(u64, Vec<u8>)],
}

impl FromJournal<'_> {
    /// Nothing: an open of a store without a journal, or after a rewrite
    /// that left no row anywhere but in the files.
    pub const NOTHING: FromJournal<'static> = FromJournal { durable_below: None, rows: &[] };
}

/// The error of an open that found `file` damaged: `InvalidData`, naming
/// the file and what was wrong.
pub fn damaged(file: &Path, what: std::fmt::Arguments<'_>) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, format!("{}: {what}", file.display()))
}

/// The store an open returned, or its panic: damage (`InvalidData`) with
/// its own message, which begins with the text of the read that found it,
/// any other failure behind `what`.
#[track_caller]
pub fn opened<T>(result: io::Result<T>, what: &str) -> T {
    match result {
        Ok(store) => store,
        Err(e) if e.kind() == io::ErrorKind::InvalidData => panic!("{e}"),
        Err(e) => panic!("{what}: {e:?}"),
    }
}

/// `e` with `what` in front of its message, its kind kept.
pub fn prefixed(what: &str, e: io::Error) -> io::Error {
    io::Error::new(e.kind(), format!("{what}: {e}"))
}

/// The value a failed read hands its index pass while the open goes on to
/// report the damage; never stored. Inline strings of any width are arrays,
/// which `Default` covers only up to 32 bytes.
pub trait Placeholder {
    fn placeholder() -> Self;
}

impl<const N: usize> Placeholder for [u8; N] {
    fn placeholder() -> Self {
        [0; N]
    }
}

impl Placeholder for &[u8] {
    fn placeholder() -> Self {
        &[]
    }
}

impl Placeholder for &str {
    fn placeholder() -> Self {
        ""
    }
}

impl Placeholder for String {
    fn placeholder() -> Self {
        String::new()
    }
}

impl Placeholder for Vec<u8> {
    fn placeholder() -> Self {
        Vec::new()
    }
}

macro_rules! zero_placeholder {
    ($($t:ty),*) => {
        $(impl Placeholder for $t {
            fn placeholder() -> Self {
                <$t>::default()
            }
        })*
    };
}
zero_placeholder!(u8, u32, u64, i32, i64, f64, bool);

impl<T> Placeholder for Option<T> {
    fn placeholder() -> Self {
        None
    }
}

/// The error of a value an open found damaged: `InvalidData` with the text a
/// read that met it would stop with, "corrupt column {file}: invalid {what}
/// at row {row}", the file relative to the data root.
pub fn damaged_value(file: &str, what: &str, row: usize) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, crate::damage::corrupt_message(file, what, row))
}

/// The first read that failed in an open's index passes, which run on
/// several threads and have no error path of their own: the failed read
/// gives its pass a default value, and the open returns the error once the
/// passes end, as damage (`InvalidData`) with the text a read at query time
/// would stop with (see `damage`).
#[derive(Default)]
pub struct OpenDamage(std::sync::Mutex<Option<io::Error>>);

impl OpenDamage {
    #[cold]
    fn record(&self, e: io::Error) {
        let mut first = self.0.lock().unwrap_or_else(|p| p.into_inner());
        if first.is_none() {
            *first = Some(e);
        }
    }

    /// A read of row `row` of the column in `file` that failed with `e`.
    #[cold]
    pub fn note_at<T: Placeholder>(&self, file: &str, row: usize, e: io::Error) -> T {
        self.record(io::Error::new(io::ErrorKind::InvalidData, crate::damage::unreadable_message(file, row, &e)));
        T::placeholder()
    }

    /// The text of a bounded-string slot, as [`crate::files::decode::inline_str`]
    /// reads it; text that is not UTF-8 is damage of row `row` of the
    /// column in `file`, and reads as empty.
    #[inline]
    pub fn inline_str<'a>(&self, file: &str, row: usize, slot: &'a [u8], start: usize, prefix: usize, capacity: usize) -> &'a str {
        crate::files::decode::try_inline_str(slot, start, prefix, capacity).unwrap_or_else(|_| self.damaged(file, "string text", row))
    }

    /// A key of the bounded-string column in `file` that its key type
    /// refused; the key's default stands in.
    #[cold]
    pub fn key<T: Default>(&self, file: &str, row: usize) -> T {
        self.record(damaged_value(file, "inline string key", row));
        T::default()
    }

    /// `byte` when it is a discriminant of the enum `name` of `variants`
    /// variants; any other is damage of row `row` of the column in `file`,
    /// and reads as the first variant.
    #[inline]
    pub fn discriminant(&self, file: &str, row: usize, name: &str, variants: usize, byte: u8) -> u8 {
        if usize::from(byte) < variants {
            return byte;
        }
        self.damaged(file, &format!("enum {name}"), row)
    }

    /// A value of row `row` of the column in `file` that is not a valid `what`.
    #[cold]
    fn damaged<T: Placeholder>(&self, file: &str, what: &str, row: usize) -> T {
        self.record(damaged_value(file, what, row));
        T::placeholder()
    }

    /// A decoded slot, or its decoder's message of the damage it found.
    #[inline]
    pub fn slot<T: Placeholder>(&self, decoded: Result<T, String>) -> T {
        decoded.unwrap_or_else(|message| {
            self.record(io::Error::new(io::ErrorKind::InvalidData, message));
            T::placeholder()
        })
    }

    pub fn result(self) -> io::Result<()> {
        match self.0.into_inner().unwrap_or_else(|p| p.into_inner()) {
            Some(e) => Err(e),
            None => Ok(()),
        }
    }
}

/// Brings the files of the store in `dir` to a consistent length at open.
///
/// The tombstone file's length is the number of rows written (the anchor).
/// The rows the log and the journal still hold, from the first of their run
/// that ends at the anchor, are not taken from the files, whose bytes of
/// them need not have reached the disk (a power loss keeps any of an
/// unsynced page's versions): the anchor comes down to that row. A column
/// shorter than the anchor whose rows are still in the log is redone from
/// it; every column is then cut to the anchor and the log's versions from
/// it on are redone in full. A column the manifest does not know (a field
/// added to the schema) is backfilled with its default.
///
/// The rows known durable are the manifest's count (written by the last
/// open, checkpoint or compaction) when the log syncs, capped at
/// `durable_below` (the mark of a transaction the journal still holds open,
/// whose rows the open cuts next); `None`, for a log that does not sync,
/// knows none. A row below that count that the
/// anchor or a known column lacks, and that the log cannot redo, was
/// written, synced and then lost: that is damage, returned as an
/// `InvalidData` error naming the file and both lengths, with nothing cut.
/// Past it, a short column is a torn write and brings the anchor down to
/// it. Every file left shorter than it was is reported in the result.
///
/// A transaction's rows are logged in the journal (`journal`: each with the
/// compaction epoch it was written under), the other rows in the store's own
/// log (`payloads`); by row index, the two are every record the synced
/// files may lack. Journal rows of another epoch than the manifest's are
/// left out: a compaction has renumbered the rows since, and its files
/// hold those rows already.
///
/// A log that does not sync (`durable_below` `None`, `fsync = "never"`)
/// makes no row durable and can lose anything to a power loss, its
/// bookkeeping included; the open still brings the files to one length:
/// a manifest that does not parse is lost (the store's own layout stands
/// for it, and the journal's rows, whose epoch went with it, are left out),
/// a variable column is torn at its first entry out of place, the run of
/// rows written again from their records ends where the shortest column
/// does, and records past a row nothing holds are left behind
/// ([`Recovered::left_behind`]).
pub fn recover<S: ModelRows>(
    store: &mut S,
    dir: &Path,
    payloads: &[&[u8]],
    durable_below: Option<usize>,
    journal: &[(u64, Vec<u8>)],
) -> io::Result<Recovered> {
    recover_files(store, dir, payloads, durable_below, journal)
}

/// A store as its open's recovery sees it. The trait is object-safe, so the
/// recovery below is compiled once rather than once per model: an open runs
/// it once per store, and nothing in it is hot.
trait Redo: ModelFiles {
    fn columns(&self) -> &'static [ColumnSpec];
    /// Decodes the log record `bytes` and appends it to every column whose
    /// row count is `row`; `false` when the record does not decode.
    fn redo_short(&mut self, bytes: &[u8], row: usize, rows: &[usize]) -> io::Result<bool>;
    /// Decodes the log record `bytes` and appends it to every column.
    fn redo_row(&mut self, bytes: &[u8]) -> io::Result<bool>;
    /// Whether the log record `bytes` decodes.
    fn decodes(&self, bytes: &[u8]) -> bool;
    fn backfill_one(&mut self, column: usize) -> bool;
}

impl<S: ModelRows> Redo for S {
    fn columns(&self) -> &'static [ColumnSpec] {
        S::COLUMNS
    }

    fn redo_short(&mut self, bytes: &[u8], row: usize, rows: &[usize]) -> io::Result<bool> {
        let Some(record) = S::decode_log_record(bytes) else { return Ok(false) };
        for (column, &rows) in rows.iter().enumerate() {
            if rows == row {
                self.append_column(column, &record)?;
            }
        }
        Ok(true)
    }

    fn redo_row(&mut self, bytes: &[u8]) -> io::Result<bool> {
        let Some(record) = S::decode_log_record(bytes) else { return Ok(false) };
        self.append_columns(&record)?;
        Ok(true)
    }

    fn decodes(&self, bytes: &[u8]) -> bool {
        S::decode_log_record(bytes).is_some()
    }

    fn backfill_one(&mut self, column: usize) -> bool {
        self.backfill_column(column)
    }
}

fn recover_files(
    store: &mut dyn Redo,
    dir: &Path,
    payloads: &[&[u8]],
    durable_below: Option<usize>,
    journal: &[(u64, Vec<u8>)],
) -> io::Result<Recovered> {
    let columns = store.columns();
    let manifest_path = dir.join("manifest.json");
    let loaded = Manifest::load_from(&manifest_path);
    // `durable_below` is `None` for a log that does not sync: `fsync = "never"`.
    let synced = durable_below.is_some();
    if !synced && let Err(e) = &loaded
        && e.kind() == io::ErrorKind::InvalidData
    {
        warn(format_args!(
            "brintdb: recovery: {e} (a save that a power loss left unwritten under fsync = \"never\"); rebuilt from the \
             schema's layout and the files, without the journal's rows of the store"
        ));
    }
    let manifest = loaded.ok();
    let journal = if manifest.is_none() && !synced {
        // The journal's rows of the store carry the compaction epoch of the
        // files they were written to, which only the manifest names: taken
        // onto files a compaction has renumbered since, they would bring back
        // old versions at other rows. They are left out (the power loss that
        // took the manifest may take them as well).
        &[][..]
    } else {
        journal
    };
    let epoch = manifest.as_ref().map_or(0, |m| m.compaction_epoch);
    let merged;
    let payloads = if journal.iter().any(|(e, _)| *e == epoch) {
        let mut all = payloads.to_vec();
        all.extend(journal.iter().filter(|(e, _)| *e == epoch).map(|(_, p)| p.as_slice()));
        // Stable: a row both hold comes from the log first, and the loops
        // below take its first record only.
        all.sort_by_key(|p| split_log_payload(p).map_or(usize::MAX, |(row, ..)| row));
        merged = all;
        &merged[..]
    } else {
        payloads
    };
    let committed = match (&manifest, durable_below) {
        (Some(m), Some(cap)) => m.row_count.min(cap),
        _ => 0,
    };
    if let Some(manifest) = &manifest {
        check_manifest_columns(&manifest_path, manifest, columns)?;
    }
    let tombstones_path = store.tombstones().path().to_path_buf();
    if let Some((row, byte)) = store.tombstones().first_damaged() {
        return Err(damaged(&tombstones_path, format_args!("row {row}: the flag {byte} is neither 0 (live) nor 1 (deleted)")));
    }
    // Without a manifest nothing says a column is new, so none is backfilled.
    let known = |name: &str| manifest.as_ref().is_none_or(|m| m.columns.iter().any(|c| c.name == name));
    let found_anchor = store.tombstones().len();
    let found_columns = store.column_rows();
    let mut torn = Vec::new();
    if !synced {
        // No row is durable under `fsync = "never"`: a variable column whose
        // entries leave their place at some row (a page of them that a power
        // loss kept in an older version, or as zeros) is torn there, as a
        // column cut short is, and the anchor comes down to it below.
        store.each_column(&mut |c| {
            let (found, whole) = (c.rows(), c.rows_in_place()?);
            if whole < found {
                torn.push(RecoveryCut { file: c.file().to_path_buf(), rows_before: found, rows_after: whole, unit: CutUnit::Rows });
            }
            c.cut(whole)
        })?;
    }
    // Without syncs a column short of the anchor is torn (below), and the
    // run of rows written again from their records ends where the shortest
    // known column does, so that no row is taken in part from its record and
    // in part from the files.
    let whole = match synced {
        true => found_anchor,
        false => store
            .column_rows()
            .into_iter()
            .zip(columns)
            .filter(|(_, spec)| known(spec.name))
            .fold(found_anchor, |whole, (rows, _)| whole.min(rows)),
    };
    let redo_from = rewrite_from(store, payloads, whole);
    let mut anchor = redo_from;
    for payload in payloads {
        let Some((row, _, bytes)) = split_log_payload(payload) else { continue };
        if row >= anchor {
            continue;
        }
        // A transaction's commit syncs its log, not its columns: after a power
        // loss a column can lack rows the anchor and the log both hold.
        let short = store.column_rows();
        if !short.contains(&row) {
            continue;
        }
        store.redo_short(bytes, row, &short)?;
    }
    let (mut files, mut names) = (Vec::new(), Vec::new());
    let _ = store.each_column(&mut |c| {
        files.push(c.file().to_path_buf());
        names.push(c.files());
        Ok(())
    });
    for (column, rows) in store.column_rows().into_iter().enumerate() {
        if known(columns[column].name) && rows < anchor {
            if rows < committed.min(anchor) {
                return Err(io::Error::new(
                    io::ErrorKind::InvalidData,
                    format!(
                        "{}: holds {rows} rows, but {} holds {found_anchor} and {committed} were committed; no log \
                         record restores the missing ones, so nothing was changed",
                        names[column],
                        tombstones_path.display()
                    ),
                ));
            }
            anchor = rows;
        }
    }
    let mut end = anchor;
    for payload in payloads {
        if split_log_payload(payload).is_some_and(|(row, _, _)| row >= end) {
            end += 1;
        }
    }
    if end < committed {
        return Err(damaged(
            &tombstones_path,
            format_args!(
                "holds {found_anchor} rows, but {committed} were committed and the log restores only {end}; the row-count \
                 anchor lost rows, so nothing was changed"
            ),
        ));
    }
    store.each_column(&mut |c| c.check(anchor))?;
    // Every row from `redo_from` on is written again below, over its own
    // bytes: the files never shrink beneath a peer process that reads them
    // while it joins a coordinated directory (its rows are whole, so the
    // rewrite changes nothing it can see).
    let rewrite = anchor == redo_from;
    if rewrite {
        store.tombstones().rewind_to(anchor)?;
    } else {
        store.tombstones().truncate_to_rows(anchor)?;
    }
    for (column, spec) in columns.iter().enumerate() {
        if known(spec.name) {
            continue;
        }
        while store.column_rows()[column] < anchor {
            if !store.backfill_one(column) {
                break;
            }
        }
    }
    if rewrite {
        store.each_column(&mut |c| c.rewind(anchor))?;
    } else {
        cut_columns(store, anchor)?;
    }
    let mut rows = anchor;
    let mut left_behind = false;
    // Staged, so that each file takes the rows in one write.
    stage_all(store);
    for payload in payloads {
        let Some((row, deleted, bytes)) = split_log_payload(payload) else { continue };
        if row < rows {
            continue;
        }
        // Under `fsync = "never"` a power loss can take rows from the files
        // that no record holds any more (a checkpoint emptied the log of
        // them, a retirement the journal, neither synced): a record past such
        // a row has no row to go to, and is left behind.
        if row > rows && !synced {
            left_behind = true;
            continue;
        }
        if !store.redo_row(bytes)? {
            continue;
        }
        store.tombstones().append(deleted)?;
        rows += 1;
    }
    write_staged(store)?;
    store.each_column(&mut |c| c.trim())?;
    store.tombstones().trim()?;
    let mut cuts: Vec<RecoveryCut> = found_columns
        .into_iter()
        .zip(files)
        .chain([(found_anchor, tombstones_path)])
        .filter(|&(before, _)| before > rows)
        .map(|(rows_before, file)| RecoveryCut { file, rows_before, rows_after: rows, unit: CutUnit::Rows })
        .collect();
    // A column torn at a misplaced entry whose rows the logs wrote again.
    for cut in torn {
        if !cuts.iter().any(|c| c.file == cut.file) {
            cuts.push(cut);
        }
    }
    cuts.sort_by(|a, b| a.file.cmp(&b.file));
    for cut in &cuts {
        warn(format_args!("brintdb: recovery: {cut} (rows past the committed ones that no log record holds)"));
    }
    Ok(Recovered { rows, cuts, epoch, left_behind })
}

/// The first row of the run of rows ending at `anchor` that `payloads`
/// (sorted by row) hold, each by a record that decodes; `anchor` when the
/// row before it is not held. The log and the journal hold a row until a
/// checkpoint has synced the files, so the files' own bytes of these rows
/// may never have reached the disk whatever their lengths say: the open
/// writes the rows from this one on again from their records, over the
/// files' bytes of them. Rows before it that no record holds were synced by the
/// checkpoint that emptied the log of them.
fn rewrite_from(store: &dyn Redo, payloads: &[&[u8]], anchor: usize) -> usize {
    // The record of each row that the redo takes: its first.
    let mut firsts: Vec<(usize, &[u8])> = Vec::new();
    for payload in payloads {
        let Some((row, _, bytes)) = split_log_payload(payload) else { continue };
        if row >= anchor {
            break;
        }
        if firsts.last().is_none_or(|&(last, _)| last != row) {
            firsts.push((row, bytes));
        }
    }
    let mut from = anchor;
    for &(row, bytes) in firsts.iter().rev() {
        // A record that does not decode cannot stand in for the row.
        if row + 1 != from || !store.decodes(bytes) {
            break;
        }
        from = row;
    }
    from
}

/// Refuses a manifest whose columns disagree with the store's: a column of
/// the same name stored as another type or in another file, or a column the
/// store does not have. A store column the manifest lacks is new, and fine.
fn check_manifest_columns(path: &Path, manifest: &Manifest, columns: &[ColumnSpec]) -> io::Result<()> {
    for stored in &manifest.columns {
        let Some(spec) = columns.iter().find(|c| c.name == stored.name) else {
            return Err(damaged(path, format_args!("lists a column `{}` that the schema does not have", stored.name)));
        };
        let same = spec.column_type == stored.column_type
            && spec.kind == stored.kind
            && spec.value_size == stored.value_size
            && spec.relative_path == stored.relative_path;
        if !same {
            return Err(damaged(
                path,
                format_args!(
                    "describes the column `{}` as {:?} in {}, but the schema stores it as {:?} in {}",
                    stored.name, stored.column_type, stored.relative_path, spec.column_type, spec.relative_path
                ),
            ));
        }
    }
    Ok(())
}

/// What a transaction knew, at staging, of the version a staged row replaces.
pub enum Prior<R> {
    /// Nothing: the fold reads the live version back from the files.
    Unknown,
    /// The staged record itself: a deletion carries the record it removes.
    Same,
    /// This record, read by the transaction before it staged the row.
    Record(R),
}

/// One staged row version, kept with its record until the commit's fold.
struct StagedVersion<R> {
    record: R,
    deleted: bool,
    /// The newest row of the record's id when it was staged, which `prior`
    /// describes; the fold trusts `prior` only while that row is still the
    /// newest. Beside `Prior::Unknown` the fold never looks at it, and a
    /// staging may leave it `None`.
    prior_row: Option<usize>,
    prior: Prior<R>,
}

/// Staged version slots a store keeps from one transaction to the next.
const KEPT_STAGED_VERSIONS: usize = 4096;

/// The row versions a transaction staged, in row order from `first`, with
/// the records in hand, so that the fold after the commit indexes them
/// without reading them back from the columns. Its buffer is kept from one
/// transaction to the next.
///
/// The log records of the versions from `logged` on are not in the log's
/// buffer yet: they are made from the records at the commit (see
/// [`crate::engine::writes::stage_version_unlogged`]), behind every record the log
/// buffered before them.
pub struct StagedVersions<R> {
    first: usize,
    versions: Vec<StagedVersion<R>>,
    logged: usize,
}

impl<R> Default for StagedVersions<R> {
    fn default() -> Self {
        StagedVersions { first: 0, versions: Vec::new(), logged: 0 }
    }
}

impl<R> StagedVersions<R> {
    /// Keeps the version staged at `row`, its log record buffered already.
    /// A row that does not follow the last one kept starts the list afresh:
    /// rows staged apart from it were folded or cut already.
    pub fn push(&mut self, row: usize, record: R, deleted: bool, prior_row: Option<usize>, prior: Prior<R>) {
        self.push_version(row, StagedVersion { record, deleted, prior_row, prior });
        self.logged = self.versions.len();
    }

    /// [`StagedVersions::push`] of a version whose log record the commit
    /// makes; every version before it must be kept here with its record.
    pub(crate) fn push_unlogged(&mut self, row: usize, record: R, deleted: bool, prior_row: Option<usize>, prior: Prior<R>) {
        self.push_version(row, StagedVersion { record, deleted, prior_row, prior });
    }

    fn push_version(&mut self, row: usize, version: StagedVersion<R>) {
        if self.first + self.versions.len() != row {
            debug_assert!(self.logged == self.versions.len(), "staged versions without their log records dropped");
            self.versions.clear();
            self.logged = 0;
            self.first = row;
        }
        self.versions.push(version);
    }

    /// Forgets the versions at `rows` and beyond: the rows a rollback cut.
    pub fn cut(&mut self, rows: usize) {
        self.versions.truncate(rows.saturating_sub(self.first));
        self.logged = self.logged.min(self.versions.len());
    }

    /// Forgets every version, keeping the buffer up to a size that a
    /// transaction of a few thousand rows fills, not what one huge
    /// transaction once needed.
    pub fn clear(&mut self) {
        self.versions.clear();
        self.versions.shrink_to(KEPT_STAGED_VERSIONS);
        self.logged = 0;
    }

    /// How many versions wait for their log records.
    pub fn unlogged(&self) -> usize {
        self.versions.len() - self.logged
    }

    /// The versions waiting for their log records, each with its row: the
    /// record, and whether the version is a deletion.
    pub(crate) fn each_unlogged(&self) -> impl Iterator<Item = (usize, &R, bool)> {
        let first = self.first + self.logged;
        self.versions[self.logged..].iter().enumerate().map(move |(i, v)| (first + i, &v.record, v.deleted))
    }

    /// Notes that the log records of the next `count` versions that waited
    /// for theirs are in the log's buffer now.
    pub(crate) fn mark_logged(&mut self, count: usize) {
        self.logged = (self.logged + count).min(self.versions.len());
    }

    pub fn len(&self) -> usize {
        self.versions.len()
    }

    pub fn is_empty(&self) -> bool {
        self.versions.is_empty()
    }

    /// Whether a version staged at `row` would follow the last one kept.
    pub(crate) fn follows(&self, row: usize) -> bool {
        self.first + self.versions.len() == row
    }

    fn get(&self, row: usize) -> Option<&StagedVersion<R>> {
        row.checked_sub(self.first).and_then(|i| self.versions.get(i))
    }
}

/// What the engine needs of a model store with an identity beyond its rows:
/// the identity, the row decode, the indexes; its identity maps are the
/// parts its maintenance borrows too.
pub trait ModelStore: ModelRows + ModelUpkeep<<Self as ModelStore>::Id> {
    type Id: Clone + Eq + Hash + 'static;
    /// The record's identity.
    fn record_id(record: &Self::Record) -> Self::Id;
    /// The identity stored at `row`, read from its column (or the writes
    /// held back from it).
    fn id_at(&self, row: usize) -> Self::Id;
    /// The record at `row`, or nothing when the row is deleted.
    fn read_row(&self, row: usize) -> Option<Self::Record>;
    /// The live record of `id`.
    fn live(&self, id: &Self::Id) -> Option<Self::Record>;
    /// The row of the newest version of `id`, deleted or not.
    #[inline]
    fn newest_row(&mut self, id: &Self::Id) -> Option<usize> {
        match self.state().id_to_row.lookup(id) {
            Ok(row) => row,
            // A hashed id: the rows under its tag, each confirmed by the id
            // its row holds (the map is shared while the store reads them).
            Err(_) => {
                let rows = Arc::clone(self.state().id_to_row);
                rows.get(id, &*self)
            }
        }
    }
    /// Hands `visit` every index of the model with the key it takes from a
    /// record; a model without indexes has none to hand.
    fn each_index<'s, V: IndexVisit<'s, Self::Record, Self::Id>>(&'s mut self, _visit: &mut V) {}
    /// Adds the record's index entries for `id`.
    fn index_insert(&mut self, record: &Self::Record, id: &Self::Id) {
        self.each_index(&mut Add(record, id));
    }
    /// Adds the index entries of every record in `batch`, as `index_insert`
    /// of each in turn would: each index is made unique, and a unique one
    /// grown, once for the whole batch.
    fn index_insert_batch(&mut self, batch: &[(&Self::Record, Self::Id)]) {
        let mut adds = AddBatch::new(batch);
        self.each_index(&mut adds);
        adds.run();
    }
    /// Removes the record's index entries for `id`.
    fn index_remove(&mut self, record: &Self::Record, id: &Self::Id) {
        self.each_index(&mut Remove(record, id));
    }
    /// Whether the two records hold the same value in every indexed field, so
    /// that replacing one by the other leaves every index as it is. `false`
    /// is always safe: the entries are then removed and added again.
    fn same_index_keys(_a: &Self::Record, _b: &Self::Record) -> bool {
        false
    }
    /// Records `row` as the newest version of `id` in the identity maps and
    /// the live rows.
    #[inline]
    fn map_row(&mut self, id: &Self::Id, row: usize) {
        let before = self.newest_row(id);
        self.map_row_over(id, before, row);
    }
    /// [`ModelStore::map_row`] over `before`, the row `newest_row` gave for
    /// `id` since the maps last changed: a caller that looked it up already
    /// spares the second lookup, which for a hashed id reads ids of rows.
    #[inline]
    fn map_row_over(&mut self, id: &Self::Id, before: Option<usize>, row: usize) {
        let state = self.state();
        let replaced = map_version(state.id_to_row, state.id_versions, id, before, row);
        state.live_rows.remap(replaced, row, !state.tombstones.is_deleted(row).unwrap_or(true));
    }
    /// The versions staged since the last fold.
    fn staged_versions(&mut self) -> &mut StagedVersions<Self::Record>;
    /// Whether the store has any index to maintain.
    const INDEXED: bool;
    /// Raises the store's sequence counters past the values stored at `row`.
    fn raise_sequences_at(&mut self, _row: usize, _id: &Self::Id) {}
    /// The rows the store holds.
    #[inline]
    fn row_count(&mut self) -> usize {
        *self.state().row_count
    }
}

/// A store confirms a hashed id's row by the id its column holds there.
impl<S: ModelStore + ?Sized> RowIds<S::Id> for S {
    #[inline]
    fn id_of_row(&self, row: usize) -> S::Id {
        self.id_at(row)
    }
}

/// Empties the identity map, the version lists, the staged versions and
/// every index: the start of a rebuild of them from every row.
pub fn clear_maps<S: ModelStore>(store: &mut S) {
    crate::engine::maintain::clear_identity(store);
    if S::INDEXED {
        store.each_index(&mut crate::indexes::index_entries::Clear);
    }
}

/// Folds the rows in `[from, row_count)` into the maps, each as a write of
/// its own: the id's live version leaves the indexes, the row becomes the
/// newest version and, unless it is deleted, enters them. A row staged with
/// its record (see [`StagedVersions`]) is folded from that record; any other
/// row is read back from the columns. The staged versions are forgotten
/// afterwards.
///
/// The index entries of staged records are added together, in one
/// `index_insert_batch`, before any entry is removed and at the end: the
/// indexes end as the row-by-row fold would leave them, and a commit of
/// creates makes each index unique and grows it once rather than per row.
pub fn reindex_delta<S: ModelStore + ?Sized>(store: &mut S, from: usize) {
    // Out of the store while the fold runs, so that its records can be
    // borrowed beside the store's index updates.
    let mut staged = std::mem::take(store.staged_versions());
    debug_assert_eq!(staged.unlogged(), 0, "a fold of staged versions whose log records were never made");
    fold_rows(store, from, &staged);
    staged.clear();
    *store.staged_versions() = staged;
}

/// The fold of [`reindex_delta`], with the staged versions held apart from
/// the store.
fn fold_rows<S: ModelStore + ?Sized>(store: &mut S, from: usize, staged: &StagedVersions<S::Record>) {
    let mut adds: Vec<(&S::Record, S::Id)> = Vec::new();
    for row in from..store.row_count() {
        match staged.get(row) {
            Some(version) => fold_staged(store, staged, from, row, version, &mut adds),
            None => {
                flush_adds(store, &mut adds);
                fold_read(store, row);
            }
        }
    }
    flush_adds(store, &mut adds);
}

/// Adds the pending index entries, so that a removal that follows finds them.
fn flush_adds<S: ModelStore + ?Sized>(store: &mut S, adds: &mut Vec<(&S::Record, S::Id)>) {
    if !adds.is_empty() {
        store.index_insert_batch(adds);
        adds.clear();
    }
}

fn fold_read<S: ModelStore + ?Sized>(store: &mut S, row: usize) {
    let id = store.id_at(row);
    if S::INDEXED && let Some(old) = store.live(&id) {
        store.index_remove(&old, &id);
    }
    let deleted = store.tombstones().is_deleted(row).unwrap_or(false);
    store.map_row(&id, row);
    store.raise_sequences_at(row, &id);
    if S::INDEXED && !deleted && let Some(new) = store.read_row(row) {
        store.index_insert(&new, &id);
    }
}

fn fold_staged<'a, S: ModelStore + ?Sized>(
    store: &mut S,
    staged: &'a StagedVersions<S::Record>,
    from: usize,
    row: usize,
    version: &'a StagedVersion<S::Record>,
    adds: &mut Vec<(&'a S::Record, S::Id)>,
) {
    let id = S::record_id(&version.record);
    let before = store.newest_row(&id);
    let mut unchanged = false;
    if S::INDEXED {
        let read;
        let old = match before {
            None => None,
            // An earlier version of this transaction, folded just before.
            Some(live) if live >= from && staged.get(live).is_some() => {
                staged.get(live).filter(|v| !v.deleted).map(|v| &v.record)
            }
            // The committed version the transaction saw when it staged the row.
            Some(live) if version.prior_row == Some(live) && !matches!(version.prior, Prior::Unknown) => {
                if store.tombstones().is_deleted(live).unwrap_or(false) {
                    None
                } else {
                    match &version.prior {
                        Prior::Record(record) => Some(record),
                        _ => Some(&version.record),
                    }
                }
            }
            Some(_) => {
                read = store.live(&id);
                read.as_ref()
            }
        };
        if let Some(old) = old {
            if !version.deleted && S::same_index_keys(old, &version.record) {
                unchanged = true;
            } else {
                flush_adds(store, adds);
                store.index_remove(old, &id);
            }
        }
    }
    store.map_row_over(&id, before, row);
    store.raise_sequences_at(row, &id);
    if S::INDEXED && !version.deleted && !unchanged {
        adds.push((&version.record, id));
    }
}
