#pragma once

// Small text helpers the command line and the prompts share.

#include <optional>
#include <string>
#include <string_view>

namespace brintdb::text {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);
// The offset of the first byte that starts no valid UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (the White_Space property).
std::string trim_unicode_whitespace(std::string_view text);

// Whether the text holds any Unicode white space character.
bool contains_unicode_whitespace(std::string_view text);

}  // namespace brintdb::text
