// Small Unicode helpers the migration model needs: trimming by the
// White_Space property, the slug filter, full lower-case mapping, and the
// quoted debug form in which paths and texts appear inside messages.
#pragma once

#include <string>
#include <string_view>

namespace brintdb::migrations {

// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Only the characters that are alphabetic or numeric in the Unicode sense
// (any script), or '_'; the rest are dropped. Never fails.
std::string slug_filter(std::string_view text);

// Full Unicode lower-case mapping (one character may become several).
std::string to_lower_unicode(std::string_view text);

// The text between double quotes, with a backslash before '"' and '\\',
// \n \r \t \0 for those characters, and \u{..} for other control
// characters; bytes that are not UTF-8 are written as \x.. escapes.
std::string quoted_debug(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace brintdb::migrations
