#pragma once

// Splits Rust source text into tokens. Plain comments are dropped (they are not
// part of the program); doc comments become tokens, since they are attributes.

#include <codegen/support/rust_syntax/parse_error.hpp>
#include <codegen/support/rust_syntax/token.hpp>

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust_syntax {

class Lexer;

// The tokens of `source` one at a time, as lex() would list them: a large
// text need not have all its tokens in memory at once. The views point into
// `source`, which must outlive them.
class TokenReader {
public:
    explicit TokenReader(std::string_view source);
    ~TokenReader();
    TokenReader(TokenReader&&) noexcept;
    TokenReader& operator=(TokenReader&&) = delete;

    // The next token; Eof again once the text is used up.
    std::expected<Token, ParseError> next();

private:
    std::unique_ptr<Lexer> lexer_;
};

// The tokens of `source`, ending with one Eof token. The views point into
// `source`, which must outlive them.
std::expected<std::vector<Token>, ParseError> lex(std::string_view source);

}  // namespace brintdb::codegen::rust_syntax
