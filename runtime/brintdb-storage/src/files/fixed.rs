//! Fixed-width column files.
//!
//! Format: the values of rows 0, 1, 2, … back to back, `width` bytes each, no
//! header. Numbers are little-endian; a uuid is its 16 raw bytes; a timestamp
//! an i64 of microseconds; a bool one byte (0 or 1).
//!
//! Crash safety: a value is written at `rows × width`, never at the end of the
//! file, so a value torn by a crash (a file length that is not a multiple of
//! the width) is ignored by `len()` and overwritten by the next append. Which
//! rows are committed is decided by the model's tombstone file (the row-count
//! anchor), which the caller appends last; a column may hold rows past it and
//! the caller cuts them with `truncate_to_rows` when it opens.
//!
//! Staged appends: after `stage_appends`, values are kept in memory (and read
//! from there) until `flush_staged` writes them all with one positional write
//! at the end of the written rows. A model store keeps its rows this way
//! until its next checkpoint, and flushes every column before it appends the
//! anchor, so the crash order above holds; a staged value that is never
//! flushed never reaches the file. A cut of staged rows only forgets them.

use crate::files::fs::File;
use std::io;
use std::path::{Path, PathBuf};
use std::sync::Arc;

use crate::files::borrow::BorrowArena;
use crate::files::export::{ColumnExport, MapRegistry};
use crate::files::file_io::{self, invalid_input, out_of_range};
use crate::files::damage::undecodable;
use crate::files::held::Held;
use crate::files::gather::{Source, pick_fixed};
use crate::files::read_map::ReadMap;

#[inline]
pub(crate) fn take<const K: usize>(bytes: &[u8]) -> io::Result<[u8; K]> {
    bytes
        .get(..K)
        .and_then(|b| b.try_into().ok())
        .ok_or_else(|| invalid_input(format!("a {K}-byte read from a column of width {}", bytes.len())))
}

#[cold]
pub(crate) fn bad_bool(byte: u8) -> io::Error {
    undecodable("bool", format!("the bool byte {byte} is neither 0 (false) nor 1 (true)"))
}

#[cold]
pub(crate) fn not_utf8(e: std::str::Utf8Error) -> io::Error {
    undecodable("string text", format!("column slot is not UTF-8: {e}"))
}

/// The typed reads shared by the column, its reader and its buffer: each
/// decodes the first bytes of the value, which `read_prefix` gives.
macro_rules! fixed_typed_reads {
    () => {
        #[inline]
        pub fn read_u32(&self, row: usize) -> std::io::Result<u32> {
            Ok(u32::from_le_bytes(self.read_prefix(row)?))
        }
        #[inline]
        pub fn read_u64(&self, row: usize) -> std::io::Result<u64> {
            Ok(u64::from_le_bytes(self.read_prefix(row)?))
        }
        #[inline]
        pub fn read_i32(&self, row: usize) -> std::io::Result<i32> {
            Ok(i32::from_le_bytes(self.read_prefix(row)?))
        }
        #[inline]
        pub fn read_i64(&self, row: usize) -> std::io::Result<i64> {
            Ok(i64::from_le_bytes(self.read_prefix(row)?))
        }
        #[inline]
        pub fn read_f64(&self, row: usize) -> std::io::Result<f64> {
            Ok(f64::from_le_bytes(self.read_prefix(row)?))
        }
        /// A byte other than 0 or 1 is damage: no write leaves one.
        #[inline]
        pub fn read_bool(&self, row: usize) -> std::io::Result<bool> {
            match self.read_prefix::<1>(row)?[0] {
                0 => Ok(false),
                1 => Ok(true),
                byte => Err(crate::files::fixed::bad_bool(byte)),
            }
        }
        #[inline]
        pub fn read_timestamp(&self, row: usize) -> std::io::Result<i64> {
            self.read_i64(row)
        }
        #[inline]
        pub fn read_uuid(&self, row: usize) -> std::io::Result<[u8; 16]> {
            self.read_prefix(row)
        }
        #[inline]
        pub fn read_u8(&self, row: usize) -> std::io::Result<u8> {
            Ok(self.read_prefix::<1>(row)?[0])
        }
        /// The first `K` bytes of the value (the whole value when `K` is the
        /// width), copied without a heap buffer.
        #[inline]
        pub fn read_array<const K: usize>(&self, row: usize) -> std::io::Result<[u8; K]> {
            self.read_prefix(row)
        }
    };
}

