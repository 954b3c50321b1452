#pragma once

// Parses a Rust 2024 source file into a syntax tree.

#include <codegen/support/rust_syntax/parse_error.hpp>
#include <codegen/support/rust_syntax/syntax_tree.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust_syntax {

// The whole text as one source file: inner attributes, then items. The first
// error ends the parse; its text names the line, the column and what was
// expected there.
std::expected<SyntaxTree, ParseError> parse_file(std::string source);

// Takes a source file's parts as parse_items reads them.
class ItemSink {
public:
    virtual ~ItemSink() = default;
    // A top-level attribute or item, complete and the tree's root. The tree
    // holds nothing else, and is emptied once this returns.
    virtual void top_level(const SyntaxTree& tree, Child part) = 0;
    // A member of a top-level item's body (an `impl`, `trait`, `mod` or
    // extern block), complete: its text as printed one indent deep. The tree
    // keeps that text in the member's place, as a Printed node.
    virtual std::string member(const SyntaxTree& tree, std::uint32_t node) = 0;
};

// The same parse, but each part goes to `sink` as soon as it is read and is
// then dropped, so the tree holds one top-level item at a time, and of a
// large `impl` one member at a time. Errors are those of parse_file.
std::optional<ParseError> parse_items(std::string_view source, ItemSink& sink);

// The tokens of a macro call's arguments as comma-separated expressions (in
// brackets also `value; count`), or nullopt when they are anything else.
// The printer lays such arguments out like a call's.
std::optional<SyntaxTree> parse_macro_args(std::vector<Token> tokens, bool brackets);

}  // namespace brintdb::codegen::rust_syntax
