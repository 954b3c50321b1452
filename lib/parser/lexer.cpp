/*
 * Turns schema source text into tokens in one forward pass. scan() does the work: it skips blanks
 * and comments, notes where the token starts, and returns a kind while leaving any value in
 * scratch_ or number_. next_token() wraps that value in an owned Token, which tokenize() and
 * tokenize_with_pos() collect, while tokenize_list() copies values straight into the shared pool
 * of a TokenList. A value must be taken before the next scan() overwrites it. A lexical error ends
 * a collecting call at once, with a message and no tokens.
 */
#include <parser/lexer.hpp>

#include <parser/debug_text.hpp>
#include <validation/unicode.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace brintdb::parser::lexer {

namespace u = validation::unicode;

namespace {

// A character as an error message shows it: control and invisible characters
// escaped (`\u{0}`), since printed raw they show as nothing or worse.
std::string shown_character(char32_t c) {
    const bool invisible = c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
                           c == 0x2028 || c == 0x2029 || c == 0x2060 || c == 0xFEFF;
    if (!invisible) return u::encode_utf8(c);
    return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

// Indexed by the kind's number, so the order must match TokenKind entry for entry. A name left out
// would still compile and leave a null pointer at the end.
constexpr std::array<const char*, 39> kind_names = {
    "Ident",     "TypeU32",  "TypeU64",       "TypeI32",     "TypeI64",        "TypeF64",   "TypeBool",
    "TypeString", "TypeUuid", "TypeTimestamp", "TypeJson",    "TypeDecimal",    "TypeCharDeprecated",
    "KwStruct",  "KwEnum",   "Plus",          "Ampersand",   "Caret",          "Colon",     "LBrace",
    "RBrace",    "LBracket", "RBracket",      "Asterisk",    "Question",       "Bang",      "At",
    "LParen",    "RParen",   "Comma",         "Semicolon",   "Slash",          "Gt",        "Lt",
    "Number",    "Fractional", "Str",         "Newline",     "Eof",
};

struct Keyword {
    std::string_view word;
    TokenKind kind;
};

// Compared with a whole identifier, case included: u32 is a keyword, U32 and u32x are identifiers.
// A word added here no longer arrives as Ident, so the parser stops accepting it wherever it asks
// for a name.
constexpr std::array<Keyword, 14> keywords = {{
    {"u32", TokenKind::TypeU32},
    {"u64", TokenKind::TypeU64},
    {"i32", TokenKind::TypeI32},
    {"i64", TokenKind::TypeI64},
    {"f64", TokenKind::TypeF64},
    {"bool", TokenKind::TypeBool},
    {"string", TokenKind::TypeString},
    {"uuid", TokenKind::TypeUuid},
    {"timestamp", TokenKind::TypeTimestamp},
    {"json", TokenKind::TypeJson},
    {"decimal", TokenKind::TypeDecimal},
    {"char", TokenKind::TypeCharDeprecated},
    {"struct", TokenKind::KwStruct},
    {"enum", TokenKind::KwEnum},
}};

// Decides which kinds have a text in the pool. push() and text() both ask here, so that writer and
// reader agree on what an entry's payload means.
bool carries_text(TokenKind kind) {
    return kind == TokenKind::Ident || kind == TokenKind::Fractional || kind == TokenKind::Str;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Digits are missing because scan() tries numbers first: 2fa becomes Number(2) followed by
// Ident("fa").
bool is_identifier_start(char32_t c) { return c == U'_' || u::is_alphabetic(c); }

// ASCII is settled by plain comparisons; characters from 0x80 up need the Unicode lookup.
bool is_identifier_continue(char32_t c) {
    if (c < 0x80) return c == U'_' || is_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return u::is_alphanumeric(c);
}

// Writes `kind` only when it returns true, so a caller must not read it after false. The slash,
// the minus and the double quote are left to scan(), since their meaning depends on what surrounds
// them.
bool punctuation(char32_t c, TokenKind& kind) {
    switch (c) {
        case U'!': kind = TokenKind::Bang; return true;
        case U'&': kind = TokenKind::Ampersand; return true;
        case U'(': kind = TokenKind::LParen; return true;
        case U')': kind = TokenKind::RParen; return true;
        case U'*': kind = TokenKind::Asterisk; return true;
        case U'+': kind = TokenKind::Plus; return true;
        case U',': kind = TokenKind::Comma; return true;
        case U':': kind = TokenKind::Colon; return true;
        case U';': kind = TokenKind::Semicolon; return true;
        case U'<': kind = TokenKind::Lt; return true;
        case U'>': kind = TokenKind::Gt; return true;
        case U'?': kind = TokenKind::Question; return true;
        case U'@': kind = TokenKind::At; return true;
        case U'[': kind = TokenKind::LBracket; return true;
        case U']': kind = TokenKind::RBracket; return true;
        case U'^': kind = TokenKind::Caret; return true;
        case U'{': kind = TokenKind::LBrace; return true;
        case U'}': kind = TokenKind::RBrace; return true;
        default: return false;
    }
}

}  // namespace

const char* token_kind_name(TokenKind kind) { return kind_names[static_cast<size_t>(kind)]; }

// Looks only at the member the kind uses. Two Comma tokens are equal by kind alone, while Str("a")
// and Ident("a") differ.
bool Token::operator==(const Token& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case TokenKind::Ident:
        case TokenKind::Fractional:
        case TokenKind::Str: return text == other.text;
        case TokenKind::Number: return number == other.number;
        default: return true;
    }
}

// A Fractional prints its source text, so 1.50 keeps its last zero as Fractional("1.50"). A Number
// prints its parsed value, so 007 gives Number(7).
std::string Token::debug_text() const {
    switch (kind) {
        case TokenKind::Ident:
        case TokenKind::Fractional:
        case TokenKind::Str: return fmt::format("{}({})", token_kind_name(kind), debug_quote(text));
        case TokenKind::Number: return fmt::format("Number({})", number);
        default: return token_kind_name(kind);
    }
}

// Unpacks offset and length: with "User" and then "id" in the pool, the second value is (4 << 32)
// | 2 and yields the two characters from offset 4. The view points into pool_, so a later push()
// can invalidate it.
std::string_view TokenList::text(size_t i) const {
    const Entry& entry = entries_[i];
    if (!carries_text(entry.kind)) return {};
    const uint64_t value = values_[entry.payload];
    return std::string_view(pool_).substr(value >> 32, value & 0xFFFFFFFFu);
}

// The kind has to be checked first, because payload 0 is both the first value's index and the
// filler for tokens without one.
int64_t TokenList::number(size_t i) const {
    const Entry& entry = entries_[i];
    return entry.kind == TokenKind::Number ? static_cast<int64_t>(values_[entry.payload]) : 0;
}

Token TokenList::token(size_t i) const {
    const TokenKind k = kind(i);
    if (carries_text(k)) return Token{k, std::string(text(i)), 0};
    if (k == TokenKind::Number) return Token::num(number(i));
    return Token::bare(k);
}

// Takes positions as 64-bit but stores 32 bits, so the caller has to bound the source size first,
// as tokenize_list() does.
void TokenList::push(TokenKind kind, uint64_t line, uint64_t column, std::string_view text, int64_t number) {
    uint32_t payload = 0;
    if (carries_text(kind)) {
        payload = static_cast<uint32_t>(values_.size());
        // The offset is the pool's size before the append, so this must run ahead of it. An empty
        // text gets length 0 and reads back as an empty view.
        values_.push_back((static_cast<uint64_t>(pool_.size()) << 32) | text.size());
        pool_.append(text);
    } else if (kind == TokenKind::Number) {
        payload = static_cast<uint32_t>(values_.size());
        // The signed value is kept bit for bit, and the cast back in number() restores it,
        // negative numbers included.
        values_.push_back(static_cast<uint64_t>(number));
    }
    entries_.push_back(Entry{static_cast<uint32_t>(line), static_cast<uint32_t>(column), payload, kind});
}

// source_ is a copy, so the caller's buffer may go away once the lexer is built.
Lexer::Lexer(std::string_view source) : source_(source) {}

// Reached only for bytes from 0x80 up; char_at() answers ASCII itself. The length set here must
// not be 0, since bump() moves pos_ by it and the scanning loops would stand still.
char32_t Lexer::decode_slow(size_t offset, size_t& length) const { return u::decode_one(source_, offset, length); }

std::expected<Token, std::string> Lexer::next_token() {
    auto kind = scan();
    if (!kind) return std::unexpected(std::move(kind.error()));
    return scanned_token(*kind);
}

// Copies the value left by the latest scan(), so it is meaningful only directly after that call
// and with the kind it returned.
Token Lexer::scanned_token(TokenKind kind) const {
    if (carries_text(kind)) return Token{kind, scratch_, 0};
    if (kind == TokenKind::Number) return Token::num(number_);
    return Token::bare(kind);
}

// Each round of the loop either returns a token or an error, or drops one comment and starts over.
std::expected<TokenKind, std::string> Lexer::scan() {
    while (true) {
        bool skipped_blank = false;
        while (!at_end() && (current() == U' ' || current() == U'\t' || current() == U'\r')) {
            bump();
            skipped_blank = true;
        }
        // Taken after the blanks, so the position is that of the token's first character. After a
        // comment the next round sets it again, and the line end that follows gets its own column.
        token_line_ = line_;
        token_column_ = column_;
        if (at_end()) return TokenKind::Eof;

        const char32_t c = current();
        if (c == U'\n') {
            // Done by hand instead of with bump(), which would count the line end as one more
            // column.
            ++pos_;
            ++line_;
            column_ = 1;
            return TokenKind::Newline;
        }
        TokenKind kind;
        if (punctuation(c, kind)) {
            bump();
            return kind;
        }
        if (c == U'/') {
            // Must be read before bump(), which moves the column on.
            const bool in_first_column = column_ == 1;
            bump();
            // A comment only where it cannot be the "//" of a component
            // reference such as tsx://pages/card: after blanks or at the
            // start of a line.
            if (!at_end() && current() == U'/' && (skipped_blank || in_first_column)) {
                while (!at_end() && current() != U'\n') bump();
                // The line end is left in place, so a line holding only a comment still produces a
                // Newline token.
                continue;
            }
            return TokenKind::Slash;
        }
        if (c == U'"') return read_string();
        // A minus belongs to the number only with a digit right behind it: -7 is one token, while
        // a lone minus ends up in the error below.
        if (is_digit(c) || (c == U'-' && is_digit(next()))) return read_number();
        if (is_identifier_start(c)) return read_identifier();
        if (c == 0xFEFF) {
            return std::unexpected(fmt::format("Unexpected character '\\u{{feff}}' (a byte-order mark; save the file "
                                               "without one) at line {}, column {}",
                                               line_, column_));
        }
        // The character is not consumed, so another call reports the same error again.
        return std::unexpected(
            fmt::format("Unexpected character '{}' at line {}, column {}", shown_character(c), line_, column_));
    }
}

// Expects scan() to have checked the first character. The longest run of identifier characters is
// taken before the keyword lookup, so a keyword that merely begins a longer word is not split off.
TokenKind Lexer::read_identifier() {
    // Identifier characters are always well-formed UTF-8 (a replacement for a
    // bad sequence is not alphanumeric), so the bytes can be taken as they are.
    const size_t start = pos_;
    while (!at_end() && is_identifier_continue(current())) bump();
    scratch_.assign(source_, start, pos_ - start);
    for (const auto& keyword : keywords) {
        if (keyword.word == scratch_) return keyword.kind;
    }
    return TokenKind::Ident;
}

// Collects the literal in scratch_, then decides by what follows. 12 becomes a Number; 1.5 becomes
// a Fractional that stays text and gets no range check.
std::expected<TokenKind, std::string> Lexer::read_number() {
    std::string& text = scratch_;
    text.clear();
    if (current() == U'-') {
        text.push_back('-');
        bump();
    }
    while (!at_end() && is_digit(current())) {
        text.push_back(static_cast<char>(current()));
        bump();
    }
    // The point is taken only with a digit behind it. For 1.x the token is Number(1), and the
    // point is left for the next scan. At the end of input current() gives 0, so no separate check
    // is needed.
    if (current() == U'.' && is_digit(next())) {
        text.push_back('.');
        bump();
        while (!at_end() && is_digit(current())) {
            text.push_back(static_cast<char>(current()));
            bump();
        }
        return TokenKind::Fractional;
    }
    int64_t value = 0;
    // The text is an optional minus and at least one digit, which from_chars reads in full, so
    // range is the one failure to handle. 9223372036854775807 still fits; one more does not.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        const char* reason = text.front() == '-' ? "number too small to fit in target type"
                                                 : "number too large to fit in target type";
        return std::unexpected(fmt::format("Numeric literal '{}' is out of range at line {}, column {}: {}", text,
                                           line_, column_, reason));
    }
    (void)end;
    number_ = value;
    return TokenKind::Number;
}

