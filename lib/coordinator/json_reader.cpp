/*
 * Turns JSON text into a Value tree in one forward pass by recursive descent. parse_value picks a
 * parser by the next non-blank character and leaves pos_ on that character; arrays and objects
 * call back into it for their elements. A failing step sets error_ through fail and returns false,
 * and callers pass that false straight up, so the innermost error is the one reported. The Value
 * handed in is assigned only on success. Text after the value stays unread, starting at offset().
 */
#include "coordinator/json_reader.hpp"

#include <charconv>

#include <fmt/format.h>

namespace brintdb::coordinator::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits the code point into groups of six bits behind a lead byte that shows the length: U+20AC
// becomes E2 82 AC. It does not check its input; parse_string passes no surrogates and nothing
// above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence starting at `s[0]`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
    // The text must not be empty, since the first byte is read unchecked.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t c = byte(0);
    std::size_t need = 0;
    // Bounds for the second byte only; later bytes span 80 to BF. Raising lo after E0 and F0 shuts
    // out overlong forms, lowering hi after ED shuts out surrogates, and lowering it after F4
    // stops at U+10FFFF. Lead bytes C0, C1 and F5 upwards match no branch.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed: E2 82 needs two more bytes after the
    // lead but has one, so the result is 0.
    if (s.size() <= need) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        std::uint8_t cc = byte(k);
        if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) return 0;
    }
    return need + 1;
}

std::string quote_for_message(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

// The two array forms, Numbers and Array, share one name, so the flat storage does not show in
// messages.
std::string describe(const Value& value) {
    struct Describe {
        std::string operator()(const Null&) const { return "null"; }
        std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
        std::string operator()(std::uint64_t n) const { return fmt::format("integer `{}`", n); }
        std::string operator()(const Negative& n) const { return fmt::format("integer `{}`", n.value); }
        std::string operator()(double d) const {
            std::string text = fmt::format("{}", d);
            // Keeps whole doubles apart from integers: 5 prints as 5.0, while 1e+20 stays as it
            // is. The letter n catches nan and inf, which must not get a fraction.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        std::string operator()(const std::string& s) const { return "string " + quote_for_message(s); }
        std::string operator()(const Numbers&) const { return "sequence"; }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Describe{}, value.v);
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format(" at line {} column {}", line, offset - line_start);
}

// Keeps a view of the bytes, not a copy, so the buffer must outlive the reader.
Reader::Reader(std::span<const std::uint8_t> text)
    : text_(reinterpret_cast<const char*>(text.data()), text.size()) {}

// The position is taken at the moment of the call, which is why callers step over an offending
// character before failing. In "[1 2]" the 2 sits at offset 3, and the error names column 4.
void Reader::fail(std::string_view message) { error_ = std::string(message) + position_suffix(text_, pos_); }

bool Reader::skip_whitespace_then_peek(char& next) {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            next = c;
            return true;
        }
        ++pos_;
    }
    return false;
}

// The text in what is used only when the input ends; a wrong character gets a message naming the
// expected one.
bool Reader::expect(char c, const char* what) {
    char next = 0;
    if (!skip_whitespace_then_peek(next)) {
        fail(what);
        return false;
    }
    if (next != c) {
        ++pos_;
        fail(fmt::format("expected `{}`", c));
        return false;
    }
    ++pos_;
    return true;
}

bool Reader::enter() {
    // The count starts at 128 and fails on reaching 0, so 127 nested levels are accepted and the
    // 128th is refused. This bounds the recursion through parse_value, and with it the stack a
    // hostile or broken payload can use.
    if (--remaining_depth_ == 0) {
        ++pos_;
        fail("recursion limit exceeded");
        return false;
    }
    return true;
}

