//! Hints to the processor about memory a read is about to need.

/// Asks the processor to start loading the cache line at `at`, so that
/// several loads of one read wait for their misses together rather than one
/// after another. Reads no memory the program sees and cannot fault; does
/// nothing where there is no such instruction.
#[inline(always)]
pub(crate) fn prefetch(at: *const u8) {
    #[cfg(target_arch = "x86_64")]
    // SAFETY: a prefetch is a hint: it reads nothing the program sees and
    // cannot fault, whatever the address.
    unsafe {
        std::arch::x86_64::_mm_prefetch::<{ std::arch::x86_64::_MM_HINT_T0 }>(at.cast::<i8>())
    };
    #[cfg(not(target_arch = "x86_64"))]
    let _ = at;
}
