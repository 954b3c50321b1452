//! Point reads of a column file served from a read-only mapping, so that
//! reading a record costs no system call per column.
//!
//! The mapping covers the file as far as the column's values reached when it
//! was made. Values appended later are read with a positional read until
//! enough of them pile up past it (`worth_mapping`), when it is extended over
//! the whole extent: appends cost no mapping calls, and a read of a new value
//! costs at most one system call. Nothing borrowed from the mapping leaves a
//! read (values are copied out under the lock), so it can be replaced at any
//! time.
//!
//! Bytes are only ever appended past the mapped extent; a cut or a rewrite of
//! the file goes through the column's `&mut self` methods, which drop the
//! mapping first (`clear`), so a mapping never shows bytes of a replaced file.

use crate::fs::File;
use std::io;

use crate::file_io;

#[derive(Default)]
pub(crate) struct ReadMap {
    #[cfg(unix)]
    map: std::sync::RwLock<Option<memmap2::Mmap>>,
    /// Where the mapping starts and how far it reaches, published outside
    /// the lock for [`ReadMap::prefetch`] alone: a hint read with no
    /// ordering, never dereferenced.
    #[cfg(unix)]
    hint: (std::sync::atomic::AtomicPtr<u8>, std::sync::atomic::AtomicU64),
}

impl ReadMap {
    /// Drops the mapping; the next read maps the file afresh.
    pub(crate) fn clear(&mut self) {
        #[cfg(unix)]
        {
            *self.map.get_mut().unwrap_or_else(|e| e.into_inner()) = None;
            self.publish(None);
        }
    }

    #[cfg(unix)]
    fn publish(&self, map: Option<&memmap2::Mmap>) {
        use std::sync::atomic::Ordering::Relaxed;
        let (base, len) = map.map_or((std::ptr::null_mut(), 0), |m| (m.as_ptr().cast_mut(), m.len() as u64));
        self.hint.1.store(0, Relaxed);
        self.hint.0.store(base, Relaxed);
        self.hint.1.store(len, Relaxed);
    }

    /// Asks the processor to start loading the mapped bytes at `offset`, so
    /// that a record's reads of several columns wait for their cache misses
    /// together rather than one after another (each read's lock orders it
    /// after the one before). Does nothing where the bytes are not mapped.
    #[inline]
    pub(crate) fn prefetch(&self, offset: u64) {
        #[cfg(all(unix, target_arch = "x86_64"))]
        {
            use std::sync::atomic::Ordering::Relaxed;
            if offset < self.hint.1.load(Relaxed) {
                let at = self.hint.0.load(Relaxed).wrapping_add(offset as usize);
                // SAFETY: a prefetch reads no memory the program sees and
                // cannot fault, whatever the address: a mapping replaced
                // since the hint was read makes it a wasted hint, no more.
                unsafe { std::arch::x86_64::_mm_prefetch::<{ std::arch::x86_64::_MM_HINT_T0 }>(at.cast::<i8>()) };
            }
        }
        #[cfg(not(all(unix, target_arch = "x86_64")))]
        let _ = offset;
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
        if extent < end || !worth_mapping(mapped, extent) {
            return file_io::read_exact_at(file, buf, offset);
        }
        // Never past the file's end, where a read would fault instead of failing.
        let extent = extent.min(file_io::file_len(file)?);
        if extent < end {
            return file_io::read_exact_at(file, buf, offset);
        }
        let mut map = self.map.write().unwrap_or_else(|e| e.into_inner());
        let covered = map.as_ref().is_some_and(|m| m.len() as u64 >= extent);
        if !covered {
            // SAFETY: the column only appends past the mapped extent; its cuts
            // and rewrites take `&mut self` and drop this mapping first
            // (`clear`); no reader holds bytes of it outside the lock.
            *map = Some(unsafe { grown(map.take(), file, extent)? });
            self.publish(map.as_ref());
        }
        let m = map.as_ref().expect("the column file was just mapped");
        buf.copy_from_slice(&m[offset as usize..end as usize]);
        Ok(())
    }

    #[cfg(not(unix))]
    pub(crate) fn read_exact_at(&self, file: &File, buf: &mut [u8], offset: u64, _extent: u64) -> io::Result<()> {
        file_io::read_exact_at(file, buf, offset)
    }

    /// Runs `f` over the file's first `extent` bytes, straight from the
    /// mapping (made or grown to cover them first), so that a bulk read of
    /// many values costs no system call and one lock. `None` when no mapping
    /// can be had; the caller then reads the file itself.
    #[cfg(unix)]
    pub(crate) fn with_mapped<R>(&self, file: &File, extent: u64, f: impl FnOnce(&[u8]) -> R) -> io::Result<Option<R>> {
        if extent == 0 {
            return Ok(Some(f(&[])));
        }
        {
            let map = self.map.read().unwrap_or_else(|e| e.into_inner());
            if let Some(m) = map.as_ref().filter(|m| m.len() as u64 >= extent) {
                return Ok(Some(f(&m[..extent as usize])));
            }
        }
        if file_io::file_len(file)? < extent {
            return Ok(None);
        }
        let mut map = self.map.write().unwrap_or_else(|e| e.into_inner());
        if map.as_ref().is_none_or(|m| (m.len() as u64) < extent) {
            // SAFETY: as in `read_exact_at`: `extent` lies within the file, and
            // the column only appends past the mapped bytes.
            match unsafe { grown(map.take(), file, extent) } {
                Ok(grown) => {
                    *map = Some(grown);
                    self.publish(map.as_ref());
                }
                Err(_) => return Ok(None),
            }
        }
        let m = map.as_ref().expect("the column file was just mapped");
        Ok(Some(f(&m[..extent as usize])))
    }

    #[cfg(not(unix))]
    pub(crate) fn with_mapped<R>(&self, _file: &File, _extent: u64, _f: impl FnOnce(&[u8]) -> R) -> io::Result<Option<R>> {
        Ok(None)
    }
}

/// Whether a read past the mapping should extend it to `extent` rather than
/// fall back to a positional read. Linux grows a mapping in place, keeping
/// the pages already faulted in, so a page of new values is worth it; where
/// a mapping is made afresh, only growth by an eighth is, to keep remapping
/// rare on a large file.
#[cfg(unix)]
fn worth_mapping(mapped: u64, extent: u64) -> bool {
    let growth = extent.saturating_sub(mapped);
    if cfg!(target_os = "linux") { growth >= 4096 || mapped == 0 } else { growth > mapped / 8 }
}

/// A mapping of `file` up to `extent`, made by growing `old` where the
/// platform can.
///
/// # Safety
/// `extent` must not lie past the end of the file, and the file's mapped
/// bytes must not be cut while the mapping lives.
#[cfg(unix)]
unsafe fn grown(old: Option<memmap2::Mmap>, file: &File, extent: u64) -> io::Result<memmap2::Mmap> {
    #[cfg(target_os = "linux")]
    if let Some(mut map) = old {
        // SAFETY: the caller keeps `extent` within the file and the mapped
        // bytes uncut while the mapping lives.
        unsafe { map.remap(extent as usize, memmap2::RemapOptions::new().may_move(true))? };
        return Ok(map);
    }
    #[cfg(not(target_os = "linux"))]
    drop(old);
    // SAFETY: as above, the caller's contract covers the new mapping.
    unsafe { memmap2::MmapOptions::new().len(extent as usize).map(file) }
}
