/*
 * Turns a field's `default` constraint into a typed fill value and renders such a value as JSON
 * text. `default_fill` picks the constraint and hands its single argument to `fill_from_param`,
 * which resolves the field's type and converts the argument under that type's own rules. The
 * parsers in the unnamed namespace do the checking, and a value that does not fit yields an empty
 * optional, not an error or a clamped number. `json_literal` goes the other way, from the typed
 * value to text. The functions share no mutable state.
 */
#include <codegen/support/default_fill.hpp>

#include <codegen/rust/schema_types.hpp>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace brintdb::codegen::default_fill {

namespace {

namespace ast = parser::ast;
using FT = ast::FieldType;
using CV = ast::ConstraintValue;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text is not a number. The callers rely on this to refuse a lone sign such as "-" and a
// decimal with nothing on one side of the point.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// An optional sign and ASCII digits, in range of a signed 64-bit integer.
std::optional<std::int64_t> parse_int(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (!all_digits(digits)) return std::nullopt;
    // Accumulated negatively so that the smallest value fits.
    std::int64_t value = 0;
    for (char c : digits) {
        int d = c - '0';
        // Tests for overflow before multiplying, since signed overflow is undefined. Division
        // truncates toward zero, so the bound is exact: with value -922337203685477580 a next
        // digit 8 passes and gives the minimum, -9223372036854775808, while 9 makes the bound
        // -922337203685477579 and is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (negative) return value;
    // The minimum has no positive counterpart in 64 bits, so "9223372036854775808" without a minus
    // is refused here, before the negation below could overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A decimal floating-point text: sign, digits with an optional fraction and
// exponent, or a spelling of infinity or not-a-number.
std::optional<double> parse_float(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        // The sign is taken off here because `std::from_chars` does not accept a leading plus. A
        // second sign, as in "+-5", then fails for want of a mantissa digit.
        body.remove_prefix(1);
    }
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Digits, an optional point with digits, at least one digit in all, then an optional exponent.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass, while "." and "e3" do
    // not.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    // The whole text must have been consumed; "1.5x" stops at the x and is refused.
    if (i != body.size()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // `std::from_chars` leaves `value` untouched when the result is out of range, so `strtod` is
    // asked for the rounded result instead.
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as a float parser rounds.
        std::string copy(body);
        value = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Stricter than `parse_float`: an optional minus but no plus, no exponent, and digits on both
// sides of a point if there is one. "-12.50" passes; "+1", ".5", "5." and "1.2.3" fail, the last
// because the text after the first point still holds a point.
bool is_decimal_text(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    auto point = text.find('.');
    if (point == std::string_view::npos) return all_digits(text);
    return all_digits(text.substr(0, point)) && all_digits(text.substr(point + 1));
}

// The parameter's text: a number in decimal, a fractional or string as written.
std::optional<std::string> literal_text(const CV& param) {
    if (const auto* n = param.get<CV::Number>()) return std::to_string(n->value);
    if (const auto* f = param.get<CV::Fractional>()) return f->text;
    if (const auto* s = param.get<CV::String>()) return s->text;
    return std::nullopt;
}

// Takes a number or a string that `parse_int` accepts, with both bounds inclusive. A fractional
// parameter sets no value and is therefore refused, even when its fraction is zero.
std::optional<FillValue> integer_fill(const CV& param, std::int64_t min, std::int64_t max) {
    std::optional<std::int64_t> value;
    if (const auto* n = param.get<CV::Number>()) value = n->value;
    if (const auto* s = param.get<CV::String>()) value = parse_int(s->text);
    if (!value || *value < min || *value > max) return std::nullopt;
    return FillValue{FillValue::Int{*value}};
}

// The shortest round-trip digits of a finite double, written without an exponent.
std::string plain_decimal(double value) {
    // The shortest scientific form of a double takes at most a few dozen characters, so the
    // conversion cannot run out of room.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    // `atoi` copes with the explicit sign and leading zero of the exponent, so "+03" reads as 3.
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Zero is settled before the point is placed. A negative zero keeps its sign and becomes "-0".
    if (digits == "0") return sign + "0";
    // The point goes after digit number exponent + 1.
    const int point = exponent + 1;
    std::string out;
    // Three placements of the point. 0.05 is "5e-02", so point is -1 and one zero goes between
    // "0." and "5". 1250 is "1.25e+03", so point is 4 and the three digits are padded with one
    // zero. 12.5 is "1.25e+01", so point is 2 and splits the digits.
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

}  // namespace

std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Where `char` is signed, bytes from 0x80 up are negative and would pass for control
        // characters in the test below. As unsigned they are copied through, which keeps UTF-8
        // sequences whole.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string FillValue::json_literal() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Bool>) {
                return v.value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, Int>) {
                return std::to_string(v.value);
            } else if constexpr (std::is_same_v<T, Float>) {
                std::string text = plain_decimal(v.value);
                // Keeps a whole float recognisable as a float: 3 is written "3.0", not "3".
                if (text.find('.') == std::string::npos) text += ".0";
                return text;
            } else if constexpr (std::is_same_v<T, String>) {
                return json_string(v.text);
            } else if constexpr (std::is_same_v<T, Json>) {
                // Written verbatim, so the text must already be valid JSON; `fill_from_param`
                // ensures this for the values it builds.
                return v.text;
            } else if constexpr (std::is_same_v<T, Enum>) {
                return json_string(v.variant);
            } else {
                // What remains is a decimal, written as a quoted string so that its digits,
                // trailing zeros included, stay as given.
                return json_string(v.text);
            }
        },
        value);
}

