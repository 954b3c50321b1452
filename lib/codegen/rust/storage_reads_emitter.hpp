#pragma once

// The read side of a model store: `read_at`, `get`, `row_count`, `snapshot`,
// `all`, the ordered range finders, `export_live_indices`, `reader`, and the
// read-only `{Model}StorageReader` that shares the store's maps by clones.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// `prefetch` starts every column's load before the first read: for the
// store's own point read, whose columns are mapped. `known_id` takes an
// integer or uuid identity from `__known_id: Option<Id>` where it is `Some`.
std::string emit_read_at_body(const Schema& schema, const Model& model, bool prefetch = false, bool known_id = false);

std::string emit_storage_reads(const Schema& schema, const Model& model);

// `__{Model}Columns<F, V>`: the model's columns in one holder (the store's
// own, a reader's, gathered buffers), with `map`, `prefetch` and the one
// decode of a whole record, `record`.
std::string emit_record_columns(const Schema& schema, const Model& model);

std::string emit_range_finders(const Schema& schema, const Model& model);

std::string emit_export_live_indices(const Schema& schema, const Model& model, const std::string& exports);

std::string emit_reader_method(const Schema& schema, const Model& model);

std::string emit_storage_reader(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
