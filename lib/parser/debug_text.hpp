// Quoting of strings in the debug text forms of tokens and of the syntax
// tree. These forms are stored in migration files, so the escaping must stay
// byte-for-byte stable: quote and backslash get a backslash, \n \r \t \0 are
// written by name, and control, non-printable and combining characters are
// written as \u{hex}.
#pragma once

#include <string>
#include <string_view>

namespace brintdb::parser {

// The text in double quotes with the escapes above.
std::string debug_quote(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace brintdb::parser
