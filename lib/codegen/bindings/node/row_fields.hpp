#pragma once

// The row structs `Napi{Model}` and their `from_record`: the
// JavaScript-facing type of every field and the expression that fills it
// from the core's record, following the record's JSON form.
// A `u64` travels as `f64`: JavaScript then gets the nearest number, never
// the negative one a signed cast would give above `i64::MAX`. JSON-shaped
// values pass `js_json`, so their integers reach JavaScript as numbers too.

#include <codegen/bindings/node/napi_method.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brintdb::codegen::napi {

// The Rust type of a field in `Napi{Model}` (none: no row field), its
// declaration, and its initialiser in `from_record`.
std::optional<std::string> row_field_type(const Schema& schema, const FieldType& type);
std::optional<std::string> emit_row_field(const Schema& schema, const Field& field);
std::optional<std::string> emit_row_field_init(const Schema& schema, const Field& field);
std::string row_value_expr(const Schema& schema, const FieldType& type, std::string_view field);
std::string emit_row_struct(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::napi
