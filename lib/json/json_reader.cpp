/*
 * Reads JSON in one forward pass: text_ is the input, pos_ the cursor, and the cursor is never
 * moved back. Readers look ahead with peek_ws, consume with eat or a parse_ helper, and hand
 * failures up as values whose position comes from pos_. Containers follow a fixed order of calls:
 * begin_nested, then next_element or next_key before each item, then end_nested and end_seq or
 * end_map. read_seq, read_map and read_struct wrap that order, while read_value and skip_value
 * recurse through the first two, with depth_ bounding the recursion. After an error the cursor
 * stays where reading stopped, so the same reader should not be read from again.
 */
#include <json/json_reader.hpp>
#include <parser/debug_text.hpp>
#include <utf8/utf8.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace brintdb::json {
namespace {

// These four are the only whitespace JSON allows; another blank, such as a form feed, stays in
// place and is refused as an unexpected byte.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A float as the messages show it: shortest round-trip digits, with ".0"
// for a whole number.
std::string float_text(double f) {
    std::string text = fmt::format("{}", f);
    // 5.0 formats as "5" and becomes "5.0", while "0.5" and "1e+20" are left alone. The 'n' in the
    // set keeps "nan" and "inf" from gaining a suffix.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Stops on the byte it returns, so calling it again changes nothing. eat() has no bounds check of
// its own and may follow only when this returned a byte.
std::optional<char> JsonReader::peek_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

ReadError JsonReader::position_error(std::string_view message, std::size_t index) const {
    // error_peek passes pos_ + 1, which is past the end once the input is used up; clamping makes
    // such errors point at the last byte.
    index = std::min(index, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // The index is one past the reported byte, so the difference already counts from 1. In `{"a"
    // 1}` the missing colon is noticed with pos_ 5 on the digit, error_peek passes 6, and the
    // column is 6. If the last byte before the index is a newline, the result is column 0 of the
    // next line.
    return {fmt::format("{} at line {} column {}", message, line, index - line_start)};
}

ReadError JsonReader::error_here(std::string_view message) const {
    return position_error(message, pos_);
}

ReadError JsonReader::error_peek(std::string_view message) const {
    return position_error(message, pos_ + 1);
}

// The caller has already eaten the first letter, so `rest` is "ull" for null. What follows the
// word is not looked at: for "nullx" this succeeds, and the x is left for the next framing or
// end_of_input call to refuse.
ReadResult<void> JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return std::unexpected(error_peek("EOF while parsing a value"));
        if (text_[pos_] != expected) {
            // The wrong byte is consumed first so that error_here names its column: "nul1" fails
            // at column 4.
            ++pos_;
            return std::unexpected(error_here("expected ident"));
        }
        ++pos_;
    }
    return {};
}

// Checks the JSON grammar by hand while moving pos_ over the token, then converts the token in a
// second step. The conversion calls therefore see only well-formed numbers, and the extra forms
// they would accept, such as hexadecimal or "inf" for strtod, cannot get in.
ReadResult<JsonReader::Number> JsonReader::parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (pos_ < text_.size() && text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    auto digit_at = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    if (!digit_at(pos_)) {
        if (pos_ >= text_.size()) return std::unexpected(error_peek("EOF while parsing a value"));
        return std::unexpected(error_peek("invalid number"));
    }
    // A leading zero may not be followed by another digit. For "01" the cursor moves onto the 1 so
    // that the error names column 2; "0", "0.5" and "0e1" pass.
    if (text_[pos_] == '0' && digit_at(pos_ + 1)) {
        ++pos_;
        return std::unexpected(error_peek("invalid number"));
    }
    while (digit_at(pos_)) ++pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digit_at(pos_)) {
            // Running out of text and meeting a wrong byte are told apart: "1." at the end of the
            // input is an EOF error, "1.x" an invalid number.
            return std::unexpected(pos_ >= text_.size() ? error_peek("EOF while parsing a value")
                                                        : error_peek("invalid number"));
        }
        while (digit_at(pos_)) ++pos_;
        is_float = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit_at(pos_)) {
            return std::unexpected(pos_ >= text_.size() ? error_peek("EOF while parsing a value")
                                                        : error_peek("invalid number"));
        }
        while (digit_at(pos_)) ++pos_;
        is_float = true;
    }
    std::string_view token = text_.substr(start, pos_ - start);
    Number number;
    if (!is_float) {
        // The sign is cut off because from_chars is given an unsigned target, which takes no
        // minus. The magnitude is checked against the signed range below.
        std::string_view digits = negative ? token.substr(1) : token;
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc{} && ptr == digits.data() + digits.size()) {
            if (!negative) {
                number.kind = Number::Kind::Unsigned;
                number.u = magnitude;
                return number;
            }
            // The negative range reaches one further than the positive one. The magnitude
            // 9223372036854775808 is mapped to INT64_MIN directly, since it has no positive
            // int64_t to negate. "-0" also ends here, as Signed with i equal to 0, so users of
            // this kind must not assume a value below zero.
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                number.kind = Number::Kind::Signed;
                number.i = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                               ? INT64_MIN
                               : -static_cast<std::int64_t>(magnitude);
                return number;
            }
        }
    }
    // Integers too large for 64 bits are read as floats, as JSON allows.
    std::string owned(token);
    char* end = nullptr;
    // strtod needs a terminating zero, which a view into the middle of the text does not have,
    // hence the copy. An integer such as 18446744073709551616 arrives here after from_chars
    // reported overflow and comes out as a Float.
    double value = std::strtod(owned.c_str(), &end);
    // Only overflow is refused, as for 1e999; a number too small for a double, such as 1e-999, is
    // not an error.
    if (std::isinf(value)) return std::unexpected(error_here("number out of range"));
    number.kind = Number::Kind::Float;
    number.f = value;
    return number;
}

