#pragma once

// The JSON form of a record on the paths that carry whole records as bytes:
// the write-ahead log, the concurrent transaction buffer and the change feed.
// Its one addition to the serde form: the optional `json` fields that hold
// `Some(Value::Null)`, which serde writes as `null` like `None`, are named
// under the top-level key "$some_null". serde ignores the key, and a record
// without it reads as it always did.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

// Whether a model has an optional `json` field, whose JSON form needs the key.
bool has_optional_json(const Model& model);

// The marker key, its trait and the two helpers; empty for a schema whose
// models have no optional `json` field.
std::string emit_record_json_items(const Schema& schema);
// The model's impl of the marker trait; empty when it needs none.
std::string emit_record_some_null_impl(const Model& model);

// Expressions of the generated code: the `serde_json::Result<Vec<u8>>` of a
// record expression, and the `serde_json::Result<Model>` of a byte slice.
std::string record_to_json(const Model& model, const std::string& record);
std::string record_from_json(const Model& model, const std::string& bytes);
// The `serde_json::Result<()>` of appending a record's JSON to a `Vec<u8>`
// buffer expression; empty for a model with an optional `json` field, whose
// form `record_to_json` alone writes.
std::string record_json_into(const Model& model, const std::string& buffer, const std::string& record);

}  // namespace brintdb::codegen::rust
