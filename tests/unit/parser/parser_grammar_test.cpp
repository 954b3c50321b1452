// What the field, type, constraint and directive grammar builds.
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace {

using brintdb::parser::Parser;
using namespace brintdb::parser::ast;
using parser_test::model_with;

// The model M of `model_with(line)`, parsed without validation.
Model parse_model(const std::string& line) {
    auto parser = Parser::create(model_with(line));
    // EXPECT is used because ASSERT can only stand in a function returning void, and this one
    // returns a model.
    EXPECT_TRUE(parser);
    auto schema = parser->parse_unvalidated();
    EXPECT_TRUE(schema) << schema.error();
    // After a failed parse an empty model goes back, so callers must check sizes before they index
    // into it.
    if (!schema || schema->models.empty()) return {};
    return schema->models[0];
}

Field parse_field(const std::string& line) {
    auto model = parse_model(line);
    // The line under test supplies the second field, after the one the wrapper model already has.
    // A line that holds only a directive adds no field and would end up here.
    if (model.fields.size() < 2) {
        ADD_FAILURE() << "no second field in: " << line;
        return {};
    }
    return model.fields[1];
}

TEST(Grammar, FieldTypesAndMarkers) {
    struct Case {
        std::string line;
        std::string type;
    };
    // Brackets with a count make a fixed array, but [Post] without one is a one-to-many relation.
    // A leading ? makes a primitive nullable and a name an optional reference, while a trailing ?
    // on a name gives an optional struct. Without a size, bytes is just another name and reads as
    // a struct type, as does tsx without a path. A lone * in @relations means all; beside other
    // names it is kept as one more entry of the list. A second @relations replaces the first.
    const std::vector<Case> cases = {
        {"a: u32", "U32"},
        {"a: u64", "U64"},
        {"a: i32", "I32"},
        {"a: i64", "I64"},
        {"a: f64", "F64"},
        {"a: bool", "Bool"},
        {"a: string", "String"},
        {"a: uuid", "Uuid"},
        {"a: json", "Json"},
        {"a: decimal", "Decimal"},
        {"a: timestamp", "Timestamp(Millis)"},
        {"a: timestamp(s)", "Timestamp(Seconds)"},
        {"a: timestamp(ms)", "Timestamp(Millis)"},
        {"a: timestamp(us)", "Timestamp(Micros)"},
        {"a: string(255!)", "StringN { chars: 255, exact: true }"},
        {"a: string(1)", "StringN { chars: 1, exact: false }"},
        {"a: bytes(16)", "Bytes(16)"},
        {"a: bytes", "StructType(\"bytes\")"},
        {"a: dims", "StructType(\"dims\")"},
        {"a: [f64; 3]", "FixedArray(F64, 3)"},
        {"a: [Slot; 4]", "FixedArray(StructType(\"Slot\"), 4)"},
        {"a: [bytes(16); 2]", "FixedArray(Bytes(16), 2)"},
        {"a: [string(8!); 2]", "FixedArray(StringN { chars: 8, exact: true }, 2)"},
        {"a: [timestamp(us); 2]", "FixedArray(Timestamp(Micros), 2)"},
        {"a: [u32; 3]?", "Nullable(FixedArray(U32, 3))"},
        {"a: [Post]", "Relation(OneToMany(\"Post\"))"},
        {"a: *User", "Relation(RequiredReference(\"User\"))"},
        {"a: ?User", "Relation(OptionalReference(\"User\"))"},
        {"a: string?", "Nullable(String)"},
        {"a: bytes(4)?", "Nullable(Bytes(4))"},
        {"a: string(10)?", "Nullable(StringN { chars: 10, exact: false })"},
        {"a: ?u32", "Nullable(U32)"},
        {"a: ?bytes(8)", "Nullable(Bytes(8))"},
        {"a: ?string(4)", "Nullable(StringN { chars: 4, exact: false })"},
        {"a: ?timestamp(s)", "Nullable(Timestamp(Seconds))"},
        {"a: Address?", "OptionalStructType(\"Address\")"},
        {"a: char(20)", "Bytes(20)"},
        {"a: tsx://pages/user/card",
         "Component(ComponentReference { protocol: Tsx, path: \"pages/user/card\", relations: None })"},
        {"a: jsx://widgets/x", "Component(ComponentReference { protocol: Jsx, path: \"widgets/x\", relations: None })"},
        {"a: api://users/list",
         "Component(ComponentReference { protocol: Api, path: \"users/list\", relations: None })"},
        {"a: tsx://card @relations(posts)",
         "Component(ComponentReference { protocol: Tsx, path: \"card\", relations: Specific([\"posts\"]) })"},
        {"a: tsx://card @relations(*)",
         "Component(ComponentReference { protocol: Tsx, path: \"card\", relations: All })"},
        {"a: tsx://card @relations(posts, author, *)",
         "Component(ComponentReference { protocol: Tsx, path: \"card\", relations: Specific([\"posts\", \"author\", "
         "\"*\"]) })"},
        {"a: tsx://card @relations(*) @relations(posts)",
         "Component(ComponentReference { protocol: Tsx, path: \"card\", relations: Specific([\"posts\"]) })"},
        {"a: tsx", "StructType(\"tsx\")"},
    };
    // Compares the debug text, so the sizes, flags and nested types inside a field type are
    // checked along with its kind.
    for (const auto& c : cases) EXPECT_EQ(debug_text(parse_field(c.line).field_type), c.type) << c.line;
}

TEST(Grammar, MarkersAndIndexType) {
    auto email = parse_field("email: &^string @email");
    EXPECT_TRUE(email.unique);
    EXPECT_TRUE(email.indexed);
    EXPECT_FALSE(email.auto_generate);
    // The index type follows from the field type and is set even without the ^ marker. Here u32,
    // timestamp and decimal give BTree and string gives Hash. The nullable u32? gives Hash too,
    // although plain u32 does not.
    EXPECT_EQ(email.index_type, IndexType::Hash);
    ASSERT_EQ(email.constraints.size(), 1u);
    EXPECT_EQ(debug_text(email.constraints[0]), "Constraint { name: \"email\", args: [] }");

    EXPECT_EQ(parse_field("age: ^u32").index_type, IndexType::BTree);
    EXPECT_EQ(parse_field("age: u32").index_type, IndexType::BTree);
    EXPECT_EQ(parse_field("at: timestamp(us)").index_type, IndexType::BTree);
    EXPECT_EQ(parse_field("price: decimal").index_type, IndexType::BTree);
    EXPECT_EQ(parse_field("age: u32?").index_type, IndexType::Hash);
    EXPECT_EQ(parse_field("name: string").index_type, IndexType::Hash);

    // Markers may come in any order, and a repeated one has no further effect.
    auto counter = parse_field("n: ^+&+u32");
    EXPECT_TRUE(counter.auto_generate && counter.unique && counter.indexed);
    // The + marker sets a flag and leaves the field type as it is.
    EXPECT_EQ(parse_field("n: +u32").field_type, FieldType(FieldType::U32{}));
    ASSERT_TRUE(parse_field("n: +u32").position);
    // A field's position is that of its name, not of its marker or type. The parentheses around
    // Position are needed because the macro would split its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*parse_field("n: +u32").position, (Position{3, 3}));
}

TEST(Grammar, ConstraintArguments) {
    struct Case {
        std::string line;
        std::string constraint;
    };
    // A > or < before a number wraps it as an exclusive bound, with greater telling which side.
    // Bare words, quoted strings and * all become String, so cascade and "cascade" would look the
    // same afterwards. Fractions stay text, which keeps the last zero of 0.50. Positional and
    // named arguments may be mixed here, as they are in @x; the ban on that is particular to
    // @length.
    const std::vector<Case> cases = {
        {"n: u32 @min(>0)", "Constraint { name: \"min\", args: [Exclusive { greater: true, value: Number(0) }] }"},
        {"n: f64 @max(<1.5)",
         "Constraint { name: \"max\", args: [Exclusive { greater: false, value: Fractional(\"1.5\") }] }"},
        {"r: string @default(\"user\")", "Constraint { name: \"default\", args: [String(\"user\")] }"},
        {"r: *User @on_delete(cascade)", "Constraint { name: \"on_delete\", args: [String(\"cascade\")] }"},
        {"s: string @length(min: 3, max: 64)",
         "Constraint { name: \"length\", args: [Named { name: \"min\", value: Number(3) }, Named { name: \"max\", "
         "value: Number(64) }] }"},
        {"s: string @x(*, -2, 0.50, a: b, c: \"d\", e: 1.5)",
         "Constraint { name: \"x\", args: [String(\"*\"), Number(-2), Fractional(\"0.50\"), Named { name: \"a\", value: "
         "String(\"b\") }, Named { name: \"c\", value: String(\"d\") }, Named { name: \"e\", value: Fractional(\"1.5\") "
         "}] }"},
        {"s: string @pattern(\"^[a-z]+$\")", "Constraint { name: \"pattern\", args: [String(\"^[a-z]+$\")] }"},
    };
    for (const auto& c : cases) {
        auto field = parse_field(c.line);
        // Must hold before the element is read below, and also shows that a long argument list
        // still makes a single constraint.
        ASSERT_EQ(field.constraints.size(), 1u) << c.line;
        EXPECT_EQ(debug_text(field.constraints[0]), c.constraint) << c.line;
    }
    auto two = parse_field("s: string @min(1) @max(9)");
    ASSERT_EQ(two.constraints.size(), 2u);
    EXPECT_TRUE(two.has_constraint("min"));
    EXPECT_TRUE(two.has_constraint("max"));
    // Constraint names are matched with their case.
    EXPECT_FALSE(two.has_constraint("Min"));
    // On a component field @relations becomes part of the type and is not kept among the
    // constraints.
    EXPECT_TRUE(parse_field("c: tsx://card @relations(*)").constraints.empty());
}

TEST(Grammar, ModelDirectives) {
    // @soft_delete appears twice, once in front of a field on the same line and once alone; both
    // set the same flag. The indexes are written after the fields they name.
    auto parser = Parser::create(
        "M {\n  @soft_delete id: +uuid\n  user_id: u64\n  created_at: timestamp\n  title: string\n"
        "  @index(user_id, created_at)\n  @index(title, user_id, id)\n  @projection(summary: id, title)\n"
        "  @soft_delete\n}\n");
    auto schema = parser->parse_unvalidated();
    ASSERT_TRUE(schema) << schema.error();
    const auto& m = schema->models[0];
    EXPECT_TRUE(m.soft_delete);
    // Only id, user_id, created_at and title count; the directives between and around them add no
    // fields.
    EXPECT_EQ(m.fields.size(), 4u);
    // Each @index adds one list, with its names in written order: title comes before user_id and
    // id although the model declares it last.
    EXPECT_EQ(m.composite_indexes,
              (std::vector<std::vector<std::string>>{{"user_id", "created_at"}, {"title", "user_id", "id"}}));
    ASSERT_EQ(m.projections.size(), 1u);
    EXPECT_EQ(debug_text(m.projections[0]), "Projection { name: \"summary\", fields: [\"id\", \"title\"] }");
}

TEST(Grammar, EnumsAndDeclarations) {
    // Variants may be separated by commas or by newlines, and a trailing comma is accepted, so
    // both spellings must give the same list.
    auto a = Parser::create("enum Status { Active, Inactive, }")->parse_unvalidated();
    auto b = Parser::create("enum Status {\n  Active\n  Inactive\n}\n")->parse_unvalidated();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->enums[0].variants, (std::vector<std::string>{"Active", "Inactive"}));
    EXPECT_EQ(a->enums[0].variants, b->enums[0].variants);
    // The position is that of the name, not of the keyword: "enum " takes five columns, so Status
    // starts at 6.
    EXPECT_EQ(*a->enums[0].position, (Position{1, 6}));
    auto s = Parser::create("\n\nstruct  Point {\n  x: f64\n}")->parse_unvalidated();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->structs[0].position, (Position{3, 9}));
}

