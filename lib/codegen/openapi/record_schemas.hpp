#pragma once

// The schemas of a model as its server reads and answers it: the record
// under `components/schemas` with the checks that reach the wire (bounds,
// lengths, patterns, the ASCII rule of bounded text), its server-filled
// fields read-only, its list relations optional; a projection's record; and
// the identity as the item path carries it.

#include <codegen/openapi/field_schemas.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brintdb::codegen::openapi {

// Text whose characters are all ASCII.
constexpr std::string_view kAsciiPattern = R"(^[\x00-\x7F]*$)";

// One field's schema within its model; none when the field has no place in
// the document.
std::optional<json> emit_property_schema(const Schema& schema, const Model& model, const Field& field);

// The model's record: every field's property schema; required are the
// fields a body must carry (not optional, not filled by the server, not a
// list relation).
json emit_record_schema(const Schema& schema, const Model& model);

// The component name of a projection's record, `{Model}{Projection}`, the
// name of its type in the generated core.
std::string projection_component(const Model& model, const parser::ast::Projection& projection);
// A projection's record, as reads answer it: every field it holds.
json emit_projection_schema(const Schema& schema, const Model& model, const parser::ast::Projection& projection);

// The identity as the path segment `{id}` holds it.
json emit_key_schema(const Schema& schema, const Model& model);

}  // namespace brintdb::codegen::openapi