/// The reads of a value type that lends its slots as slices (`read_slice`),
/// text borrowed for `$lt`.
macro_rules! slice_reads {
    ($lt:lifetime) => {
        pub fn read_bytes(&self, row: usize) -> io::Result<Vec<u8>> {
            self.read_slice(row).map(<[u8]>::to_vec)
        }

        /// The whole slot as text (the exact-width bounded-string layout).
        #[inline]
        pub fn read_str(&self, row: usize) -> io::Result<&$lt str> {
            crate::files::decode::text(self.read_slice(row)?).map_err(crate::files::fixed::not_utf8)
        }

        pub fn read_string(&self, row: usize) -> io::Result<String> {
            self.read_str(row).map(str::to_string)
        }

        #[inline]
        fn read_prefix<const K: usize>(&self, row: usize) -> io::Result<[u8; K]> {
            take(self.read_slice(row)?)
        }

        fixed_typed_reads!();
    };
}


pub struct FixedColumn {
    path: PathBuf,
    file: File,
    width: usize,
    rows: usize,
    maps: Arc<MapRegistry>,
    borrowed: BorrowArena,
    cache: ReadMap,
    /// Rows whose values are in the file; the rest are `staged`.
    written: usize,
    /// Values of the rows past the file's, not yet written (`stage_appends`).
    staged: Vec<u8>,
    staging: bool,
}

fn check_width(width: usize) -> io::Result<()> {
    if width == 0 {
        return Err(invalid_input("a fixed column needs a value width of at least 1 byte"));
    }
    Ok(())
}

impl FixedColumn {
    /// Opens the column at `path` (created with its directories when missing).
    pub fn new(path: impl AsRef<Path>, width: usize) -> io::Result<Self> {
        check_width(width)?;
        let path = path.as_ref().to_path_buf();
        let file = file_io::open_rw(&path)?;
        let rows = (file_io::file_len(&file)? / width as u64) as usize;
        Ok(FixedColumn {
            path,
            file,
            width,
            rows,
            maps: Arc::default(),
            borrowed: BorrowArena::default(),
            cache: ReadMap::default(),
            written: rows,
            staged: Vec::new(),
            staging: false,
        })
    }

    /// Rows whose values have been written to the file.
    #[inline]
    fn flushed_rows(&self) -> usize {
        self.written
    }

    /// Bytes of the staged values, which memory holds until `flush_staged`.
    pub fn staged_bytes(&self) -> usize {
        self.staged.len()
    }

    /// From now until `flush_staged`, appends are kept in memory.
    pub fn stage_appends(&mut self) {
        self.staging = true;
    }

    /// Writes every staged value with one write and ends staging. On an error
    /// the values stay staged, and the file may hold part of them past the
    /// flushed rows, which `truncate_to_rows` cuts.
    pub fn flush_staged(&mut self) -> io::Result<()> {
        if !self.staged.is_empty() {
            file_io::write_all_at(&self.file, &self.staged, (self.written * self.width) as u64)?;
            self.staged.clear();
            self.written = self.rows;
        }
        self.staging = false;
        Ok(())
    }

    /// Writes the staged values of the rows below `rows` to the file past the
    /// written rows, keeping them staged: an export maps them from there. The
    /// bytes are the ones `flush_staged` writes at the same place later, and
    /// rows past the written ones are no rows of the file until then.
    #[cfg(unix)]
    fn spill_below(&self, rows: usize) -> io::Result<()> {
        let staged = rows.saturating_sub(self.written).min(self.staged.len() / self.width);
        if staged == 0 {
            return Ok(());
        }
        file_io::write_all_at(&self.file, &self.staged[..staged * self.width], (self.written * self.width) as u64)
    }

    /// The staged value of `row`, when it has not reached the file yet.
    fn staged_value(&self, row: usize) -> Option<&[u8]> {
        let flushed = self.flushed_rows();
        (row >= flushed).then(|| &self.staged[(row - flushed) * self.width..(row - flushed + 1) * self.width])
    }

    pub fn len(&self) -> usize {
        self.rows
    }

