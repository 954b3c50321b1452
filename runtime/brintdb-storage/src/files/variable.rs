//! Variable-width column files: a data file and an offsets file.
//!
//! Format: the data file holds the value bytes of rows 0, 1, 2, … back to
//! back, no header. The offsets file holds one 16-byte entry per row: the
//! value's start in the data file and its length, two little-endian u64. A
//! tagged value (`append_tagged`) is stored as its tag byte followed by the
//! text, so it reads back with the tag first.
//!
//! Crash safety: a value's bytes are written before its entry, each at the
//! position the column computed (never at the file's end), so after a crash
//! the column counts only whole entries whose bytes lie inside the data file;
//! a torn entry or value is ignored and overwritten by the next append. As for
//! fixed columns, committed rows are decided by the tombstone anchor.
//!
//! Staged appends (`stage_appends`) keep values and entries in memory until
//! `flush_staged` writes them: all values with one write, then all entries
//! with one, the same order as a single append. A cut of staged rows only
//! forgets them.

use crate::files::fs::File;
use std::io;
use std::path::{Path, PathBuf};

use crate::files::borrow::BorrowArena;
use crate::files::file_io::{self, invalid_data, out_of_range};
use crate::files::damage::{undecodable, with_context};
use crate::files::held::HeldValues;
use crate::files::gather::Source;
use crate::files::read_map::ReadMap;

const ENTRY: usize = 16;

/// Rows from one sampled value start to the next (`VariableColumn::starts`).
const SAMPLE: usize = 64;

pub struct VariableColumn {
    data_path: PathBuf,
    offsets_path: PathBuf,
    data: File,
    offsets: File,
    rows: usize,
    data_end: u64,
    borrowed: BorrowArena,
    cached_offsets: ReadMap,
    cached_data: ReadMap,
    /// Rows whose values and entries are in the files, and where their
    /// values end; the rest are staged.
    written: usize,
    written_end: u64,
    /// Values and entries of the rows past the files', not yet written.
    staged_data: Vec<u8>,
    staged_entries: Vec<u8>,
    staging: bool,
    /// Where the value of every `SAMPLE`-th row starts (`starts[k]`, row
    /// `k * SAMPLE`), for the rows the open's check and the appends since
    /// have seen. Values lie back to back, so a row's lies about where its
    /// place between its block's two samples puts it: a read can start
    /// loading it before the row's entry has loaded (`prefetch`).
    starts: Vec<u64>,
}

/// A row whose entry is out of place, and the damage's text.
struct Misplaced {
    row: usize,
    text: String,
}

fn read_entry(offsets: &File, row: usize) -> io::Result<(u64, u64)> {
    let mut e = [0u8; ENTRY];
    file_io::read_exact_at(offsets, &mut e, (row * ENTRY) as u64)?;
    Ok((u64::from_le_bytes(e[..8].try_into().unwrap()), u64::from_le_bytes(e[8..].try_into().unwrap())))
}

/// Where an entry's value starts.
fn entry_start(entry: &[u8]) -> u64 {
    u64::from_le_bytes(entry[..8].try_into().unwrap())
}

/// The rows whose entries and bytes are both whole on disk, and the end of the
/// last one's bytes.
fn recover_bounds(data: &File, offsets: &File) -> io::Result<(usize, u64)> {
    let data_len = file_io::file_len(data)?;
    let mut rows = (file_io::file_len(offsets)? / ENTRY as u64) as usize;
    while rows > 0 {
        let (start, len) = read_entry(offsets, rows - 1)?;
        match start.checked_add(len) {
            Some(end) if end <= data_len => return Ok((rows, end)),
            _ => rows -= 1,
        }
    }
    Ok((0, 0))
}

fn read_value(data: &File, offsets: &File, row: usize) -> io::Result<Vec<u8>> {
    let (start, len) = read_entry(offsets, row)?;
    let len = usize::try_from(len).map_err(|_| invalid_data("variable column entry too large"))?;
    let mut buf = vec![0u8; len];
    file_io::read_exact_at(data, &mut buf, start)?;
    Ok(buf)
}

#[cold]
fn not_utf8(e: std::str::Utf8Error) -> io::Error {
    undecodable("string text", format!("variable column value is not UTF-8: {e}"))
}

