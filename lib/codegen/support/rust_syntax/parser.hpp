#pragma once

// Parses a Rust 2024 source file into a syntax tree.

#include <codegen/support/rust_syntax/parse_error.hpp>
#include <codegen/support/rust_syntax/syntax_tree.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brintdb::codegen::rust_syntax {

// The whole text as one source file: inner attributes, then items. The first
// error ends the parse; its text names the line, the column and what was
// expected there.
std::expected<SyntaxTree, ParseError> parse_file(std::string source);

// The tokens of a macro call's arguments as comma-separated expressions (in
// brackets also `value; count`), or nullopt when they are anything else.
// The printer lays such arguments out like a call's.
std::optional<SyntaxTree> parse_macro_args(std::vector<Token> tokens, bool brackets);

}  // namespace brintdb::codegen::rust_syntax
