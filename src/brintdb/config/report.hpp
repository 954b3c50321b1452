#pragma once

// Positions in a configuration text and the located report that refusals
// print: the line and column of the offending text, the source line with a
// gutter, a marker line under the text, then the message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brintdb/config/records.hpp"

namespace brintdb::config {

struct LineColumn {
    std::uint64_t line = 1;
    std::uint64_t column = 1;

    friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// 1-based line and column of a byte offset; the column counts characters.
// An offset past the end counts to the end of the text.
LineColumn line_col(std::string_view text, std::size_t offset);

// The line of `offset`, and as column the first non-blank character of that
// line: the key of an assignment, or the bracket of a table header.
LineColumn key_position(std::string_view text, std::size_t offset);

// The report for a failure located at `range`, each line ending in a line feed.
std::string located_report(std::string_view text, ByteRange range, std::string_view message);

// The report for a failure without a location: the message and the dotted
// path of keys where it happened.
std::string unlocated_report(std::string_view message, const std::vector<std::string>& key_path);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace brintdb::config
