#pragma once

// The per-thread slot through which the generate-time settings reach the
// Rust core emitters. Each generator entry stores a complete record before
// it emits; a thread that never ran one sees the defaults.

#include <codegen/gen_config.hpp>

namespace brintdb::codegen::rust {

inline thread_local GenConfig GEN_CONFIG{};

}  // namespace brintdb::codegen::rust
