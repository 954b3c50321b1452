// Lookups on the syntax tree and the relation detection the generators use.
#include <parser/parser.hpp>

#include <gtest/gtest.h>

namespace {

using brintdb::parser::Parser;
using namespace brintdb::parser::ast;

Schema parse(const std::string& source) {
    auto parser = Parser::create(source);
    EXPECT_TRUE(parser) << parser.error();
    // Parsing without validation lets the tests use schemas with unknown model names such as Ghost
    // or with two models of one name.
    auto schema = parser->parse_unvalidated();
    EXPECT_TRUE(schema) << schema.error();
    // A failed parse has already been recorded above; the empty schema just gives the caller
    // something to return.
    return schema ? *schema : Schema{};
}

// Wraps the body in a model M and names its identity field, or gives "none" if there is none. A
// body with several fields separates them by line breaks.
std::string identity_of(const std::string& body) {
    auto schema = parse("M {\n" + body + "\n}\n");
    const Field* field = schema.models[0].identity_field();
    // Checked on each call, so every case also proves that has_identity() agrees with the pointer.
    EXPECT_EQ(field != nullptr, schema.models[0].has_identity());
    // The pointer leads into the local schema, so the name is copied out before the schema is
    // destroyed.
    return field ? field->name : "none";
}

// A field named exactly "id" wins, even without a plus sign and after a field that has one.
// Failing that, the first field with a plus sign is taken, so a comes before b. "Id" and "ID" do
// not count as "id".
TEST(Lookups, IdentityField) {
    EXPECT_EQ(identity_of("id: +u64"), "id");
    EXPECT_EQ(identity_of("key: +u64"), "key");
    EXPECT_EQ(identity_of("key: +u64\nid: uuid"), "id");
    EXPECT_EQ(identity_of("a: +u64\nb: +uuid"), "a");
    EXPECT_EQ(identity_of("name: string"), "none");
    EXPECT_EQ(identity_of("Id: uuid\nID: u32"), "none");
}

TEST(Lookups, FindByExactName) {
    auto schema = parse("struct Point { x: f64 }\nenum Kind { A }\nUser { id: +uuid }\nUser { id: +u32 }\n");
    // User is declared twice and the first one is found. Comparing addresses proves which one it
    // is and that the lookup points into the schema instead of at a copy.
    EXPECT_EQ(schema.find_model("User"), &schema.models[0]);
    EXPECT_EQ(schema.find_model("user"), nullptr);
    // Models, structs and enums are looked up apart, so a struct name finds no model.
    EXPECT_EQ(schema.find_model("Point"), nullptr);
    EXPECT_EQ(schema.find_model("Kind"), nullptr);
    EXPECT_EQ(schema.find_struct("Point"), &schema.structs[0]);
    EXPECT_EQ(schema.find_enum("Kind"), &schema.enums[0]);
    EXPECT_EQ(schema.find_enum("Point"), nullptr);
}

TEST(Lookups, EnumNameAndInlineStringSpecs) {
    // enum_name() looks through nullable wrappers at any depth shown here, but not into an array,
    // as the next check tells.
    const FieldType nested = FieldType::nullable(FieldType::nullable(FieldType::Enum{"X"}));
    EXPECT_EQ(nested.enum_name(), "X");
    EXPECT_FALSE(FieldType::fixed_array(FieldType::Enum{"X"}, 3).enum_name());
    EXPECT_FALSE(FieldType(FieldType::StructType{"X"}).enum_name());

    const FieldType inline_string = FieldType::nullable(FieldType::StringN{10, true});
    EXPECT_EQ(inline_string_spec(inline_string), (InlineStringSpec{10, true}));
    // The element lookup passes three layers to reach string(4): the outer nullable, the array and
    // the nullable around its element. The plain lookup stops at the array and finds nothing.
    const FieldType in_array = FieldType::nullable(FieldType::fixed_array(FieldType::nullable(FieldType::StringN{4, false}), 2));
    EXPECT_FALSE(inline_string_spec(in_array));
    EXPECT_EQ(element_inline_string_spec(in_array), (InlineStringSpec{4, false}));
    EXPECT_FALSE(element_inline_string_spec(FieldType::String{}));
}

// One line of debug text for each relation, in the order found; an empty string means that none
// was detected.
std::string relations(const std::string& source) {
    std::string out;
    for (const auto& r : parse(source).detect_relations()) out += debug_text(r) + "\n";
    return out;
}

std::string pairs(const std::string& source) {
    std::string out;
    for (const auto& r : parse(source).detect_many_to_many_relations()) {
        out += r.left_model + "." + r.left_field + " <-> " + r.right_model + "." + r.right_field + "\n";
    }
    return out;
}

// A record needs a list field on the parent and a reference back to it on the child. "*User" makes
// it required and "?User" does not. Without the reference back, or with a child model that is not
// declared, nothing is reported.
TEST(Relations, OneToMany) {
    EXPECT_EQ(relations("User { posts: [Post] }\nPost { author: *User }"),
              "Relation { parent_model: \"User\", parent_field: \"posts\", child_model: \"Post\", child_field: "
              "\"author\", required: true }\n");
    EXPECT_EQ(relations("User { posts: [Post] }\nPost { author: ?User }"),
              "Relation { parent_model: \"User\", parent_field: \"posts\", child_model: \"Post\", child_field: "
              "\"author\", required: false }\n");
    EXPECT_EQ(relations("User { posts: [Post] }\nPost { title: string }"), "");
    EXPECT_EQ(relations("User { posts: [Ghost] }"), "");
    // A nullable list or an array is not a list field.
    EXPECT_EQ(relations("User { posts: [Post; 2] }\nPost { author: *User }"), "");
    // Two back-references give two records; a model can be its own child.
    EXPECT_EQ(relations("User { posts: [Post] }\nPost { author: *User\n editor: ?User }\nNode { children: [Node]\n "
                        "parent: ?Node }"),
              "Relation { parent_model: \"User\", parent_field: \"posts\", child_model: \"Post\", child_field: "
              "\"author\", required: true }\n"
              "Relation { parent_model: \"User\", parent_field: \"posts\", child_model: \"Post\", child_field: "
              "\"editor\", required: false }\n"
              "Relation { parent_model: \"Node\", parent_field: \"children\", child_model: \"Node\", child_field: "
              "\"parent\", required: false }\n");
}

// Each pair is listed once with the smaller model name on the left, so the order of declaration
// does not matter. A list of the own model pairs with itself.
TEST(Relations, ManyToMany) {
    EXPECT_EQ(pairs("Post { tags: [Tag] }\nTag { posts: [Post] }"), "Post.tags <-> Tag.posts\n");
    EXPECT_EQ(pairs("Tag { posts: [Post] }\nPost { tags: [Tag] }"), "Post.tags <-> Tag.posts\n");
    EXPECT_EQ(pairs("Zoo { keepers: [Keeper] }\nKeeper { zoos: [Zoo] }"), "Keeper.zoos <-> Zoo.keepers\n");
    EXPECT_EQ(pairs("User { posts: [Post] }\nPost { author: *User\n likers: [User] }"), "Post.likers <-> User.posts\n");
    EXPECT_EQ(pairs("User { friends: [User] }"), "User.friends <-> User.friends\n");
    // Within one model, two list fields give three pairs, and the mixed one appears once as b with
    // a, not again as a with b.
    EXPECT_EQ(pairs("User { a: [User]\n b: [User] }"),
              "User.a <-> User.a\nUser.b <-> User.a\nUser.b <-> User.b\n");
    EXPECT_EQ(pairs("Post { tags: [Ghost] }"), "");
    // A proper prefix sorts first.
    EXPECT_EQ(pairs("Tags { t: [Tag] }\nTag { ts: [Tags] }"), "Tag.ts <-> Tags.t\n");
}

// The field posts counts twice: with author it forms a one-to-many relation, and with likers a
// many-to-many one. It is the right side there because Post sorts before User.
TEST(Relations, OneListFieldInBothKinds) {
    const std::string source = "User { posts: [Post] }\nPost { author: *User\n likers: [User] }";
    auto schema = parse(source);
    // ASSERT ends the test on a wrong size, so the index 0 below is never read from an empty list.
    ASSERT_EQ(schema.detect_relations().size(), 1u);
    EXPECT_EQ(schema.detect_relations()[0].parent_field, "posts");
    ASSERT_EQ(schema.detect_many_to_many_relations().size(), 1u);
    EXPECT_EQ(schema.detect_many_to_many_relations()[0].right_field, "posts");
}

TEST(Lookups, TreeIsACopyableValue) {
    auto schema = parse("struct P { a: [u32; 2]? }\nM { id: +uuid\n x: u32 @min(>1) }\n");
    Schema copy = schema;
    EXPECT_EQ(copy, schema);
    // Field 1 is x, which holds the @min constraint. If the copy shared its fields with the
    // original, clearing them here would leave both equal and the next check would fail.
    copy.models[0].fields[1].constraints.clear();
    EXPECT_NE(copy, schema);
}

}  // namespace
