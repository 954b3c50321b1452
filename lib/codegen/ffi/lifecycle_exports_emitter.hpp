#pragma once

// `fingerprint`, `version`, `open`, `close`, `commit`, `checkpoint` and
// `compact`: the identity strings and the life of a database handle.

#include <codegen/ffi/ffi_context.hpp>

#include <string>

namespace brintdb::codegen::ffi {

std::string emit_lifecycle_exports(const FfiContext& ctx);

}  // namespace brintdb::codegen::ffi
