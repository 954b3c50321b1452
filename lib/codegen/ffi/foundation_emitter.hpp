#pragma once

// The head of the C library: banner, imports, the handle types `Db`,
// `BrintError` and `Snapshot`, the `BRINTDB_ERR_*` codes, the boundary
// routines every entry point uses and the fingerprint module.

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_foundation();

}  // namespace brintdb::codegen::ffi
