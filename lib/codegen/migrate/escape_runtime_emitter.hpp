#pragma once

// `__Escape`: runs a TypeScript or Python transform as a child process of the
// transformer, one compact JSON request line and one reply line per row.

#include <string>

namespace brintdb::codegen::transform {

// The same text in every transformer.
std::string emit_escape_runtime();

}  // namespace brintdb::codegen::transform
