#pragma once

// The manifest of a model directory: `write_manifest` of a model store, and
// the column metadata it records.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// `brintdb_storage::ColumnType` of a field's column; `FixedBytes` carries the
// codec's slot width.
std::string emit_column_type(const Schema& schema, const FieldType& type, bool utf8);
// The `ColumnMetadata` literals of a model's stored columns, in column order.
std::string emit_manifest_columns(const Schema& schema, const Model& model);

std::string emit_model_manifest_writer(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
