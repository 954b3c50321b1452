/*
 * Guards, parses and describes TOML configuration text. Document::parse first scans the raw text
 * for lines with too many dots, then hands it to toml++, and turns a refusal from either step into
 * a message with a byte range. A Document keeps the parsed table beside the offsets of its line
 * starts; offset_of uses those to turn a line and column into a byte offset, and range_of and
 * entries build on it. The free functions put found values into words for messages. Both offset_of
 * and debug_quote step through UTF-8 with sequence_length, so they agree on where a character
 * ends.
 */
#include "brintdb/config/toml_reader.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <exception>
#include <fmt/format.h>
#include <tuple>

namespace brintdb::config::toml_reader {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte,
// so a walk over damaged text still advances.
std::size_t sequence_length(unsigned char lead) {
    // The tests run from the highest lead downwards because each one would also match the leads
    // above it. 0xE2 passes the second test and gives 3, while a continuation byte such as 0xA9
    // falls through to 1.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::tuple<std::uint32_t, std::uint32_t> key_of(const toml::source_position& position) {
    return {position.line, position.column};
}

// toml++ nests a table per dotted key part recursively and bounds only the
// nesting of arrays and inline tables, so a key of many thousand parts
// overflows the stack. Keys never span lines, so the parts on one line bound
// the depth; real files stay far below this.
constexpr std::size_t kMaxDotsPerLine = 1000;

// A closing delimiter may be followed by up to two more quotes that belong to
// the string; returns the index of the run's last quote.
std::size_t end_of_quote_run(std::string_view text, std::size_t i, char quote) {
    // `i` is the first of the three closing quotes, so the result lies between i + 2 and i + 4.
    // Five quotes starting at 10 give 14 and the caller's loop goes on at 15; stopping at 12 would
    // make the last two look like the start of a new string.
    std::size_t last = i + 2;
    while (last + 1 < text.size() && text[last + 1] == quote && last + 1 < i + 5) ++last;
    return last;
}

// The offset of the first line holding more than kMaxDotsPerLine dots outside
// strings and comments.
std::optional<std::size_t> overly_dotted_line(std::string_view text) {
    // The scan follows just enough TOML to tell whether a dot stands inside a string or a comment.
    // It runs before the parser, so it must also get through malformed text, and an unclosed
    // string is no error here.
    enum class State { Normal, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    State state = State::Normal;
    std::size_t line_start = 0;
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            // Comments and single-line strings end with their line even when unclosed, so a
            // missing quote cannot hide the dots of later lines. Multi-line strings keep their
            // state, but the count and the line start are reset for them too.
            if (state == State::Comment || state == State::Basic || state == State::Literal) state = State::Normal;
            line_start = i + 1;
            dots = 0;
            continue;
        }
        switch (state) {
            case State::Normal:
                if (c == '#') {
                    state = State::Comment;
                } else if (c == '"') {
                    // Three characters are compared, so an empty string enters Basic and its
                    // second quote closes it. For a triple quote the extra step of 2 keeps the
                    // opening quotes from being read again as a closing run.
                    state = text.substr(i, 3) == "\"\"\"" ? State::MultiBasic : State::Basic;
                    if (state == State::MultiBasic) i += 2;
                } else if (c == '\'') {
                    state = text.substr(i, 3) == "'''" ? State::MultiLiteral : State::Literal;
                    if (state == State::MultiLiteral) i += 2;
                } else if (c == '.' && ++dots > kMaxDotsPerLine) {
                    // The 1001st dot triggers this; a line with exactly 1000 passes. Dots of
                    // numbers count as well, for example in a long array of floats on one line.
                    return line_start;
                }
                break;
            case State::Comment: break;
            case State::Basic:
                // A backslash before a line feed is not skipped as a pair, because the line feed
                // must still reach the reset at the top of the loop.
                if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                    ++i;  // an escaped character never ends the string
                } else if (c == '"') {
                    state = State::Normal;
                }
                break;
            case State::Literal:
                if (c == '\'') state = State::Normal;
                break;
            case State::MultiBasic:
                if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                    ++i;
                } else if (text.substr(i, 3) == "\"\"\"") {
                    state = State::Normal;
                    i = end_of_quote_run(text, i, '"');
                }
                break;
            case State::MultiLiteral:
                if (text.substr(i, 3) == "'''") {
                    state = State::Normal;
                    i = end_of_quote_run(text, i, '\'');
                }
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

// Line n starts at line_starts_[n - 1]: the text "a\nb" gives 0 and 2. The list is never empty,
// and a final line feed adds an entry equal to the size of the text.
Document::Document(std::string_view text, toml::table root) : text_(text), root_(std::move(root)) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') line_starts_.push_back(i + 1);
    }
}

// The dot check must come before toml::parse, since a stack overflow cannot be caught as an
// exception. The parse_error handler must stand before the one for std::exception, its base class,
// or the position of the error would be lost. Failures carry an empty range, which marks a point
// and not a span.
std::expected<Document, SyntaxError> Document::parse(std::string_view text) {
    if (const auto line = overly_dotted_line(text)) {
        return std::unexpected(SyntaxError{
            fmt::format("a key or value on this line has more than {} dotted parts", kMaxDotsPerLine),
            {*line, *line}});
    }
    try {
        toml::table root = toml::parse(text);
        return Document(text, std::move(root));
    } catch (const toml::parse_error& error) {
        // The document only serves to turn the error's position into an offset.
        Document positions(text, toml::table{});
        const std::size_t offset = positions.offset_of(error.source().begin);
        return std::unexpected(SyntaxError{std::string(error.description()), {offset, offset}});
    } catch (const std::exception& error) {
        return std::unexpected(SyntaxError{error.what(), {0, 0}});
    }
}

