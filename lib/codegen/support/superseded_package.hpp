#pragma once

// The `src/lib.rs` / `src/database.rs` that replaces a stale copy of a
// package the output directory no longer holds (`ffi`, `napi`, `pyo3`,
// `replica`): a comment saying where the package went and a
// `compile_error!`, so that nothing keeps building against a database that no
// longer follows the schema.

#include <string>
#include <string_view>

namespace brintdb::codegen {

std::string superseded_package_notice(std::string_view package);

}  // namespace brintdb::codegen
