#include <validation/unicode.hpp>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace brintdb::validation::unicode {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The full case mapping of one character in the root locale, first character
// only. ICU maps whole strings, so the character goes in as UTF-16.
char32_t first_of_mapping(char32_t c, bool upper) {
    UChar source[2];
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
    if (error) return c;
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = upper ? u_strToUpper(mapped, 8, source, source_length, "", &status)
                           : u_strToLower(mapped, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || length <= 0) return c;
    UChar32 first;
    int32_t index = 0;
    U16_NEXT(mapped, index, length, first);
    return static_cast<char32_t>(first);
}

}  // namespace

char32_t decode_one(std::string_view text, size_t at, size_t& length) {
    const size_t n = text.size();
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    size_t extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        length = 1;
        return replacement;
    }
    size_t taken = 1;
    while (taken <= extra && at + taken < n && is_continuation(static_cast<unsigned char>(text[at + taken]))) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + taken]) & 0x3F);
        ++taken;
    }
    length = taken;
    // One replacement for the whole bad sequence, then go on after it.
    if (taken != extra + 1 || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return replacement;
    }
    return value;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t length = 1;
        out.push_back(decode_one(text, i, length));
        i += length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_lowercase(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_uppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

char32_t first_lowercase(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return first_of_mapping(c, false);
}

char32_t first_uppercase(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return first_of_mapping(c, true);
}

std::string full_uppercase(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c));
    UChar source[2];
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
    if (error) return encode_utf8(c);
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(mapped, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || length <= 0) return encode_utf8(c);
    std::string out;
    for (int32_t index = 0; index < length;) {
        UChar32 next;
        U16_NEXT(mapped, index, length, next);
        append_utf8(out, static_cast<char32_t>(next));
    }
    return out;
}

}  // namespace brintdb::validation::unicode