// Expects the opening quote to be eaten and consumes the closing one, returning the text with its
// escapes resolved. Errors use error_here because the offending byte has been consumed by then.
ReadResult<std::string> JsonReader::parse_string_body() {
    std::string out;
    while (true) {
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        char c = text_[pos_++];
        if (c == '"') return out;
        if (static_cast<unsigned char>(c) < 0x20) {
            return std::unexpected(
                error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            // The lead byte is already consumed, so decoding starts one back. The whole sequence
            // is copied as it stands, and pos_ then moves over the remaining length - 1 bytes.
            auto scalar = utf8::decode(text_, pos_ - 1);
            if (!scalar) return std::unexpected(error_here("invalid unicode code point"));
            out.append(text_.substr(pos_ - 1, scalar->length));
            pos_ += scalar->length - 1;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        char e = text_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Reads exactly four hex digits in either case and leaves pos_ behind them. It is
                // called a second time for the other half of a surrogate pair.
                auto hex4 = [&]() -> ReadResult<std::uint32_t> {
                    std::uint32_t value = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (pos_ >= text_.size()) {
                            return std::unexpected(error_here("EOF while parsing a string"));
                        }
                        char h = text_[pos_++];
                        int d = (h >= '0' && h <= '9')   ? h - '0'
                                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                         : -1;
                        if (d < 0) return std::unexpected(error_here("invalid escape"));
                        value = value * 16 + static_cast<std::uint32_t>(d);
                    }
                    return value;
                };
                auto first = hex4();
                if (!first) return std::unexpected(first.error());
                std::uint32_t cp = *first;
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return std::unexpected(error_here("lone leading surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // The length test comes first so that both bytes can be read. Nothing is
                    // consumed on failure, so the error names the last digit of the first escape.
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        return std::unexpected(error_here("unexpected end of hex escape"));
                    }
                    pos_ += 2;
                    auto second = hex4();
                    if (!second) return std::unexpected(second.error());
                    if (*second < 0xDC00 || *second > 0xDFFF) {
                        return std::unexpected(error_here("lone leading surrogate in hex escape"));
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                }
                utf8::append(out, cp);
                break;
            }
            default: return std::unexpected(error_here("invalid escape"));
        }
    }
}