    pub fn is_empty(&self) -> bool {
        self.rows == 0
    }

    pub fn width(&self) -> usize {
        self.width
    }

    pub fn path(&self) -> &Path {
        &self.path
    }

    /// Opens the column's file again at its path, dropping what this handle
    /// held: a compaction put a new file in its place.
    pub fn reopen(&mut self) -> io::Result<()> {
        *self = FixedColumn::new(&self.path, self.width)?;
        Ok(())
    }

    pub fn append_bytes(&mut self, value: &[u8]) -> io::Result<()> {
        if value.len() != self.width {
            return Err(invalid_input(format!(
                "value of {} bytes appended to a column of width {} ({})",
                value.len(),
                self.width,
                self.path.display()
            )));
        }
        self.cache.drop_replaced();
        if self.staging {
            self.staged.extend_from_slice(value);
            self.rows += 1;
            return Ok(());
        }
        self.borrowed.clear();
        file_io::write_all_at(&self.file, value, (self.rows * self.width) as u64)?;
        self.rows += 1;
        self.written = self.rows;
        Ok(())
    }

    pub fn append_u32(&mut self, v: u32) -> io::Result<()> {
        self.append_bytes(&v.to_le_bytes())
    }
    pub fn append_u64(&mut self, v: u64) -> io::Result<()> {
        self.append_bytes(&v.to_le_bytes())
    }
    pub fn append_i32(&mut self, v: i32) -> io::Result<()> {
        self.append_bytes(&v.to_le_bytes())
    }
    pub fn append_i64(&mut self, v: i64) -> io::Result<()> {
        self.append_bytes(&v.to_le_bytes())
    }
    pub fn append_f64(&mut self, v: f64) -> io::Result<()> {
        self.append_bytes(&v.to_le_bytes())
    }
    pub fn append_bool(&mut self, v: bool) -> io::Result<()> {
        self.append_bytes(&[u8::from(v)])
    }
    pub fn append_timestamp(&mut self, micros: i64) -> io::Result<()> {
        self.append_bytes(&micros.to_le_bytes())
    }
    pub fn append_uuid(&mut self, v: [u8; 16]) -> io::Result<()> {
        self.append_bytes(&v)
    }

    pub fn read_bytes(&self, row: usize) -> io::Result<Vec<u8>> {
        if row >= self.rows {
            return Err(out_of_range("fixed column", row, self.rows));
        }
        if let Some(value) = self.staged_value(row) {
            return Ok(value.to_vec());
        }
        let mut buf = vec![0u8; self.width];
        self.cache.read_exact_at(&self.file, &mut buf, (row * self.width) as u64, (self.flushed_rows() * self.width) as u64)?;
        Ok(buf)
    }

    /// The first `K` bytes of the value at `row`, without a heap buffer: the
    /// typed reads of every field of a record go through here.
    fn read_prefix<const K: usize>(&self, row: usize) -> io::Result<[u8; K]> {
        if row >= self.rows {
            return Err(out_of_range("fixed column", row, self.rows));
        }
        if K > self.width {
            return Err(invalid_input(format!("a {K}-byte read from a column of width {}", self.width)));
        }
        if let Some(value) = self.staged_value(row) {
            return take(value);
        }
        let mut buf = [0u8; K];
        self.cache.read_exact_at(&self.file, &mut buf, (row * self.width) as u64, (self.flushed_rows() * self.width) as u64)?;
        Ok(buf)
    }

    fixed_typed_reads!();

    /// Starts loading the value at `row` into the cache, for a read of it
    /// that follows shortly; see `ReadMap::prefetch`. Any row may be asked
    /// for (a guessed one): past the end, nothing is loaded.
    #[inline]
    pub fn prefetch(&self, row: usize) {
        if let Some(at) = row.checked_mul(self.width) {
            self.cache.prefetch(at as u64);
            // A wide value (a bounded string's slot) may reach into the next line.
            let last = at.saturating_add(self.width - 1);
            if last / 64 != at / 64 {
                self.cache.prefetch(last as u64);
            }
        }
    }

    /// The value at `row`, borrowed from the column.
    pub fn read_slice(&self, row: usize) -> io::Result<&[u8]> {
        if row >= self.rows {
            return Err(out_of_range("fixed column", row, self.rows));
        }
        if let Some(value) = self.staged_value(row) {
            return Ok(value);
        }
        self.borrowed.slice(&self.file, (row * self.width) as u64, self.width)
    }

