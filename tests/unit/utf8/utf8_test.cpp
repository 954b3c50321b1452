/*
 * Checks UTF-8 validation, lossy repair and single-character coding against hand-written byte
 * sequences, including malformed ones.
 */
#include <utf8/utf8.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace brintdb;

TEST(Utf8, ValidPrefixAndReplacementOfBadSequences) {
    struct Case {
        std::string bytes;
        std::size_t valid_up_to;
        std::string lossy;
    };
    // This is U+FFFD, the replacement character, in its three bytes.
    const std::string r = "\xEF\xBF\xBD";
    // Lengths are in bytes: 3 + 2 + 1 + 3 + 1 + 4 gives the 14 of the second row. A cut-off
    // sequence becomes one replacement, while impossible ones get one for each byte.
    const Case cases[] = {
        {"", 0, ""},
        {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x8D", 14, "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x8D"},
        {"a\xFF" "b", 1, "a" + r + "b"},
        {"\xC0\xAF", 0, r + r},                     // overlong: both bytes stand alone
        {"\xED\xA0\x80", 0, r + r + r},             // a surrogate
        {"\xE2\x9C", 0, r},                         // cut short: one replacement
        {"\xF4\x90\x80\x80", 0, r + r + r + r},     // above U+10FFFF
        {"x\xF0\x9F\x94" "y", 1, "x" + r + "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::valid_up_to(c.bytes), c.valid_up_to) << c.bytes;
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid_up_to == c.bytes.size()) << c.bytes;
        EXPECT_EQ(utf8::lossy(c.bytes), c.lossy) << c.bytes;
    }
}

TEST(Utf8, EncodesWhatItDecodes) {
    // The values need one, two, three and four bytes, and the last is the highest code point.
    for (char32_t c : {U'A', U'\u00E9', U'\u2713', U'\U0001F50D', U'\U0010FFFF'}) {
        const std::string bytes = utf8::encode(c);
        auto decoded = utf8::decode(bytes, 0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->value, c);
        EXPECT_EQ(decoded->length, bytes.size());
    }
}