// Called with the reader standing on a value of the wrong type. A malformed scalar yields its own
// syntax error instead, so "tru5" is reported as a bad word and not as a boolean of the wrong
// type.
ReadError JsonReader::invalid_type(std::string_view expecting) {
    auto c = peek_ws();
    if (!c) return error_peek("EOF while parsing a value");
    std::string found;
    switch (*c) {
        case 'n':
            eat();
            if (auto r = parse_ident("ull"); !r) return r.error();
            found = "null";
            break;
        case 't':
            eat();
            if (auto r = parse_ident("rue"); !r) return r.error();
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            if (auto r = parse_ident("alse"); !r) return r.error();
            found = "boolean `false`";
            break;
        case '"': {
            eat();
            auto s = parse_string_body();
            if (!s) return s.error();
            found = "string " + parser::debug_quote(*s);
            break;
        }
        // The bracket is not consumed, so for containers the column is that of the byte before it:
        // the array in `{"a": [` is reported at column 6, although it opens at 7.
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            // This byte starts no JSON value at all, so there is no type to name.
            if (*c != '-' && (*c < '0' || *c > '9')) return error_peek("expected value");
            auto n = parse_number();
            if (!n) return n.error();
            switch (n->kind) {
                case Number::Kind::Unsigned: found = fmt::format("integer `{}`", n->u); break;
                case Number::Kind::Signed: found = fmt::format("integer `{}`", n->i); break;
                case Number::Kind::Float: found = fmt::format("floating point `{}`", float_text(n->f)); break;
            }
        }
    }
    return error_here(fmt::format("invalid type: {}, expected {}", found, expecting));
}

ReadResult<std::string> JsonReader::read_string(std::string_view expecting) {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    if (*c != '"') return std::unexpected(invalid_type(expecting));
    eat();
    return parse_string_body();
}

ReadResult<bool> JsonReader::read_bool() {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    if (*c == 't') {
        eat();
        if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
        return true;
    }
    if (*c == 'f') {
        eat();
        if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
        return false;
    }
    return std::unexpected(invalid_type("a boolean"));
}

// Shared by read_u32 and read_u64; `max` is inclusive. The number is consumed before its range is
// judged, so range errors point at its last digit.
ReadResult<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expecting) {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(invalid_type(expecting));
    auto n = parse_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned:
            if (n->u > max) {
                return std::unexpected(
                    error_here(fmt::format("invalid value: integer `{}`, expected {}", n->u, expecting)));
            }
            return n->u;
        case Number::Kind::Signed:
            // Of the Signed values only minus zero passes, and it is returned as 0.
            if (n->i < 0) {
                return std::unexpected(
                    error_here(fmt::format("invalid value: integer `{}`, expected {}", n->i, expecting)));
            }
            return static_cast<std::uint64_t>(n->i);
        case Number::Kind::Float: break;
    }
    // A whole number written as a float is refused too: 5.0 is reported as floating point `5.0`.
    // So is an integer beyond 64 bits, because parse_number made it a Float.
    return std::unexpected(error_here(
        fmt::format("invalid type: floating point `{}`, expected {}", float_text(n->f), expecting)));
}

ReadResult<std::uint32_t> JsonReader::read_u32() {
    auto value = read_unsigned(UINT32_MAX, "u32");
    if (!value) return std::unexpected(value.error());
    // The cast loses nothing, as read_unsigned has already refused anything above UINT32_MAX.
    return static_cast<std::uint32_t>(*value);
}

ReadResult<std::uint64_t> JsonReader::read_u64(std::string_view expecting) {
    return read_unsigned(UINT64_MAX, expecting);
}

ReadResult<bool> JsonReader::read_null_if_present() {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    // Only whitespace has been consumed at this point, so the caller can go on to read the value.
    // Once an 'n' is seen the choice is made, and "nope" is an error, not false.
    if (*c != 'n') return false;
    eat();
    if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
    return true;
}