    /// The whole slot as text (the exact-width bounded-string layout).
    pub fn read_str(&self, row: usize) -> io::Result<&str> {
        crate::files::decode::text(self.read_slice(row)?).map_err(not_utf8)
    }

    pub fn read_string(&self, row: usize) -> io::Result<String> {
        self.read_str(row).map(str::to_string)
    }

    /// Shortens the column to `rows` values; a column of `rows` or fewer is
    /// left as it is.
    pub fn truncate_to_rows(&mut self, rows: usize) -> io::Result<()> {
        if rows >= self.rows {
            return Ok(());
        }
        if rows >= self.written {
            return self.cut_staged(rows);
        }
        self.staged.clear();
        self.staging = false;
        self.rows = self.written;
        self.borrowed.clear();
        self.cache.clear();
        let keep = (rows * self.width) as u64;
        if self.maps.mapped_extent() > keep {
            self.replace_with_prefix(keep)?;
        } else {
            self.file.set_len(keep)?;
        }
        self.rows = rows;
        self.written = rows;
        Ok(())
    }

    /// A cut that keeps every written row: staged values past `rows` are
    /// forgotten, the rest stay staged, and whatever a failed flush or an
    /// export left past the written rows is cut from the file, unless an
    /// export still maps it (bytes past the written rows are no rows).
    fn cut_staged(&mut self, rows: usize) -> io::Result<()> {
        self.staged.truncate((rows - self.written) * self.width);
        self.rows = rows;
        let written = (self.written * self.width) as u64;
        if file_io::file_len(&self.file)? > written && self.maps.mapped_extent() <= written {
            self.file.set_len(written)?;
        }
        Ok(())
    }

    /// Forgets the rows from `rows` on but leaves their bytes in the file:
    /// the caller writes them again at once over their own places (the
    /// open's redo from the log), so that a process reading the shared file
    /// meanwhile never finds it shorter than its rows. [`Self::trim`] then
    /// cuts what the rewrite did not cover.
    pub fn rewind_to(&mut self, rows: usize) -> io::Result<()> {
        if rows >= self.written {
            return self.truncate_to_rows(rows);
        }
        self.staged.clear();
        self.staging = false;
        self.borrowed.clear();
        self.cache.clear();
        self.rows = rows;
        self.written = rows;
        Ok(())
    }

    /// Cuts the file's bytes past its written rows, which a `rewind_to` or a
    /// failed flush left.
    pub fn trim(&mut self) -> io::Result<()> {
        let written = (self.written * self.width) as u64;
        if file_io::file_len(&self.file)? <= written {
            return Ok(());
        }
        if self.maps.mapped_extent() > written {
            return self.replace_with_prefix(written);
        }
        self.file.set_len(written)
    }

    /// A live export maps bytes past the cut: write the kept prefix to a new
    /// file and rename it over the column, so the mapping keeps the old inode.
    fn replace_with_prefix(&mut self, keep: u64) -> io::Result<()> {
        let tmp = tmp_path(&self.path);
        let result = (|| {
            let dst = crate::files::fs::OpenOptions::new().write(true).create(true).truncate(true).open(&tmp)?;
            let mut buf = vec![0u8; 1 << 20];
            let mut at = 0u64;
            while at < keep {
                let n = (keep - at).min(buf.len() as u64) as usize;
                file_io::read_exact_at(&self.file, &mut buf[..n], at)?;
                file_io::write_all_at(&dst, &buf[..n], at)?;
                at += n as u64;
            }
            // The new file must be whole on disk before it replaces the old one.
            dst.sync_data()?;
            crate::files::fs::rename(&tmp, &self.path)?;
            file_io::sync_parent_dir(&self.path)?;
            self.file = file_io::open_rw(&self.path)?;
            self.maps = Arc::default();
            Ok(())
        })();
        if result.is_err() {
            let _ = crate::files::fs::remove_file(&tmp);
        }
        result
    }

    /// Makes every value written so far durable.
    pub fn sync_to_drive(&self) -> io::Result<()> {
        // Data only: the file's length is part of what fdatasync flushes.
        self.file.sync_data()
    }