// toml++ counts lines from 1 and columns in characters from 1; a byte order
// mark at the start of the text is not counted.
std::size_t Document::offset_of(const toml::source_position& position) const {
    if (position.line == 0) return 0;
    if (position.line > line_starts_.size()) return text_.size();
    std::size_t offset = line_starts_[position.line - 1];
    if (offset == 0 && text_.starts_with(kByteOrderMark)) offset = kByteOrderMark.size();
    // Each step moves over one character, not one byte. In "é = 1" column 3 is the equals sign:
    // the first step adds 2 bytes and the second adds 1, which gives offset 3.
    for (std::uint32_t column = 1; column < position.column && offset < text_.size(); ++column) {
        if (text_[offset] == '\n') break;
        offset += sequence_length(static_cast<unsigned char>(text_[offset]));
    }
    // A sequence cut off at the end of the text can carry the offset past it.
    return std::min(offset, text_.size());
}

ByteRange Document::range_of(const toml::source_region& region) const {
    const std::size_t start = offset_of(region.begin);
    // The end is raised to the start if it lies before it, as with an unset end that maps to 0, so
    // a range is never inverted.
    const std::size_t end = std::max(start, offset_of(region.end));
    return {start, end};
}

// The returned entries point into `table` for their keys and values, so they are valid only while
// that table lives unchanged.
std::vector<Entry> Document::entries(const toml::table& table) const {
    std::vector<std::pair<const toml::key*, const toml::node*>> ordered;
    ordered.reserve(table.size());
    for (auto&& [key, value] : table) ordered.emplace_back(&key, &value);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return key_of(a.first->source().begin) < key_of(b.first->source().begin);
    });

    std::vector<Entry> entries;
    entries.reserve(ordered.size());
    for (const auto& [key, value] : ordered) {
        // The key of `[[name]]` stands inside its array's header; an inline
        // array's key stands before the value.
        const bool array_of_tables =
            value->is_array() && key_of(key->source().begin) >= key_of(value->source().begin);
        // For `[[a]]` the key is at column 3 and the array at column 1, so the flag is true. For
        // `a = [1]` the key is at column 1 and the value at column 5, so it is false.
        entries.push_back(Entry{key->str(), range_of(key->source()), value, array_of_tables});
    }
    return entries;
}

Kind kind_of(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return Kind::String;
        case toml::node_type::integer: return Kind::Integer;
        case toml::node_type::floating_point: return Kind::Float;
        case toml::node_type::boolean: return Kind::Boolean;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return Kind::Datetime;
        case toml::node_type::array: return Kind::Array;
        case toml::node_type::table:
        case toml::node_type::none: break;
    }
    return Kind::Table;
}

// These words differ from those of describe_found: an array is "array" here and "sequence" there,
// a float "float" here and "floating point" there.
std::string_view kind_word(Kind kind) {
    switch (kind) {
        case Kind::String: return "string";
        case Kind::Integer: return "integer";
        case Kind::Float: return "float";
        case Kind::Boolean: return "boolean";
        case Kind::Datetime: return "datetime";
        case Kind::Array: return "array";
        case Kind::Table: break;
    }
    return "table";
}

// kind_of has settled the type before each as_...() call, so the pointers dereferenced here are
// not null.
std::string describe_found(const toml::node& node) {
    switch (kind_of(node)) {
        case Kind::String: return "string " + debug_quote(node.as_string()->get());
        case Kind::Integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case Kind::Float: return fmt::format("floating point `{}`", display_float(node.as_floating_point()->get()));
        case Kind::Boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case Kind::Array: return "sequence";
        case Kind::Datetime:
        case Kind::Table: break;
    }
    return "map";
}

std::string display_float(double value) {
    // Non-finite values must leave before the layout below, which relies on finding an 'e' in the
    // digits.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // The shortest digits that read back as the same number, then laid out
    // positionally: "1.5e+03" becomes "1500.0", "1e-07" becomes "0.0000001".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, result.ptr - buffer);

    std::string sign;
    if (scientific.starts_with('-')) {
        sign = "-";
        scientific.remove_prefix(1);
    }
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e + 1);
    // std::from_chars accepts a leading minus but not a plus, so "+03" would leave the exponent at
    // 0.
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // For 1500 the digits are "15" and point is 4, so two zeros and ".0" follow. For 12.5 the
    // digits are "125" and point is 2, which splits them. For 0.25 point is 0, so "0." goes in
    // front with no extra zeros.
    const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
    const long count = static_cast<long>(digits.size());
    std::string laid_out;
    if (point <= 0) {
        laid_out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
        laid_out = digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    } else {
        laid_out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + laid_out;
}

namespace {

bool needs_escape(UChar32 c) {
    // The plain space is itself a space separator and has to be let through before the switch; a
    // no-break space is escaped.
    if (c == ' ') return false;
    // Combining marks such as U+0301 would attach to the character before them and be hard to see
    // in a message.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return true;
        default: return false;
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = std::min(sequence_length(lead), text.size() - i);
        UChar32 c = lead;
        if (length > 1) {
            // The mask strips the length bits from the lead: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four. For é, the bytes C3 A9 give 3 and 0x29, which combine to 0xE9.
            c = lead & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (needs_escape(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace brintdb::config::toml_reader