fn utf8(bytes: Vec<u8>) -> io::Result<String> {
    crate::files::decode::text(&bytes).map_err(not_utf8)?;
    // SAFETY: the bytes were just checked to be UTF-8.
    Ok(unsafe { String::from_utf8_unchecked(bytes) })
}

/// Reads `rows` (any order) into one buffer: their entries from `offsets`
/// (of `len` entries), then their values from `data`, each in large blocks.
fn gather(data: Source<'_>, offsets: Source<'_>, rows: &[usize]) -> io::Result<BufferedVariableColumn> {
    let entries = offsets.fixed("variable column", ENTRY, rows)?;
    let ranges = entries
        .chunks_exact(ENTRY)
        .map(|e| {
            let off = u64::from_le_bytes(e[..8].try_into().unwrap());
            let n = u64::from_le_bytes(e[8..].try_into().unwrap());
            Ok((off, usize::try_from(n).map_err(|_| invalid_data("variable column entry too large"))?))
        })
        .collect::<io::Result<Vec<_>>>()?;
    let (data, bounds) = data.ranges(&ranges)?;
    Ok(BufferedVariableColumn { data, bounds })
}

fn file_gather(data: &File, offsets: &File, len: usize, rows: &[usize]) -> io::Result<BufferedVariableColumn> {
    let data_len = file_io::file_len(data)?;
    gather(Source::File { file: data, len: data_len }, Source::File { file: offsets, len: (len * ENTRY) as u64 }, rows)
}

impl VariableColumn {
    /// Opens the column's two files (created with their directories when missing).
    pub fn new(data_path: impl AsRef<Path>, offsets_path: impl AsRef<Path>) -> io::Result<Self> {
        let data_path = data_path.as_ref().to_path_buf();
        let offsets_path = offsets_path.as_ref().to_path_buf();
        let data = file_io::open_rw(&data_path)?;
        let offsets = file_io::open_rw(&offsets_path)?;
        let (rows, data_end) = recover_bounds(&data, &offsets)?;
        Ok(VariableColumn {
            data_path,
            offsets_path,
            data,
            offsets,
            rows,
            data_end,
            borrowed: BorrowArena::default(),
            cached_offsets: ReadMap::default(),
            cached_data: ReadMap::default(),
            written: rows,
            written_end: data_end,
            staged_data: Vec::new(),
            staged_entries: Vec::new(),
            staging: false,
            starts: Vec::new(),
        })
    }

    /// Opens the column's files again at their paths, dropping what this
    /// handle held: a compaction put new files in their place.
    pub fn reopen(&mut self) -> io::Result<()> {
        *self = VariableColumn::new(&self.data_path, &self.offsets_path)?;
        // No open's check samples the rewritten entries; one that cannot be
        // read only leaves the reads without a guess.
        let mut starts = Vec::new();
        let sampled = self.each_entry(self.rows, |row, e| {
            if row.is_multiple_of(SAMPLE) {
                starts.push(entry_start(e));
            }
            Ok(true)
        });
        if sampled.is_ok() {
            self.starts = starts;
        }
        Ok(())
    }

    /// Calls `f` with each of the first `rows` written rows and its entry,
    /// read from the file a stretch at a time (the entries of a large column
    /// are megabytes, which a read of them all would leave in the heap),
    /// until `f` answers `false`.
    fn each_entry(&self, rows: usize, mut f: impl FnMut(usize, &[u8]) -> io::Result<bool>) -> io::Result<()> {
        const STRETCH: usize = 1 << 16;
        let rows = rows.min(self.flushed_rows());
        let mut entries = vec![0u8; rows.min(STRETCH) * ENTRY];
        let mut first = 0;
        while first < rows {
            let n = (rows - first).min(STRETCH);
            let stretch = &mut entries[..n * ENTRY];
            file_io::read_exact_at(&self.offsets, stretch, (first * ENTRY) as u64)?;
            for (i, e) in stretch.chunks_exact(ENTRY).enumerate() {
                if !f(first + i, e)? {
                    return Ok(());
                }
            }
            first += n;
        }
        Ok(())
    }

    pub fn data_path(&self) -> &Path {
        &self.data_path
    }

    pub fn offsets_path(&self) -> &Path {
        &self.offsets_path
    }

