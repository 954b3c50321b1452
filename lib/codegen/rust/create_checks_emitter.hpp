#pragma once

// FIXME

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// The foreign-key existence check of one field in `Database::create_/update_`.
std::string emit_fk_check(const Schema& schema, const Model& model, const Field& field);

// The automatic values of a record before a create, `store` the model's store.
std::string emit_auto_value_fills(const Model& model, const std::string& store);

}  // namespace brintdb::codegen::rust
