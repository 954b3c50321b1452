// The debug text forms are stored in migration files, so they are checked
// against fixed strings. The quoted-string expectations were produced once
// by printing each input with Rust's `{:?}` and pasted here.
#include <parser/ast.hpp>
#include <parser/debug_text.hpp>
#include <parser/lexer.hpp>

#include <gtest/gtest.h>

namespace {

using namespace brintdb::parser;
using namespace brintdb::parser::ast;

TEST(DebugQuote, MatchesTheStoredEscaping) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"quote\"back\\slash", R"("quote\"back\\slash")"},
        {std::string("nl\ncr\rtab\tnul\0", 14), R"("nl\ncr\rtab\tnul\0")"},
        {"bell\x07" "esc\x1b" "del\x7f", R"("bell\u{7}esc\u{1b}del\u{7f}")"},
        {"e\u0301", R"("e\u{301}")"},
        {"\u0301start", R"("\u{301}start")"},
        {"zero\u200bwidth", R"("zero\u{200b}width")"},
        {"nb\u00a0sp", R"("nb\u{a0}sp")"},
        {"soft\u00adhyphen", R"("soft\u{ad}hyphen")"},
        {"line\u2028para\u2029", R"("line\u{2028}para\u{2029}")"},
        {"emoji😀🎉", R"("emoji😀🎉")"},
        {"flag🇩🇪", R"("flag🇩🇪")"},
        {"zwj👨\u200d👩", R"("zwj👨\u{200d}👩")"},
        {"variation\ufe0f", R"("variation\u{fe0f}")"},
        {"private\ue000", R"("private\u{e000}")"},
        {"unassigned\u0378", R"("unassigned\u{378}")"},
        {"c1\u0085\u009f", R"("c1\u{85}\u{9f}")"},
        {"bom\ufeff", R"("bom\u{feff}")"},
        {"ideographic\u3000space", R"("ideographic\u{3000}space")"},
        {"héllo wörld ß 日本語", R"("héllo wörld ß 日本語")"},
        {"rtl\u200fmark", R"("rtl\u{200f}mark")"},
        {"tag\U000e0041", R"("tag\u{e0041}")"},
        {"hangul\u1160", "\"hangul\u1160\""},
        {"devanagari\u094d", R"("devanagari\u{94d}")"},
        {"replacement\ufffd", "\"replacement\ufffd\""},
        {"noncharacter\ufffe", R"("noncharacter\u{fffe}")"},
        {"'single'", R"("'single'")"},
    };
    // The label is the expected text, in which invisible characters of the input can be read.
    for (const auto& c : cases) EXPECT_EQ(debug_quote(c.input), c.expected) << c.expected;
}

TEST(DebugText, TokensShowKindAndPayload) {
    using lexer::Token;
    using lexer::TokenKind;
    // A token made by bare() prints its kind and no parentheses.
    EXPECT_EQ(Token::bare(TokenKind::Colon).debug_text(), "Colon");
    EXPECT_EQ(Token::bare(TokenKind::Eof).debug_text(), "Eof");
    EXPECT_EQ(Token::bare(TokenKind::TypeCharDeprecated).debug_text(), "TypeCharDeprecated");
    EXPECT_EQ(Token::ident("name").debug_text(), R"(Ident("name"))");
    // The fraction is kept as text and therefore printed in quotes, whereas whole numbers are
    // printed bare with their sign.
    EXPECT_EQ(Token::fractional("0.5").debug_text(), R"(Fractional("0.5"))");
    // The payload goes through the same escaping as debug_quote, so the inner quote and the
    // newline come out as \" and \n.
    EXPECT_EQ(Token::str("a\"b\n").debug_text(), R"(Str("a\"b\n"))");
    EXPECT_EQ(Token::num(42).debug_text(), "Number(42)");
    EXPECT_EQ(Token::num(-7).debug_text(), "Number(-7)");
}

