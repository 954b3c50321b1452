//! The allocator of the in-memory maps' large arrays: each array of half a
//! megabyte or more is a mapping of its own, aligned to 2 MiB and advised
//! for transparent huge pages.
//!
//! The rebuild at open writes every map anew, megabytes of fresh memory, and
//! on a virtual machine the kernel's first touch of a 4 KiB page costs a few
//! microseconds: at 100,000 rows the faults were most of the open. A huge
//! page is one fault for 2 MiB, and one TLB entry for what takes 512. Where
//! the kernel gives no huge pages (they are off, or none is free), the
//! advice does nothing and the array is an ordinary mapping.
//!
//! A large array's mapping is its size rounded up to 2 MiB, so a huge page
//! is never split between two arrays; the rounding costs memory only once
//! the tail is touched. Growing moves the pages into a larger mapping, as
//! `realloc` does for large blocks, so the old and new arrays are never
//! resident at once. Smaller arrays, and every array on other systems, go
//! to the global allocator.

use std::ptr::NonNull;

use allocator_api2::alloc::{AllocError, Allocator, Global, Layout};

/// The allocator of the maps' arrays (see the module's comment).
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct LargePages;

/// A vector whose buffer comes from [`LargePages`].
pub type LargeVec<T> = allocator_api2::vec::Vec<T, LargePages>;

/// A huge page on x86-64 and on 64-bit Arm with 4 KiB pages.
#[cfg_attr(not(target_os = "linux"), allow(dead_code))]
const HUGE_PAGE: usize = 2 << 20;

/// Arrays of this many bytes or more are mapped on their own: the identity
/// map of 100,000 rows (8 bytes a row) is one. A smaller array, rounded up
/// to a huge page, would take more than four times its memory.
#[cfg_attr(not(target_os = "linux"), allow(dead_code))]
const LARGE: usize = 1 << 19;

#[cfg(target_os = "linux")]
#[inline]
fn is_large(layout: Layout) -> bool {
    layout.size() >= LARGE && layout.align() <= HUGE_PAGE
}

/// The length of the mapping that holds `size` bytes.
#[cfg(target_os = "linux")]
#[inline]
fn mapped_len(size: usize) -> usize {
    size.div_ceil(HUGE_PAGE) * HUGE_PAGE
}

/// A fresh mapping of `len` bytes (a multiple of [`HUGE_PAGE`]) that starts
/// on a huge page, advised for huge pages.
#[cfg(target_os = "linux")]
fn map_aligned(len: usize) -> Option<NonNull<u8>> {
    let spare = len.checked_add(HUGE_PAGE)?;
    // SAFETY: a new private anonymous mapping touches no existing memory.
    let raw = unsafe {
        libc::mmap(std::ptr::null_mut(), spare, libc::PROT_READ | libc::PROT_WRITE, libc::MAP_PRIVATE | libc::MAP_ANONYMOUS, -1, 0)
    };
    if raw == libc::MAP_FAILED {
        return None;
    }
    let head = (raw as usize).next_multiple_of(HUGE_PAGE) - raw as usize;
    let start = raw.cast::<u8>().wrapping_add(head);
    // SAFETY: both pieces lie inside the mapping just made, which nothing
    // else knows of yet; `head` and the tail are multiples of the page size.
    unsafe {
        if head > 0 {
            libc::munmap(raw, head);
        }
        // `head` is below a huge page, so some tail is always left over.
        libc::munmap(start.add(len).cast(), HUGE_PAGE - head);
        // Only advice: without huge pages the mapping works the same.
        libc::madvise(start.cast(), len, libc::MADV_HUGEPAGE);
    }
    NonNull::new(start)
}

/// Unmaps a mapping of [`map_aligned`].
///
/// # Safety
/// `ptr` and `len` are a mapping of `map_aligned`, no longer used.
#[cfg(target_os = "linux")]
unsafe fn unmap(ptr: NonNull<u8>, len: usize) {
    // SAFETY: the caller's promise.
    unsafe { libc::munmap(ptr.as_ptr().cast(), len) };
}

