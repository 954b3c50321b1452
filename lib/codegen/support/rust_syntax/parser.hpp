#pragma once

// Parses a Rust 2024 source file into a syntax tree.

#include <codegen/support/rust_syntax/parse_error.hpp>
#include <codegen/support/rust_syntax/syntax_tree.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::rust_syntax {

// The whole text as one source file: inner attributes, then items. The first
// error ends the parse; its text names the line, the column and what was
// expected there.
std::expected<SyntaxTree, ParseError> parse_file(std::string source);

}  // namespace brintdb::codegen::rust_syntax
