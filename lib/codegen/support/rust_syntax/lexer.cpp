/*
 * Splits Rust source text into tokens, one for each call, or gives an error with its line and
 * column. next_token first skips blanks and plain comments, noting them in the token, then next
 * chooses a reader by the first characters, and that reader moves pos_ past the token. The token's
 * text is cut from the source between the two positions, so readers need not collect it. Code that
 * steps over a line feed must report it through newline_at, because later line and column numbers
 * count from there.
 */
#include <codegen/support/rust_syntax/lexer.hpp>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <utf8/utf8.hpp>

#include <array>
#include <initializer_list>
#include <optional>

namespace brintdb::codegen::rust_syntax {

std::string ParseError::message() const { return fmt::format("line {}, column {}: {}", line, column, what); }

bool is_reserved_keyword(std::string_view word) {
    // The longest words below, such as `continue` and `override`, have eight characters; a longer
    // one would need this limit raised. The lower bound also makes word[0] valid.
    if (word.size() < 2 || word.size() > 8) return false;
    // Grouped by first letter; most identifiers are ruled out by it.
    auto one_of = [&](std::initializer_list<std::string_view> candidates) {
        for (auto k : candidates) {
            if (k == word) return true;
        }
        return false;
    };
    // A word is found only under its own first letter, and case counts: `Self` stands apart from
    // `self`.
    switch (word[0]) {
    case 'a': return one_of({"as", "async", "await", "abstract"});
    case 'b': return one_of({"break", "become", "box"});
    case 'c': return one_of({"const", "continue", "crate"});
    case 'd': return one_of({"dyn", "do"});
    case 'e': return one_of({"else", "enum", "extern"});
    case 'f': return one_of({"false", "fn", "for", "final"});
    case 'g': return one_of({"gen"});
    case 'i': return one_of({"if", "impl", "in"});
    case 'l': return one_of({"let", "loop"});
    case 'm': return one_of({"match", "mod", "move", "mut", "macro"});
    case 'o': return one_of({"override"});
    case 'p': return one_of({"pub", "priv"});
    case 'r': return one_of({"ref", "return"});
    case 's': return one_of({"self", "static", "struct", "super"});
    case 'S': return one_of({"Self"});
    case 't': return one_of({"trait", "true", "type", "try", "typeof"});
    case 'u': return one_of({"unsafe", "use", "unsized"});
    case 'v': return one_of({"virtual"});
    case 'w': return one_of({"where", "while"});
    case 'y': return one_of({"yield"});
    default: return false;
    }
}

std::string_view doc_comment_body(const Token& token) {
    std::string_view t = token.text;
    if (t.starts_with("//")) return t.substr(3);
    // Block form: strip "/**" or "/*!" and the closing "*/".
    return t.substr(3, t.size() - 5);
}

namespace {

// The length of the punctuation token at the start of `s`, or 0: the
// longest operator there, from three characters down to one. Read a
// character at a time, since the lexer asks at nearly every token.
std::size_t punct_length(std::string_view s) {
    if (s.empty()) return 0;
    // Past the end reads as NUL, which no operator holds.
    const char second = s.size() > 1 ? s[1] : '\0';
    const char third = s.size() > 2 ? s[2] : '\0';
    // The set does not include its closing NUL, so at the end of the text, where `second` is NUL,
    // nothing matches and the length is 1.
    const auto one_or_two = [&](std::string_view seconds) -> std::size_t {
        return seconds.find(second) != std::string_view::npos ? 2 : 1;
    };
    switch (s[0]) {
    case ';': case ',': case '(': case ')': case '{': case '}': case '[': case ']': case '@': case '#': case '~':
    case '?': case '$':
        return 1;
    case '<':  // `<<=`, `<<`, `<=`, `<-`, `<`
        if (second == '<') return third == '=' ? 3 : 2;
        return one_or_two("=-");
    case '>':  // `>>=`, `>>`, `>=`, `>`
        if (second == '>') return third == '=' ? 3 : 2;
        return one_or_two("=");
    case '.':  // `...`, `..=`, `..`, `.`
        if (second == '.') return third == '.' || third == '=' ? 3 : 2;
        return 1;
    case ':': return one_or_two(":");
    case '-': return one_or_two(">=");
    case '=': return one_or_two(">=");
    case '!': return one_or_two("=");
    case '&': return one_or_two("&=");
    case '|': return one_or_two("|=");
    case '+': case '*': case '/': case '%': case '^': return one_or_two("=");
    default: return 0;
    }
}

}  // namespace

// One cursor over a source it views and does not copy, so the source must outlive it. A reader
// that succeeds leaves pos_ just behind its token, which next_token relies on.
class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) { skip_bom_and_shebang(); }

    std::expected<Token, ParseError> next_token() {
        bool space = false;
        unsigned newlines = 0;
        if (auto err = skip_trivia(space, newlines)) return std::unexpected(*err);
        Token tok;
        tok.space_before = space;
        // Capped at 2, so five line feeds give the same value as two. Line feeds inside a skipped
        // block comment move the line number but are not counted here.
        tok.newlines_before = static_cast<std::uint8_t>(newlines > 2 ? 2 : newlines);
        // Taken before the token is read, because a string or block comment over several lines
        // moves line_.
        tok.line = line_;
        tok.column = column_at(pos_);
        // At the end each further call gives an Eof token again, not an error.
        if (pos_ >= src_.size()) {
            tok.kind = TokenKind::Eof;
            return tok;
        }
        std::size_t start = pos_;
        if (auto err = next(tok)) return std::unexpected(*err);
        // Measured from the first character, so the text includes a literal's prefix, quotes and
        // suffix.
        tok.text = src_.substr(start, pos_ - start);
        // The whole token is compared, so `..` does not count: in `0..1.5` the end is still read
        // as a float.
        after_dot_ = tok.kind == TokenKind::Punct && tok.text == ".";
        return tok;
    }