    /// Checks that the entries of the first `rows` rows lie back to back
    /// from the start of the data file, as every append writes them, and
    /// inside it: an entry that does not is damage (a changed start or
    /// length), named with its file and row.
    ///
    /// The check samples the starts it reads (`starts`).
    pub fn check_entries(&mut self, rows: usize) -> io::Result<()> {
        match self.first_misplaced(rows)? {
            Some(misplaced) => Err(invalid_data(misplaced.text)),
            None => Ok(()),
        }
    }

    /// The rows before the first whose entry is out of place (see
    /// `check_entries`): all of them when none is.
    pub fn rows_in_place(&mut self) -> io::Result<usize> {
        let rows = self.rows;
        Ok(self.first_misplaced(rows)?.map_or(rows, |misplaced| misplaced.row))
    }

    /// The first of the first `rows` rows whose entry does not lie behind the
    /// row before it inside the data file, sampling the starts before it.
    fn first_misplaced(&mut self, rows: usize) -> io::Result<Option<Misplaced>> {
        let data_len = file_io::file_len(&self.data)?;
        let mut end = 0u64;
        let mut starts = std::mem::take(&mut self.starts);
        starts.clear();
        let mut misplaced = None;
        let checked = self.each_entry(rows, |row, e| {
            let start = entry_start(e);
            let len = u64::from_le_bytes(e[8..].try_into().unwrap());
            let next = start.checked_add(len).filter(|&n| start == end && n <= data_len);
            let Some(next) = next else {
                misplaced = Some(Misplaced {
                    row,
                    text: format!(
                        "{}: row {row}: the entry (start {start}, length {len}) does not follow the row before it \
                         (which ends at byte {end}) inside {} ({data_len} bytes)",
                        self.offsets_path.display(),
                        self.data_path.display()
                    ),
                });
                return Ok(false);
            };
            if row.is_multiple_of(SAMPLE) {
                starts.push(start);
            }
            end = next;
            Ok(true)
        });
        self.starts = starts;
        checked.map(|()| misplaced)
    }

    /// The error of a value read that failed, naming the column's files and the row.
    #[cold]
    fn read_failed(&self, row: usize, e: io::Error) -> io::Error {
        with_context(e, format_args!("{} (entries in {}): row {row}", self.data_path.display(), self.offsets_path.display()))
    }

    /// Rows whose values and entries have been written to the files.
    #[inline]
    fn flushed_rows(&self) -> usize {
        self.written
    }

    /// Where the written values end in the data file.
    #[inline]
    fn flushed_end(&self) -> u64 {
        self.written_end
    }

    /// Bytes of the staged values and entries, which memory holds until
    /// `flush_staged`.
    pub fn staged_bytes(&self) -> usize {
        self.staged_data.len() + self.staged_entries.len()
    }

    /// The staged rows, as a read of many rows or a reader handle takes them.
    fn held(&self) -> HeldValues<&[u8]> {
        HeldValues { first: self.written, data_start: self.written_end, entries: &self.staged_entries, data: &self.staged_data }
    }

    /// From now until `flush_staged`, appends are kept in memory.
    pub fn stage_appends(&mut self) {
        self.staging = true;
    }

    /// Writes every staged value, then every staged entry, and ends staging.
    /// On an error they stay staged, and the files may hold part of them,
    /// which `truncate_to_rows` cuts.
    pub fn flush_staged(&mut self) -> io::Result<()> {
        if !self.staged_entries.is_empty() {
            file_io::write_all_at(&self.data, &self.staged_data, self.written_end)?;
            file_io::write_all_at(&self.offsets, &self.staged_entries, (self.written * ENTRY) as u64)?;
            self.staged_data.clear();
            self.staged_entries.clear();
            self.written = self.rows;
            self.written_end = self.data_end;
        }
        self.staging = false;
        Ok(())
    }

    pub fn len(&self) -> usize {
        self.rows
    }

    pub fn is_empty(&self) -> bool {
        self.rows == 0
    }

