#pragma once

// The junction storage of every many-to-many relation: an append-only table
// of (left key, right key, retraction flag) rows, with in-memory traversal
// indexes rebuilt at every open.

#include <codegen/gen_config.hpp>
#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// Whole-schema items, in the order the skeleton places them.
std::string emit_junction_storage(const Schema& schema, const GenConfig& settings);

}  // namespace brintdb::codegen::rust