// Protocol and path are fixed so that the cases differ in their relations alone. Passing {} gives
// default relations, which print as None.
ComponentReference card(ComponentRelations relations) {
    return ComponentReference{ComponentProtocol::Tsx, "pages/user/card", std::move(relations)};
}

TEST(DebugText, FieldTypes) {
    struct Case {
        FieldType type;
        std::string expected;
    };
    // Wrapped types print from the outside in, and two nullable layers stay two instead of being
    // merged. StringN names its members, while Bytes and FixedArray list theirs by position. A
    // relation prints two layers, as in Relation(OneToMany("Post")). These strings are compared
    // whole, so spacing and member order matter as well.
    const std::vector<Case> cases = {
        {FieldType::U32{}, "U32"},
        {FieldType::U64{}, "U64"},
        {FieldType::I32{}, "I32"},
        {FieldType::I64{}, "I64"},
        {FieldType::F64{}, "F64"},
        {FieldType::Bool{}, "Bool"},
        {FieldType::String{}, "String"},
        {FieldType::Uuid{}, "Uuid"},
        {FieldType::Timestamp{TimestampUnit::Millis}, "Timestamp(Millis)"},
        {FieldType::Timestamp{TimestampUnit::Seconds}, "Timestamp(Seconds)"},
        {FieldType::Timestamp{TimestampUnit::Micros}, "Timestamp(Micros)"},
        {FieldType::Json{}, "Json"},
        {FieldType::Decimal{}, "Decimal"},
        {FieldType::Enum{"Status"}, R"(Enum("Status"))"},
        {FieldType::Bytes{16}, "Bytes(16)"},
        {FieldType::StringN{26, true}, "StringN { chars: 26, exact: true }"},
        {FieldType::fixed_array(FieldType::U32{}, 3), "FixedArray(U32, 3)"},
        {FieldType::StructType{"Point"}, R"(StructType("Point"))"},
        {FieldType::OptionalStructType{"Point"}, R"(OptionalStructType("Point"))"},
        {FieldType::nullable(FieldType::U64{}), "Nullable(U64)"},
        {FieldType::nullable(FieldType::nullable(FieldType::StringN{8, false})),
         "Nullable(Nullable(StringN { chars: 8, exact: false }))"},
        {FieldType::relation(RelationType::Kind::OneToMany, "Post"), R"(Relation(OneToMany("Post")))"},
        {FieldType::relation(RelationType::Kind::RequiredReference, "User"), R"(Relation(RequiredReference("User")))"},
        {FieldType::relation(RelationType::Kind::OptionalReference, "User"), R"(Relation(OptionalReference("User")))"},
        {FieldType::relation(RelationType::Kind::ManyToMany, "Tag"), R"(Relation(ManyToMany("Tag")))"},
        {FieldType::Component{card({})},
         R"(Component(ComponentReference { protocol: Tsx, path: "pages/user/card", relations: None }))"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.type), c.expected);
}

// Named and Exclusive each hold another value, which is printed in full inside them. The flag
// greater is what tells ">0" from "<0", as the number itself is the same kind of value in both.
TEST(DebugText, ConstraintValues) {
    EXPECT_EQ(debug_text(ConstraintValue::number(5)), "Number(5)");
    EXPECT_EQ(debug_text(ConstraintValue::number(-5)), "Number(-5)");
    EXPECT_EQ(debug_text(ConstraintValue::fractional("0.5")), R"(Fractional("0.5"))");
    EXPECT_EQ(debug_text(ConstraintValue::string("user")), R"(String("user"))");
    EXPECT_EQ(debug_text(ConstraintValue::string("tab\there")), R"(String("tab\there"))");
    EXPECT_EQ(debug_text(ConstraintValue::named("max", ConstraintValue::number(64))),
              R"(Named { name: "max", value: Number(64) })");
    EXPECT_EQ(debug_text(ConstraintValue::exclusive(true, ConstraintValue::number(0))),
              "Exclusive { greater: true, value: Number(0) }");
    EXPECT_EQ(debug_text(ConstraintValue::exclusive(false, ConstraintValue::fractional("0.5"))),
              R"(Exclusive { greater: false, value: Fractional("0.5") })");
}

