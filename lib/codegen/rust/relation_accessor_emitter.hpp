#pragma once

// The relation surface of the database handle: foreign-key resolvers,
// reverse finders of one-to-many relations and the many-to-many accessors.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_relation_accessors(const Schema& schema);

}  // namespace brintdb::codegen::rust