    pub fn append_bytes(&mut self, value: &[u8]) -> io::Result<()> {
        let mut entry = [0u8; ENTRY];
        entry[..8].copy_from_slice(&self.data_end.to_le_bytes());
        entry[8..].copy_from_slice(&(value.len() as u64).to_le_bytes());
        self.cached_offsets.drop_replaced();
        self.cached_data.drop_replaced();
        if self.staging {
            self.staged_data.extend_from_slice(value);
            self.staged_entries.extend_from_slice(&entry);
        } else {
            self.borrowed.clear();
            file_io::write_all_at(&self.data, value, self.data_end)?;
            file_io::write_all_at(&self.offsets, &entry, (self.rows * ENTRY) as u64)?;
        }
        if self.starts.len() * SAMPLE == self.rows {
            self.starts.push(self.data_end);
        }
        self.data_end += value.len() as u64;
        self.rows += 1;
        if !self.staging {
            self.written = self.rows;
            self.written_end = self.data_end;
        }
        Ok(())
    }

    pub fn append_string(&mut self, value: &str) -> io::Result<()> {
        self.append_bytes(value.as_bytes())
    }

    /// Stores `tag` followed by the text.
    pub fn append_tagged(&mut self, tag: u8, value: &str) -> io::Result<()> {
        let mut bytes = Vec::with_capacity(value.len() + 1);
        bytes.push(tag);
        bytes.extend_from_slice(value.as_bytes());
        self.append_bytes(&bytes)
    }

    pub fn read_bytes(&self, row: usize) -> io::Result<Vec<u8>> {
        if row >= self.rows {
            return Err(out_of_range("variable column", row, self.rows));
        }
        let (start, len) = self.entry(row)?;
        if let Some(value) = self.staged_value(start, len) {
            return Ok(value.to_vec());
        }
        self.cached_data.read_vec(&self.data, start, len, self.flushed_end())
    }

    /// The staged bytes at `start`, when they have not reached the file yet.
    fn staged_value(&self, start: u64, len: usize) -> Option<&[u8]> {
        let flushed = self.flushed_end();
        let at = usize::try_from(start.checked_sub(flushed)?).ok()?;
        self.staged_data.get(at..at.checked_add(len)?)
    }

    /// Where the value of `row` (a counted row) lies in the data file.
    #[inline]
    fn entry(&self, row: usize) -> io::Result<(u64, usize)> {
        let mut e = [0u8; ENTRY];
        let flushed = self.flushed_rows();
        if row >= flushed {
            let at = (row - flushed) * ENTRY;
            e.copy_from_slice(&self.staged_entries[at..at + ENTRY]);
        } else {
            self.cached_offsets.read_exact_at(&self.offsets, &mut e, (row * ENTRY) as u64, (flushed * ENTRY) as u64)?;
        }
        let start = u64::from_le_bytes(e[..8].try_into().unwrap());
        let len = usize::try_from(u64::from_le_bytes(e[8..].try_into().unwrap()))
            .map_err(|_| invalid_data("variable column entry too large"))?;
        Ok((start, len))
    }

    pub fn read_string(&self, row: usize) -> io::Result<String> {
        self.read_bytes(row).and_then(utf8).map_err(|e| self.read_failed(row, e))
    }

    /// Starts loading the offsets entry of `row` into the cache, for a read
    /// of the value that follows shortly, and the bytes where the samples
    /// guess its value lies, so that the value's miss need not wait for the
    /// entry's; see `ReadMap::prefetch`. Any row may be asked for, as with
    /// `FixedColumn::prefetch`.
    #[inline]
    pub fn prefetch(&self, row: usize) {
        if let Some(at) = row.checked_mul(ENTRY) {
            self.cached_offsets.prefetch(at as u64);
        }
        if let Some((start, end)) = self.guessed_value(row) {
            self.cached_data.prefetch(start);
            if end / 64 != start / 64 {
                self.cached_data.prefetch(end);
            }
        }
    }

    /// Where the value of `row` most likely lies, first and last byte: the
    /// samples around it divided evenly among the rows between them.
    #[inline]
    fn guessed_value(&self, row: usize) -> Option<(u64, u64)> {
        let block = row / SAMPLE;
        let first = *self.starts.get(block)?;
        let (next, rows) = match self.starts.get(block + 1) {
            Some(&next) => (next, SAMPLE as u64),
            None => (self.data_end, self.rows.checked_sub(block * SAMPLE)? as u64),
        };
        let each = next.checked_sub(first)?.checked_div(rows)?;
        let start = first.checked_add(each.checked_mul((row % SAMPLE) as u64)?)?;
        Some((start, start.saturating_add(each.saturating_sub(1))))
    }

