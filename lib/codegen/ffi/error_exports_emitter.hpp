#pragma once

// `error_code`, `error_message`, `error_free`, `free_buffer`, `snapshot` and
// `snapshot_free`: reading and releasing what the other entry points hand
// out, and point-in-time snapshots.

#include <codegen/ffi/ffi_context.hpp>

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_error_buffer_snapshot_exports(const FfiContext& ctx);

}  // namespace brintdb::codegen::ffi
