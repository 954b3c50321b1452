#pragma once

// `{model}_{field}_export_arrow`: one Arrow C Data Interface export per
// exportable column, zero-copy on a table that has only seen inserts.

#include <codegen/ffi/ffi_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::ffi {

std::vector<std::string> emit_arrow_exports(const FfiContext& ctx);

}  // namespace brintdb::codegen::ffi
