#pragma once

// The Arrow C Data Interface structures and the owner and release callbacks
// behind every exported column.

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_arrow_support();

}  // namespace brintdb::codegen::ffi
