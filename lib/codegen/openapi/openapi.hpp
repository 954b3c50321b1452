#pragma once

// The OpenAPI 3.1 description of the generated REST server. Objects are
// nlohmann's sorted `json`: a key set twice keeps one entry, and `std::string`
// compares bytewise, so members print in ascending UTF-8 byte order.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::openapi {

using nlohmann::json;
using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

// The whole document and its description ("OpenAPI 3.1 document (N models)").
std::expected<GeneratedCode, CodegenError> generate(const Schema& schema);

// Shapes shared by the collection and item paths.
json schema_ref(std::string_view name);
json id_response_schema();
json json_content(json schema);

// The path item of "/api/{segment}/{id}".
json emit_item_path(const Model& model);

// The schema of one field type; none when the type has no place in the document.
std::optional<json> emit_field_schema(const Schema& schema, const FieldType& type);
void make_nullable(json& value);
json emit_model_schema(const Schema& schema, std::string_view name, const std::vector<Field>& fields);

}  // namespace brintdb::codegen::openapi
