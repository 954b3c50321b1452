#pragma once

// The Arrow C Data Interface structures, the owner and release callbacks
// behind every exported column, and `fill_arrow_primitive`.

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_arrow_support();

}  // namespace brintdb::codegen::ffi
