//! The tombstone file of a collection: the row-count anchor.
//!
//! Format: one byte per row, 0 for a live row and 1 for a deleted (or
//! retracted) one, no header.
//!
//! Crash safety: a row's flag is appended after all of its column values, so
//! the file's length is the number of committed rows; a row torn before its
//! flag does not count. A one-byte write cannot tear. Cuts are synced at once,
//! since a cut that a crash undid would bring back rows that were rolled back.
//! Staged flags (`stage_appends`) stay in memory until `flush_staged` writes
//! them with one write, after the columns of their rows have been flushed; a
//! cut of staged flags only forgets them.

use crate::files::fs::File;
use std::io;
use std::path::{Path, PathBuf};

use crate::files::file_io::{self, invalid_data, out_of_range};
use crate::files::held::Held;
use crate::files::large_pages::{LargePages, LargeVec};

pub struct Tombstones {
    path: PathBuf,
    file: File,
    /// Every flag of the file, so that lookups need no system call. On huge
    /// pages once large: a read of a random row checks its flag, which on
    /// ordinary pages would cost a TLB miss of its own.
    flags: LargeVec<u8>,
    /// How many of `flags` the file holds; the rest are staged.
    written: usize,
    staging: bool,
}

fn flag_value(byte: u8, row: usize) -> io::Result<bool> {
    match byte {
        0 => Ok(false),
        1 => Ok(true),
        other => Err(invalid_data(format!("tombstone flag {other} at row {row} is neither 0 nor 1"))),
    }
}

fn read_all(file: &File) -> io::Result<LargeVec<u8>> {
    let len = file_io::file_len(file)? as usize;
    let mut flags = LargeVec::new_in(LargePages);
    flags.resize(len, 0u8);
    file_io::read_exact_at(file, &mut flags, 0)?;
    Ok(flags)
}

impl Tombstones {
    pub fn new(path: impl AsRef<Path>) -> io::Result<Self> {
        let path = path.as_ref().to_path_buf();
        let file = file_io::open_rw(&path)?;
        let flags = read_all(&file)?;
        let written = flags.len();
        Ok(Tombstones { path, file, flags, written, staging: false })
    }

    /// Opens the file again at its path, dropping what this handle held: a
    /// compaction put a new file in its place.
    pub fn reopen(&mut self) -> io::Result<()> {
        *self = Tombstones::new(&self.path)?;
        Ok(())
    }

    pub fn path(&self) -> &Path {
        &self.path
    }

    /// The first row whose flag is neither 0 nor 1, with its byte: damage,
    /// since no write leaves another value.
    pub fn first_damaged(&self) -> Option<(usize, u8)> {
        self.flags.iter().position(|&b| b > 1).map(|row| (row, self.flags[row]))
    }

    /// Rows recorded: the collection's committed row count.
    pub fn len(&self) -> usize {
        self.flags.len()
    }

    pub fn is_empty(&self) -> bool {
        self.flags.is_empty()
    }

    /// Appends the next row's flag; `true` marks a deleted version.
    pub fn append(&mut self, deleted: bool) -> io::Result<()> {
        let byte = u8::from(deleted);
        if !self.staging {
            file_io::write_all_at(&self.file, &[byte], self.flags.len() as u64)?;
            self.written += 1;
        }
        self.flags.push(byte);
        Ok(())
    }

    /// Flags of the rows past the file's, which memory holds until `flush_staged`.
    pub fn staged_bytes(&self) -> usize {
        self.flags.len() - self.written
    }

    /// From now until `flush_staged`, appended flags are kept in memory.
    pub fn stage_appends(&mut self) {
        self.staging = true;
    }

    /// Writes every staged flag with one write and ends staging; on an error
    /// they stay staged.
    pub fn flush_staged(&mut self) -> io::Result<()> {
        if self.written < self.flags.len() {
            file_io::write_all_at(&self.file, &self.flags[self.written..], self.written as u64)?;
            self.written = self.flags.len();
        }
        self.staging = false;
        Ok(())
    }

    /// Every flag, one byte per committed row (0 for a live one).
    #[inline]
    pub(crate) fn flags(&self) -> &[u8] {
        &self.flags
    }

    /// Starts loading the flag of `row`, for a read of it that follows
    /// shortly (see [`crate::files::hint::prefetch`]); nothing for a row past the end.
    #[inline]
    pub fn prefetch(&self, row: usize) {
        if let Some(flag) = self.flags.get(row) {
            crate::files::hint::prefetch(flag);
        }
    }

    /// Whether the row is deleted; an error for a row past the end or a
    /// damaged flag (callers count both as deleted).
    #[inline]
    pub fn is_deleted(&self, row: usize) -> io::Result<bool> {
        match self.flags.get(row) {
            Some(&b) => flag_value(b, row),
            None => Err(out_of_range("tombstones", row, self.flags.len())),
        }
    }

    /// Whether the row holds a live record: not deleted, and its flag read
    /// (a row past the end or a damaged flag is not live).
    #[inline]
    pub fn is_live(&self, row: usize) -> bool {
        matches!(self.is_deleted(row), Ok(false))
    }

    /// The given rows that carry no deletion mark, in the given order. Rows
    /// past the end are not live.
    pub fn live_indices(&self, rows: &[usize]) -> io::Result<Vec<usize>> {
        Ok(rows.iter().copied().filter(|&r| self.flags.get(r) == Some(&0)).collect())
    }

