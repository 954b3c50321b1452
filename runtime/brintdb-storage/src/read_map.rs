//! Point reads of a column file served from a read-only mapping, so that
//! reading a record costs no system call per column.
//!
//! The mapping covers the file as far as the column's values reached when it
//! was made. Values appended later are read with a positional read until they
//! outgrow the mapping by an eighth, when it is made again over the whole
//! extent: appends cost no mapping calls, and a read-mostly column is mapped
//! a few times over its life. Nothing borrowed from the mapping leaves a read
//! (values are copied out under the lock), so it can be replaced at any time.
//!
//! Bytes are only ever appended past the mapped extent; a cut or a rewrite of
//! the file goes through the column's `&mut self` methods, which drop the
//! mapping first (`clear`), so a mapping never shows bytes of a replaced file.

use std::fs::File;
use std::io;

use crate::file_io;

#[derive(Default)]
pub(crate) struct ReadMap {
    #[cfg(unix)]
    map: std::sync::RwLock<Option<memmap2::Mmap>>,
}

impl ReadMap {
    /// Drops the mapping; the next read maps the file afresh.
    pub(crate) fn clear(&mut self) {
        #[cfg(unix)]
        {
            *self.map.get_mut().unwrap_or_else(|e| e.into_inner()) = None;
        }
    }

    /// Fills `buf` with the bytes of `file` at `offset`. `extent` is how far
    /// the file holds values the column counts; the read lies within it.
    #[cfg(unix)]
    pub(crate) fn read_exact_at(&self, file: &File, buf: &mut [u8], offset: u64, extent: u64) -> io::Result<()> {
        if buf.is_empty() {
            return Ok(());
        }
        let end = offset.checked_add(buf.len() as u64).ok_or_else(|| io::Error::from(io::ErrorKind::InvalidInput))?;
        let mapped = {
            let map = self.map.read().unwrap_or_else(|e| e.into_inner());
            match map.as_ref() {
                Some(m) if end <= m.len() as u64 => {
                    buf.copy_from_slice(&m[offset as usize..end as usize]);
                    return Ok(());
                }
                Some(m) => m.len() as u64,
                None => 0,
            }
        };
        if extent == 0 || extent < end || extent - mapped <= mapped / 8 {
            return file_io::read_exact_at(file, buf, offset);
        }
        // Never past the file's end, where a read would fault instead of failing.
        let extent = extent.min(file_io::file_len(file)?);
        if extent < end {
            return file_io::read_exact_at(file, buf, offset);
        }
        // SAFETY: the column only appends past the mapped extent; its cuts and
        // rewrites take `&mut self` and drop this mapping first (`clear`).
        let fresh = unsafe { memmap2::MmapOptions::new().len(extent as usize).map(file)? };
        buf.copy_from_slice(&fresh[offset as usize..end as usize]);
        let mut map = self.map.write().unwrap_or_else(|e| e.into_inner());
        if map.as_ref().is_none_or(|m| (m.len() as u64) < extent) {
            *map = Some(fresh);
        }
        Ok(())
    }

    #[cfg(not(unix))]
    pub(crate) fn read_exact_at(&self, file: &File, buf: &mut [u8], offset: u64, _extent: u64) -> io::Result<()> {
        file_io::read_exact_at(file, buf, offset)
    }
}
