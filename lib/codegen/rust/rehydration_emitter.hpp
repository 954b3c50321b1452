#pragma once

// FIXME

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// Runs in `new_at` after recovery; `receiver` is the store being opened.
std::string emit_identity_map_rehydration(const Schema& schema, const Model& model, const std::string& receiver);

// The key of row `row` of a model without an identity field.
std::string row_key_expr(const std::string& row);

// The `RowIds` of a model's rows, which confirm a hashed id's row in the
// identity map: the store `owner` (a reference), the columns of the reader
// handle `owner`, or the rows' own keys for a model without an identity.
std::string row_id_reader(const Model& model, const std::string& owner, bool storage);

}  // namespace brintdb::codegen::rust
