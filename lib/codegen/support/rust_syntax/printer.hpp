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

// Prints the whole tree, each top-level item laid out whole.
std::string print_file(const SyntaxTree& tree);

// Parses `source` as one Rust source file and prints it, with the bytes of
// print_file, but a part at a time: the memory it takes is bounded by the
// largest statement or list item, not by the file.
std::expected<std::string, ParseError> format_source(std::string source);

}  // namespace brintdb::codegen::rust_syntax