    /// What `sync_to_drive` syncs, as a handle of its own, so that a
    /// checkpoint can sync its files side by side.
    pub fn sync_handles(&self, out: &mut Vec<File>) -> io::Result<()> {
        out.push(self.file.try_clone()?);
        Ok(())
    }

    /// Re-reads the row count from the file, picking up values that another
    /// process appended to the same file.
    pub fn sync_from_disk(&mut self) -> io::Result<()> {
        if !self.staged.is_empty() {
            // Our own staged rows lie past the file: nobody else appends now.
            return Ok(());
        }
        self.borrowed.clear();
        self.rows = (file_io::file_len(&self.file)? / self.width as u64) as usize;
        self.written = self.rows;
        Ok(())
    }

    /// A read handle with descriptors of its own, and a copy of the staged
    /// values: the file holds the rest of the rows.
    pub fn reader(&self) -> io::Result<FixedColumnReader> {
        let held = Held { first: self.written, bytes: self.staged.clone() };
        Ok(FixedColumnReader { file: file_io::open_read(&self.path)?, width: self.width, held })
    }

    /// Loads the listed rows, in the listed order, into one buffer.
    pub fn gather_buffered(&self, rows: &[usize]) -> io::Result<BufferedFixedColumn> {
        Ok(BufferedFixedColumn { width: self.width, data: self.gather(rows)? })
    }

    /// `gather` over the file (from its mapping where there is one), with
    /// staged rows copied from memory.
    fn gather(&self, rows: &[usize]) -> io::Result<Vec<u8>> {
        if self.staged.is_empty() {
            return self.gather_written(rows);
        }
        let held = Held { first: self.written, bytes: &self.staged[..] };
        held.gather_fixed(self.width, rows, |written| self.gather_written(written))
    }

    /// The values of `rows`, each below the written rows, from the file's
    /// mapping where there is one.
    fn gather_written(&self, rows: &[usize]) -> io::Result<Vec<u8>> {
        let extent = (self.written * self.width) as u64;
        // The pick checks every row as it copies it; one past the written
        // rows sends the gather to the file, which refuses it.
        if let Ok(Some(Some(data))) = self.cache.with_mapped(&self.file, extent, |bytes| pick_fixed(bytes, self.width, rows)) {
            return Ok(data);
        }
        gather(&self.file, self.width, self.written, rows)
    }

    /// Every value of the column, borrowed at once: the written rows straight
    /// from the file's mapping, the staged ones from memory. A pass over all
    /// the rows (the rebuild of the maps at open) reads through it without
    /// taking the column's lock for each value, and several threads can read
    /// one column together.
    pub fn run(&self) -> io::Result<FixedRun<'_>> {
        let flushed_rows = self.flushed_rows();
        let flushed = self.borrowed.slice(&self.file, 0, flushed_rows * self.width)?;
        Ok(FixedRun { flushed, flushed_rows, staged: &self.staged, width: self.width, rows: self.rows })
    }

    /// The values at `indices`: a private copy-on-write mapping of the file
    /// when they are exactly the rows 0..n, else an aligned copy in the given
    /// order. A consumer may write into either: a written page of a mapping
    /// becomes that export's own and never reaches the file.
    pub fn export(&self, indices: &[usize]) -> io::Result<ColumnExport> {
        let dense = !indices.is_empty() && indices.len() <= self.rows && indices.iter().enumerate().all(|(i, &r)| i == r);
        #[cfg(unix)]
        if dense && self.spill_below(indices.len()).is_ok() {
            let extent = (indices.len() * self.width) as u64;
            // Register before mapping, so a concurrent cut never misses it.
            let id = self.maps.register(extent);
            // SAFETY: the column never shortens or rewrites bytes under a live
            // mapping (see truncate_to_rows); appends only write past them, and
            // a flush of spilled values writes the same bytes again.
            let map = unsafe { memmap2::MmapOptions::new().len(extent as usize).map_copy(&self.file) };
            match map {
                Ok(map) => return Ok(ColumnExport::mapped(map, self.maps.clone(), id)),
                // No private mapping to be had: the copy below serves instead.
                Err(_) => self.maps.release(id),
            }
        }
        let _ = dense;
        Ok(ColumnExport::copied(&self.gather(indices)?))
    }
}

