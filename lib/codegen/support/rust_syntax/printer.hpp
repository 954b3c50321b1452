#pragma once

// Prints a syntax tree in the usual Rust layout: 4-space indents, a 100-column
// target, broken lists with trailing commas, one blank line between items, doc
// attributes as `///` and `//!` lines. The output depends on the tree alone,
// so printing is deterministic and printing printed text changes nothing.

#include <codegen/support/rust_syntax/parse_error.hpp>
#include <codegen/support/rust_syntax/syntax_tree.hpp>

#include <expected>
#include <string>

namespace brintdb::codegen::rust_syntax {

std::string print_file(const SyntaxTree& tree);

// Parses `source` as one Rust source file and prints it.
std::expected<std::string, ParseError> format_source(std::string source);

}  // namespace brintdb::codegen::rust_syntax
