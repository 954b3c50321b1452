/*
 * Feeds type texts to parse_simple_type and checks both the value that comes back and the text
 * that to_text prints for it. Text that fits no known form is not an error: it becomes
 * SimpleType::Other with the input kept as it was. A second test checks that equality and copying
 * reach into nested types.
 */
#include <migrations/simple_type.hpp>

#include <gtest/gtest.h>

namespace brintdb::migrations {
namespace {

using T = SimpleType;

// The printed text differs from the input where parsing normalises it: " u32 " prints as "u32",
// "bytes(+8)" as "bytes(8)" and "[u32;3]" as "[u32; 3]".
struct ParseCase {
    std::string input;
    SimpleType expected;
    std::string printed;  // the text form of the parsed value
};

TEST(SimpleTypeTest, ParsesEveryFormAndPrintsItBack) {
    // Names are case-sensitive, and outer white space is dropped, including the Unicode spaces
    // U+00A0 and U+3000. Inner spaces survive, so "enum  Color" names " Color". A size must fit 64
    // bits: 18446744073709551615 parses, and one more falls back to Other. "[[u32; 2]; 3]" has to
    // split at its second semicolon, since the first would leave "2]; 3" as the count.
    const std::vector<ParseCase> cases = {
        {"u32", T::U32{}, "u32"},
        {"u64", T::U64{}, "u64"},
        {"i32", T::I32{}, "i32"},
        {"i64", T::I64{}, "i64"},
        {"f64", T::F64{}, "f64"},
        {"bool", T::Bool{}, "bool"},
        {"string", T::String{}, "string"},
        {"uuid", T::Uuid{}, "uuid"},
        {"json", T::Json{}, "json"},
        {"decimal", T::Decimal{}, "decimal"},
        {" u32 ", T::U32{}, "u32"},
        {"U32", T::Other{"U32"}, "U32"},
        {"  ", T::Other{"  "}, "  "},
        {"string(32!)", T::StringN{32, true}, "string(32!)"},
        {"string(32)", T::StringN{32, false}, "string(32)"},
        {"string()", T::Other{"string()"}, "string()"},
        {"string(!)", T::Other{"string(!)"}, "string(!)"},
        {"bytes(16)", T::Bytes{16}, "bytes(16)"},
        {"bytes(+8)", T::Bytes{8}, "bytes(8)"},
        {"bytes()", T::Other{"bytes()"}, "bytes()"},
        {"bytes(x)", T::Other{"bytes(x)"}, "bytes(x)"},
        {"bytes( 8)", T::Other{"bytes( 8)"}, "bytes( 8)"},
        {"bytes(18446744073709551615)", T::Bytes{18446744073709551615ULL}, "bytes(18446744073709551615)"},
        {"bytes(18446744073709551616)", T::Other{"bytes(18446744073709551616)"}, "bytes(18446744073709551616)"},
        {"timestamp(s)", T::Timestamp{TimestampUnit::Seconds}, "timestamp(s)"},
        {"timestamp(ms)", T::Timestamp{TimestampUnit::Millis}, "timestamp(ms)"},
        {"timestamp(us)", T::Timestamp{TimestampUnit::Micros}, "timestamp(us)"},
        {"timestamp", T::Other{"timestamp"}, "timestamp"},
        {"timestamp()", T::Other{"timestamp()"}, "timestamp()"},
        {"timestamp(ns)", T::Other{"timestamp(ns)"}, "timestamp(ns)"},
        {"enum Color", T::Enum{"Color"}, "enum Color"},
        {"enum  Color", T::Enum{" Color"}, "enum  Color"},
        {"struct Address", T::Struct{"Address"}, "struct Address"},
        {"*User", T::Reference{"User"}, "*User"},
        {"*", T::Reference{""}, "*"},
        {"[Order]", T::List{"Order"}, "[Order]"},
        {"[]", T::List{""}, "[]"},
        {"[ u32 ]", T::List{" u32 "}, "[ u32 ]"},
        {"[", T::Other{"["}, "["},
        {"[u32;3]", T::FixedArray{T::U32{}, 3}, "[u32; 3]"},
        {"[u8; 4]", T::FixedArray{T::Other{"u8"}, 4}, "[u8; 4]"},
        {"[[u32; 2]; 3]", T::FixedArray{T::FixedArray{T::U32{}, 2}, 3}, "[[u32; 2]; 3]"},
        {"[u32; x]", T::Other{"[u32; x]"}, "[u32; x]"},
        {"[;3]", T::FixedArray{T::Other{""}, 3}, "[; 3]"},
        {"u32?", T::Other{"u32?"}, "u32?"},
        {"\u00A0u64\u3000", T::U64{}, "u64"},
    };
    for (const auto& c : cases) {
        SimpleType parsed = parse_simple_type(c.input);
        // The value is checked as well as the text, because Other prints its input unchanged:
        // "[u32; x]" would pass a text check whether or not it was taken for an array.
        EXPECT_EQ(parsed, c.expected) << "input: '" << c.input << "'";
        EXPECT_EQ(to_text(parsed), c.printed) << "input: '" << c.input << "'";
    }
}

// Each pair differs in one respect: the exact flag, the element type, the count, or the kind of
// type around the same name A.
TEST(SimpleTypeTest, EqualityComparesPayloadsDeeply) {
    EXPECT_NE(SimpleType(T::StringN{32, true}), SimpleType(T::StringN{32, false}));
    EXPECT_NE(SimpleType(T::FixedArray{T::U32{}, 3}), SimpleType(T::FixedArray{T::U64{}, 3}));
    EXPECT_NE(SimpleType(T::FixedArray{T::U32{}, 3}), SimpleType(T::FixedArray{T::U32{}, 4}));
    EXPECT_NE(SimpleType(T::Enum{"A"}), SimpleType(T::Struct{"A"}));

    // Copies are independent values.
    SimpleType original = T::FixedArray{T::Enum{"Color"}, 2};
    SimpleType copy = original;
    // The element sits behind a pointer-like member, so a shallow copy would share it and this
    // rename would show up in original too. std::get throws if either level holds another kind of
    // type.
    std::get<T::Enum>(std::get<T::FixedArray>(copy.value).element->value).name = "Shade";
    EXPECT_EQ(to_text(original), "[enum Color; 2]");
    EXPECT_EQ(to_text(copy), "[enum Shade; 2]");
}

}  // namespace
}  // namespace brintdb::migrations
