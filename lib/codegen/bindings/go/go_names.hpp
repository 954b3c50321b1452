#pragma once

// The Go package has one scope for types, constants and functions, one for
// the methods of `DB` and one per struct for its fields. Schema names land in
// them by joining (`Get` + `UserAt`, `{Enum}{Variant}`, PascalCase of
// fields), so two sources can meet on one name; the package would then fail
// to compile after generate succeeded. This check refuses such a schema.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string_view>

namespace brintdb::codegen::go {

// Refuses a schema whose generated Go names would meet in one scope (the
// package, the methods of `DB`, the fields of one struct), naming both sources.
std::expected<void, CodegenError> check_go_names(const parser::ast::Schema& schema, std::string_view prefix);

}  // namespace brintdb::codegen::go
