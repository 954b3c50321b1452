#pragma once

// FIXME

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// Runs in `new_at` after recovery; `receiver` is the store being opened.
std::string emit_identity_map_rehydration(const Schema& schema, const Model& model, const std::string& receiver);

// The key of row `row` of a model without an identity field.
std::string row_key_expr(const std::string& row);

}  // namespace brintdb::codegen::rust
