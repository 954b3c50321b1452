#pragma once

// The OpenAPI 3.1 description of the generated REST server, as the server
// answers: `info`, `servers`, the paths "/api/{segment}" and
// "/api/{segment}/{id}" of every model with their parameters and refusals,
// and `components/schemas` for every struct, enum, model and projection,
// with the refusal body and, when the guard is configured, its scheme.

#include <codegen/gen_config.hpp>
#include <codegen/generated_code.hpp>
#include <codegen/openapi/field_schemas.hpp>

#include <expected>

namespace brintdb::codegen::openapi {

// The whole document and its description ("OpenAPI 3.1 document (N models)").
// Of the settings it reads the page limits and whether the bearer guard is
// configured.
std::expected<GeneratedCode, CodegenError> generate(const Schema& schema, const GenConfig& config = {});

// Shapes shared by the collection and item paths. A create's or replace's
// answer `{"id": …}` carries the key as a record does.
json id_response_schema(const Schema& schema, const Model& model);
json json_content(json schema);

// The path item of "/api/{segment}/{id}".
json emit_item_path(const Schema& schema, const Model& model, const GenConfig& config);

}  // namespace brintdb::codegen::openapi