// Builds the unescaped content in scratch_, without the quotes. The start is remembered because an
// unterminated string is reported where it opens, not where the input or line ends.
std::expected<TokenKind, std::string> Lexer::read_string() {
    const uint64_t start_line = line_;
    const uint64_t start_column = column_;
    bump();
    std::string& text = scratch_;
    text.clear();
    while (true) {
        if (at_end()) {
            return std::unexpected(fmt::format("Unterminated string literal starting at line {}, column {}",
                                               start_line, start_column));
        }
        const char32_t c = current();
        if (c == U'\\') {
            bump();
            if (at_end()) {
                return std::unexpected(fmt::format("Unterminated string literal starting at line {}, column {}",
                                                   start_line, start_column));
            }
            const char32_t escaped = current();
            switch (escaped) {
                case U'\\': text.push_back('\\'); break;
                case U'n': text.push_back('\n'); break;
                case U'r': text.push_back('\r'); break;
                case U't': text.push_back('\t'); break;
                case U'"': text.push_back('"'); break;
                // A backslash before a line end lands here too, so a string cannot be continued on
                // the next line.
                default:
                    return std::unexpected(
                        fmt::format("Invalid escape sequence '\\{}' in string literal at line {}, column {}",
                                    u::encode_utf8(escaped), line_, column_));
            }
            bump();
            continue;
        }
        if (c == U'\n') {
            return std::unexpected(fmt::format(
                "Unterminated string literal starting at line {}, column {} (newline before closing quote)",
                start_line, start_column));
        }
        if (c == U'"') {
            bump();
            return TokenKind::Str;
        }
        u::append_utf8(text, c);
        bump();
    }
}

