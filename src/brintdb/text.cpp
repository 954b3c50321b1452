/*
 * Scans text one decoded character at a time while keeping all positions as byte offsets. Both
 * white space scans step by the decoded length, or by one byte where decoding fails, so they
 * advance and finish on malformed input too.
 */
#include "brintdb/text.hpp"

#include <utf8/utf8.hpp>

namespace brintdb::text {

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    const std::size_t valid = utf8::valid_up_to(bytes);
    if (valid == bytes.size()) return std::nullopt;
    return valid;
}

std::string trim_unicode_whitespace(std::string_view text) {
    // Find the byte range between the first and the last non-blank character;
    // malformed bytes count as non-blank so nothing is silently dropped.
    std::size_t begin = std::string_view::npos;
    // Moves past each non-blank character, so inner blanks survive: " a b " gives begin 1 and end
    // 4, hence "a b".
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        auto c = utf8::decode(text, pos);
        pos += c ? c->length : 1;
        if (!c || !utf8::is_white_space(c->value)) {
            if (begin == std::string_view::npos) begin = start;
            end = pos;
        }
    }
    // Empty or all-blank text never sets begin, and substr(npos) would throw.
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, end - begin));
}

bool contains_unicode_whitespace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = utf8::decode(text, pos);
        if (c && utf8::is_white_space(c->value)) return true;
        pos += c ? c->length : 1;
    }
    return false;
}

}  // namespace brintdb::text