    /// Starts loading the value of `row` itself. It reads the row's entry
    /// first (from the mapping only: a hint makes no system call), so a
    /// record's read calls it after every column's `prefetch`: the entry's
    /// miss then overlaps theirs, and the value's the reads that follow.
    #[inline]
    pub fn prefetch_value(&self, row: usize) {
        let mut e = [0u8; ENTRY];
        if row < self.flushed_rows() && self.cached_offsets.read_mapped(&mut e, (row * ENTRY) as u64) {
            self.cached_data.prefetch(u64::from_le_bytes(e[..8].try_into().unwrap()));
        }
    }

    /// The value at `row`, borrowed from the column.
    pub fn read_slice(&self, row: usize) -> io::Result<&[u8]> {
        if row >= self.rows {
            return Err(out_of_range("variable column", row, self.rows));
        }
        let (start, len) = self.entry(row)?;
        if row >= self.flushed_rows() {
            return self.staged_value(start, len).ok_or_else(|| invalid_data("staged variable column entry out of bounds"));
        }
        self.borrowed.slice(&self.data, start, len)
    }

    pub fn read_str(&self, row: usize) -> io::Result<&str> {
        let bytes = self.read_slice(row).map_err(|e| self.read_failed(row, e))?;
        crate::files::decode::text(bytes).map_err(|e| self.read_failed(row, not_utf8(e)))
    }

    pub fn truncate_to_rows(&mut self, rows: usize) -> io::Result<()> {
        if rows >= self.rows {
            return Ok(());
        }
        self.starts.truncate(rows.div_ceil(SAMPLE));
        if rows >= self.written {
            return self.cut_staged(rows);
        }
        self.data_end = self.written_end;
        self.rows = self.written;
        self.drop_staged();
        let end = if rows == 0 {
            0
        } else {
            let (start, len) = read_entry(&self.offsets, rows - 1)?;
            start + len
        };
        // Entries first: an entry never points past the data file's end.
        self.offsets.set_len((rows * ENTRY) as u64)?;
        self.data.set_len(end)?;
        self.rows = rows;
        self.data_end = end;
        self.written = rows;
        self.written_end = end;
        Ok(())
    }

    /// Forgets the rows from `rows` on but leaves their entries and values in
    /// the files: the caller writes them again at once over their own places
    /// (the open's redo from the log), so that a process reading the shared
    /// files meanwhile never finds them shorter than its rows.
    /// [`Self::trim`] then cuts what the rewrite did not cover.
    pub fn rewind_to(&mut self, rows: usize) -> io::Result<()> {
        if rows >= self.written {
            return self.truncate_to_rows(rows);
        }
        let end = if rows == 0 {
            0
        } else {
            let (start, len) = read_entry(&self.offsets, rows - 1)?;
            start + len
        };
        self.starts.truncate(rows.div_ceil(SAMPLE));
        self.drop_staged();
        self.rows = rows;
        self.data_end = end;
        self.written = rows;
        self.written_end = end;
        Ok(())
    }

    /// Forgets the staged rows and every value read from the files, ahead of
    /// a cut or a rewind of written rows.
    fn drop_staged(&mut self) {
        self.staged_data.clear();
        self.staged_entries.clear();
        self.staging = false;
        self.borrowed.clear();
        self.cached_offsets.clear();
        self.cached_data.clear();
    }

    /// Cuts the files' entries and values past the written rows, which a
    /// `rewind_to` or a failed flush left.
    pub fn trim(&mut self) -> io::Result<()> {
        let entries = (self.written * ENTRY) as u64;
        // Entries first: an entry never points past the data file's end.
        if file_io::file_len(&self.offsets)? > entries {
            self.offsets.set_len(entries)?;
        }
        if file_io::file_len(&self.data)? > self.written_end {
            self.data.set_len(self.written_end)?;
        }
        Ok(())
    }

