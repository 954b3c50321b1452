/*
 * Checks how schema fields become Go struct fields and which schemas the Go generator refuses
 * because two items would share a Go name. The field test asks the type functions directly and
 * also looks for the same declaration in the generated package, so the two cannot drift apart. The
 * clash test covers the separate scopes in which names must be unique: the package, the methods of
 * `DB` and the fields of one struct.
 */
#include "schema_fixture.hpp"

#include <codegen/bindings/go/go_generator.hpp>
#include <codegen/bindings/go/go_types.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brintdb::codegen {
namespace {

using test::parse_schema;

// References take the Go type of the target's key: `p` is uint64 through Big, `r` is string
// through Owner, and the missing target of `s` falls back to string. A nullable field becomes a
// pointer, except for json, which stays a plain json.RawMessage.
TEST(GoFieldType, DeclaredTypes) {
    const auto schema = parse_schema(R"(
enum Role { Admin }
struct Point { x: i32 }
Big { id: u64 }
Owner { id: +uuid }
Row {
    id: +uuid
    a: u32
    b: i64
    c: f64
    d: bool
    e: string(12)
    f: decimal
    g: timestamp
    h: Role
    i: Point
    j: Point?
    k: u32?
    l: json
    m: json?
    n: bytes(4)
    o: [u32; 2]
    p: *Big
    q: ?Big
    r: *Owner
    s: ?Missing
    t: [Owner]
    at: +timestamp
    u: +u64
})");
    struct Case {
        const char* field;
        const char* decl;
        bool raw;
        const char* tag;
    };
    // omitempty appears on the generated uuid and timestamp, whose Go type is string, but not on
    // the generated u64 `u`.
    const std::vector<Case> cases = {
        {"id", "string", false, "`json:\"id,omitempty\"`"},
        {"a", "uint32", false, "`json:\"a\"`"},
        {"b", "int64", false, "`json:\"b\"`"},
        {"c", "float64", false, "`json:\"c\"`"},
        {"d", "bool", false, "`json:\"d\"`"},
        {"e", "string", false, "`json:\"e\"`"},
        {"f", "string", false, "`json:\"f\"`"},
        {"g", "string", false, "`json:\"g\"`"},
        {"h", "Role", false, "`json:\"h\"`"},
        {"i", "Point", false, "`json:\"i\"`"},
        {"j", "*Point", false, "`json:\"j\"`"},
        {"k", "*uint32", false, "`json:\"k\"`"},
        {"l", "json.RawMessage", true, "`json:\"l\"`"},
        {"m", "json.RawMessage", true, "`json:\"m\"`"},
        {"n", "json.RawMessage", true, "`json:\"n\"`"},
        {"o", "json.RawMessage", true, "`json:\"o\"`"},
        {"p", "uint64", false, "`json:\"p\"`"},
        {"q", "*uint64", false, "`json:\"q\"`"},
        {"r", "string", false, "`json:\"r\"`"},
        {"s", "*string", false, "`json:\"s\"`"},
        {"t", "json.RawMessage", true, "`json:\"t\"`"},
        {"at", "string", false, "`json:\"at,omitempty\"`"},
        {"u", "uint64", false, "`json:\"u\"`"},
    };
    const auto* row = schema.find_model("Row");
    ASSERT_NE(row, nullptr);
    auto generated = go::GoGenerator::generate(schema, "app_", "0123456789abcdef");
    ASSERT_TRUE(generated.has_value()) << generated.error().message;
    // Rows are aligned as gofmt aligns them; compare with the padding folded.
    std::string content;
    // Drops a space that follows another space, so a row padded to `A    uint32` compares as `A
    // uint32`.
    for (char c : generated->content)
        if (c != ' ' || content.empty() || content.back() != ' ') content += c;
    for (const auto& c : cases) {
        // The return type is spelled out because `&f` and `nullptr` would deduce different types.
        // A null result lets the assertion below report a misspelt case name instead of
        // dereferencing it.
        const auto* field = [&]() -> const parser::ast::Field* {
            for (const auto& f : row->fields)
                if (f.name == c.field) return &f;
            return nullptr;
        }();
        ASSERT_NE(field, nullptr) << c.field;
        EXPECT_EQ(go::go_field_decl(schema, field->field_type), c.decl) << c.field;
        EXPECT_EQ(go::go_field_type(schema, field->field_type).raw_json, c.raw) << c.field;
        // The row line as the package declares it.
        const std::string line = std::string(" ") + c.decl + " " + c.tag + "\n";
        // The searched tail starts at the type and leaves the Go field name out; the json tag ties
        // the row to its schema field.
        EXPECT_NE(content.find(line), std::string::npos) << c.field << ": no line ending in" << line;
    }
}

// Derived names clash as readily as declared ones. The snapshot read of User is GetUserAt, which
// is also the plain fetch of a model UserAt, and a_b and a__b both turn into AB.
TEST(GoNames, ClashesAreRefused) {
    struct Case {
        const char* what;
        const char* schema;
        const char* message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"a plain schema", "User { id: +uuid\n name: string }\nPost { id: +u64\n author: *User }", ""},
        {"a model named like the package's error type", "Error { id: +uuid }",
         "generated name 'Error' in the Go package comes from both the package's own items and model 'Error'; "
         "rename one of them"},
        {"a model named Snapshot", "Snapshot { id: +uuid }", "'Snapshot' in the Go package"},
        {"a model named Result", "Result { id: +uuid }", "'Result' in the Go package"},
        {"an enum constant equal to a type", "enum Role { Admin }\nRoleAdmin { id: +uuid }",
         "generated name 'RoleAdmin' in the Go package comes from both model 'RoleAdmin' and variant 'Admin' of "
         "enum 'Role'"},
        {"a model's name against another model's snapshot read", "User { id: +uuid }\nUserAt { id: +uuid }",
         "generated name 'GetUserAt' in the methods of `DB` comes from both the snapshot reads of model 'User' and "
         "model 'UserAt'"},
        {"a relation stem against a model's fetch",
         "Get { id: +uuid\n user: *User }\nUser { id: +uuid }",
         "generated name 'GetUser' in the methods of `DB` comes from both model 'User' and the reference 'Get.user'"},
        {"two fields with one PascalCase form", "User { id: +uuid\n a_b: string\n a__b: string }",
         "generated name 'AB' in the fields of Go type `User` comes from both field 'a_b' and field 'a__b'"},
        {"the exported callback's name", "app_GoCompletion { id: +uuid }", "'app_GoCompletion' in the Go package"},
    };
    for (const auto& c : cases) {
        auto result = go::GoGenerator::generate(parse_schema(c.schema), "app_", "0123456789abcdef");
        // An empty message marks a schema that must be accepted, so it is handled before the
        // assertion that expects a refusal.
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error().message);
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind, CodegenError::Kind::InvalidSchema) << c.what;
        // Searches for a fragment, so a case may give just the name and its scope where the rest
        // of the wording is checked by another case.
        EXPECT_NE(result.error().message.find(c.message), std::string::npos) << c.what << ": "
                                                                              << result.error().message;
    }
}

}  // namespace
}  // namespace brintdb::codegen
