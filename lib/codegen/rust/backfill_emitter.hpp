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

}  // namespace brintdb::codegen::rust