    /// A cut that keeps every written row: staged values past `rows` are
    /// forgotten, the rest stay staged, and whatever a failed flush left past
    /// the written rows is cut from the files.
    fn cut_staged(&mut self, rows: usize) -> io::Result<()> {
        let written_end = self.written_end;
        let end = if rows == self.written { written_end } else { self.entry(rows - 1).map(|(s, n)| s + n as u64)? };
        self.staged_entries.truncate((rows - self.written) * ENTRY);
        self.staged_data.truncate((end - written_end) as usize);
        self.rows = rows;
        self.data_end = end;
        let written_entries = (self.written * ENTRY) as u64;
        if file_io::file_len(&self.offsets)? > written_entries {
            self.offsets.set_len(written_entries)?;
        }
        if file_io::file_len(&self.data)? > written_end {
            self.data.set_len(written_end)?;
        }
        Ok(())
    }

    /// Makes every value written so far durable.
    pub fn sync_to_drive(&self) -> io::Result<()> {
        // Values before entries, matching the order they were written in.
        self.data.sync_data()?;
        self.offsets.sync_data()
    }

    /// What `sync_to_drive` syncs, as handles of their own, so that a
    /// checkpoint can sync its files side by side: the log still holds the
    /// rows, so the order of the two does not matter there.
    pub fn sync_handles(&self, out: &mut Vec<File>) -> io::Result<()> {
        out.push(self.data.try_clone()?);
        out.push(self.offsets.try_clone()?);
        Ok(())
    }

    /// Re-reads the row count from the files (values another process appended).
    pub fn sync_from_disk(&mut self) -> io::Result<()> {
        if !self.staged_entries.is_empty() {
            // Our own staged rows lie past the files: nobody else appends now.
            return Ok(());
        }
        self.borrowed.clear();
        let (rows, end) = recover_bounds(&self.data, &self.offsets)?;
        self.rows = rows;
        self.data_end = end;
        self.written = rows;
        self.written_end = end;
        self.starts.truncate(rows.div_ceil(SAMPLE));
        Ok(())
    }

    /// A read handle with descriptors of its own, and a copy of the staged
    /// values and entries: the files hold the rest of the rows.
    pub fn reader(&self) -> io::Result<VariableColumnReader> {
        let held = self.held();
        let held = HeldValues { first: held.first, data_start: held.data_start, entries: held.entries.to_vec(), data: held.data.to_vec() };
        Ok(VariableColumnReader {
            data: file_io::open_read(&self.data_path)?,
            offsets: file_io::open_read(&self.offsets_path)?,
            held,
        })
    }

    /// The values of `rows` (any order): the written ones from both files'
    /// mappings where they can be had, else from the files, in bulk; the
    /// staged ones from memory.
    pub fn gather_buffered(&self, rows: &[usize]) -> io::Result<BufferedVariableColumn> {
        if self.staged_entries.is_empty() {
            return self.gather_written(rows);
        }
        let (data, bounds) = self.held().gather(rows, |written| self.gather_written(written).map(|b| (b.data, b.bounds)))?;
        Ok(BufferedVariableColumn { data, bounds })
    }

    /// The values of `rows`, each below the written rows.
    fn gather_written(&self, rows: &[usize]) -> io::Result<BufferedVariableColumn> {
        let entries = (self.written * ENTRY) as u64;
        let mapped = self.cached_offsets.with_mapped(&self.offsets, entries, |offsets| {
            self.cached_data.with_mapped(&self.data, self.written_end, |data| {
                gather(Source::Mapped(data), Source::Mapped(offsets), rows)
            })
        })?;
        match mapped {
            Some(Ok(Some(gathered))) => gathered,
            Some(Err(e)) => Err(e),
            _ => file_gather(&self.data, &self.offsets, self.written, rows),
        }
    }
}

/// An independent read handle on a variable column; it sees every value
/// appended to the files before each read, and the values its column kept in
/// memory when it was made.
pub struct VariableColumnReader {
    data: File,
    offsets: File,
    held: HeldValues<Vec<u8>>,
}

impl VariableColumnReader {
    fn written(&self) -> usize {
        recover_bounds(&self.data, &self.offsets).map(|(rows, _)| rows).unwrap_or(0)
    }

