//! Column exports: the bytes of a fixed column at a set of rows, handed to
//! columnar consumers (Arrow) that keep them beyond the call.
//!
//! Invariant that keeps a mapping valid: while an export maps a column file,
//! that file is never shortened or rewritten in place. The column records the
//! extent of every live mapping here, and a truncation that would cut into one
//! replaces the file by rename instead (the mapping keeps the old inode).
//!
//! A mapping is private and copy-on-write, so a consumer that writes into
//! the bytes (a JavaScript `fill`, a C caller, a buffer-reusing library)
//! neither faults nor changes the file: a written page becomes that export's
//! own copy, and every unwritten page shows the file's bytes, which in the
//! mapped extent do not change while the export lives.

use std::collections::HashMap;
use std::sync::Mutex;
#[cfg(unix)]
use std::sync::Arc;
#[cfg(unix)]
use std::sync::atomic::{AtomicU64, Ordering};

/// The live mappings of one column file: export id to mapped byte length.
#[derive(Default)]
pub(crate) struct MapRegistry {
    // Files are mapped only on Unix; elsewhere nothing registers.
    #[cfg(unix)]
    next_id: AtomicU64,
    live: Mutex<HashMap<u64, u64>>,
}

impl MapRegistry {
    #[cfg(unix)]
    pub(crate) fn register(&self, extent: u64) -> u64 {
        let id = self.next_id.fetch_add(1, Ordering::Relaxed);
        self.live.lock().unwrap_or_else(|e| e.into_inner()).insert(id, extent);
        id
    }

    #[cfg(unix)]
    pub(crate) fn release(&self, id: u64) {
        self.live.lock().unwrap_or_else(|e| e.into_inner()).remove(&id);
    }

    /// The largest byte length any live export maps, 0 for none.
    pub(crate) fn mapped_extent(&self) -> u64 {
        self.live.lock().unwrap_or_else(|e| e.into_inner()).values().copied().max().unwrap_or(0)
    }
}

enum Bytes {
    /// 8-byte aligned owned copy; `len` counts the bytes in use.
    Owned { words: Vec<u64>, len: usize },
    #[cfg(unix)]
    Mapped { map: memmap2::MmapMut, registry: Arc<MapRegistry>, id: u64 },
}

/// An owned, 8-byte aligned copy of a column's values, or a private
/// copy-on-write mapping of the column file when the rows are its dense prefix. Either way the bytes
/// stay put and valid until the export is dropped.
pub struct ColumnExport {
    bytes: Bytes,
}

impl ColumnExport {
    pub(crate) fn copied(data: &[u8]) -> Self {
        let mut words = vec![0u64; data.len().div_ceil(8)];
        // SAFETY: a u64 buffer viewed as bytes; the length is within it.
        let dst = unsafe { std::slice::from_raw_parts_mut(words.as_mut_ptr().cast::<u8>(), data.len()) };
        dst.copy_from_slice(data);
        ColumnExport { bytes: Bytes::Owned { words, len: data.len() } }
    }

    #[cfg(unix)]
    pub(crate) fn mapped(map: memmap2::MmapMut, registry: Arc<MapRegistry>, id: u64) -> Self {
        ColumnExport { bytes: Bytes::Mapped { map, registry, id } }
    }

    pub fn as_ptr(&self) -> *const u8 {
        self.as_slice().as_ptr()
    }

    pub fn len(&self) -> usize {
        self.as_slice().len()
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn as_slice(&self) -> &[u8] {
        match &self.bytes {
            // SAFETY: `len` bytes of the u64 buffer were initialised by `copied`.
            Bytes::Owned { words, len } => unsafe { std::slice::from_raw_parts(words.as_ptr().cast::<u8>(), *len) },
            #[cfg(unix)]
            Bytes::Mapped { map, .. } => map,
        }
    }

    /// True when the export aliases the column file instead of copying it.
    pub fn is_mapped(&self) -> bool {
        !matches!(self.bytes, Bytes::Owned { .. })
    }
}

impl Drop for ColumnExport {
    fn drop(&mut self) {
        #[cfg(unix)]
        if let Bytes::Mapped { registry, id, .. } = &self.bytes {
            registry.release(*id);
        }
    }
}

impl std::fmt::Debug for ColumnExport {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("ColumnExport").field("len", &self.len()).field("mapped", &self.is_mapped()).finish()
    }
}
