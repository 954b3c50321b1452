#pragma once

// Hands back to the system the pages that freed memory left in malloc's
// arenas: the formatting threads free large syntax trees into arenas of
// their own. Under AddressSanitizer the sanitizer's allocator owns the heap
// and glibc's arenas were never set up for it, so trimming them would crash;
// there is nothing to hand back then.

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define BRINTDB_TRIMS_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINTDB_TRIMS_HEAP 0
#endif
#endif
#ifndef BRINTDB_TRIMS_HEAP
#define BRINTDB_TRIMS_HEAP 1
#endif

namespace brintdb::codegen {

inline void trim_heap() {
#if BRINTDB_TRIMS_HEAP
    ::malloc_trim(0);
#endif
}

}  // namespace brintdb::codegen
