#pragma once

// The OpenAPI 3.1 description of the generated REST server: `info`,
// `servers`, the paths "/api/{segment}" and "/api/{segment}/{id}" of every
// model, and `components/schemas` for every struct, enum and model.

#include <codegen/generated_code.hpp>
#include <codegen/openapi/field_schemas.hpp>

#include <expected>

namespace brintdb::codegen::openapi {

// The whole document and its description ("OpenAPI 3.1 document (N models)").
std::expected<GeneratedCode, CodegenError> generate(const Schema& schema);

// Shapes shared by the collection and item paths.
json id_response_schema();
json json_content(json schema);

// The path item of "/api/{segment}/{id}".
json emit_item_path(const Model& model);

}  // namespace brintdb::codegen::openapi
