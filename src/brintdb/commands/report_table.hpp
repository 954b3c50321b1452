#pragma once

// Column padding for the operator reports: widths count characters (UTF-8
// scalar values), not bytes, and a longer text is never cut.

#include <cstddef>
#include <string>
#include <string_view>

namespace brintdb::commands {

inline std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

inline std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    if (const auto n = char_count(text); n < width) out.append(width - n, ' ');
    return out;
}

inline std::string pad_left(std::string_view text, std::size_t width) {
    const auto n = char_count(text);
    std::string out(n < width ? width - n : 0, ' ');
    out += text;
    return out;
}

}  // namespace brintdb::commands
