#pragma once

// What a write does to a record before it is stored: the checks that its
// references resolve, and the automatic (`+`) values a create fills and an
// update keeps.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// The foreign-key existence check of one field in `Database::create_/update_`.
std::string emit_fk_check(const Schema& schema, const Model& model, const Field& field);

// The check that the references of a record about to be written resolve
// among the committed records of the database `resolver`: a call of
// `brintdb_txn::refs::check_refs` over `record` (a reference), `?`-ended.
// Empty when the model references no model with an identity.
std::string record_refs_call(const Schema& schema, const Model& model, const std::string& record,
                             const std::string& resolver);

// The automatic values of a record before a create, `store` the model's
// store: a call of its `__fill_auto_values`, nothing when it has none.
std::string emit_auto_value_fills(const Model& model, const std::string& store);
// `__fill_auto_values` of a model's store, empty when no field is automatic.
std::string emit_auto_value_method(const Model& model);
// `keep_auto_values` of a model's `ModelWrites` impl: an update keeps the
// stored value of every automatic field but the identity that its record
// leaves at the value a create fills. Empty when there is none.
std::string emit_auto_value_keeps(const Model& model);

}  // namespace brintdb::codegen::rust
