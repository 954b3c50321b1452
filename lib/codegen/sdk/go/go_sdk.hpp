#pragma once

// `client.go` of the Go REST client SDK: package `brintdbclient`, standard
// library only.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <string>
#include <utility>

namespace brintdb::codegen::go_sdk {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Schema;

GeneratedCode generate(const Schema& schema);

// (JSON fallback, Go type) of a field type, nullable layers looked through.
std::pair<bool, std::string> go_type(const Schema& schema, const FieldType& type);
// "\t{Field} {type} `json:\"{name}\"`\n".
std::string emit_struct_field(const Schema& schema, const Field& field);

}  // namespace brintdb::codegen::go_sdk
