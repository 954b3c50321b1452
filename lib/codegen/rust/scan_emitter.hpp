#pragma once

// Scan support of a model store: the fields a list query can filter on and
// the index push-down that turns an equality filter into candidate rows.

#include <codegen/rust/schema_types.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// Non-identity fields marked `&` or `^` of a non-nullable u32, u64, i32, i64,
// bool, string, uuid, timestamp, decimal or enum type. None without identity.
std::vector<const Field*> filterable_fields(const Model& model);

// `__rows_by_{field}(value: &str) -> Option<Vec<usize>>`, or nothing for a
// type that has no text parse here.
std::string emit_index_pushdown(const Schema& schema, const Field& field);

}  // namespace brintdb::codegen::rust
