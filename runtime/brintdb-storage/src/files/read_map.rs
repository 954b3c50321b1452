//! Point reads of a column file served from a read-only mapping, so that
//! reading a record costs no system call and no lock per column.
//!
//! The mapping reserves more address space than the file holds (twice the
//! extent it was made for), and publishes how far the file's values reach
//! inside it (`valid`). Values appended later are read with a positional read
//! until enough of them pile up past it (`worth_mapping`); then `valid` moves
//! up, within the reserved space, or a larger mapping replaces it. A replaced
//! mapping stays mapped until the column's next append or cut
//! (`drop_replaced`, `clear`: `&mut self`, so no read is under way), and a
//! read that started on it still reads the same file's bytes: readers take
//! no lock, only an acquire load of the current mapping and its extent.
//! Bytes past `valid` (past the file's end when it was mapped) are never
//! touched.
//!
//! Bytes are only ever appended past the mapped extent; a cut or a rewrite of
//! the file goes through the column's `&mut self` methods, which drop every
//! mapping first (`clear`), so a mapping never shows bytes of a replaced file.

use crate::files::fs::File;
use std::io;

use crate::files::file_io;

/// One mapping of the file: `cap` bytes of address space, of which the first
/// `valid` lie within the file.
#[cfg(unix)]
struct Region {
    map: memmap2::MmapRaw,
    cap: usize,
    valid: std::sync::atomic::AtomicUsize,
}

#[cfg(unix)]
#[derive(Default)]
pub(crate) struct ReadMap {
    /// The newest of `regions`, or null; read without a lock.
    current: std::sync::atomic::AtomicPtr<Region>,
    /// Every mapping made since the last `clear`, the newest last: growth
    /// replaces `current` but keeps the older ones alive for reads that
    /// still use them. Boxed: `current` points at one, which must not move
    /// when the list grows.
    #[allow(clippy::vec_box)]
    regions: std::sync::Mutex<Vec<Box<Region>>>,
}

#[cfg(not(unix))]
#[derive(Default)]
pub(crate) struct ReadMap;

#[cfg(unix)]
impl ReadMap {
    /// Drops every mapping; the next read maps the file afresh.
    pub(crate) fn clear(&mut self) {
        *self.current.get_mut() = std::ptr::null_mut();
        self.regions.get_mut().unwrap_or_else(|e| e.into_inner()).clear();
    }

    /// Unmaps every mapping but the current one. Any `&mut self` method of
    /// the column may call it: no read can be using an older mapping then.
    #[inline]
    pub(crate) fn drop_replaced(&mut self) {
        let regions = self.regions.get_mut().unwrap_or_else(|e| e.into_inner());
        if regions.len() > 1 {
            regions.drain(..regions.len() - 1);
        }
    }

    #[inline]
    fn region(&self) -> Option<&Region> {
        // SAFETY: `current` is null or points into the newest box of
        // `regions`; only `clear` and `drop_replaced` (`&mut self`) drop
        // boxes, and only `clear` the newest. The acquire load sees it whole.
        unsafe { self.current.load(std::sync::atomic::Ordering::Acquire).as_ref() }
    }

    /// The mapped bytes `[offset, end)`, when they lie within the file's
    /// mapped extent.
    #[inline]
    fn mapped(&self, offset: u64, end: u64) -> Option<&[u8]> {
        let region = self.region()?;
        if end > region.valid.load(std::sync::atomic::Ordering::Acquire) as u64 {
            return None;
        }
        // SAFETY: `offset <= end <= valid <= cap`; the bytes below `valid`
        // lie within the file and are never rewritten while mapped, and the
        // region lives as long as `&self` (see `region`).
        Some(unsafe { std::slice::from_raw_parts(region.map.as_ptr().add(offset as usize), (end - offset) as usize) })
    }

    /// Asks the processor to start loading the mapped bytes at `offset`, so
    /// that a record's reads of several columns wait for their cache misses
    /// together rather than one after another. Does nothing where the bytes
    /// are not mapped.
    #[inline]
    pub(crate) fn prefetch(&self, offset: u64) {
        if let Some(region) = self.region()
            && offset < region.valid.load(std::sync::atomic::Ordering::Relaxed) as u64
        {
            // The address lies inside the live mapping.
            crate::files::hint::prefetch(region.map.as_ptr().wrapping_add(offset as usize));
        }
    }

    /// Fills `buf` with the bytes of `file` at `offset`. `extent` is how far
    /// the file holds values the column counts; the read lies within it.
    #[inline]
    pub(crate) fn read_exact_at(&self, file: &File, buf: &mut [u8], offset: u64, extent: u64) -> io::Result<()> {
        let end = offset.checked_add(buf.len() as u64).ok_or_else(|| io::Error::from(io::ErrorKind::InvalidInput))?;
        if let Some(bytes) = self.mapped(offset, end) {
            buf.copy_from_slice(bytes);
            return Ok(());
        }
        self.read_unmapped(file, buf, offset, end, extent)
    }

    /// Fills `buf` with the mapped bytes at `offset` when the mapping reaches
    /// them; never reads the file. Whether it did.
    #[inline]
    pub(crate) fn read_mapped(&self, buf: &mut [u8], offset: u64) -> bool {
        match offset.checked_add(buf.len() as u64).and_then(|end| self.mapped(offset, end)) {
            Some(bytes) => {
                buf.copy_from_slice(bytes);
                true
            }
            None => false,
        }
    }

