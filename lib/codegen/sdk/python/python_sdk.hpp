#pragma once

// `brintdb_client.py`: dataclasses of the schema's models and a urllib-based
// REST client, standard library only.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::python_sdk {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Schema;

GeneratedCode generate(const Schema& schema);

// Appends one `@dataclass` block: required fields first, then optional ones defaulting to None.
void emit_dataclass(const Schema& schema, std::string& out, std::string_view name,
                    const std::vector<const Field*>& fields, std::string_view doc);
// (represented as `Any`, annotation text) of a type, nullable layers looked through.
std::pair<bool, std::string> py_type(const Schema& schema, const FieldType& type);
std::string field_annotation(const Schema& schema, const Field& field);

}  // namespace brintdb::codegen::python_sdk