/// Moves the pages of the mapping at `ptr` (`old` bytes) into a mapping of
/// `new` bytes, extended in place when the address space after it is free.
///
/// # Safety
/// `ptr` and `old` are a mapping of [`map_aligned`]; on success it is gone.
#[cfg(target_os = "linux")]
unsafe fn remap(ptr: NonNull<u8>, old: usize, new: usize) -> Option<NonNull<u8>> {
    // SAFETY: without MREMAP_MAYMOVE the mapping stays where it is or the
    // call fails and changes nothing; an extension keeps the advice.
    let same = unsafe { libc::mremap(ptr.as_ptr().cast(), old, new, 0) };
    if same != libc::MAP_FAILED {
        return Some(ptr);
    }
    let target = map_aligned(new)?;
    // SAFETY: the old pages move onto the front of the new mapping, which
    // MREMAP_FIXED unmaps first; both are ours and page aligned. The moved
    // pages keep their advice, and the rest of the new mapping has its own.
    let moved = unsafe {
        libc::mremap(ptr.as_ptr().cast(), old, old, libc::MREMAP_MAYMOVE | libc::MREMAP_FIXED, target.as_ptr().cast::<libc::c_void>())
    };
    if moved == libc::MAP_FAILED {
        // SAFETY: the new mapping is unused.
        unsafe { unmap(target, new) };
        return None;
    }
    Some(target)
}

// SAFETY: a block stays valid until it is deallocated or resized, moves
// only through `grow` and `shrink`, which copy its contents, and is freed by
// the path that made it: `is_large` of any layout that fits a block (from
// the size asked for up to the size returned) gives the same answer, and
// the mapping's length follows from either size.
unsafe impl Allocator for LargePages {
    #[inline]
    fn allocate(&self, layout: Layout) -> Result<NonNull<[u8]>, AllocError> {
        #[cfg(target_os = "linux")]
        if is_large(layout) {
            let len = mapped_len(layout.size());
            return map_aligned(len).map(|ptr| NonNull::slice_from_raw_parts(ptr, len)).ok_or(AllocError);
        }
        Global.allocate(layout)
    }

    #[inline]
    fn allocate_zeroed(&self, layout: Layout) -> Result<NonNull<[u8]>, AllocError> {
        #[cfg(target_os = "linux")]
        if is_large(layout) {
            // A fresh anonymous mapping reads as zeros.
            return self.allocate(layout);
        }
        Global.allocate_zeroed(layout)
    }

    #[inline]
    unsafe fn deallocate(&self, ptr: NonNull<u8>, layout: Layout) {
        #[cfg(target_os = "linux")]
        if is_large(layout) {
            // SAFETY: a large layout's block is a mapping of this length.
            unsafe { unmap(ptr, mapped_len(layout.size())) };
            return;
        }
        // SAFETY: a small layout's block came from the global allocator.
        unsafe { Global.deallocate(ptr, layout) }
    }

    unsafe fn grow(&self, ptr: NonNull<u8>, old: Layout, new: Layout) -> Result<NonNull<[u8]>, AllocError> {
        #[cfg(target_os = "linux")]
        if is_large(new) {
            let len = mapped_len(new.size());
            if is_large(old) {
                let held = mapped_len(old.size());
                if held == len {
                    return Ok(NonNull::slice_from_raw_parts(ptr, len));
                }
                // SAFETY: a large layout's block is a mapping of `held` bytes.
                if let Some(moved) = unsafe { remap(ptr, held, len) } {
                    return Ok(NonNull::slice_from_raw_parts(moved, len));
                }
            }
            return self.moved(ptr, old, new);
        }
        // SAFETY: both layouts are small, so the block is the global
        // allocator's; the caller keeps the rest of the contract.
        unsafe { Global.grow(ptr, old, new) }
    }

