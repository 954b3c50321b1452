#pragma once

// The referential-integrity delete: the `delete_{model}` methods of `Database`,
// whose cascade, restrict and set-null plans `brintdb_txn::cascade` makes.

#include <codegen/rust/schema_types.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// The statements a transaction's commit runs once past its commit point:
// the many-to-many links of every record deleted among `events` (entries
// of model tag, change kind and serialized identity first) are retracted
// from the database `db`. Empty when the schema has no many-to-many relation.
std::string emit_committed_delete_unlinks(const Schema& schema, const std::string& db, const std::string& events);

std::vector<std::string> emit_cascade_delete(const Schema& schema);

// Whether a delete of a `model` record also unlinks many-to-many links.
bool model_has_links(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
