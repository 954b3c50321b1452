// How the server reads a document's text: the line table, characters as
// Unicode scalar values, and the two character classes the analyses use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::lsp_server {

// Lines cut at every LF; a CR right before the LF is not part of the line;
// text after the last LF is a line only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);
// Line `number` of that table, found without building it.
std::optional<std::string_view> line_at(std::string_view text, uint32_t number);

// The number of LF bytes; written so that the compiler can vectorise it.
uint64_t count_line_feeds(std::string_view text);

// The scalar values of a line (invalid UTF-8 reads as U+FFFD), and back.
std::vector<char32_t> characters(std::string_view text);
std::string to_utf8(const char32_t* begin, const char32_t* end);

// The byte offset after the first `count` characters, or the size when the
// text is shorter.
size_t byte_offset_of_character(std::string_view text, uint64_t count);
// The number of characters in `text`.
uint64_t character_count(std::string_view text);

// Alphabetic or Numeric, or "_".
bool is_identifier_char(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);

// Saturates instead of wrapping, for positions far past any real text.
uint32_t clamp_u32(uint64_t value);

}  // namespace brintdb::lsp_server
