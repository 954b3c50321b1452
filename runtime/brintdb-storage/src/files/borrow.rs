//! Borrowed reads (`read_slice`, `read_str`) on the stored columns.
//!
//! A borrowed value must stay put for as long as the column is borrowed, while
//! reads only hold `&self`. The arena keeps every region it handed out alive
//! until the column is next borrowed mutably (an append, a cut, a sync from
//! disk), which the borrow checker allows only once no borrowed value is left.
//! On Unix a region is a read-only mapping of the whole file as far as it
//! reached; elsewhere it is an owned copy of the one value.

use crate::files::fs::File;
use std::io;
use std::sync::Mutex;

enum Region {
    #[cfg(unix)]
    Mapped(memmap2::Mmap),
    #[cfg(not(unix))]
    Owned(Box<[u8]>),
}

impl Region {
    fn bytes(&self) -> &[u8] {
        match self {
            #[cfg(unix)]
            Region::Mapped(map) => map,
            #[cfg(not(unix))]
            Region::Owned(b) => b,
        }
    }
}

#[derive(Default)]
pub(crate) struct BorrowArena {
    regions: Mutex<Vec<Region>>,
}

impl BorrowArena {
    /// Drops every region; only callable when no borrowed value is alive.
    pub(crate) fn clear(&mut self) {
        self.regions.get_mut().unwrap_or_else(|e| e.into_inner()).clear();
    }

    /// The bytes `[offset, offset + len)` of `file`, valid while `self` is
    /// borrowed.
    pub(crate) fn slice<'a>(&'a self, file: &File, offset: u64, len: usize) -> io::Result<&'a [u8]> {
        if len == 0 {
            return Ok(&[]);
        }
        let end = offset.checked_add(len as u64).ok_or_else(|| io::Error::from(io::ErrorKind::InvalidInput))?;
        let mut regions = self.regions.lock().unwrap_or_else(|e| e.into_inner());
        let covered = regions.last().is_some_and(|r| cfg!(unix) && r.bytes().len() as u64 >= end);
        if !covered {
            regions.push(self.region(file, offset, len, end)?);
        }
        let region = regions.last().expect("a region was just ensured").bytes();
        let start = if cfg!(unix) { offset as usize } else { 0 };
        let bytes = &region[start..start + len];
        // SAFETY: the region's bytes do not move when the vector grows (a
        // mapping, or a boxed slice), and regions are dropped only through
        // `clear(&mut self)` or with the arena, after every `&'a self` borrow.
        Ok(unsafe { std::slice::from_raw_parts(bytes.as_ptr(), bytes.len()) })
    }

    #[cfg(unix)]
    fn region(&self, file: &File, _offset: u64, _len: usize, end: u64) -> io::Result<Region> {
        let file_len = file.metadata()?.len();
        if file_len < end {
            return Err(io::Error::new(io::ErrorKind::UnexpectedEof, "value lies past the end of the column file"));
        }
        // SAFETY: column files are only shortened or rewritten through the
        // column's own `&mut self` methods, which clear the arena first.
        let map = unsafe { memmap2::MmapOptions::new().len(file_len as usize).map(file)? };
        Ok(Region::Mapped(map))
    }

    #[cfg(not(unix))]
    fn region(&self, file: &File, offset: u64, len: usize, _end: u64) -> io::Result<Region> {
        let mut buf = vec![0u8; len];
        crate::files::file_io::read_exact_at(file, &mut buf, offset)?;
        Ok(Region::Owned(buf.into_boxed_slice()))
    }
}
