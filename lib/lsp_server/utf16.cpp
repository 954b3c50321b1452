/*
 * Walks a line character by character, adding up UTF-16 widths, to turn a column of one kind into
 * the other.
 */
#include <lsp_server/utf16.hpp>

#include <lsp_server/text.hpp>
#include <validation/unicode.hpp>

namespace brintdb::lsp_server {

namespace {

// Characters from U+10000 up take a surrogate pair.
uint32_t units_of(char32_t c) { return c >= 0x10000 ? 2 : 1; }

}  // namespace

uint32_t utf16_to_character(std::string_view line, uint32_t units) {
    uint64_t seen_units = 0;
    uint32_t character = 0;
    size_t i = 0;
    while (i < line.size()) {
        size_t length = 1;
        const char32_t c = validation::unicode::decode_one(line, i, length);
        const uint32_t width = units_of(c);
        // In "a😀b", unit 2 is inside the pair: 1 + 2 exceeds 2, so the answer is character 1.
        if (seen_units + width > units) return character;
        seen_units += width;
        ++character;
        i += length;
    }
    // Added at 64 bits so that a huge column saturates instead of wrapping.
    return clamp_u32(uint64_t{character} + (units - seen_units));
}

uint32_t character_to_utf16(std::string_view line, uint32_t character) {
    uint64_t units = 0;
    uint32_t seen = 0;
    size_t i = 0;
    while (seen < character && i < line.size()) {
        size_t length = 1;
        units += units_of(validation::unicode::decode_one(line, i, length));
        ++seen;
        i += length;
    }
    return clamp_u32(units + (character - seen));
}

}  // namespace brintdb::lsp_server
