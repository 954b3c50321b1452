// UTF-8 decoding and encoding for every part of the tool: the schema lexer,
// the stored-file readers, the wire protocols and the code printers.
//
// Well-formed means the Unicode definition: no overlong forms, no encoded
// surrogates, nothing past U+10FFFF. Where bad bytes are replaced, each
// maximal ill-formed subsequence becomes one U+FFFD, as in Rust's
// `String::from_utf8_lossy`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brintdb::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

struct Scalar {
    char32_t value = 0;
    std::size_t length = 0;  // bytes it takes
};

// The scalar value whose encoding starts at byte `at` (inside `text`), or
// nothing when the bytes there are not well-formed.
std::optional<Scalar> decode(std::string_view text, std::size_t at);

// How many bytes from `at` one U+FFFD replaces when `decode` fails there:
// the lead byte and the continuation bytes that could still have belonged
// to it. At least 1.
std::size_t bad_length(std::string_view text, std::size_t at);

// The length of the longest well-formed prefix: the index of the first bad
// byte, or the size when there is none.
std::size_t valid_up_to(std::string_view bytes);
inline bool is_valid(std::string_view bytes) { return valid_up_to(bytes) == bytes.size(); }

// The text with every bad sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

void append(std::string& out, char32_t c);
std::string encode(char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace brintdb::utf8
