/*
 * Checks UTF-8 validation, trimming and white-space search on strings whose bytes are written as
 * escapes. Multi-byte spaces must count as white space, and malformed sequences must be refused.
 */
#include <gtest/gtest.h>

#include "brintdb/text.hpp"

namespace brintdb::text {
namespace {

// The refused sequences would decode to "/", U+D800 and U+110000 if only their bit patterns were
// read.
TEST(Text, ValidUtf8) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\x8d"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe2\x9c"));          // cut short
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_whitespace("  name \t\n"), "name");
    // No-break space, ideographic space, line separator.
    EXPECT_EQ(trim_unicode_whitespace("\xc2\xa0user_id\xe3\x80\x80\xe2\x80\xa8"), "user_id");
    // Only the ends are trimmed; inner space stays.
    EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
    EXPECT_EQ(trim_unicode_whitespace(" \xc2\xa0 "), "");
    // A zero-width space is not white space.
    EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
}

TEST(Text, FindsWhiteSpace) {
    EXPECT_TRUE(contains_unicode_whitespace("a b"));
    // The literal is split because "\x83b" would be read as one longer hexadecimal escape.
    EXPECT_TRUE(contains_unicode_whitespace("a\xe2\x80\x83" "b"));
    EXPECT_FALSE(contains_unicode_whitespace("users/list"));
}

}  // namespace
}  // namespace brintdb::text
