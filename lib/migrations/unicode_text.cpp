/*
 * Trims, filters, lower-cases and escapes UTF-8 text. The scanning functions share `decode_utf8`,
 * which steps over a malformed byte singly, so broken input neither stops a scan nor raises an
 * error. Each function then treats such bytes its own way: trimming keeps them, the slug filter
 * drops them and the debug form escapes them. Lower-casing replaces them first and then goes
 * through ICU's UTF-16 functions.
 */
#include <migrations/unicode_text.hpp>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <vector>
#include <utf8/utf8.hpp>

namespace brintdb::migrations {
namespace {

// Lies above U+10FFFF, the highest code point, so it cannot be confused with a decoded character.
constexpr char32_t kBadScalar = 0xFFFFFFFF;

// One scalar value at `pos`; a bad byte yields kBadScalar and a length of 1.
char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) {
    if (auto scalar = utf8::decode(s, pos)) {
        len = scalar->length;
        return scalar->value;
    }
    len = 1;
    return kBadScalar;
}

// The numeric categories are needed beside the alphabetic property: digits such as '7' and signs
// such as '½' are not alphabetic.
bool is_alphanumeric(char32_t cp) {
    auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

// Returns a view into `text`, valid only as long as the caller's buffer. A malformed byte counts
// as non-space and so ends the trimming.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        char32_t cp = decode_utf8(text, begin, len);
        if (cp == kBadScalar || !utf8::is_white_space(cp)) break;
        begin += len;
    }
    // Starting at `begin` makes an all-space text come out empty. For "  a b ", `begin` is 2 and
    // `end` moves to 3 after 'a' and to 5 after 'b', giving "a b".
    std::size_t end = begin;
    // Walk forward, remembering where the last non-space character ended.
    for (std::size_t pos = begin; pos < text.size();) {
        std::size_t len = 0;
        char32_t cp = decode_utf8(text, pos, len);
        pos += len;
        if (cp == kBadScalar || !utf8::is_white_space(cp)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string slug_filter(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = 0;
        char32_t cp = decode_utf8(text, pos, len);
        // Copies the character's original bytes, so accents and case are kept: "Add user-é"
        // becomes "Adduseré".
        if (cp != kBadScalar && (cp == U'_' || is_alphanumeric(cp))) out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

std::string to_lower_unicode(std::string_view text) {
    std::string valid = lossy_utf8(text);
    if (valid.empty()) return valid;
    // UTF-16 needs no more units than UTF-8 needs bytes, so this size fits, with one extra for the
    // terminator.
    std::vector<UChar> source(valid.size() + 1);
    int32_t source_len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(source.data(), static_cast<int32_t>(source.size()), &source_len, valid.data(),
                  static_cast<int32_t>(valid.size()), &status);
    // On a conversion failure the result is the repaired text in its original case, so callers
    // cannot tell failure from text that was already lower case.
    if (U_FAILURE(status)) return valid;

    // Full mapping can grow the text (one character can become three).
    std::vector<UChar> lowered(static_cast<std::size_t>(source_len) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                       source.data(), source_len, "", &status);
    if (U_FAILURE(status)) return valid;

    // One UTF-16 unit takes at most 3 bytes in UTF-8; the surplus is cut off by the final
    // `resize`.
    std::string out(static_cast<std::size_t>(lowered_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lowered.data(),
                lowered_len, &status);
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = 0;
        char32_t cp = decode_utf8(text, pos, len);
        // Has to be tested explicitly, or the last branch would copy the malformed byte into the
        // output unescaped.
        if (cp == kBadScalar) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[pos]));
        } else if (cp == U'"') {
            out += "\\\"";
        } else if (cp == U'\\') {
            out += "\\\\";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == 0) {
            out += "\\0";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            out.append(text.substr(pos, len));
        }
        pos += len;
    }
    out += '"';
    return out;
}

std::string lossy_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace brintdb::migrations
