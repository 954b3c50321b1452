#pragma once

// The store methods a transaction rests on: the rebuild of the in-memory maps
// after a commit, the fold of rows another writer appended, staging, the
// rollback truncation, journal recovery and the maintenance a transaction
// postponed.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_reindex_and_recovery(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
