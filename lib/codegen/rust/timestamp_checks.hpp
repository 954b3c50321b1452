#pragma once

// Stored timestamps are floored to their declared precision and must be
// instants RFC 3339 can name: a value outside years 0000-9999 could be stored
// but would fail to serialize on every later read.

#include <codegen/rust/schema_types.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// Appends the statements that floor and range-check every timestamp reachable
// from `place` (arrays, embedded structs, optional values; at most 8 levels
// down). `path` names the field in the error.
void emit_timestamp_checks(const Schema& schema, const FieldType& type, const std::string& place,
                           const std::string& model, const std::string& path, std::vector<std::string>& out,
                           std::uint32_t depth);

// The timestamp normalisation of a record before it is stored.
std::string emit_record_prelude(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::rust