private:
    std::string_view src_;
    std::size_t pos_ = 0;
    // The token before is a `.`: `x.0.1` is two field accesses.
    bool after_dot_ = false;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
    // Column cache, so computing columns stays linear on very long lines.
    std::size_t col_pos_ = 0;
    std::uint32_t col_ = 1;

    // Gives NUL past the end. A NUL in the source looks the same, so loops that run to the end
    // test at_end instead.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }
    bool at_end(std::size_t ahead = 0) const { return pos_ + ahead >= src_.size(); }

    std::uint32_t column_at(std::size_t pos) {
        // The cache serves only positions at or after it on the current line; otherwise counting
        // starts again at the line's first character. Columns start at 1 and count code points, so
        // in "é x" the x is at column 3 although it is byte 3 counted from 0.
        if (col_pos_ < line_start_ || col_pos_ > pos) {
            col_pos_ = line_start_;
            col_ = 1;
        }
        for (; col_pos_ < pos; ++col_pos_) {
            if ((static_cast<unsigned char>(src_[col_pos_]) & 0xC0) != 0x80) ++col_;
        }
        return col_;
    }

    // Counts from the start of the source, independent of line_ and line_start_. The full scan is
    // paid only when there is an error.
    ParseError error_at(std::size_t pos, std::string what) {
        // The position may lie on an earlier line inside a multi-line token.
        std::uint32_t line = 1;
        std::size_t ls = 0;
        for (std::size_t i = 0; i < pos && i < src_.size(); ++i) {
            if (src_[i] == '\n') {
                ++line;
                ls = i + 1;
            }
        }
        std::uint32_t col = 1;
        for (std::size_t i = ls; i < pos && i < src_.size(); ++i) {
            if ((static_cast<unsigned char>(src_[i]) & 0xC0) != 0x80) ++col;
        }
        return ParseError{line, col, std::move(what)};
    }

    // Takes the position of the line feed itself; the next line begins one byte later.
    void newline_at(std::size_t pos) {
        ++line_;
        line_start_ = pos + 1;
    }

    // Decodes one UTF-8 code point at `pos`; nullopt for malformed bytes.
    std::optional<std::pair<char32_t, std::size_t>> decode(std::size_t pos) const {
        auto scalar = utf8::decode(src_, pos);
        if (!scalar) return std::nullopt;
        return std::pair{scalar->value, scalar->length};
    }

    static bool is_ident_start(char32_t c) {
        // The underscore is listed by hand because Unicode's XID_Start does not include it.
        if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
    }
    static bool is_ident_continue(char32_t c) {
        if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
        return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
    }

    bool ident_start_at(std::size_t pos) const {
        if (pos >= src_.size()) return false;
        if (const auto byte = static_cast<unsigned char>(src_[pos]); byte < 0x80) return is_ident_start(byte);
        auto d = decode(pos);
        return d && is_ident_start(d->first);
    }

    // Consumes identifier characters from pos_; the caller checked the start.
    // ASCII, nearly all of generated code, needs no decoding.
    void eat_ident_chars() {
        while (!at_end()) {
            if (const auto byte = static_cast<unsigned char>(src_[pos_]); byte < 0x80) {
                if (!is_ident_continue(byte)) break;
                ++pos_;
                continue;
            }
            auto d = decode(pos_);
            // Malformed bytes just end the identifier; the next call meets them in skip_trivia and
            // reports them.
            if (!d || !is_ident_continue(d->first)) break;
            pos_ += d->second;
        }
    }

    void skip_bom_and_shebang() {
        if (src_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        if (src_.substr(pos_).starts_with("#!")) {
            // `#![attr]` is an inner attribute, not a shebang line.
            std::size_t i = pos_ + 2;
            while (i < src_.size() && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\n' || src_[i] == '\r')) ++i;
            // pos_ still stands on the `#`, so the attribute is read as ordinary tokens.
            if (i < src_.size() && src_[i] == '[') return;
            while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
        }
        col_pos_ = line_start_ = 0;
    }

    // Stops without an error at the first character of a token, which includes doc comments: they
    // are kept as tokens while plain comments vanish.
    std::optional<ParseError> skip_trivia(bool& space, unsigned& newlines) {
        while (!at_end()) {
            char c = peek();
            if (c == '\n') {
                newline_at(pos_);
                ++pos_;
                ++newlines;
                space = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\x0B' || c == '\x0C') {
                ++pos_;
                space = true;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                auto d = decode(pos_);
                if (!d) return error_at(pos_, "invalid UTF-8 in source text");
                char32_t cp = d->first;
                // The characters beyond ASCII that Unicode counts as pattern white space. They
                // separate tokens but do not start a new line in the line count, U+2028 included.
                if (cp == 0x85 || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029) {
                    pos_ += d->second;
                    space = true;
                } else {
                    return std::nullopt;
                }
            } else if (c == '/' && peek(1) == '/') {
                // `/// a` and `//! a` are doc comments; `//// a`, with a fourth slash, is a plain
                // one.
                bool doc = (peek(2) == '/' && peek(3) != '/') || peek(2) == '!';
                if (doc) return std::nullopt;
                while (!at_end() && peek() != '\n') ++pos_;
                space = true;
            } else if (c == '/' && peek(1) == '*') {
                bool doc = (peek(2) == '*' && peek(3) != '*' && peek(3) != '/') || peek(2) == '!';
                if (doc) return std::nullopt;
                if (auto err = skip_block_comment()) return err;
                space = true;
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<ParseError> skip_block_comment() {
        std::size_t start = pos_;
        pos_ += 2;
        int depth = 1;
        while (depth > 0) {
            if (at_end()) return error_at(start, "unterminated block comment");
            if (peek() == '/' && peek(1) == '*') {
                pos_ += 2;
                ++depth;
            } else if (peek() == '*' && peek(1) == '/') {
                pos_ += 2;
                --depth;
            } else {
                if (peek() == '\n') newline_at(pos_);
                ++pos_;
            }
        }
        return std::nullopt;
    }

    std::optional<ParseError> next(Token& tok) {
        char c = peek();
        // skip_trivia has already taken the plain comments, so one that gets here is a doc
        // comment.
        if (c == '/' && (peek(1) == '/' || peek(1) == '*')) return doc_comment(tok);
        if (c == '"') return quoted(tok, LiteralKind::Str, 0);
        if (c == '\'') return quote_or_lifetime(tok);
        if (c >= '0' && c <= '9') return number(tok);
        // The outer optional tells whether a prefixed literal was there, the inner one whether
        // reading it failed. This has to come before the identifier branches, as b, c and r can
        // also begin a name.
        if (auto prefixed = prefixed_literal(tok)) return *prefixed;
        if (tok.kind == TokenKind::Literal) return std::nullopt;
        // A raw string such as `r#"a"#` was taken above, so a name follows here. Unlike the branch
        // below, this one does not set `reserved`: `r#type` is a plain name.
        if (c == 'r' && peek(1) == '#' && ident_start_at(pos_ + 2)) {
            std::size_t start = pos_;
            pos_ += 2;
            eat_ident_chars();
            std::string_view name = src_.substr(start + 2, pos_ - start - 2);
            // Rust gives these words no raw form.
            if (name == "_" || name == "crate" || name == "self" || name == "super" || name == "Self") {
                return error_at(start, fmt::format("`{}` cannot be a raw identifier", name));
            }
            tok.kind = TokenKind::Ident;
            return std::nullopt;
        }
        if (ident_start_at(pos_)) {
            std::size_t start = pos_;
            eat_ident_chars();
            tok.kind = TokenKind::Ident;
            // Keywords are Ident tokens too and differ only in this flag. A lone `_` also comes as
            // an Ident, not reserved.
            tok.reserved = is_reserved_keyword(src_.substr(start, pos_ - start));
            return std::nullopt;
        }
        // No operator has more than three characters, and the longest wins, so the end of
        // `Vec<Vec<u8>>` comes as one `>>` token.
        if (std::size_t n = punct_length(src_.substr(pos_, 3))) {
            pos_ += n;
            tok.kind = TokenKind::Punct;
            return std::nullopt;
        }
        auto d = decode(pos_);
        if (!d) return error_at(pos_, "invalid UTF-8 in source text");
        // The whole code point is quoted, so the message does not cut a character in half.
        return error_at(pos_, fmt::format("unknown start of token: `{}`", src_.substr(pos_, d->second)));
    }

    std::optional<ParseError> doc_comment(Token& tok) {
        tok.kind = TokenKind::DocComment;
        tok.inner = peek(2) == '!';
        if (peek(1) == '/') {
            std::size_t start = pos_;
            while (!at_end() && peek() != '\n') ++pos_;
            // A carriage return of a CRLF ending is not part of the text.
            std::string_view body = src_.substr(start, pos_ - start);
            // The carriage return is given back to the next skip_trivia, which passes it as a
            // blank; one found after this step lies inside the comment and is an error.
            if (body.ends_with('\r')) --pos_;
            if (src_.substr(start, pos_ - start).find('\r') != std::string_view::npos) {
                return error_at(start, "bare CR not allowed in doc comment");
            }
            return std::nullopt;
        }
        std::size_t start = pos_;
        if (auto err = skip_block_comment()) return err;
        if (src_.substr(start, pos_ - start).find('\r') != std::string_view::npos) {
            return error_at(start, "bare CR not allowed in block doc comment");
        }
        return std::nullopt;
    }

    // Literals with a prefix: b'x', b"..", br"..", r"..", c"..", cr"..".
    // Returns nullopt (and leaves tok untouched) when the text is an identifier.
    std::optional<std::optional<ParseError>> prefixed_literal(Token& tok) {
        char c0 = peek();
        char c1 = peek(1);
        if (c0 == 'b' && c1 == '\'') {
            // Steps over the prefix so that the quote readers start on the quote, as they expect;
            // the same holds for the cases below.
            ++pos_;
            return quoted_char(tok, LiteralKind::Byte);
        }
        if (c0 == 'b' && c1 == '"') {
            ++pos_;
            return quoted(tok, LiteralKind::ByteStr, 0);
        }
        if (c0 == 'c' && c1 == '"') {
            ++pos_;
            return quoted(tok, LiteralKind::CStr, 0);
        }
        // Looks past the hashes for a quote, which tells the raw string `r#"a"#` from the raw
        // identifier `r#a`.
        auto raw_at = [&](std::size_t i) {
            std::size_t j = i;
            while (j < src_.size() && src_[j] == '#') ++j;
            return j < src_.size() && src_[j] == '"';
        };
        if (c0 == 'r' && raw_at(pos_ + 1)) {
            ++pos_;
            return raw(tok, LiteralKind::RawStr);
        }
        if ((c0 == 'b' || c0 == 'c') && c1 == 'r' && raw_at(pos_ + 2)) {
            pos_ += 2;
            return raw(tok, c0 == 'b' ? LiteralKind::RawByteStr : LiteralKind::RawCStr);
        }
        return std::nullopt;
    }

    // Takes a name directly behind a literal into the same token, as in `1u8`. Whether it is a
    // known suffix is not checked.
    void suffix() {
        if (ident_start_at(pos_)) eat_ident_chars();
    }

    std::optional<ParseError> raw(Token& tok, LiteralKind kind) {
        // pos_ is already behind the prefix, one character for `r` and two for `br` and `cr`;
        // errors should point at its start.
        std::size_t start = pos_ - (kind == LiteralKind::RawStr ? 1 : 2);
        std::size_t hashes = 0;
        while (peek() == '#') {
            ++hashes;
            ++pos_;
        }
        if (hashes > 255) return error_at(start, "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols");
        ++pos_; // opening quote
        while (true) {
            if (at_end()) return error_at(start, "unterminated raw string");
            char c = peek();
            if (c == '"') {
                std::size_t n = 0;
                while (n < hashes && peek(1 + n) == '#') ++n;
                // A quote followed by fewer hashes is part of the text: in `r##"a"# b"##` the one
                // after `a` has one hash of the two needed. Hashes beyond the needed number are
                // left for the next token.
                if (n == hashes) {
                    pos_ += 1 + hashes;
                    break;
                }
            }
            if (c == '\n') newline_at(pos_);
            if (c == '\r' && peek(1) != '\n') return error_at(pos_, "bare CR not allowed in raw string");
            ++pos_;
        }
        tok.kind = TokenKind::Literal;
        tok.literal = kind;
        suffix();
        return std::nullopt;
    }

    // One escape sequence after the backslash at pos_ (pos_ points at '\\').
    std::optional<ParseError> escape(LiteralKind kind, bool in_string) {
        std::size_t start = pos_;
        ++pos_;
        char c = peek();
        bool bytes = kind == LiteralKind::Byte || kind == LiteralKind::ByteStr;
        switch (c) {
        case 'n': case 'r': case 't': case '\\': case '0': case '\'': case '"':
            ++pos_;
            return std::nullopt;
        case 'x': {
            auto hex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'); };
            if (!hex(peek(1)) || !hex(peek(2))) return error_at(start, "invalid `\\x` escape: expected two hexadecimal digits");
            // In text and character literals the escape stops at 7f, so a first digit above '7' is
            // refused; the letters a to f and A to F also sort after '7'. Byte and C strings may
            // go up to ff.
            if (!bytes && kind != LiteralKind::CStr && peek(1) > '7') {
                return error_at(start, "out of range hex escape: must be a character in the range [\\x00-\\x7f]");
            }
            pos_ += 3;
            return std::nullopt;
        }
        case 'u': {
            if (bytes) return error_at(start, "unicode escape in byte string");
            if (peek(1) != '{') return error_at(start, "incorrect unicode escape sequence: expected `{`");
            pos_ += 2;
            std::uint32_t value = 0;
            int digits = 0;
            // Ends at the end of the source as well: peek gives NUL there, which is no digit and
            // returns the error below.
            while (peek() != '}') {
                char h = peek();
                int v = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
                if (h == '_') {
                    ++pos_;
                    continue;
                }
                // Six digits at most, not counting underscores, keep the value within 24 bits, so
                // it cannot overflow: `1_F600` has five digits and gives 0x1F600.
                if (v < 0 || digits >= 6) return error_at(start, "invalid unicode character escape");
                value = value * 16 + static_cast<std::uint32_t>(v);
                ++digits;
                ++pos_;
            }
            ++pos_;
            // Surrogates, D800 to DFFF, and values above 10FFFF are not characters in Rust.
            if (digits == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                return error_at(start, "invalid unicode character escape");
            }
            return std::nullopt;
        }
        case '\n':
            // quoted() steps over an escaped line break before it calls this function.
            if (in_string) return std::nullopt; // line continuation, handled by the caller
            [[fallthrough]];
        default:
            return error_at(start, "unknown character escape");
        }
    }

    std::optional<ParseError> quoted(Token& tok, LiteralKind kind, int) {
        std::size_t start = pos_;
        ++pos_;
        while (true) {
            if (at_end()) return error_at(start, "unterminated double quote string");
            char c = peek();
            if (c == '"') {
                ++pos_;
                break;
            }
            if (c == '\\') {
                if (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n')) {
                    // Lands on the line feed itself, one step on after a backslash and two when a
                    // carriage return lies between, because newline_at needs that position.
                    pos_ += peek(1) == '\r' ? 2 : 1;
                    newline_at(pos_);
                    ++pos_;
                    continue;
                }
                if (auto err = escape(kind, true)) return err;
                continue;
            }
            if (c == '\r' && peek(1) != '\n') return error_at(pos_, "bare CR not allowed in string");
            if (c == '\n') newline_at(pos_);
            // Tested before decoding, so any byte of 80 or more in a byte string gives this error
            // and not one about UTF-8.
            if (kind == LiteralKind::ByteStr && static_cast<unsigned char>(c) >= 0x80) {
                return error_at(pos_, "non-ASCII character in byte string literal");
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                auto d = decode(pos_);
                if (!d) return error_at(pos_, "invalid UTF-8 in source text");
                // Steps over the whole code point, so each decode starts at a first byte.
                pos_ += d->second;
                continue;
            }
            ++pos_;
        }
        tok.kind = TokenKind::Literal;
        tok.literal = kind;
        suffix();
        return std::nullopt;
    }

    // Expects pos_ on the opening quote and accepts exactly one code point or one escape before
    // the closing one.
    std::optional<ParseError> quoted_char(Token& tok, LiteralKind kind) {
        std::size_t start = pos_;
        ++pos_;
        char c = peek();
        if (at_end() || c == '\n' || c == '\'') return error_at(start, "empty or unterminated character literal");
        if (c == '\\') {
            if (auto err = escape(kind, false)) return err;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            // A byte literal holds a single byte, so other characters have to be written as an
            // escape.
            if (kind == LiteralKind::Byte) return error_at(pos_, "non-ASCII character in byte literal");
            auto d = decode(pos_);
            if (!d) return error_at(pos_, "invalid UTF-8 in source text");
            pos_ += d->second;
        } else {
            ++pos_;
        }
        if (peek() != '\'') return error_at(start, "unterminated character literal");
        ++pos_;
        tok.kind = TokenKind::Literal;
        tok.literal = kind;
        suffix();
        return std::nullopt;
    }

    std::optional<ParseError> quote_or_lifetime(Token& tok) {
        // 'a' is a char; 'a (not followed by a quote) is a lifetime or label.
        std::size_t quote = pos_;
        // `'r#name` is a raw lifetime; for the character `'r'` the third position is a quote, so
        // it does not match.
        bool raw_lifetime = peek(1) == 'r' && peek(2) == '#' && ident_start_at(pos_ + 3);
        if (raw_lifetime || ident_start_at(pos_ + 1)) {
            pos_ += raw_lifetime ? 3 : 1;
            std::size_t name_start = pos_;
            eat_ident_chars();
            if (peek() == '\'') {
                auto d = decode(name_start);
                // A name of exactly one code point followed by a quote is a character. For `'é'`
                // the name has two bytes and the decoded length is 2, so pos_ goes back to the
                // quote and the literal is read afresh; `'ab'` is an error.
                if (!raw_lifetime && d && name_start + d->second == pos_) {
                    pos_ = quote;
                    return quoted_char(tok, LiteralKind::Char);
                }
                return error_at(quote, "character literal may only contain one codepoint");
            }
            tok.kind = TokenKind::Lifetime;
            return std::nullopt;
        }
        // What cannot begin a name, such as `'1'`, `' '` or an escape, can only be a character.
        return quoted_char(tok, LiteralKind::Char);
    }

    std::optional<ParseError> number(Token& tok) {
        std::size_t start = pos_;
        tok.kind = TokenKind::Literal;
        tok.literal = LiteralKind::Integer;
        auto digits = [&](auto ok) {
            std::size_t n = 0;
            while (!at_end() && (ok(peek()) || peek() == '_')) {
                // Underscores are passed but not counted, so `0x_` has no digits and is refused
                // below.
                if (peek() != '_') ++n;
                ++pos_;
            }
            return n;
        };
        auto dec = [](char c) { return c >= '0' && c <= '9'; };
        auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
        char base = (peek() == '0') ? peek(1) : '\0';
        if (base == 'x' || base == 'o' || base == 'b') {
            pos_ += 2;
            // Octal and binary literals first take all decimal digits, so that `0b12` gives an
            // error at the 2 and does not split into `0b1` and `2`.
            std::size_t n = base == 'x' ? digits(hex) : digits(dec);
            if (n == 0) return error_at(start, "no valid digits found for number");
            if (base != 'x') {
                char limit = base == 'o' ? '7' : '1';
                for (std::size_t i = start + 2; i < pos_; ++i) {
                    if (src_[i] != '_' && src_[i] > limit) {
                        return error_at(i, fmt::format("invalid digit for a base {} literal", base == 'o' ? 8 : 2));
                    }
                }
            }
            suffix();
            return std::nullopt;
        }
        // The count can be ignored: the caller has seen a digit, so there is at least one.
        digits(dec);
        // `x.0.1` is two field accesses, not the float 0.1.
        const bool after_dot = after_dot_;
        // `1.5` and `1.` are floats. The 1 stays an integer in `1..2`, where a second dot follows,
        // and in `1.max(2)`, where a name does.
        if (!after_dot && peek() == '.' && peek(1) != '.' && !ident_start_at(pos_ + 1)) {
            tok.literal = LiteralKind::Float;
            ++pos_;
            if (dec(peek())) digits(dec);
        }
        // Has to come before suffix(), which would otherwise take the `e5` of `1e5` as a suffix.
        // An `e` right after the digits always begins an exponent here, so digits must follow it.
        if (!after_dot && (peek() == 'e' || peek() == 'E')) {
            std::size_t save = pos_;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            std::size_t n = digits(dec);
            if (n == 0) return error_at(save, "expected at least one digit in exponent");
            tok.literal = LiteralKind::Float;
        }
        suffix();
        return std::nullopt;
    }
};

TokenReader::TokenReader(std::string_view source) : lexer_(std::make_unique<Lexer>(source)) {}
// Defined here, where Lexer is a complete type, because deleting it through the unique_ptr needs
// that.
TokenReader::~TokenReader() = default;
TokenReader::TokenReader(TokenReader&&) noexcept = default;

// A reader that was moved from has no lexer left, so next must not be called on it.
std::expected<Token, ParseError> TokenReader::next() { return lexer_->next_token(); }

// On success the last token is the Eof, so the list is never empty; on an error the tokens read so
// far are dropped.
std::expected<std::vector<Token>, ParseError> lex(std::string_view source) {
    Lexer lexer(source);
    std::vector<Token> out;
    while (true) {
        auto tok = lexer.next_token();
        if (!tok) return std::unexpected(std::move(tok.error()));
        out.push_back(*tok);
        if (tok->kind == TokenKind::Eof) return out;
    }
}

// The operator has to cover the whole text: "==" passes, while "=a" has an operator of length 1 in
// a text of 2. Empty text is excluded by hand, as its length 0 would equal the 0 that means no
// operator.
bool is_punct(std::string_view text) { return text.size() <= 3 && !text.empty() && punct_length(text) == text.size(); }

}  // namespace brintdb::codegen::rust_syntax
