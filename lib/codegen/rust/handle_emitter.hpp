#pragma once

// The whole-database handle: `Database`, `DatabaseReader`, `DatabaseSnapshot`
// and the one `impl Database` block of opening, snapshot, maintenance,
// replica apply, point-in-time recovery and commit. Everything that repeats
// per collection is built once per list below and spliced into the frame;
// models come first in declaration order, then junctions.

#include <codegen/generated_code.hpp>
#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::rust {

std::expected<std::string, CodegenError> emit_database_handle(const EmitContext& ctx);

}  // namespace brintdb::codegen::rust
