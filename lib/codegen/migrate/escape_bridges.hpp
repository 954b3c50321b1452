#pragma once

// The support files beside a TypeScript or Python authored transform: the
// bridge that speaks the transformer's line protocol (one compact JSON
// request line, one JSON reply line per row), and the typed model module of
// one schema version.

#include <parser/ast.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brintdb::codegen::escape {

// (file name, whole text).
using SupportFile = std::pair<std::string, std::string>;

SupportFile python_host();
SupportFile typescript_host();
// "v{version}.py" / "v{version}.ts".
SupportFile python_types(const parser::ast::Schema& schema, std::uint32_t version);
SupportFile typescript_types(const parser::ast::Schema& schema, std::uint32_t version);

std::string python_type_of(const parser::ast::Schema& schema, const parser::ast::FieldType& type);
std::string typescript_type_of(const parser::ast::Schema& schema, const parser::ast::FieldType& type);

// Each name as a double-quoted literal, quotes, backslashes and control
// characters escaped.
std::vector<std::string> quoted_variants(const std::vector<std::string>& variants);

}  // namespace brintdb::codegen::escape