    unsafe fn shrink(&self, ptr: NonNull<u8>, old: Layout, new: Layout) -> Result<NonNull<[u8]>, AllocError> {
        #[cfg(target_os = "linux")]
        if is_large(old) {
            let held = mapped_len(old.size());
            if !is_large(new) {
                return self.moved(ptr, old, new);
            }
            let len = mapped_len(new.size());
            if len < held {
                // SAFETY: the tail past `len` is the end of this block's
                // mapping, and no byte of it is kept.
                unsafe { libc::munmap(ptr.as_ptr().add(len).cast(), held - len) };
            }
            return Ok(NonNull::slice_from_raw_parts(ptr, len));
        }
        // SAFETY: both layouts are small (a small block never shrinks to a
        // large one), so the block is the global allocator's.
        unsafe { Global.shrink(ptr, old, new) }
    }
}

impl LargePages {
    /// Moves the block at `ptr` into a new one of layout `new`, copying what
    /// both hold.
    #[cfg(target_os = "linux")]
    fn moved(&self, ptr: NonNull<u8>, old: Layout, new: Layout) -> Result<NonNull<[u8]>, AllocError> {
        let block = self.allocate(new)?;
        // SAFETY: the two blocks are distinct and each holds at least the
        // bytes copied; the old one is then freed by the path that made it.
        unsafe {
            std::ptr::copy_nonoverlapping(ptr.as_ptr(), block.cast::<u8>().as_ptr(), old.size().min(new.size()));
            self.deallocate(ptr, old);
        }
        Ok(block)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn pattern(n: usize) -> impl Iterator<Item = u64> {
        (0..n as u64).map(|i| i.wrapping_mul(0x9e37_79b9_7f4a_7c15))
    }

    #[test]
    fn vectors_keep_their_values_across_every_size_and_resize() {
        // From small blocks through the threshold, on into several huge
        // pages, then back down below it.
        let mut v: LargeVec<u64> = LargeVec::new_in(LargePages);
        for n in [10, LARGE / 8 - 1, LARGE / 8, 3 * HUGE_PAGE / 8 + 5, 9 * HUGE_PAGE / 8] {
            v.extend(pattern(n).skip(v.len()));
            assert!(v.iter().copied().eq(pattern(n)), "{n} values");
        }
        for n in [HUGE_PAGE / 8 + 1, LARGE / 8 - 100, 7] {
            v.truncate(n);
            v.shrink_to_fit();
            assert!(v.iter().copied().eq(pattern(n)), "{n} values after a shrink");
        }
    }

    #[cfg(target_os = "linux")]
    #[test]
    fn a_large_block_starts_on_a_huge_page_and_a_small_one_is_the_global_allocators() {
        let large = LargeVec::<u8>::with_capacity_in(LARGE, LargePages);
        assert_eq!(large.as_ptr() as usize % HUGE_PAGE, 0);
        let zeroed = LargePages.allocate_zeroed(Layout::from_size_align(3 * LARGE, 8).unwrap()).unwrap();
        // SAFETY: the block holds 3 × LARGE bytes, freed with its layout.
        unsafe {
            assert!(std::slice::from_raw_parts(zeroed.cast::<u8>().as_ptr(), 3 * LARGE).iter().all(|&b| b == 0));
            LargePages.deallocate(zeroed.cast(), Layout::from_size_align(3 * LARGE, 8).unwrap());
        }
        let small = LargeVec::<u8>::with_capacity_in(100, LargePages);
        assert!(small.capacity() >= 100);
    }

    #[test]
    fn hash_maps_over_it_grow_and_clone() {
        let mut map: hashbrown::HashMap<u64, u64, std::hash::RandomState, LargePages> =
            hashbrown::HashMap::with_hasher_in(std::hash::RandomState::new(), LargePages);
        for (i, v) in pattern(200_000).enumerate() {
            map.insert(v, i as u64);
        }
        let copy = map.clone();
        assert_eq!(copy.len(), 200_000);
        assert!(pattern(200_000).enumerate().all(|(i, v)| copy.get(&v) == Some(&(i as u64))));
    }
}
