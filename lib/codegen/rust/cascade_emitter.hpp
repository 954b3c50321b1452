#pragma once

// The referential-integrity delete (`emit_cascade_delete` is declared with the
// other database emitters in neighbour_emitters.hpp).

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// The top-level plan type the deletes of every model share; empty when no
// model has an identity.
std::string emit_cascade_plan_type(const Schema& schema);

}  // namespace brintdb::codegen::rust
