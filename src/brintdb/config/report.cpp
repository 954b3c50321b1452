#include "brintdb/config/report.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::config {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t valid_sequence_at(std::string_view bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// Decodes the character at `i` of valid UTF-8 text.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - i);
    if (length == 1) return lead;
    char32_t c = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct LineSpan {
    std::size_t start;
    std::size_t end;  // before the line feed, and before a carriage return that precedes it
};

LineSpan line_around(std::string_view text, std::size_t offset) {
    const std::size_t previous_feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t start = previous_feed == std::string_view::npos ? 0 : previous_feed + 1;
    std::size_t end = text.find('\n', offset);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return {start, std::max(start, end)};
}

}  // namespace

LineColumn line_col(std::string_view text, std::size_t offset) {
    const std::size_t o = std::min(offset, text.size());
    const std::string_view before = text.substr(0, o);
    const std::uint64_t line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_feed = before.rfind('\n');
    const std::string_view line_start =
        last_feed == std::string_view::npos ? before : before.substr(last_feed + 1);
    return {line, 1 + count_characters(line_start)};
}

LineColumn key_position(std::string_view text, std::size_t offset) {
    const LineColumn position = line_col(text, offset);
    const LineSpan span = line_around(text, std::min(offset, text.size()));
    const std::string_view line = text.substr(span.start, span.end - span.start);
    std::uint64_t blanks = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 1;
        if (!is_white_space(decode_at(line, i, length))) break;
        ++blanks;
        i += length;
    }
    return {position.line, 1 + blanks};
}

std::string located_report(std::string_view text, ByteRange range, std::string_view message) {
    const std::size_t start = std::min(range.start, text.size());
    const LineColumn position = line_col(text, start);
    const LineSpan span = line_around(text, start);
    const std::string_view source_line = text.substr(span.start, span.end - span.start);

    // One marker per character of the offending text, at least one, none past the line's end.
    const std::size_t end = std::clamp(range.end, start, span.end);
    const std::size_t markers = std::max<std::size_t>(1, count_characters(text.substr(start, end - start)));

    const std::string gutter(fmt::formatted_size("{}", position.line) + 1, ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", position.line,
                       position.column, gutter, position.line, lossy_utf8(source_line), gutter,
                       std::string(position.column, ' '), std::string(markers, '^'), message);
}

std::string unlocated_report(std::string_view message, const std::vector<std::string>& key_path) {
    std::string dotted;
    for (const std::string& key : key_path) {
        if (!dotted.empty()) dotted += '.';
        dotted += key;
    }
    return fmt::format("{}\nin `{}`\n", message, dotted);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = valid_sequence_at(bytes, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // A truncated sequence is replaced as a whole; a stray byte on its own.
            const unsigned char lead = static_cast<unsigned char>(bytes[i]);
            const std::size_t expected = (lead >= 0xF0 && lead <= 0xF4) ? 4 : (lead >= 0xE0 && lead <= 0xEF) ? 3 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : 1;
            ++i;
            for (std::size_t k = 1; k < expected && i < bytes.size() && is_continuation(bytes[i]); ++k) ++i;
            continue;
        }
        text.append(bytes.substr(i, length));
        i += length;
    }
    return text;
}

}  // namespace brintdb::config