bool Reader::parse_value(Value& out) {
    char c = 0;
    if (!skip_whitespace_then_peek(c)) {
        fail("EOF while parsing a value");
        return false;
    }
    switch (c) {
    case 'n': return parse_literal("null", Value{Null{}}, out);
    case 't': return parse_literal("true", Value{true}, out);
    case 'f': return parse_literal("false", Value{false}, out);
    case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out.v = std::move(s);
        return true;
    }
    case '[': return parse_array(out);
    case '{': return parse_object(out);
    default:
        if (c == '-' || is_digit(c)) return parse_number(out);
        ++pos_;
        fail("expected value");
        return false;
    }
}

// Matches just the letters of the word. For "nullx" it succeeds with the x unread, and whoever
// reads next has to reject it.
bool Reader::parse_literal(std::string_view word, Value value, Value& out) {
    for (char expected : word) {
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a value");
            return false;
        }
        // Steps forward before comparing, so the error position includes the wrong character.
        if (text_[pos_++] != expected) {
            fail("expected ident");
            return false;
        }
    }
    out = std::move(value);
    return true;
}

bool Reader::parse_number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    auto digits = [&] {
        std::size_t before = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return pos_ - before;
    };
    // Input that ends too early, as in "-" or "1.", is reported as EOF; otherwise the character
    // that does not fit is counted into the position.
    auto bad = [&] {
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a value");
        } else {
            ++pos_;
            fail("invalid number");
        }
        return false;
    };
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return bad();
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero must stand alone, so 01 fails while 0, 0.5 and 0e1 pass.
        if (pos_ < text_.size() && is_digit(text_[pos_])) return bad();
    } else {
        digits();
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (digits() == 0) return bad();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (digits() == 0) return bad();
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
        // Integers beyond the 64-bit ranges are read as floating point.
        if (negative) {
            std::int64_t n = 0;
            if (std::from_chars(first, last, n).ec == std::errc{}) {
                // -0 is stored as the unsigned 0, so Negative holds only values below zero.
                if (n == 0) {
                    out.v = std::uint64_t{0};
                } else {
                    out.v = Negative{n};
                }
                return true;
            }
        } else {
            std::uint64_t n = 0;
            // 18446744073709551615 still fits; one more overflows, fails here and falls through to
            // the double conversion below.
            if (std::from_chars(first, last, n).ec == std::errc{}) {
                out.v = n;
                return true;
            }
        }
    }
    double d = 0;
    auto result = std::from_chars(first, last, d);
    if (result.ec == std::errc::result_out_of_range) {
        fail("number out of range");
        return false;
    }
    out.v = d;
    return true;
}

// Reads exactly four digits of either case, each shifting the result by 16: 00e9 runs through 0,
// 0, 14 and 14 * 16 + 9 = 233.
bool Reader::parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a string");
            return false;
        }
        char c = text_[pos_++];
        std::uint32_t digit = 0;
        if (is_digit(c)) {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            fail("invalid escape");
            return false;
        }
        out = out * 16 + digit;
    }
    return true;
}

// Expects pos_ on the opening quotation mark and ends just past the closing one. Unlike the Value
// parsers it writes straight into out, which may hold a partial string after a failure.
bool Reader::parse_string(std::string& out) {
    ++pos_;  // the opening quotation mark
    out.clear();
    for (;;) {
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a string");
            return false;
        }
        const char c = text_[pos_];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (byte < 0x20) {
            ++pos_;
            fail("control character (\\u0000-\\u001F) found while parsing a string");
            return false;
        }
        // Non-ASCII bytes are checked and copied a whole sequence at a time, so the strings
        // produced are valid UTF-8.
        if (byte >= 0x80) {
            std::size_t len = utf8_sequence_length(text_.substr(pos_));
            if (len == 0) {
                ++pos_;
                fail("invalid unicode code point");
                return false;
            }
            out.append(text_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        ++pos_;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a string");
            return false;
        }
        const char e = text_[pos_++];
        switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            std::uint32_t cp = 0;
            if (!parse_hex4(cp)) return false;
            // A low surrogate is acceptable only as the second half of a pair, which the next
            // branch consumes, so one met here has no partner.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                fail("lone leading surrogate in hex escape");
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // The length test comes first, so neither lookahead index can pass the end of the
                // text.
                if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                    if (pos_ >= text_.size()) {
                        fail("EOF while parsing a string");
                    } else {
                        fail("unexpected end of hex escape");
                    }
                    return false;
                }
                pos_ += 2;
                std::uint32_t low = 0;
                if (!parse_hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) {
                    fail("lone leading surrogate in hex escape");
                    return false;
                }
                // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600 in
                // hex.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
        }
        default:
            fail("invalid escape");
            return false;
        }
    }
}

