/*
 * Answers questions about characters in two steps: values below 0x80 are decided by plain range
 * checks, and the rest go to ICU's properties, categories or case mapping. Case mapping passes
 * through UTF-16, and when ICU gives no usable result the input character stands in for it.
 * Decoding walks a byte string one scalar at a time, with decode_one telling its caller how far to
 * move.
 */
#include <validation/unicode.hpp>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace brintdb::validation::unicode {

namespace {

// The full case mapping of one character in the root locale, first character
// only. ICU maps whole strings, so the character goes in as UTF-16.
char32_t first_of_mapping(char32_t c, bool upper) {
    UChar source[2];
    int32_t source_length = 0;
    UBool error = false;
    // A character above U+FFFF takes two units: U+10428 becomes D801 DC28, with source_length 2. A
    // value above U+10FFFF sets error and is returned unchanged.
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
    if (auto scalar = utf8::decode(text, at)) {
        length = scalar->length;
        return scalar->value;
    }
    // One replacement for the whole bad sequence, then go on after it.
    length = utf8::bad_length(text, at);
    return utf8::replacement;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    // The byte count is an upper bound, since a scalar takes at least one byte.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t length = 1;
        out.push_back(decode_one(text, i, length));
        // The loop ends only because decode_one reports at least one byte, also for a bad
        // sequence.
        i += length;
    }
    return out;
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The Alphabetic property is wider than the letter categories: it also covers letter numbers
    // and many combining vowel signs.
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
    // A property, not a category: 'ª' counts as lowercase although its category is Lo.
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
    // U16_NEXT advances index itself, by two for a surrogate pair, so the loop header has no
    // increment. 'ﬃ' maps to three units and gives "FFI".
    for (int32_t index = 0; index < length;) {
        UChar32 next;
        U16_NEXT(mapped, index, length, next);
        append_utf8(out, static_cast<char32_t>(next));
    }
    return out;
}

}  // namespace brintdb::validation::unicode
