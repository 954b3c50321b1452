#pragma once

// The statements that append one default value to a column, which the store's
// open runs for a column added to a model that already holds rows.

#include <codegen/rust/schema_types.hpp>

#include <string>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

// (column identifier, statement appending one default value) per field.
std::vector<std::pair<std::string, std::string>> emit_column_default_backfill(const Schema& schema,
                                                                              const std::vector<Field>& fields);

// The pairs above of the fields whose schema `@default` gives the value: every
// other column's value is the fill its column table entry names.
std::vector<std::pair<std::string, std::string>> emit_schema_default_backfill(const Schema& schema,
                                                                              const std::vector<Field>& fields);

// The `ColumnSpec` constructor of a variable-width field's column, which
// names its fill: `variable` (the empty string), `optional_string`, `json`
// (null), `optional_json`, or `unfilled` for a struct stored as JSON.
std::string variable_column_constructor(const Field& field);

}  // namespace brintdb::codegen::rust
