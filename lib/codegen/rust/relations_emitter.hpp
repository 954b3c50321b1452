#pragma once

// `{Model}WithRelations`: a record loaded together with the records its
// forward references (`*T`, `?T`) point at, and the `Database` method that
// loads it by identity.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_with_relations(const EmitContext& ctx);

}  // namespace brintdb::codegen::rust