// The caller must have peeked the bracket, since it is eaten without a look at which one it is.
ReadResult<void> JsonReader::begin_nested() {
    // Deeper nesting than any record needs is refused rather than recursed into.
    if (++depth_ > max_depth_) {
        // The count is restored and the bracket left in place, so the error names the bracket's
        // column. With a limit of 128 the 129th open container is the one refused.
        --depth_;
        return std::unexpected(error_peek("recursion limit exceeded"));
    }
    eat();
    return {};
}

// `first` starts as true, belongs to one container and is cleared here; it tells whether a comma
// is due. The closing bracket is left for end_seq to consume.
ReadResult<bool> JsonReader::next_element(bool& first) {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a list"));
    if (*c == ']') return false;
    if (*c == ',' && !first) {
        eat();
        auto after = peek_ws();
        // An empty optional compares unequal to ']', so input ending after the comma returns true
        // and the element's reader reports the EOF.
        if (after == ']') return std::unexpected(error_peek("trailing comma"));
        return true;
    }
    if (first) {
        // No comma is checked for here. In `[,1]` the reader therefore stands on the comma and the
        // element's reader refuses it.
        first = false;
        return true;
    }
    return std::unexpected(error_peek("expected `,` or `]`"));
}

ReadResult<void> JsonReader::end_seq() {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a list"));
    if (*c == ']') {
        eat();
        return {};
    }
    // read_struct can get here with elements left over, because it stops asking after its last
    // field. With two fields, `[1,2,]` is a trailing comma and `[1,2,3]` trailing characters.
    if (*c == ',') {
        eat();
        if (peek_ws() == ']') return std::unexpected(error_peek("trailing comma"));
    }
    return std::unexpected(error_peek("trailing characters"));
}

ReadResult<std::optional<std::string>> JsonReader::next_key(bool& first) {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing an object"));
    if (*c == '}') return std::optional<std::string>{};
    if (*c == ',' && !first) {
        eat();
        // The byte after the comma replaces the comma in `c`, so the tests below judge the start
        // of the key in both cases.
        c = peek_ws();
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(error_peek("expected `,` or `}`"));
    }
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    if (*c == '"') {
        eat();
        auto key = parse_string_body();
        if (!key) return std::unexpected(key.error());
        return std::optional<std::string>(std::move(*key));
    }
    // Reached only after a comma, because a brace seen at the start has already returned as the
    // end of the object.
    if (*c == '}') return std::unexpected(error_peek("trailing comma"));
    return std::unexpected(error_peek("key must be a string"));
}

ReadResult<void> JsonReader::object_colon() {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing an object"));
    if (*c != ':') return std::unexpected(error_peek("expected `:`"));
    eat();
    return {};
}

ReadResult<void> JsonReader::end_map() {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing an object"));
    if (*c == '}') {
        eat();
        return {};
    }
    if (*c == ',') return std::unexpected(error_peek("trailing comma"));
    return std::unexpected(error_peek("trailing characters"));
}

// The read functions stop right behind their value, so a caller reading a whole document must
// finish with this. For `{} x` it fails at column 4.
ReadResult<void> JsonReader::end_of_input() {
    if (peek_ws()) return std::unexpected(error_peek("trailing characters"));
    return {};
}

// Discards a value but still parses it fully, so a bad escape, an out-of-range number or too deep
// nesting fails even inside a member nobody asked for.
ReadResult<void> JsonReader::skip_value() {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    switch (*c) {
        case 'n': eat(); return parse_ident("ull");
        case 't': eat(); return parse_ident("rue");
        case 'f': eat(); return parse_ident("alse");
        case '"': {
            eat();
            auto s = parse_string_body();
            if (!s) return std::unexpected(s.error());
            return {};
        }
        case '[': return read_seq("a sequence", [](JsonReader& reader) { return reader.skip_value(); });
        case '{':
            return read_map("a map", [](std::string, JsonReader& reader) { return reader.skip_value(); });
        default: {
            if (*c != '-' && (*c < '0' || *c > '9')) {
                return std::unexpected(error_peek("expected value"));
            }
            auto n = parse_number();
            if (!n) return std::unexpected(n.error());
            return {};
        }
    }
}

