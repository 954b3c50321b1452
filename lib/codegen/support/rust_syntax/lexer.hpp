#pragma once

// Splits Rust source text into tokens. Plain comments are dropped (they are not
// part of the program); doc comments become tokens, since they are attributes.

#include <codegen/support/rust_syntax/parse_error.hpp>
#include <codegen/support/rust_syntax/token.hpp>

#include <expected>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust_syntax {

// The tokens of `source`, ending with one Eof token. The views point into
// `source`, which must outlive them.
std::expected<std::vector<Token>, ParseError> lex(std::string_view source);

}  // namespace brintdb::codegen::rust_syntax
