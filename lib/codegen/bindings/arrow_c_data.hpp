#pragma once

// `ArrowSchema`, `ArrowArray`, `ArrowArrayOwner`, their release callbacks
// and `arrow_primitive_pair`: the Arrow C Data Interface items that the C
// library and the Python extension both export columns through.

#include <string>

namespace brintdb::codegen::bindings {

// The items, for a crate that imports `c_char`, `c_void` and `ptr` and
// depends on the core as `brintdb_core`.
std::string emit_arrow_c_data();

}  // namespace brintdb::codegen::bindings