TEST(Grammar, EnumNamesResolveOnlyInAModelFieldsOwnType) {
    // The enum is declared last on purpose for this check: a field may use an enum that comes
    // later in the source, so names can only be resolved once the declarations are known.
    const std::string source =
        "M {\n  id: +uuid\n  s: Status\n  o: Status?\n  arr: [Status; 2]\n  r: *Status\n  q: ?Status\n}\n"
        "struct P { s: Status }\n"
        "enum Status { Active }\n";
    auto schema = Parser::create(source)->parse_unvalidated();
    ASSERT_TRUE(schema) << schema.error();
    const auto& f = schema->models[0].fields;
    // A bare name is first read as a struct type and becomes an enum only in a model field's own
    // type, nullable or not. Array elements, references and struct fields keep the form they were
    // parsed in, as the next five checks show.
    EXPECT_EQ(debug_text(f[1].field_type), "Enum(\"Status\")");
    EXPECT_EQ(debug_text(f[2].field_type), "Nullable(Enum(\"Status\"))");
    EXPECT_EQ(debug_text(f[3].field_type), "FixedArray(StructType(\"Status\"), 2)");
    EXPECT_EQ(debug_text(f[4].field_type), "Relation(RequiredReference(\"Status\"))");
    EXPECT_EQ(debug_text(f[5].field_type), "Relation(OptionalReference(\"Status\"))");
    EXPECT_EQ(debug_text(schema->structs[0].fields[0].field_type), "StructType(\"Status\")");
    EXPECT_EQ(f[1].field_type.enum_name(), "Status");
    // enum_name() looks through Nullable but gives nothing for an array, whose element was not
    // resolved.
    EXPECT_EQ(f[2].field_type.enum_name(), "Status");
    EXPECT_FALSE(f[3].field_type.enum_name());
}

TEST(Grammar, DirectiveAndFieldShareALineAndCommentsAreSkipped) {
    // Uses the full parse(), so validation has to accept the result as well. The comments follow a
    // space, which the lexer needs in order to take // as a comment.
    auto schema = Parser::create("// users\nUser { // the people\n  @soft_delete id: +uuid // key\n}\n")->parse();
    ASSERT_TRUE(schema) << schema.error();
    EXPECT_TRUE(schema->models[0].soft_delete);
    EXPECT_EQ(schema->models[0].fields[0].name, "id");
}

}  // namespace
