/*
 * Converts field types to their one-line text and back. `to_text` visits the variant with
 * `TextForm`, while `parse_simple_type` tries the forms in a fixed order and falls back to
 * `Other`, with `keyword_type` and `read_count` handling plain names and numbers. Fixed arrays
 * recurse in both directions through their element type. A spelling changed on one side must be
 * changed on the other, or written types will read back as something else.
 */
#include <migrations/simple_type.hpp>
#include <migrations/unicode_text.hpp>

#include <fmt/format.h>

#include <array>
#include <optional>

namespace brintdb::migrations {

// `Box` has no equality of its own, so the pointed-to elements are compared by value, recursing
// for nested arrays. Neither side may be moved from, as its `Box` would then hold no element.
bool SimpleType::FixedArray::operator==(const FixedArray& other) const {
    return n == other.n && *element == *other.element;
}

namespace {

std::string_view unit_text(TimestampUnit unit) {
    switch (unit) {
        case TimestampUnit::Seconds: return "s";
        case TimestampUnit::Millis: return "ms";
        case TimestampUnit::Micros: return "us";
    }
    // Reached just for a value outside the listed enumerators.
    return "s";
}

// One overload per variant alternative; `std::visit` does not compile if a new alternative has no
// matching overload.
struct TextForm {
    std::string operator()(const SimpleType::U32&) const { return "u32"; }
    std::string operator()(const SimpleType::U64&) const { return "u64"; }
    std::string operator()(const SimpleType::I32&) const { return "i32"; }
    std::string operator()(const SimpleType::I64&) const { return "i64"; }
    std::string operator()(const SimpleType::F64&) const { return "f64"; }
    std::string operator()(const SimpleType::Bool&) const { return "bool"; }
    std::string operator()(const SimpleType::String&) const { return "string"; }
    std::string operator()(const SimpleType::StringN& t) const {
        return fmt::format("string({}{})", t.chars, t.exact ? "!" : "");
    }
    std::string operator()(const SimpleType::Bytes& t) const { return fmt::format("bytes({})", t.n); }
    std::string operator()(const SimpleType::Uuid&) const { return "uuid"; }
    std::string operator()(const SimpleType::Timestamp& t) const {
        return fmt::format("timestamp({})", unit_text(t.unit));
    }
    std::string operator()(const SimpleType::Json&) const { return "json"; }
    std::string operator()(const SimpleType::Decimal&) const { return "decimal"; }
    std::string operator()(const SimpleType::Enum& t) const { return fmt::format("enum {}", t.name); }
    std::string operator()(const SimpleType::Struct& t) const {
        return fmt::format("struct {}", t.name);
    }
    std::string operator()(const SimpleType::FixedArray& t) const {
        return fmt::format("[{}; {}]", to_text(*t.element), t.n);
    }
    std::string operator()(const SimpleType::Reference& t) const { return "*" + t.model; }
    std::string operator()(const SimpleType::List& t) const { return "[" + t.element + "]"; }
    std::string operator()(const SimpleType::Other& t) const { return t.text; }
};

// An unsigned decimal that fits 64 bits, with an optional leading '+'.
std::optional<std::uint64_t> read_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Catches both an empty text and a lone "+", which would otherwise read as 0.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With `value` at 1844674407370955161, digit 5
        // gives exactly UINT64_MAX and passes, while digit 6 lowers the limit to
        // 1844674407370955160 and is rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<SimpleType> keyword_type(std::string_view t) {
    if (t == "u32") return SimpleType::U32{};
    if (t == "u64") return SimpleType::U64{};
    if (t == "i32") return SimpleType::I32{};
    if (t == "i64") return SimpleType::I64{};
    if (t == "f64") return SimpleType::F64{};
    if (t == "bool") return SimpleType::Bool{};
    if (t == "string") return SimpleType::String{};
    if (t == "uuid") return SimpleType::Uuid{};
    if (t == "json") return SimpleType::Json{};
    if (t == "decimal") return SimpleType::Decimal{};
    return std::nullopt;
}

}  // namespace

std::string to_text(const SimpleType& type) { return std::visit(TextForm{}, type.value); }

SimpleType parse_simple_type(std::string_view input) {
    const std::string_view t = trim_white_space(input);
    // Keeps the original `input`, not the trimmed `t`, so unmatched text survives with its
    // surrounding white space.
    auto other = [&] { return SimpleType{SimpleType::Other{std::string(input)}}; };

    if (auto keyword = keyword_type(t)) return *std::move(keyword);
    // Since `t` is trimmed, a bare "enum " has already lost its space and ends up as `Other`, so
    // the name taken here is not empty.
    if (t.size() >= 5 && t.starts_with("enum ")) return SimpleType::Enum{std::string(t.substr(5))};
    if (t.size() >= 7 && t.starts_with("struct ")) {
        return SimpleType::Struct{std::string(t.substr(7))};
    }
    // Must precede the `front()` call below, which is undefined on an empty view.
    if (t.empty()) return other();
    if (t.front() == '*') return SimpleType::Reference{std::string(t.substr(1))};
    if (t.starts_with("timestamp(")) {
        if (t == "timestamp(s)") return SimpleType::Timestamp{TimestampUnit::Seconds};
        if (t == "timestamp(ms)") return SimpleType::Timestamp{TimestampUnit::Millis};
        if (t == "timestamp(us)") return SimpleType::Timestamp{TimestampUnit::Micros};
        return other();
    }
    if (t.starts_with("bytes(") && t.ends_with(")")) {
        // The prefix and the closing parenthesis take 7 characters, so the subtraction cannot
        // wrap. "bytes(16)" has 9, leaving the 2 characters "16".
        auto n = read_count(t.substr(6, t.size() - 7));
        if (!n) return other();
        return SimpleType::Bytes{*n};
    }
    if (t.starts_with("string(") && t.ends_with(")") && t.size() >= 8) {
        std::string_view digits = t.substr(7, t.size() - 8);
        bool exact = false;
        // In "string(32!)" the slice is "32!"; the mark sets `exact` and is cut off, since
        // `read_count` accepts nothing but digits after an optional plus sign.
        if (!digits.empty() && digits.back() == '!') {
            exact = true;
            digits.remove_suffix(1);
        }
        auto chars = read_count(digits);
        if (!chars) return other();
        return SimpleType::StringN{*chars, exact};
    }
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        std::string_view inner = t.substr(1, t.size() - 2);
        // The last semicolon belongs to the outermost array: "[[u32; 3]; 2]" splits into element
        // "[u32; 3]" and count 2. Splitting at the first would cut the inner array apart.
        auto semicolon = inner.rfind(';');
        if (semicolon == std::string_view::npos) return SimpleType::List{std::string(inner)};
        auto n = read_count(trim_white_space(inner.substr(semicolon + 1)));
        if (!n) return other();
        // The element parse cannot fail, so an unknown element becomes an `Other` inside the
        // array; an unreadable count instead turns the whole text into `Other`.
        return SimpleType::FixedArray{parse_simple_type(inner.substr(0, semicolon)), *n};
    }
    return other();
}

}  // namespace brintdb::migrations
