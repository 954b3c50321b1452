#pragma once

// The tokens of Rust source text, as the lexer hands them to the parser.

#include <cstdint>
#include <string>
#include <string_view>

namespace brintdb::codegen::rust_syntax {

enum class TokenKind : std::uint8_t {
    Ident,      // also keywords and raw identifiers (`r#type`)
    Lifetime,   // `'a`, `'static`, and loop labels
    Literal,    // see LiteralKind
    Punct,      // operators and delimiters, one token per multi-character operator
    DocComment, // `///`, `//!`, `/** */`, `/*! */`
    Eof,
};

enum class LiteralKind : std::uint8_t {
    None,
    Integer,
    Float,
    Char,
    Byte,
    Str,
    ByteStr,
    CStr,
    RawStr,
    RawByteStr,
    RawCStr,
};

struct Token {
    TokenKind kind = TokenKind::Eof;
    LiteralKind literal = LiteralKind::None;
    // Doc comments: whether it documents the enclosing item (`//!`, `/*!`).
    bool inner = false;
    // Whether the token was directly preceded by whitespace or a comment; macro
    // bodies keep their spacing through it.
    bool space_before = false;
    // Identifiers: a reserved keyword (set by the lexer, so the parser need
    // not look words up again).
    bool reserved = false;
    // Line breaks before the token (0, 1, or 2 for "one or more blank lines").
    std::uint8_t newlines_before = 0;
    // The exact source text of the token (for doc comments, the whole comment).
    std::string_view text;
    std::uint32_t line = 0;   // 1-based
    std::uint32_t column = 0; // 1-based, in characters
};

// Keywords of Rust 2024 that can never name an item, field, variable or label.
// (`union`, `macro_rules`, `raw`, `safe` and `'static` are contextual.)
bool is_reserved_keyword(std::string_view word);

// Whether `text` is a punctuation token of Rust (`+`, `::`, `>>=` ...).
bool is_punct(std::string_view text);

// The text of a doc comment token without its markers: the text after `///`
// or `//!`, or between `/**` and `*/`.
std::string_view doc_comment_body(const Token& token);

}  // namespace brintdb::codegen::rust_syntax
