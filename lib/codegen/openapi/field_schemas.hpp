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

// The schema of one field type; none when the type has no place in the document.
std::optional<json> emit_field_schema(const Schema& schema, const FieldType& type);
void make_nullable(json& value);
json emit_model_schema(const Schema& schema, std::string_view name, const std::vector<Field>& fields);

}  // namespace brintdb::codegen::openapi
