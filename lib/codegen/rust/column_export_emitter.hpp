#pragma once

// `export_col_{field}`: a fixed-width column's bytes at given physical rows,
// for the columnar export.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_column_export(const Schema& schema, const Field& field);

}  // namespace brintdb::codegen::rust