// Begins by filling the flat Numbers form and changes to Array at the first element that is not a
// non-negative integer. An empty array stays flat and comes out as empty Numbers, so consumers
// have to accept both forms.
bool Reader::parse_array(Value& out) {
    if (!enter()) return false;
    ++pos_;
    Numbers numbers;
    Array array;
    bool flat = true;
    char c = 0;
    if (!skip_whitespace_then_peek(c)) {
        fail("EOF while parsing a list");
        return false;
    }
    if (c == ']') {
        ++pos_;
    } else {
        for (;;) {
            Value element;
            if (!parse_value(element)) return false;
            if (flat && std::holds_alternative<std::uint64_t>(element.v)) {
                numbers.items.push_back(std::get<std::uint64_t>(element.v));
            } else {
                if (flat) {
                    // For [1,2,-3], the 1 and 2 gathered so far are copied over as Values before
                    // -3 is appended. The change happens once; later integers go directly to the
                    // array, which keeps the order.
                    flat = false;
                    array.items.reserve(numbers.items.size() + 1);
                    for (std::uint64_t n : numbers.items) array.items.push_back(Value{n});
                    numbers.items = {};
                }
                array.items.push_back(std::move(element));
            }
            if (!skip_whitespace_then_peek(c)) {
                fail("EOF while parsing a list");
                return false;
            }
            ++pos_;
            if (c == ']') break;
            if (c != ',') {
                fail("expected `,` or `]`");
                return false;
            }
            // Looks past the comma so that "[1,]" is named a trailing comma; parse_value would
            // only say that it expected a value. If the text ends here, the check is skipped and
            // parse_value reports the EOF.
            if (skip_whitespace_then_peek(c) && c == ']') {
                ++pos_;
                fail("trailing comma");
                return false;
            }
        }
    }
    // Gives back the level taken by enter, so sibling arrays do not add up against the limit; only
    // nesting does.
    leave();
    if (flat) {
        out.v = std::move(numbers);
    } else {
        out.v = std::move(array);
    }
    return true;
}

bool Reader::parse_object(Value& out) {
    if (!enter()) return false;
    ++pos_;
    Object object;
    char c = 0;
    if (!skip_whitespace_then_peek(c)) {
        fail("EOF while parsing an object");
        return false;
    }
    if (c == '}') {
        ++pos_;
    } else {
        for (;;) {
            if (!skip_whitespace_then_peek(c)) {
                fail("EOF while parsing an object");
                return false;
            }
            // Checked here because parse_string skips its first character without looking at it.
            if (c != '"') {
                ++pos_;
                fail("key must be a string");
                return false;
            }
            std::string key;
            if (!parse_string(key)) return false;
            if (!expect(':', "EOF while parsing an object")) return false;
            Value value;
            if (!parse_value(value)) return false;
            // Key and value are appended together, once both have been read, so keys[i] always
            // belongs to values[i]. A repeated key simply adds another pair: {"a":1,"a":2} yields
            // two entries.
            object.keys.push_back(std::move(key));
            object.values.push_back(std::move(value));
            if (!skip_whitespace_then_peek(c)) {
                fail("EOF while parsing an object");
                return false;
            }
            ++pos_;
            if (c == '}') break;
            if (c != ',') {
                fail("expected `,` or `}`");
                return false;
            }
            // Without this check "{"a":1,}" would be reported as a key that is not a string.
            if (skip_whitespace_then_peek(c) && c == '}') {
                ++pos_;
                fail("trailing comma");
                return false;
            }
        }
    }
    leave();
    out.v = std::move(object);
    return true;
}

}  // namespace brintdb::coordinator::json
