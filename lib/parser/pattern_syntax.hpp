// What the schema checks can tell of a regular expression without compiling
// it: the faults the generated code's regular-expression package refuses for
// certain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brintdb::parser {

// Why a pattern is certainly refused by the regular-expression package
// (unbalanced groups or classes, a dangling escape, a repetition of nothing,
// a reversed range); nothing when it may compile.
std::optional<std::string> malformed_pattern(std::string_view pattern);

// The text as a double-quoted literal with its quotes, backslashes and line
// breaks escaped: how messages show a pattern, and valid Rust string syntax.
std::string quoted_literal(std::string_view text);

}  // namespace brintdb::parser
