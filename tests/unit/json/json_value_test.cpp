/*
 * Checks how JSON text becomes a typed value and how bad text is reported. A helper reads one
 * value, requires the input to end after it, and folds success and failure into one string, so a
 * single table can compare descriptions and error messages alike. The other tests look at the
 * value itself: how lists of integers are stored, and how deep lists may nest before the reader
 * refuses.
 */
#include <json/json_reader.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace brintdb::json;

namespace {

// The value read whole, described, or the error it gives.
std::string read(std::string_view text) {
    JsonReader reader(text);
    auto value = reader.read_value();
    if (!value) return value.error().message;
    // Reading a value stops at its end, so without this step "1 2" would pass as the integer 1.
    if (auto end = reader.end_of_input(); !end) return end.error().message;
    return describe(*value);
}

}  // namespace

TEST(JsonValue, ReadsAndClassifiesEveryKindOfValue) {
    struct Case {
        std::string text;
        std::string result;
    };
    // The integer rows sit on the limits of the 64-bit types: 18446744073709551615 is the largest
    // unsigned value, and one more falls over to floating point.
    const Case cases[] = {
        {"null", "null"},
        {" true ", "boolean `true`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"-0", "integer `0`"},
        {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
        {"2.5e0", "floating point `2.5`"},
        {R"("a\"b\u00e9")", "string \"a\\\"b\xC3\xA9\""},
        {"[1,2,3]", "sequence"},
        {"[1,-1,{}]", "sequence"},
        {R"({"a":1,"a":2})", "map"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"[[[", "EOF while parsing a list at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.result) << c.text;
}

TEST(JsonValue, FlatIntegerArraysStayFlatUntilAnotherValueArrives) {
    JsonReader flat("[0,255,7]");
    auto numbers = flat.read_value();
    ASSERT_TRUE(numbers);
    // Small unsigned integers are held as one flat list of numbers instead of a list of separate
    // values.
    ASSERT_TRUE(std::holds_alternative<Numbers>(numbers->v));
    EXPECT_EQ(std::get<Numbers>(numbers->v).items, (std::vector<std::uint64_t>{0, 255, 7}));

    JsonReader mixed(R"([1,2,"x"])");
    auto array = mixed.read_value();
    ASSERT_TRUE(array);
    // The string arrives after 1 and 2 were read, so the numbers gathered so far must be carried
    // over into the general array, in order and still as unsigned integers.
    ASSERT_TRUE(std::holds_alternative<Array>(array->v));
    const auto& items = std::get<Array>(array->v).items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::get<std::uint64_t>(items[1].v), 2u);
    EXPECT_EQ(std::get<std::string>(items[2].v), "x");
}

TEST(JsonValue, NestingLimitIsTheReadersOwn) {
    const std::string three = "[[[]]]";
    EXPECT_TRUE(JsonReader(three, 3).read_value());
    // With a limit of 2 the third "[" is one level too deep, hence the error at column 3. The same
    // text passes with a limit of 3.
    auto refused = JsonReader(three, 2).read_value();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "recursion limit exceeded at line 1 column 3");
}