    pub fn truncate_to_rows(&mut self, rows: usize) -> io::Result<()> {
        if rows >= self.flags.len() {
            return Ok(());
        }
        if rows >= self.written {
            // Only staged flags go, but a failed flush may have written some.
            self.flags.truncate(rows);
            if file_io::file_len(&self.file)? > self.written as u64 {
                self.file.set_len(self.written as u64)?;
                self.file.sync_data()?;
            }
            return Ok(());
        }
        self.staging = false;
        self.file.set_len(rows as u64)?;
        // The anchor must not grow back after a crash.
        self.file.sync_data()?;
        self.flags.truncate(rows);
        self.written = rows;
        Ok(())
    }

    /// Forgets the flags from `rows` on but leaves them in the file: the
    /// caller writes them again at once over their own places (the open's
    /// redo from the log), so that a process reading the shared file
    /// meanwhile never counts fewer rows. [`Self::trim`] then cuts what the
    /// rewrite did not cover.
    pub fn rewind_to(&mut self, rows: usize) -> io::Result<()> {
        if rows >= self.written || self.staging {
            return self.truncate_to_rows(rows);
        }
        self.flags.truncate(rows);
        self.written = rows;
        Ok(())
    }

    /// Cuts the flags past the written rows, which a `rewind_to` left.
    pub fn trim(&mut self) -> io::Result<()> {
        if file_io::file_len(&self.file)? <= self.written as u64 {
            return Ok(());
        }
        self.file.set_len(self.written as u64)?;
        // The anchor must not grow back after a crash.
        self.file.sync_data()
    }

    pub fn sync_to_drive(&self) -> io::Result<()> {
        // fdatasync also covers the file length, which is the row count.
        self.file.sync_data()
    }

    /// What `sync_to_drive` syncs, as a handle of its own.
    pub fn sync_handle(&self) -> io::Result<File> {
        self.file.try_clone()
    }

    /// A full flush through the drive's cache, and of the directory entries of
    /// the collection, after the column and tombstone syncs of a checkpoint.
    pub fn barrier(&self) -> io::Result<()> {
        file_io::full_sync(&self.file)?;
        file_io::sync_parent_dir(&self.path)
    }

    /// `sync_to_drive` and `barrier` as jobs that may run beside the syncs
    /// of the columns: a checkpoint empties the log, which holds every row
    /// of them, only after all of them.
    pub fn barrier_jobs(&self) -> io::Result<Vec<file_io::SyncJob>> {
        let file = self.file.try_clone()?;
        let path = self.path.clone();
        Ok(vec![Box::new(move || file_io::full_sync(&file)), Box::new(move || file_io::sync_parent_dir(&path))])
    }

    /// Re-reads the flags from the file (rows another process appended).
    pub fn sync_from_disk(&mut self) -> io::Result<()> {
        if self.written < self.flags.len() {
            // Our own staged rows lie past the file: nobody else appends now.
            return Ok(());
        }
        let len = file_io::file_len(&self.file)? as usize;
        let have = self.flags.len();
        if len < have {
            self.flags.truncate(len);
        } else if len > have {
            // Rows are append-only: only the flags past our end are new.
            self.flags.resize(len, 0);
            file_io::read_exact_at(&self.file, &mut self.flags[have..], have as u64)?;
        }
        self.written = self.flags.len();
        Ok(())
    }

    /// A read handle with a descriptor of its own, and a copy of the staged
    /// flags: the file holds the rest.
    pub fn reader(&self) -> io::Result<TombstonesReader> {
        let held = Held { first: self.written, bytes: self.flags[self.written..].to_vec() };
        Ok(TombstonesReader { file: file_io::open_read(&self.path)?, held })
    }
}

/// An independent read handle on a tombstone file; it sees every flag
/// appended to the file before each read, and the flags its store kept in
/// memory when it was made.
pub struct TombstonesReader {
    file: File,
    held: Held<Vec<u8>>,
}

impl TombstonesReader {
    pub fn len(&self) -> usize {
        file_io::file_len(&self.file).map(|n| n as usize).unwrap_or(0).max(self.held.end(1))
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn is_deleted(&self, row: usize) -> io::Result<bool> {
        if let Some(flag) = self.held.value(row, 1) {
            return flag_value(flag[0], row);
        }
        let mut b = [0u8; 1];
        match file_io::read_exact_at(&self.file, &mut b, row as u64) {
            Ok(()) => flag_value(b[0], row),
            Err(e) if e.kind() == io::ErrorKind::UnexpectedEof => Err(out_of_range("tombstones reader", row, self.len())),
            Err(e) => Err(e),
        }
    }

    /// See [`Tombstones::is_live`].
    pub fn is_live(&self, row: usize) -> bool {
        matches!(self.is_deleted(row), Ok(false))
    }

    pub fn live_indices(&self, rows: &[usize]) -> io::Result<Vec<usize>> {
        Ok(rows.iter().copied().filter(|&r| matches!(self.is_deleted(r), Ok(false))).collect())
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_row_is_live_only_when_its_flag_reads_as_not_deleted() {
        let dir = tempfile::tempdir().unwrap();
        let path = dir.path().join("tombstones.bin");
        let mut marks = Tombstones::new(&path).unwrap();
        for deleted in [false, true, false] {
            marks.append(deleted).unwrap();
        }
        marks.flush_staged().unwrap();
        // A damaged flag (neither 0 nor 1) counts as not live.
        let mut raw = std::fs::read(&path).unwrap();
        raw.push(7);
        std::fs::write(&path, raw).unwrap();
        let reader = marks.reader().unwrap();
        for (row, live) in [(0, true), (1, false), (2, true), (3, false), (9, false)] {
            assert_eq!(reader.is_live(row), live, "reader, row {row}");
            if row < 3 || row == 9 {
                assert_eq!(marks.is_live(row), live, "store, row {row}");
            }
        }
    }
}
