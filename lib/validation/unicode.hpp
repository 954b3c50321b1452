// Unicode character properties shared by the schema lexer and the case
// rules, with the lexer's way of reading UTF-8 (lib/utf8 does the decoding).
// ASCII is answered without a table look-up, which keeps the lexer fast on
// ordinary schemas.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <utf8/utf8.hpp>

namespace brintdb::validation::unicode {

// Decodes UTF-8 into scalar values. Each maximal bad sequence becomes one
// U+FFFD, so any byte string can be read.
std::vector<char32_t> decode_utf8(std::string_view text);

// The scalar value that starts at byte `at` (which must be inside `text`),
// with the number of bytes it takes in `length`; the same rules as above.
char32_t decode_one(std::string_view text, size_t at, size_t& length);

inline void append_utf8(std::string& out, char32_t c) { utf8::append(out, c); }
inline std::string encode_utf8(char32_t c) { return utf8::encode(c); }

bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);

// The first character of the full (possibly multi-character) case mapping:
// 'ß' upper-cases to "SS", so first_uppercase('ß') is 'S'.
char32_t first_lowercase(char32_t c);
char32_t first_uppercase(char32_t c);
// The whole full uppercase mapping, in UTF-8 ('ß' gives "SS").
std::string full_uppercase(char32_t c);

}  // namespace brintdb::validation::unicode
