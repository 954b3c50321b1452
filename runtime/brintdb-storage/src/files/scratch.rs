//! Allocations a scan hands back for the next scan on the same thread.
//!
//! A full scan of a large table fills buffers of tens of megabytes: the row
//! list, a gathered copy of each column it reads and the views it hands its
//! caller. Freed, buffers that large go back to the system, and the next
//! scan faults every page in again, each zeroed by the kernel: at a million
//! rows that cost as much as the scan's own work. A few of them are kept
//! per thread, up to `SPARE_BYTES` together, and reused by any buffer of
//! the same alignment that fits.

use std::alloc::{Layout, dealloc};
use std::cell::RefCell;
use std::mem::{ManuallyDrop, align_of, size_of};
use std::ptr::NonNull;

/// The most bytes a thread keeps between scans.
const SPARE_BYTES: usize = 256 << 20;
/// The most allocations a thread keeps (a scan uses about four).
const SPARE_COUNT: usize = 8;
/// Smaller buffers are left to the allocator, which keeps them anyway.
const MIN_BYTES: usize = 64 << 10;

/// An allocation of the global allocator, empty, with its layout.
struct Spare {
    ptr: NonNull<u8>,
    layout: Layout,
}

impl Drop for Spare {
    fn drop(&mut self) {
        // SAFETY: `ptr` was allocated by the global allocator with
        // `layout` (a `Vec`'s buffer), and nothing else owns it.
        unsafe { dealloc(self.ptr.as_ptr(), self.layout) }
    }
}

thread_local! {
    static SPARES: RefCell<Vec<Spare>> = const { RefCell::new(Vec::new()) };
}

/// An empty vector with room for at least `capacity` values, reusing a
/// kept allocation when one fits.
pub(crate) fn vec<T>(capacity: usize) -> Vec<T> {
    let (size, align) = (size_of::<T>(), align_of::<T>());
    let Some(bytes) = capacity.checked_mul(size).filter(|&b| b >= MIN_BYTES) else {
        return Vec::with_capacity(capacity);
    };
    let taken = SPARES
        .try_with(|spares| {
            let mut spares = spares.try_borrow_mut().ok()?;
            // The smallest kept allocation that fits and holds whole values.
            let (at, _) = spares
                .iter()
                .enumerate()
                .filter(|(_, s)| s.layout.align() == align && s.layout.size() >= bytes && s.layout.size() % size == 0)
                .min_by_key(|(_, s)| s.layout.size())?;
            Some(spares.swap_remove(at))
        })
        .ok()
        .flatten();
    match taken {
        Some(spare) => {
            let spare = ManuallyDrop::new(spare);
            // SAFETY: the allocation came from the global allocator with
            // the alignment of `T` and a size of `cap` whole `T`s, which
            // is the layout a `Vec<T>` of capacity `cap` frees with.
            unsafe { Vec::from_raw_parts(spare.ptr.as_ptr().cast::<T>(), 0, spare.layout.size() / size) }
        }
        None => Vec::with_capacity(capacity),
    }
}

/// Drops the values of `v` and keeps its allocation for a later `vec`,
/// when it is large enough to be worth keeping and room is left.
pub(crate) fn keep<T>(mut v: Vec<T>) {
    v.clear();
    let Ok(layout) = Layout::array::<T>(v.capacity()) else { return };
    if layout.size() < MIN_BYTES || layout.size() > SPARE_BYTES {
        return;
    }
    let mut v = ManuallyDrop::new(v);
    let Some(ptr) = NonNull::new(v.as_mut_ptr().cast::<u8>()) else { return };
    let spare = Spare { ptr, layout };
    let _ = SPARES.try_with(|spares| {
        let Ok(mut spares) = spares.try_borrow_mut() else { return };
        spares.push(spare);
        // Over the limits, the smallest go first: the large ones are
        // the ones whose reuse saves the most.
        spares.sort_unstable_by_key(|s| std::cmp::Reverse(s.layout.size()));
        let mut total = 0;
        spares.retain(|s| {
            total += s.layout.size();
            total <= SPARE_BYTES
        });
        spares.truncate(SPARE_COUNT);
    });
    // Where the thread's spares are gone (it is ending), `spare` was
    // dropped inside `try_with`'s closure or here, freeing it.
}

#[cfg(test)]
mod tests {
    use crate::files::scratch;

    #[test]
    fn kept_allocations_are_reused_by_buffers_that_fit_them() {
        let mut rows: Vec<usize> = scratch::vec(100_000);
        rows.extend(0..100_000);
        let at = rows.as_ptr() as usize;
        scratch::keep(rows);

        // Same alignment and fits: the same allocation, empty.
        let smaller: Vec<u64> = scratch::vec(50_000);
        assert!(smaller.is_empty() && smaller.capacity() >= 100_000);
        assert_eq!(smaller.as_ptr() as usize, at);
        scratch::keep(smaller);

        // Too large for it: a fresh allocation, the kept one stays kept.
        let larger: Vec<u64> = scratch::vec(200_000);
        assert_ne!(larger.as_ptr() as usize, at);
        assert!(larger.capacity() >= 200_000);
        drop(larger);

        // Another alignment never gets it; whole values only.
        let bytes: Vec<u8> = scratch::vec(100_000);
        assert_ne!(bytes.as_ptr() as usize, at);
        let triples: Vec<[u64; 3]> = scratch::vec(1_000);
        assert_ne!(triples.as_ptr() as usize, at, "800,000 bytes hold no whole number of 24-byte values");
        let again: Vec<usize> = scratch::vec(10_000);
        assert_eq!(again.as_ptr() as usize, at);

        // Small buffers are left to the allocator.
        let small: Vec<u64> = scratch::vec(16);
        scratch::keep(small);
        let kept_values: Vec<String> = scratch::vec(8);
        assert!(kept_values.capacity() >= 8);
    }

    #[test]
    fn a_kept_buffer_drops_its_values() {
        use std::rc::Rc;
        let shared = Rc::new(());
        let mut held: Vec<Rc<()>> = scratch::vec(20_000);
        held.extend((0..20_000).map(|_| shared.clone()));
        scratch::keep(held);
        assert_eq!(Rc::strong_count(&shared), 1);
    }
}
