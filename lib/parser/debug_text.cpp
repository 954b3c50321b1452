/*
 * Renders text as a double-quoted literal in which quotes, backslashes and unprintable characters
 * are escaped. The text is decoded to code points, each of which takes a short escape, a
 * hexadecimal escape or its own UTF-8 form.
 */
#include <parser/debug_text.hpp>

#include <validation/unicode.hpp>

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace brintdb::parser {

namespace {

// Printable means: not a combining (grapheme-extending) mark, and not of the
// general categories Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs other than the space.
bool needs_unicode_escape(char32_t c) {
    // Settles ASCII by range alone, so the Unicode property lookups below run only for code points
    // from 0x80 up.
    if (c >= 0x20 && c < 0x7F) return false;
    if (c < 0x20 || c == 0x7F) return true;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto chars = validation::unicode::decode_utf8(text);
    for (char32_t c : chars) {
        switch (c) {
            // continue moves on to the next character, so one with a short escape never reaches
            // the hexadecimal check.
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
            validation::unicode::append_utf8(out, c);
        }
    }
    out.push_back('"');
}

std::string debug_quote(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

}  // namespace brintdb::parser
