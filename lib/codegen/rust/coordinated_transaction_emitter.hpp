#pragma once

// The multi-process transaction tier: `CoordinatedDatabase` with
// `transaction_coordinated`, and on `Database` the peer refresh and
// `connect`. Native only; a WebAssembly replica never coordinates writes.

#include <codegen/rust/schema_types.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

std::string emit_tier3_coordinated(const std::vector<Model>& models);

}  // namespace brintdb::codegen::rust
