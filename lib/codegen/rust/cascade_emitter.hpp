#pragma once

// The referential-integrity delete: the `delete_{model}` methods of `Database`,
// whose cascade, restrict and set-null plans `brintdb_txn::cascade` makes.

#include <codegen/rust/schema_types.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// The items of `Database`'s `brintdb_txn::TxDatabase` impl through which a
// transaction's commit, once past its commit point, retracts the
// many-to-many links of the records it deleted. Empty when the schema has
// no many-to-many relation.
std::string emit_tx_database_unlinks(const Schema& schema);

std::vector<std::string> emit_cascade_delete(const Schema& schema);

// Whether a delete of a `model` record also unlinks many-to-many links.
bool model_has_links(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