TEST(DebugText, ComponentReferencesAndIndexTypes) {
    EXPECT_EQ(debug_text(card({})),
              R"(ComponentReference { protocol: Tsx, path: "pages/user/card", relations: None })");
    // The second member is the list of names. It is empty here and does not appear in the text for
    // All.
    EXPECT_EQ(debug_text(card({ComponentRelations::Kind::All, {}})),
              R"(ComponentReference { protocol: Tsx, path: "pages/user/card", relations: All })");
    // The names keep the order given, so posts stays ahead of author and is not sorted behind it.
    EXPECT_EQ(debug_text(ComponentReference{ComponentProtocol::Api, "users/list",
                                            {ComponentRelations::Kind::Specific, {"posts", "author"}}}),
              R"(ComponentReference { protocol: Api, path: "users/list", relations: Specific(["posts", "author"]) })");
    EXPECT_EQ(debug_text(ComponentReference{ComponentProtocol::Jsx, "a", {}}),
              R"(ComponentReference { protocol: Jsx, path: "a", relations: None })");
    EXPECT_EQ(debug_text(IndexType::Hash), "Hash");
    EXPECT_EQ(debug_text(IndexType::BTree), "BTree");
}

// This is the readable counterpart of debug_text and drops detail that the debug form keeps: a
// one-to-many and a many-to-many relation both read as a name in brackets, so the text cannot be
// used to tell them apart.
TEST(TextForms, FieldTypeText) {
    struct Case {
        FieldType type;
        std::string expected;
    };
    // The question mark of a nullable type follows the whole inner text, which gives "Status (an
    // enum)?". OptionalStructType is a type of its own and puts the mark straight after the name,
    // as in "Point? (a struct)".
    const std::vector<Case> cases = {
        {FieldType::nullable(FieldType::StringN{26, true}), "string(26!)?"},
        {FieldType::fixed_array(FieldType::Bytes{16}, 4), "[bytes(16); 4]"},
        {FieldType::nullable(FieldType::Enum{"Status"}), "Status (an enum)?"},
        {FieldType::Component{card({})}, "a component reference"},
        {FieldType::Timestamp{TimestampUnit::Micros}, "timestamp(us)"},
        {FieldType::Timestamp{TimestampUnit::Seconds}, "timestamp(s)"},
        {FieldType::StringN{10, false}, "string(10)"},
        {FieldType::StructType{"Point"}, "Point (a struct)"},
        {FieldType::OptionalStructType{"Point"}, "Point? (a struct)"},
        {FieldType::relation(RelationType::Kind::OneToMany, "Post"), "[Post]"},
        {FieldType::relation(RelationType::Kind::ManyToMany, "Tag"), "[Tag]"},
        {FieldType::relation(RelationType::Kind::RequiredReference, "User"), "*User"},
        {FieldType::relation(RelationType::Kind::OptionalReference, "User"), "?User"},
        {FieldType::Decimal{}, "decimal"},
    };
    for (const auto& c : cases) EXPECT_EQ(field_type_text(c.type), c.expected);
}

// Whole numbers and fractions print as plain text, and the string and exclusive values tested here
// fall back to their debug form.
TEST(TextForms, ConstraintValueText) {
    EXPECT_EQ(constraint_value_text(ConstraintValue::number(-3)), "-3");
    // The fraction is carried as text, so its trailing zero survives; going through a
    // floating-point number would lose it.
    EXPECT_EQ(constraint_value_text(ConstraintValue::fractional("0.50")), "0.50");
    EXPECT_EQ(constraint_value_text(ConstraintValue::string("cascade")), R"(String("cascade"))");
    EXPECT_EQ(constraint_value_text(ConstraintValue::exclusive(true, ConstraintValue::number(1))),
              "Exclusive { greater: true, value: Number(1) }");
}

}  // namespace
