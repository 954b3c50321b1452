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
    // A part that starts and ends its own lines, complete: a member of a
    // top-level item's body (an `impl`, `trait`, `mod` or extern block), one
    // indent deep, or a statement of such a member function's body, two
    // deep. Its text as printed `levels` indents deep, which the tree keeps
    // in the part's place as a Printed node.
    virtual std::string part(const SyntaxTree& tree, std::uint32_t node, int levels) = 0;
};

// The same parse, but each part goes to `sink` as soon as it is read and is
// then dropped, so the tree holds one top-level item at a time, of a large
// `impl` one member at a time, and of a member function one statement at a
// time. Errors are those of parse_file.
std::optional<ParseError> parse_items(std::string_view source, ItemSink& sink);

// The tokens of a macro call's arguments as comma-separated expressions (in
// brackets also `value; count`), or nullopt when they are anything else.
// The printer lays such arguments out like a call's.
std::optional<SyntaxTree> parse_macro_args(std::vector<Token> tokens, bool brackets);

}  // namespace brintdb::codegen::rust_syntax
