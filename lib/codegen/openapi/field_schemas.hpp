#pragma once

// The JSON Schema objects of the OpenAPI document: one per field type, and
// the object schema of a model or struct under `components/schemas`.
// Objects are nlohmann's sorted `json`: a key set twice keeps one entry, and
// `std::string` compares bytewise, so members print in ascending UTF-8 byte
// order.

#include <parser/ast.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace brintdb::codegen::openapi {

using nlohmann::json;
using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

// `{"$ref": "#/components/schemas/{name}"}`.
json schema_ref(std::string_view name);

// An integer between two bounds, both included.
json integer_schema(json minimum, json maximum);

// The bound keywords of a number ("minimum", "exclusiveMaximum", ...).
using NumberBounds = json;
// An f64 as the server writes it: a number, or the text "NaN", "inf" or
// "-inf" for the values JSON numbers cannot hold (those that `bounds` would
// refuse left out).
json f64_schema(const NumberBounds& bounds);

// The schema of one field type; none when the type has no place in the document.
std::optional<json> emit_field_schema(const Schema& schema, const FieldType& type);
void make_nullable(json& value);
// Whether a member of that type may be left out of its object: nullable
// values, optional structs and optional references.
bool is_optional_member(const FieldType& type);
json emit_model_schema(const Schema& schema, std::string_view name, const std::vector<Field>& fields);

}  // namespace brintdb::codegen::openapi
