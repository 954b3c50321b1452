// Tokens of the schema language and the lexer that produces them. The lexer
// knows nothing of the grammar: keywords, one-character punctuation,
// identifiers, numbers, strings, line ends and the end of input. Every token
// carries the line and column of its first character.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::parser::lexer {

// The order is the kind's number and is part of the interface.
enum class TokenKind : uint8_t {
    Ident,
    TypeU32,
    TypeU64,
    TypeI32,
    TypeI64,
    TypeF64,
    TypeBool,
    TypeString,
    TypeUuid,
    TypeTimestamp,
    TypeJson,
    TypeDecimal,
    TypeCharDeprecated,
    KwStruct,
    KwEnum,
    Plus,
    Ampersand,
    Caret,
    Colon,
    LBrace,
    RBrace,
    LBracket,
    RBracket,
    Asterisk,
    Question,
    Bang,
    At,
    LParen,
    RParen,
    Comma,
    Semicolon,
    Slash,
    Gt,
    Lt,
    Number,
    Fractional,
    Str,
    Newline,
    Eof,
};

// The kind's name as the debug text form prints it ("Colon", "Eof").
const char* token_kind_name(TokenKind kind);

// Ident, Fractional and Str carry `text`; Number carries `number`.
struct Token {
    TokenKind kind = TokenKind::Eof;
    std::string text;
    int64_t number = 0;

    static Token bare(TokenKind kind) { return Token{kind, {}, 0}; }
    static Token ident(std::string text) { return Token{TokenKind::Ident, std::move(text), 0}; }
    static Token fractional(std::string text) { return Token{TokenKind::Fractional, std::move(text), 0}; }
    static Token str(std::string text) { return Token{TokenKind::Str, std::move(text), 0}; }
    static Token num(int64_t value) { return Token{TokenKind::Number, {}, value}; }

    bool is(TokenKind k) const { return kind == k; }
    bool is_ident(std::string_view word) const { return kind == TokenKind::Ident && text == word; }

    // Kind and, for the four kinds with a value, the value.
    bool operator==(const Token& other) const;

    // Colon, Ident("name"), Number(-7), Str("a\"b").
    std::string debug_text() const;
};

struct PositionedToken {
    Token token;
    uint64_t line = 1;
    uint64_t column = 1;
};

// The token list in the compact form the parser holds for a whole source:
// 16 bytes per token, plus 8 for the value of an identifier, number, string
// or fraction, whose texts share one pool. A large schema therefore does not
// become millions of small strings. Positions and pool offsets are 32-bit,
// which is why `Lexer::tokenize_list` refuses sources of 4 GiB and more.
class TokenList {
public:
    size_t size() const { return entries_.size(); }
    TokenKind kind(size_t i) const { return entries_[i].kind; }
    uint64_t line(size_t i) const { return entries_[i].line; }
    uint64_t column(size_t i) const { return entries_[i].column; }
    // The text of an Ident, Fractional or Str token; empty for the others.
    std::string_view text(size_t i) const;
    // The value of a Number token; 0 for the others.
    int64_t number(size_t i) const;
    // The token itself, with an owned copy of its value.
    Token token(size_t i) const;
    bool is_ident(size_t i, std::string_view word) const {
        return kind(i) == TokenKind::Ident && text(i) == word;
    }

    void reserve(size_t count) { entries_.reserve(count); }
    void push(TokenKind kind, uint64_t line, uint64_t column, std::string_view text, int64_t number);

private:
    struct Entry {
        uint32_t line;
        uint32_t column;
        uint32_t payload;  // index into values_ for tokens that carry one
        TokenKind kind;
    };
    // A Number's value, or a text as (offset into pool_ << 32 | length).
    std::vector<uint64_t> values_;
    std::vector<Entry> entries_;
    std::string pool_;
};

// Sources this large cannot be held by the parser's token list.
inline constexpr size_t max_source_bytes = 0xFFFFFFFEu;

class Lexer {
public:
    explicit Lexer(std::string_view source);

    // The next token, or the message of a lexical error. After Eof, Eof again.
    std::expected<Token, std::string> next_token();

    // Every token up to and including the first Eof, or the first error.
    std::expected<std::vector<Token>, std::string> tokenize();
    std::expected<std::vector<PositionedToken>, std::string> tokenize_with_pos();
    // The same tokens and positions in the parser's compact form.
    std::expected<TokenList, std::string> tokenize_list();

    uint64_t token_line() const { return token_line_; }
    uint64_t token_column() const { return token_column_; }

private:
    // The character at byte offset `offset` (0 past the end), with its length.
    char32_t char_at(size_t offset, size_t& length) const {
        if (offset >= source_.size()) {
            length = 0;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(source_[offset]);
        if (byte < 0x80) {
            length = 1;
            return byte;
        }
        return decode_slow(offset, length);
    }
    char32_t decode_slow(size_t offset, size_t& length) const;
    bool at_end() const { return pos_ >= source_.size(); }
    char32_t current() const {
        size_t length;
        return char_at(pos_, length);
    }
    // The character after the current one.
    char32_t next() const {
        size_t length;
        char_at(pos_, length);
        return char_at(pos_ + length, length);
    }
    void bump() {
        size_t length;
        char_at(pos_, length);
        pos_ += length;
        ++column_;
    }

    // Scanning leaves a token's value in `scratch_` / `number_`, so the
    // compact list can take it without a string per token.
    std::expected<TokenKind, std::string> scan();
    std::expected<TokenKind, std::string> read_number();
    std::expected<TokenKind, std::string> read_string();
    TokenKind read_identifier();
    Token scanned_token(TokenKind kind) const;

    // The source is kept as UTF-8 and decoded as it is read: `pos_` is a byte
    // offset, while `column_` counts characters.
    std::string source_;
    size_t pos_ = 0;
    uint64_t line_ = 1;
    uint64_t column_ = 1;
    uint64_t token_line_ = 1;
    uint64_t token_column_ = 1;
    std::string scratch_;
    int64_t number_ = 0;
};

}  // namespace brintdb::parser::lexer