fn tmp_path(path: &Path) -> PathBuf {
    let mut name = path.file_name().map(|n| n.to_os_string()).unwrap_or_default();
    name.push(".cut.tmp");
    path.with_file_name(name)
}

fn read_value(file: &File, width: usize, row: usize) -> io::Result<Vec<u8>> {
    let mut buf = vec![0u8; width];
    file_io::read_exact_at(file, &mut buf, (row * width) as u64)?;
    Ok(buf)
}

/// Reads `rows` (any order) of a file of `len` values into one buffer.
fn gather(file: &File, width: usize, len: usize, rows: &[usize]) -> io::Result<Vec<u8>> {
    Source::File { file, len: (len * width) as u64 }.fixed("fixed column", width, rows)
}

/// An independent read handle on a fixed column's file. It keeps no row count
/// of its own, so it sees every value appended to the file before each read,
/// and the values its column kept in memory when it was made.
pub struct FixedColumnReader {
    file: File,
    width: usize,
    held: Held<Vec<u8>>,
}

impl FixedColumnReader {
    pub fn len(&self) -> usize {
        let written = file_io::file_len(&self.file).map(|n| (n / self.width as u64) as usize).unwrap_or(0);
        written.max(self.held.end(self.width))
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn read_bytes(&self, row: usize) -> io::Result<Vec<u8>> {
        if let Some(value) = self.held.value(row, self.width) {
            return Ok(value.to_vec());
        }
        read_value(&self.file, self.width, row).map_err(|e| {
            if e.kind() == io::ErrorKind::UnexpectedEof { out_of_range("fixed column reader", row, self.len()) } else { e }
        })
    }

    fn read_prefix<const K: usize>(&self, row: usize) -> io::Result<[u8; K]> {
        take(&self.read_bytes(row)?)
    }

    fixed_typed_reads!();

    pub fn gather_buffered(&self, rows: &[usize]) -> io::Result<BufferedFixedColumn> {
        let held = Held { first: self.held.first, bytes: &self.held.bytes[..] };
        let data = held.gather_fixed(self.width, rows, |written| {
            let len = file_io::file_len(&self.file)? / self.width as u64;
            gather(&self.file, self.width, len as usize, written)
        })?;
        Ok(BufferedFixedColumn { width: self.width, data })
    }
}

/// Values of a list of rows loaded into memory; position i holds the i-th
/// listed row.
pub struct BufferedFixedColumn {
    width: usize,
    data: Vec<u8>,
}

impl Drop for BufferedFixedColumn {
    fn drop(&mut self) {
        // A scan's gathered column is its largest buffer but one: the next
        // scan reuses it rather than faulting its pages in again.
        crate::files::scratch::keep(std::mem::take(&mut self.data));
    }
}

impl BufferedFixedColumn {
    pub fn len(&self) -> usize {
        self.data.len() / self.width
    }

    pub fn is_empty(&self) -> bool {
        self.data.is_empty()
    }

    #[inline]
    pub fn read_slice(&self, pos: usize) -> io::Result<&[u8]> {
        self.data.get(pos * self.width..(pos + 1) * self.width).ok_or_else(|| out_of_range("buffered column", pos, self.len()))
    }

    slice_reads!('_);
}

/// Every value of a [`FixedColumn`], borrowed from it ([`FixedColumn::run`]);
/// row `i` reads what the column's own read of row `i` gives.
#[derive(Clone, Copy)]
pub struct FixedRun<'a> {
    flushed: &'a [u8],
    flushed_rows: usize,
    staged: &'a [u8],
    width: usize,
    rows: usize,
}

impl<'a> FixedRun<'a> {
    pub fn len(&self) -> usize {
        self.rows
    }

    pub fn is_empty(&self) -> bool {
        self.rows == 0
    }

    /// The value at `row`.
    #[inline]
    pub fn read_slice(&self, row: usize) -> io::Result<&'a [u8]> {
        let (bytes, at) = if row < self.flushed_rows {
            (self.flushed, row)
        } else if row < self.rows {
            (self.staged, row - self.flushed_rows)
        } else {
            return Err(out_of_range("fixed column", row, self.rows));
        };
        Ok(&bytes[at * self.width..(at + 1) * self.width])
    }

    slice_reads!('a);
}