std::optional<FillValue> fill_from_param(const ast::Schema& schema, const ast::Field& field, const CV& param) {
    // Conversion follows the resolved type, so a reference field is judged by the type it resolves
    // to, not as a relation.
    const FT type = rust::resolve_field_type(schema, field.field_type);
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
    switch (type.kind()) {
        case FT::Kind::U32: return integer_fill(param, 0, 4294967295LL);
        // Parameters are read as signed 64-bit integers, so a u64 default above
        // 9223372036854775807 yields no fill.
        case FT::Kind::U64: return integer_fill(param, 0, i64_max);
        case FT::Kind::I32: return integer_fill(param, -2147483648LL, 2147483647LL);
        case FT::Kind::I64: return integer_fill(param, i64_min, i64_max);
        case FT::Kind::F64: {
            std::optional<double> value;
            if (const auto* n = param.get<CV::Number>()) {
                value = static_cast<double>(n->value);
            } else if (auto text = literal_text(param)) {
                value = parse_float(*text);
            }
            // `parse_float` accepts "inf" and "nan" and turns "1e400" into infinity, but JSON has
            // no number for these, so they give no fill. "1e-400" underflows to a finite value and
            // is kept.
            if (!value || !std::isfinite(*value)) return std::nullopt;
            return FillValue{FillValue::Float{*value}};
        }
        case FT::Kind::Bool: {
            if (const auto* n = param.get<CV::Number>()) {
                if (n->value == 0 || n->value == 1) return FillValue{FillValue::Bool{n->value == 1}};
                return std::nullopt;
            }
            if (const auto* s = param.get<CV::String>()) {
                // The spelling is exact, so "True" gives no fill.
                if (s->text == "true") return FillValue{FillValue::Bool{true}};
                if (s->text == "false") return FillValue{FillValue::Bool{false}};
            }
            return std::nullopt;
        }
        case FT::Kind::String: {
            auto text = literal_text(param);
            if (!text) return std::nullopt;
            return FillValue{FillValue::String{std::move(*text)}};
        }
        case FT::Kind::Json: {
            auto text = literal_text(param);
            if (!text) return std::nullopt;
            // Text that parses as JSON is kept as it is, so the string 12 becomes the number 12.
            // Other text is wrapped as a JSON string: abc becomes "abc".
            if (nlohmann::json::accept(*text)) return FillValue{FillValue::Json{std::move(*text)}};
            return FillValue{FillValue::Json{json_string(*text)}};
        }
        case FT::Kind::Decimal: {
            auto text = literal_text(param);
            if (!text || !is_decimal_text(*text)) return std::nullopt;
            return FillValue{FillValue::Decimal{std::move(*text)}};
        }
        case FT::Kind::Enum: {
            const auto* s = param.get<CV::String>();
            if (s == nullptr) return std::nullopt;
            const auto* definition = schema.find_enum(type.get<FT::Enum>()->name);
            if (definition == nullptr) return std::nullopt;
            for (std::size_t i = 0; i < definition->variants.size(); ++i) {
                if (definition->variants[i] != s->text) continue;
                // The variant's position is stored in one byte, so 255 is the last usable index;
                // without this check the cast below would wrap 256 to 0.
                if (i >= 256) return std::nullopt;
                return FillValue{FillValue::Enum{s->text, static_cast<std::uint8_t>(i)}};
            }
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

std::optional<FillValue> default_fill(const ast::Schema& schema, const ast::Field& field) {
    const FT& type = field.field_type;
    // An optional field gets no fill even when it carries a `default` constraint. This is tested
    // on the declared type, before `fill_from_param` resolves it.
    if (type.is<FT::OptionalStructType>() || type.is<FT::Nullable>()) return std::nullopt;
    if (const auto* relation = type.as_relation();
        relation != nullptr && relation->kind == ast::RelationType::Kind::OptionalReference) {
        return std::nullopt;
    }
    for (const auto& constraint : field.constraints) {
        // The first constraint with this name, in any letter case, decides the result. If its
        // argument is unusable the search ends with no fill, and a later `default` is not tried.
        if (!equals_ignore_case(constraint.name, "default")) continue;
        if (constraint.args.size() != 1) return std::nullopt;
        const CV& arg = constraint.args[0];
        if (!arg.is<CV::Number>() && !arg.is<CV::Fractional>() && !arg.is<CV::String>()) return std::nullopt;
        return fill_from_param(schema, field, arg);
    }
    return std::nullopt;
}

}  // namespace brintdb::codegen::default_fill
