#pragma once

// `export_col_{field}`: a fixed-width column's bytes at given physical rows,
// for the columnar export. `emit_column_export` gives the field's entry of the
// store's `brintdb_storage::export_columns!` list, or nothing for a field
// whose column cannot be exported.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_column_export(const Schema& schema, const Field& field);

}  // namespace brintdb::codegen::rust
