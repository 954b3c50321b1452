#pragma once

// The schema-invariant items of the C library, in file order: the
// foundation (banner, imports, handle types, error codes, boundary routines,
// the fingerprint module), the lifecycle exports, the error, buffer and
// snapshot exports, the async completion bridge and the Arrow C Data
// Interface support. Only the prefix of the exported symbols varies.

#include <codegen/ffi/ffi_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::ffi {

std::string emit_foundation();
std::string emit_lifecycle_exports(const FfiContext& ctx);
std::string emit_error_buffer_snapshot_exports(const FfiContext& ctx);
std::string emit_async_bridge(const FfiContext& ctx);
std::string emit_arrow_support();

// The stems of the exports above, and the names of the library's private
// items, for the symbol check.
const std::vector<std::string>& spine_stems();
const std::vector<std::string>& private_item_names();

}  // namespace brintdb::codegen::ffi
