/*
 * Checks the text written for doubles, the escaping of strings and the detection of malformed
 * UTF-8, through direct calls that share no state.
 */
#include <gtest/gtest.h>

#include <json/json_reader.hpp>
#include <json/json_writer.hpp>

#include <cmath>

namespace {

using namespace brintdb::json;

TEST(JsonWriter, ShortestDoubles) {
    // Whole numbers keep a ".0", so they read back as floating point. The exponent form appears at
    // 1e-7 and 1e16, while 1e-5 is still written out.
    const std::pair<double, const char*> rows[] = {
        {0.0, "0.0"},    {0.125, "0.125"}, {0.3, "0.3"},       {1.0, "1.0"},
        {1e-5, "0.00001"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"}, {1e16, "1e16"},
        {123456.0, "123456.0"}, {0.13414634146341464, "0.13414634146341464"}, {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(format_f64(value), text) << value;
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonNeeds) {
    // Control characters below 0x20 are escaped, but 0x7f and the bytes of "é" pass through
    // unchanged.
    EXPECT_EQ(quote_string("a\"b\\c\td\re\nf\x01g\x1f\x7f\xc3\xa9"), "\"a\\\"b\\\\c\\td\\re\\nf\\u0001g\\u001f\x7f\xc3\xa9\"");
    EXPECT_TRUE(is_utf8("e\xcc\x81"));
    EXPECT_FALSE(is_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(is_utf8("\xe2\x82"));      // cut short
}

}  // namespace