ReadResult<Value> JsonReader::read_value() {
    auto literal = [this](std::string_view rest, Value value) -> ReadResult<Value> {
        eat();
        if (auto r = parse_ident(rest); !r) return std::unexpected(r.error());
        return value;
    };
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    switch (*c) {
        case 'n': return literal("ull", Value{Null{}});
        case 't': return literal("rue", Value{true});
        case 'f': return literal("alse", Value{false});
        case '"': {
            eat();
            auto s = parse_string_body();
            if (!s) return std::unexpected(s.error());
            return Value{std::move(*s)};
        }
        case '[': {
            Numbers numbers;
            Array array;
            // While `flat` holds, every element so far was an unsigned integer and sits in
            // `numbers`; afterwards all elements go to `array`. An empty array stays flat and
            // becomes an empty Numbers, so code looking for sequences must handle both types.
            bool flat = true;
            auto read = read_seq("a sequence", [&](JsonReader& reader) -> ReadResult<void> {
                auto element = reader.read_value();
                if (!element) return std::unexpected(element.error());
                if (flat && std::holds_alternative<std::uint64_t>(element->v)) {
                    numbers.items.push_back(std::get<std::uint64_t>(element->v));
                    return {};
                }
                if (flat) {
                    // The first element of another kind moves what was gathered across, in order.
                    // For `[1,2,"x"]` the 1 and 2 are copied into `array` before "x" is appended.
                    flat = false;
                    array.items.reserve(numbers.items.size() + 1);
                    for (std::uint64_t n : numbers.items) array.items.emplace_back(n);
                    numbers.items = {};
                }
                array.items.push_back(std::move(*element));
                return {};
            });
            if (!read) return std::unexpected(read.error());
            if (flat) return Value{std::move(numbers)};
            return Value{std::move(array)};
        }
        case '{': {
            Object object;
            auto read = read_map("a map", [&](std::string key, JsonReader& reader) -> ReadResult<void> {
                auto member = reader.read_value();
                if (!member) return std::unexpected(member.error());
                // Keys and values are parallel lists with matching indexes, in input order. A
                // repeated key is kept as a second entry, unlike in read_struct, where a repeated
                // field is an error.
                object.keys.push_back(std::move(key));
                object.values.push_back(std::move(*member));
                return {};
            });
            if (!read) return std::unexpected(read.error());
            return Value{std::move(object)};
        }
        default: {
            if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(error_peek("expected value"));
            auto n = parse_number();
            if (!n) return std::unexpected(n.error());
            switch (n->kind) {
                case Number::Kind::Unsigned: return Value{n->u};
                // Minus zero is the integer zero.
                case Number::Kind::Signed: return n->i == 0 ? Value{std::uint64_t{0}} : Value{Negative{n->i}};
                case Number::Kind::Float: break;
            }
            return Value{n->f};
        }
    }
}

// Uses the same wording as invalid_type, but for a value already in memory, so it has no position.
// Numbers and Array share the word "sequence", which keeps the storage choice made in read_value
// out of messages.
std::string describe(const Value& value) {
    struct Describe {
        std::string operator()(const Null&) const { return "null"; }
        std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
        std::string operator()(std::uint64_t n) const { return fmt::format("integer `{}`", n); }
        std::string operator()(const Negative& n) const { return fmt::format("integer `{}`", n.value); }
        std::string operator()(double d) const { return fmt::format("floating point `{}`", float_text(d)); }
        std::string operator()(const std::string& s) const { return "string " + parser::debug_quote(s); }
        std::string operator()(const Numbers&) const { return "sequence"; }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Describe{}, value.v);
}

ReadResult<void> JsonReader::read_seq(std::string_view expecting,
                                      const std::function<ReadResult<void>(JsonReader&)>& element) {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(invalid_type(expecting));
    if (auto r = begin_nested(); !r) return r;
    bool first = true;
    while (true) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // The callback must consume exactly one value. If it leaves part of it behind,
        // next_element finds neither a comma nor a bracket and fails.
        if (auto r = element(*this); !r) return r;
    }
    end_nested();
    return end_seq();
}