    pub fn len(&self) -> usize {
        self.written().max(self.held.end())
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn read_bytes(&self, row: usize) -> io::Result<Vec<u8>> {
        if let Some(value) = self.held.value(row) {
            return value.map(<[u8]>::to_vec);
        }
        read_value(&self.data, &self.offsets, row).map_err(|e| {
            if e.kind() == io::ErrorKind::UnexpectedEof { out_of_range("variable column reader", row, self.len()) } else { e }
        })
    }

    pub fn read_string(&self, row: usize) -> io::Result<String> {
        utf8(self.read_bytes(row)?)
    }

    pub fn gather_buffered(&self, rows: &[usize]) -> io::Result<BufferedVariableColumn> {
        let (data, bounds) = self.held.gather(rows, |written| {
            file_gather(&self.data, &self.offsets, self.written(), written).map(|b| (b.data, b.bounds))
        })?;
        Ok(BufferedVariableColumn { data, bounds })
    }
}

/// Values of a list of rows loaded into memory; position i holds the i-th
/// listed row, and borrowed reads stay valid as long as the buffer.
pub struct BufferedVariableColumn {
    data: Vec<u8>,
    bounds: Vec<(usize, usize)>,
}

impl BufferedVariableColumn {
    pub fn len(&self) -> usize {
        self.bounds.len()
    }

    pub fn is_empty(&self) -> bool {
        self.bounds.is_empty()
    }

    #[inline]
    pub fn read_slice(&self, pos: usize) -> io::Result<&[u8]> {
        let &(start, end) = self.bounds.get(pos).ok_or_else(|| out_of_range("buffered column", pos, self.len()))?;
        Ok(&self.data[start..end])
    }

    pub fn read_bytes(&self, pos: usize) -> io::Result<Vec<u8>> {
        self.read_slice(pos).map(<[u8]>::to_vec)
    }

    #[inline]
    pub fn read_str(&self, pos: usize) -> io::Result<&str> {
        crate::files::decode::text(self.read_slice(pos)?).map_err(not_utf8)
    }

    pub fn read_string(&self, pos: usize) -> io::Result<String> {
        self.read_str(pos).map(str::to_string)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    /// Checks every row's guess against its entry: inside its block's bytes,
    /// on the sampled rows exact, and exact throughout where every value has
    /// the length `even`.
    fn assert_guesses(c: &VariableColumn, even: Option<u64>, what: &str) {
        let entries: Vec<(u64, usize)> = (0..c.len()).map(|r| c.entry(r).unwrap()).collect();
        for (row, &(start, len)) in entries.iter().enumerate() {
            let (guess, last) = c.guessed_value(row).unwrap_or_else(|| panic!("{what}: row {row} has no guess"));
            let block = row - row % SAMPLE;
            let end = entries.get(block + SAMPLE).map_or(c.data_end, |e| e.0);
            assert!((entries[block].0..=end).contains(&guess), "{what}: row {row}: {guess} outside its block");
            if row.is_multiple_of(SAMPLE) || even.is_some() {
                assert_eq!(guess, start, "{what}: row {row}");
            }
            if let Some(even) = even {
                assert_eq!((len as u64, last), (even, start + even - 1), "{what}: row {row}");
            }
        }
    }

    #[test]
    fn a_values_guess_follows_the_samples_through_appends_cuts_and_opens() {
        let dir = tempfile::tempdir().unwrap();
        let (data, offsets) = (dir.path().join("d.bin"), dir.path().join("o.bin"));
        let mut c = VariableColumn::new(&data, &offsets).unwrap();
        for _ in 0..300 {
            c.append_string("ten bytes!").unwrap();
        }
        assert_guesses(&c, Some(10), "appended");
        c.truncate_to_rows(150).unwrap();
        c.stage_appends();
        for _ in 0..100 {
            c.append_string("ten bytes!").unwrap();
        }
        assert_guesses(&c, Some(10), "cut, then staged");
        c.flush_staged().unwrap();
        c.truncate_to_rows(129).unwrap();
        assert_guesses(&c, Some(10), "cut past a sample");
        for row in 0..200usize {
            c.append_string(&"x".repeat(row % 7 + 1)).unwrap();
        }
        assert_guesses(&c, None, "uneven values");
        // An open knows no samples until its check has read the entries; a
        // compaction's reopen reads them itself.
        let mut opened = VariableColumn::new(&data, &offsets).unwrap();
        assert_eq!(opened.guessed_value(0), None);
        opened.check_entries(opened.len()).unwrap();
        assert_guesses(&opened, None, "checked at open");
        opened.reopen().unwrap();
        assert_guesses(&opened, None, "reopened");
    }
}
