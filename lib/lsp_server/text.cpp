/*
 * Cuts a document into lines and counts or converts its characters, with the UTF-8 decoding left
 * to the validation library. Lines are views into the caller's text, so that text must outlive
 * them. Finding one line and building the whole table follow the same cutting rules and must be
 * changed together.
 */
#include <lsp_server/text.hpp>

#include <validation/unicode.hpp>

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

namespace brintdb::lsp_server {

namespace unicode = validation::unicode;

// "a\r\nb\n" gives "a" and "b"; "a\n\n" gives "a" and an empty line; empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t end = feed;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = feed + 1;
    }
    return lines;
}

std::optional<std::string_view> line_at(std::string_view text, uint32_t number) {
    size_t start = 0;
    for (uint32_t i = 0; i < number; ++i) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) return std::nullopt;
        start = feed + 1;
    }
    if (start >= text.size()) return std::nullopt;
    const size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return text.substr(start);
    size_t end = feed;
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

uint64_t count_line_feeds(std::string_view text) {
    // Byte-wide counters over blocks short enough that they cannot overflow.
    uint64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        // A block of 255 line feeds counts to 255, the most a uint8_t can hold.
        const size_t end = std::min(text.size(), i + 255);
        uint8_t block = 0;
        for (; i < end; ++i) block = static_cast<uint8_t>(block + (text[i] == '\n'));
        total += block;
    }
    return total;
}

std::vector<char32_t> characters(std::string_view text) { return unicode::decode_utf8(text); }

std::string to_utf8(const char32_t* begin, const char32_t* end) {
    std::string out;
    out.reserve(static_cast<size_t>(end - begin));
    for (const char32_t* c = begin; c != end; ++c) unicode::append_utf8(out, *c);
    return out;
}

// In "aé", which is 3 bytes long, a count of 1 gives offset 1 and a count of 2 gives offset 3.
size_t byte_offset_of_character(std::string_view text, uint64_t count) {
    size_t i = 0;
    for (uint64_t n = 0; n < count && i < text.size(); ++n) {
        size_t length = 1;
        unicode::decode_one(text, i, length);
        i += length;
    }
    return i;
}

uint64_t character_count(std::string_view text) {
    uint64_t count = 0;
    size_t i = 0;
    while (i < text.size()) {
        // An ASCII byte is a whole character, so the decoder is skipped for it.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else {
            size_t length = 1;
            unicode::decode_one(text, i, length);
            i += length;
        }
        ++count;
    }
    return count;
}

bool is_identifier_char(char32_t c) {
    return c == '_' || unicode::is_alphanumeric(c);
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

uint32_t clamp_u32(uint64_t value) {
    constexpr uint64_t max = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value > max ? max : value);
}

}  // namespace brintdb::lsp_server
