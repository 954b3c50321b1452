#pragma once

// The per-thread slot that holds the generate-time settings of the last Rust
// core generation on this thread. Each generator entry stores a complete
// record in it before it emits; a thread that never ran one sees the
// defaults. The emitters do not read it: they are handed the settings in
// their `EmitContext`.

#include <codegen/gen_config.hpp>

namespace brintdb::codegen::rust {

inline thread_local GenConfig GEN_CONFIG{};

}  // namespace brintdb::codegen::rust