ReadResult<void> JsonReader::read_map(
    std::string_view expecting, const std::function<ReadResult<void>(std::string, JsonReader&)>& member) {
    auto c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
    if (*c != '{') return std::unexpected(invalid_type(expecting));
    if (auto r = begin_nested(); !r) return r;
    bool first = true;
    while (true) {
        auto key = next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        // The colon is consumed before the callback runs, so `member` begins directly at the value
        // and must read all of it.
        if (auto r = object_colon(); !r) return r;
        if (auto r = member(std::move(**key), *this); !r) return r;
    }
    end_nested();
    return end_map();
}

std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names) {
    // The lists of fewer than three names have their own wording, and the empty one must be caught
    // before names[0] is touched.
    if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", found);
    if (names.size() == 1) return fmt::format("unknown variant `{}`, expected `{}`", found, names[0]);
    if (names.size() == 2) {
        return fmt::format("unknown variant `{}`, expected `{}` or `{}`", found, names[0], names[1]);
    }
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) list += ", ";
        list += fmt::format("`{}`", names[i]);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", found, list);
}

namespace {

// The members of an object; a failure that has no position of its own yet
// is left in `pending` so it is placed after the object's end is looked at.
ReadResult<void> read_members(JsonReader& reader, std::span<FieldSpec> fields,
                              std::string& pending) {
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    while (true) {
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t index = 0;
        while (index < fields.size() && fields[index].name != **key) ++index;
        // Checked before the colon, so a repeated field is refused without reading its second
        // value. Unknown names are not tracked and may repeat.
        if (index < fields.size() && seen[index]) {
            pending = fmt::format("duplicate field `{}`", **key);
            // Success is returned on purpose: the text so far is well formed, and read_struct
            // turns `pending` into the error.
            return {};
        }
        if (auto r = reader.object_colon(); !r) return r;
        if (index == fields.size()) {
            if (auto r = reader.skip_value(); !r) return r;
            continue;
        }
        seen[index] = true;
        if (auto r = fields[index].read(reader); !r) return r;
    }
    // Fields are checked in declared order, so with several missing the first declared one is
    // named, whatever the order in the text.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && !fields[i].optional_in_object) {
            pending = fmt::format("missing field `{}`", fields[i].name);
            return {};
        }
    }
    return {};
}

ReadResult<void> read_elements(JsonReader& reader, std::span<FieldSpec> fields,
                               const StructShape& shape, std::string& pending) {
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            // Ending early is fine only if every remaining field may be left out. `i` is the
            // number of elements read, so `[1]` for two required fields gives "invalid length 1".
            for (std::size_t j = i; j < fields.size(); ++j) {
                if (!fields[j].optional_in_array) {
                    pending = fmt::format("invalid length {}, expected {}", i, shape.length_text);
                    return {};
                }
            }
            return {};
        }
        if (auto r = fields[i].read(reader); !r) return r;
    }
    // Elements beyond the last field are not looked for here; end_seq refuses them.
    return {};
}

}  // namespace

ReadResult<void> read_struct(JsonReader& reader, std::span<FieldSpec> fields,
                             const StructShape& shape) {
    auto c = reader.peek_ws();
    if (!c) return std::unexpected(reader.error_peek("EOF while parsing a value"));
    if (*c != '{' && *c != '[') return std::unexpected(reader.invalid_type(shape.expecting));
    const bool object = *c == '{';
    if (auto r = reader.begin_nested(); !r) return r;
    std::string pending;
    auto body = object ? read_members(reader, fields, pending)
                       : read_elements(reader, fields, shape, pending);
    // Done before the result is looked at, so depth_ is balanced on the failing path as well.
    reader.end_nested();
    if (!body) return body;
    // The end is read even when `pending` is set, because it moves pos_ over the closing bracket:
    // a field missing from `{}` is reported at column 2. The pending message then wins over any
    // error found at the end. After a repeated key the reader still stands before the colon, so
    // that error names the key's closing quote.
    auto end = object ? reader.end_map() : reader.end_seq();
    if (!pending.empty()) return std::unexpected(reader.error_here(pending));
    return end;
}

bool is_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

}  // namespace brintdb::json
