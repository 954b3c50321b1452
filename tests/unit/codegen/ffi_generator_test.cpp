/*
 * Checks what the bindings layer derives from a schema (relation operations, Arrow exports,
 * prefixed symbols) and the C library source, header and Cargo manifest that FfiGenerator builds.
 * The tests parse a schema text and compare the result with literal names and messages, so a
 * changed spelling fails here even where the behaviour stays the same. The rules for stems come
 * first, as the later clash tests rest on them: two items that flatten to one exported symbol make
 * the generator refuse the schema. No test leaves state behind for another.
 */
#include "schema_fixture.hpp"

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/ffi_generator.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brintdb::codegen {
namespace {

using bindings::RelationKind;
using test::parse_schema;

// Keeps the order in which relation_ops returns the operations, so comparing the lists also
// catches a reordering, an extra operation or a missing one.
std::vector<std::string> stems(const parser::ast::Schema& schema) {
    std::vector<std::string> out;
    for (const auto& op : bindings::relation_ops(schema)) out.push_back(op.stem);
    return out;
}

TEST(RelationOps, StemsOrderAndTakenSet) {
    struct Case {
        const char* what;
        const char* schema;
        std::vector<std::string> stems;
    };
    // An empty expected list means no operation may come out. UserPost has no identity and gets no
    // operation of its own, yet it still claims user_post_tag, which leaves nothing for
    // User.post_tag.
    const std::vector<Case> cases = {
        {"two back-references give _by_ pairs, never the plain list",
         "User { id: +uuid\n posts: [Post] }\nPost { id: +uuid\n author: *User\n editor: ?User }",
         {"post_author", "post_editor", "user_posts_by_author", "user_posts_by_editor"}},
        {"one back-reference gives the plain list",
         "User { id: +uuid\n posts: [Post] }\nPost { id: +uuid\n author: *User }", {"post_author", "user_posts"}},
        {"equal stems from two models: the first wins",
         "UserPost { id: +uuid\n tag: *User }\nUser { id: +uuid\n post_tag: *User }", {"user_post_tag"}},
        {"an identity-less model's stem blocks a later one",
         "UserPost { name: string\n tag: *User }\nUser { id: +uuid\n post_tag: *User }", {}},
        {"a reference to a missing model takes no stem",
         "A { id: +uuid\n b: *Missing }", {}},
        {"many-to-many: link, unlink, left traversal, its snapshot form, right traversal",
         "Tag { id: +uuid\n posts: [Post] }\nPost { id: +u64\n tags: [Tag] }",
         {"link_post_tag", "unlink_post_tag", "post_tags", "post_tags_at", "tag_posts"}},
        {"a taken traversal stem also drops its snapshot form",
         "post { id: +uuid\n tags: *Tag }\nPost { id: +u64\n tags: [Tag] }\nTag { id: +uuid\n posts: [Post] }",
         {"post_tags", "link_post_tag", "unlink_post_tag", "tag_posts"}},
        {"a one-to-many list takes the right-to-left traversal's stem",
         "Post { id: +u64\n tags: [Tag]\n pinned: *Tag }\nTag { id: +uuid\n posts: [Post] }",
         {"post_pinned", "tag_posts", "link_post_tag", "unlink_post_tag", "post_tags", "post_tags_at"}},
        {"no many-to-many operation for an end without a fixed-size key",
         "A { id: +uuid\n bs: [B] }\nB { id: f64\n as: [A] }", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(stems(parse_schema(c.schema)), c.stems) << c.what;
}

TEST(RelationOps, KindsAndGoTypes) {
    const auto ops = bindings::relation_ops(
        parse_schema("Post { id: +u64\n tags: [Tag] }\nTag { id: i32\n posts: [Post] }"));
    // Stops the test here on a wrong count, since the lines below index up to ops[4].
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0].kind, RelationKind::Link);
    EXPECT_EQ(ops[0].method, "LinkPostTag");
    EXPECT_EQ(ops[0].key_type, "uint64");
    EXPECT_EQ(ops[0].other, "int32");
    // The order is link, unlink, left traversal, its snapshot form, right traversal, so index 3 is
    // post_tags_at and index 4 is tag_posts. For the link `other` holds the Go key type of the far
    // end, for the traversal the name of the model it returns.
    EXPECT_EQ(ops[3].kind, RelationKind::RelatedAt);
    EXPECT_EQ(ops[4].other, "Post");
}

// Columns that are nullable (nick, owner) or variable-length text (name) get no export, and Log
// gets none even for its u32 because it has no identity. A reference exports in the format of its
// target's key: Post.author is w:16 because User.id is a uuid.
TEST(ArrowExports, ExportableColumns) {
    const auto schema = parse_schema(
        "User { id: +uuid\n age: u32\n nick: u64?\n name: string\n at: timestamp }\n"
        "Post { id: +u64\n author: *User\n owner: ?User\n views: f64 }\nLog { line: string\n n: u32 }");
    std::vector<std::string> got;
    for (const auto& e : bindings::arrow_exports(schema)) got.push_back(e.stem + " " + std::string(e.format));
    EXPECT_EQ(got, (std::vector<std::string>{"user_id_export_arrow w:16", "user_age_export_arrow I",
                                             "user_at_export_arrow l", "post_id_export_arrow L",
                                             "post_author_export_arrow w:16", "post_views_export_arrow g"}));
    EXPECT_EQ(bindings::arrow_exports(schema)[1].method, "ExportUserAgeArrow");
}

TEST(SymbolPrefix, Substitution) {
    EXPECT_EQ(bindings::substitute_symbol_prefix("%SYM%open %SYM%close", "app_"), "app_open app_close");
    EXPECT_EQ(bindings::substitute_symbol_prefix("none", "app_"), "none");
    // Replaced text is not scanned again: a prefix that is itself the placeholder comes out once
    // instead of being expanded without end.
    EXPECT_EQ(bindings::substitute_symbol_prefix("%SYM%", "%SYM%"), "%SYM%");
}

TEST(FfiGenerator, RefusesPrefixesThatCannotFormIdentifiers) {
    const auto schema = parse_schema("User { id: +uuid }");
    for (const char* prefix : {"", "1app_", "my-app_", "app _"}) {
        auto generated = ffi::FfiGenerator::generate(schema, prefix);
        ASSERT_FALSE(generated) << prefix;
        // A bad prefix is reported as a generation error, unlike the name clashes below, because
        // the schema itself is valid.
        EXPECT_EQ(generated.error().kind, CodegenError::Kind::Generation);
        // The message quotes the prefix, so for the empty one the search is for two adjacent
        // quotes.
        EXPECT_NE(generated.error().message.find(std::string("'") + prefix + "'"), std::string::npos);
    }
    EXPECT_TRUE(ffi::FfiGenerator::generate(schema, "_a1_"));
}

// Symbols join the model's snake case name and the column name with underscores, which loses the
// boundary between them: User.name_x and UserName.x both become user_name_x. The message has to
// name both sources, since the symbol alone does not tell the user what to rename.
TEST(FfiGenerator, RefusesClashingSymbols) {
    struct Case {
        const char* schema;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"User { id: +uuid\n name_x: u64 }\nUserName { id: +uuid\n x: u64 }",
         "generated name 'app_user_name_x_export_arrow' in the C library comes from both column 'User.name_x' and "
         "column 'UserName.x'; rename one of them"},
        {"Error { id: +uuid\n code: *Error }",
         "generated name 'app_error_code' in the C library comes from both the library's fixed entry points and "
         "the reference 'Error.code'; rename one of them"},
        {"UserA { id: +uuid }\nUser_a { id: +uuid }",
         "generated name 'app_user_a_insert' in the C library comes from both model 'UserA' and model 'User_a'; "
         "rename one of them"},
    };
    for (const auto& c : cases) {
        auto generated = ffi::FfiGenerator::generate(parse_schema(c.schema), "app_");
        ASSERT_FALSE(generated) << c.schema;
        EXPECT_EQ(generated.error().kind, CodegenError::Kind::InvalidSchema);
        EXPECT_EQ(generated.error().message, c.message);
    }
}

TEST(FfiGenerator, OutputIsDeterministicAndDescribed) {
    const auto schema = parse_schema("User { id: +uuid\n posts: [Post] }\nPost { id: +u64\n author: *User }\n"
                                     "Note { text: string }");
    auto first = ffi::FfiGenerator::generate(schema, "app_");
    auto second = ffi::FfiGenerator::generate(schema, "app_");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->content, second->content);
    // The library counts all three models but the header below counts two, because Note has no
    // identity.
    EXPECT_EQ(first->description, "native FFI Layer-0 C-ABI spine (3 models)");
    const auto header = ffi::FfiGenerator::generate_header(schema, "app_", "0123456789abcdef");
    EXPECT_EQ(header.content, ffi::FfiGenerator::generate_header(schema, "app_", "0123456789abcdef").content);
    EXPECT_EQ(header.description, "C header (2 models)");
    EXPECT_EQ(header.content.find("%SYM%"), std::string::npos);
    EXPECT_NE(header.content.find("#define BRINTDB_FINGERPRINT \"0123456789abcdef\"\n"), std::string::npos);
    EXPECT_EQ(ffi::FfiGenerator::cargo_toml("a-ffi", "a-core"),
              ffi::FfiGenerator::cargo_toml("a-ffi", "a-core"));
    EXPECT_EQ(line_count(ffi::FfiGenerator::cargo_toml("a-ffi", "a-core")), 27u);
    const auto empty = ffi::FfiGenerator::generate_header(parse_schema("enum Color { Red }"), "", "f");
    EXPECT_EQ(empty.description, "C header (0 models)");
    // A schema with just an enum counts no models, yet the header still has 56 + 17 + 25 + 2 = 100
    // lines.
    EXPECT_EQ(line_count(empty.content), 56u + 17u + 25u + 2u);
}

}  // namespace
}  // namespace brintdb::codegen
