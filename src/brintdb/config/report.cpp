/*
 * Converts byte offsets in the configuration text to line and column numbers and lays out the
 * error reports built on them. Offsets and ranges are in bytes, while columns and markers count
 * UTF-8 characters, so the two must not be mixed. line_col and line_around supply the position and
 * the source line that key_position and located_report combine.
 */
#include "brintdb/config/report.hpp"

#include <fmt/format.h>
#include <utf8/utf8.hpp>

#include <algorithm>

namespace brintdb::config {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts each character once, by
// its lead byte.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

struct LineSpan {
    std::size_t start;
    std::size_t end;  // before the line feed, and before a carriage return that precedes it
};

LineSpan line_around(std::string_view text, std::size_t offset) {
    // The search starts one byte before the offset, so a line feed at the offset belongs to the
    // line it ends. Offset 0 is handled apart because 0 - 1 would wrap and search the whole text.
    const std::size_t previous_feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t start = previous_feed == std::string_view::npos ? 0 : previous_feed + 1;
    std::size_t end = text.find('\n', offset);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return {start, std::max(start, end)};
}

}  // namespace

LineColumn line_col(std::string_view text, std::size_t offset) {
    // An offset past the end counts as the end of the text.
    const std::size_t o = std::min(offset, text.size());
    const std::string_view before = text.substr(0, o);
    const std::uint64_t line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_feed = before.rfind('\n');
    const std::string_view line_start =
        last_feed == std::string_view::npos ? before : before.substr(last_feed + 1);
    return {line, 1 + count_characters(line_start)};
}

// The offset selects only the line; the column is that of its first non-blank character. For "
// schema = 1" the result is column 3, wherever in the line the offset falls.
LineColumn key_position(std::string_view text, std::size_t offset) {
    const LineColumn position = line_col(text, offset);
    // line_around does not clamp its offset, so it is done here.
    const LineSpan span = line_around(text, std::min(offset, text.size()));
    const std::string_view line = text.substr(span.start, span.end - span.start);
    std::uint64_t blanks = 0;
    for (std::size_t i = 0; i < line.size();) {
        auto c = utf8::decode(line, i);
        // Stops at the first non-blank character or undecodable byte; `i` advances by bytes while
        // `blanks` counts characters.
        if (!c || !utf8::is_white_space(c->value)) break;
        ++blanks;
        i += c->length;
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

// Joins the keys outermost first, so "server" and "metrics" read as `server.metrics`.
std::string unlocated_report(std::string_view message, const std::vector<std::string>& key_path) {
    std::string dotted;
    for (const std::string& key : key_path) {
        if (!dotted.empty()) dotted += '.';
        dotted += key;
    }
    return fmt::format("{}\nin `{}`\n", message, dotted);
}

std::string lossy_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace brintdb::config