// Starts at the current position, so tokens already taken with next_token() are not in the result.
// The last element on success is Eof.
std::expected<std::vector<Token>, std::string> Lexer::tokenize() {
    std::vector<Token> tokens;
    // A guess at the token count: 400 unread bytes reserve 116 entries. The min() keeps the
    // unsigned subtraction from wrapping.
    tokens.reserve((source_.size() - std::min(pos_, source_.size())) / 4 + 16);
    while (true) {
        auto token = next_token();
        if (!token) return std::unexpected(std::move(token.error()));
        const bool done = token->is(TokenKind::Eof);
        tokens.push_back(std::move(*token));
        if (done) return tokens;
    }
}

std::expected<TokenList, std::string> Lexer::tokenize_list() {
    // Every line, column, pool offset and token count is below the source's
    // byte count, so 32 bits hold them all for a source below this bound.
    if (source_.size() > max_source_bytes) {
        return std::unexpected(fmt::format("Schema source is too large: {} bytes (at most {} bytes can be parsed)",
                                           source_.size(), max_source_bytes));
    }
    TokenList tokens;
    tokens.reserve((source_.size() - std::min(pos_, source_.size())) / 3 + 16);
    while (true) {
        auto kind = scan();
        if (!kind) return std::unexpected(std::move(kind.error()));
        const bool has_text = carries_text(*kind);
        // push() copies the text into the pool, so the next scan() is free to reuse scratch_.
        tokens.push(*kind, token_line_, token_column_, has_text ? std::string_view(scratch_) : std::string_view(),
                    *kind == TokenKind::Number ? number_ : 0);
        if (*kind == TokenKind::Eof) return tokens;
    }
}

std::expected<std::vector<PositionedToken>, std::string> Lexer::tokenize_with_pos() {
    std::vector<PositionedToken> tokens;
    // Schemas average a token every three to four characters; one allocation
    // up front avoids re-copying a large list while it grows.
    tokens.reserve((source_.size() - std::min(pos_, source_.size())) / 4 + 16);
    while (true) {
        auto token = next_token();
        if (!token) return std::unexpected(std::move(token.error()));
        const bool done = token->is(TokenKind::Eof);
        // token_line_ and token_column_ still describe this token, because no other scan has run
        // since.
        tokens.push_back(PositionedToken{std::move(*token), token_line_, token_column_});
        if (done) return tokens;
    }
}

}  // namespace brintdb::parser::lexer