    /// The `len` bytes of `file` at `offset` in a new buffer, copied straight
    /// from the mapping where it reaches them; `extent` as for `read_exact_at`.
    #[inline]
    pub(crate) fn read_vec(&self, file: &File, offset: u64, len: usize, extent: u64) -> io::Result<Vec<u8>> {
        let end = offset.checked_add(len as u64).ok_or_else(|| io::Error::from(io::ErrorKind::InvalidInput))?;
        if let Some(bytes) = self.mapped(offset, end) {
            return Ok(bytes.to_vec());
        }
        let mut buf = vec![0u8; len];
        self.read_unmapped(file, &mut buf, offset, end, extent)?;
        Ok(buf)
    }

    /// `read_exact_at` past the mapped extent: a positional read, or a
    /// mapping extended to `extent` first when enough values lie past it.
    #[cold]
    fn read_unmapped(&self, file: &File, buf: &mut [u8], offset: u64, end: u64, extent: u64) -> io::Result<()> {
        if buf.is_empty() {
            return Ok(());
        }
        let mapped = self.region().map_or(0, |r| r.valid.load(std::sync::atomic::Ordering::Acquire) as u64);
        if extent < end || !worth_mapping(mapped, extent) {
            return file_io::read_exact_at(file, buf, offset);
        }
        // Never past the file's end, where a read would fault instead of failing.
        let extent = extent.min(file_io::file_len(file)?);
        if extent < end || self.cover(file, extent).is_err() {
            return file_io::read_exact_at(file, buf, offset);
        }
        match self.mapped(offset, end) {
            Some(bytes) => buf.copy_from_slice(bytes),
            None => file_io::read_exact_at(file, buf, offset)?,
        }
        Ok(())
    }

    /// Runs `f` over the file's first `extent` bytes, straight from the
    /// mapping (made or grown to cover them first), so that a bulk read of
    /// many values costs no system call. `None` when no mapping can be had;
    /// the caller then reads the file itself.
    pub(crate) fn with_mapped<R>(&self, file: &File, extent: u64, f: impl FnOnce(&[u8]) -> R) -> io::Result<Option<R>> {
        if extent == 0 {
            return Ok(Some(f(&[])));
        }
        if let Some(bytes) = self.mapped(0, extent) {
            return Ok(Some(f(bytes)));
        }
        if file_io::file_len(file)? < extent || self.cover(file, extent).is_err() {
            return Ok(None);
        }
        Ok(self.mapped(0, extent).map(f))
    }

    /// Makes the current mapping reach `extent` (which lies within the file):
    /// by moving its extent up within its reserved space, else by a new
    /// mapping of twice the extent that replaces it.
    fn cover(&self, file: &File, extent: u64) -> io::Result<()> {
        use std::sync::atomic::Ordering::{Acquire, Release};
        let extent = usize::try_from(extent).map_err(|_| io::Error::from(io::ErrorKind::InvalidInput))?;
        let mut regions = self.regions.lock().unwrap_or_else(|e| e.into_inner());
        if let Some(last) = regions.last() {
            if last.valid.load(Acquire) >= extent {
                return Ok(());
            }
            if last.cap >= extent {
                last.valid.store(extent, Release);
                return Ok(());
            }
        }
        // Room to grow into, so that a column read while it is appended to
        // is mapped again only each time it doubles.
        let cap = extent.saturating_mul(2).max(1 << 16);
        let map = memmap2::MmapOptions::new().len(cap).map_raw_read_only(file)?;
        let region = Box::new(Region { map, cap, valid: std::sync::atomic::AtomicUsize::new(extent) });
        self.current.store(std::ptr::from_ref(region.as_ref()).cast_mut(), Release);
        if let Some(old) = regions.last() {
            // The replaced mapping's pages would count twice in the resident
            // size; dropped, a read still on it faults them in again from the
            // page cache, the same bytes.
            // SAFETY: a shared file mapping: dropped pages are refilled from
            // the file, so no reader sees different bytes.
            let _ = unsafe { old.map.unchecked_advise(memmap2::UncheckedAdvice::DontNeed) };
        }
        regions.push(region);
        Ok(())
    }
}

#[cfg(not(unix))]
impl ReadMap {
    pub(crate) fn clear(&mut self) {}

    #[inline]
    pub(crate) fn drop_replaced(&mut self) {}

    #[inline]
    pub(crate) fn prefetch(&self, _offset: u64) {}

    #[inline]
    pub(crate) fn read_mapped(&self, _buf: &mut [u8], _offset: u64) -> bool {
        false
    }

    pub(crate) fn read_exact_at(&self, file: &File, buf: &mut [u8], offset: u64, _extent: u64) -> io::Result<()> {
        file_io::read_exact_at(file, buf, offset)
    }

    pub(crate) fn read_vec(&self, file: &File, offset: u64, len: usize, _extent: u64) -> io::Result<Vec<u8>> {
        let mut buf = vec![0u8; len];
        file_io::read_exact_at(file, &mut buf, offset)?;
        Ok(buf)
    }

    pub(crate) fn with_mapped<R>(&self, _file: &File, _extent: u64, _f: impl FnOnce(&[u8]) -> R) -> io::Result<Option<R>> {
        Ok(None)
    }
}

/// Whether a read past the mapping should extend it to `extent` rather than
/// fall back to a positional read: once a page of new values lies past it
/// (an extension within the reserved space costs no system call, a new
/// mapping one per doubling).
#[cfg(unix)]
fn worth_mapping(mapped: u64, extent: u64) -> bool {
    extent.saturating_sub(mapped) >= 4096 || mapped == 0
}
