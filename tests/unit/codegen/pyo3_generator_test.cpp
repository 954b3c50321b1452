/*
 * Checks the names and text of the generated Python binding. Schemas go through the relation
 * emitter to pin method names and their order, and through the full generator to pin which name
 * clashes are refused and with what message. The last tests compare the native extension, the
 * Python entry module and the type stub, which are generated separately and have to agree. Nearly
 * all cases sit in tables whose first column describes the case and is printed on failure.
 */
#include "schema_fixture.hpp"

#include <codegen/bindings/python/pyo3_generator.hpp>
#include <codegen/bindings/python/relation_methods_emitter.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brintdb::codegen {
namespace {

using test::parse_schema;

// Returns the method names in the order they are emitted. The tests compare whole vectors, so a
// reordering fails just as a missing name does.
std::vector<std::string> relation_names(const char* text) {
    const auto schema = parse_schema(text);
    std::vector<std::string> out;
    for (const auto& method : python::emit_relation_methods({schema})) out.push_back(method.name);
    return out;
}

TEST(PythonRelationMethods, NamesAndOrder) {
    struct Case {
        const char* what;
        const char* schema;
        std::vector<std::string> names;
    };
    // In the first case `UserGroup.owner` and `User.group_owner` both lead to `user_group_owner`,
    // and the list holds it once. With two references from `Post` to `User`, the child list is
    // split by the field it follows, giving one `_by_author` and one `_by_editor`. In the
    // mixed-key case the pair is sorted by name, so `group` precedes `user` although `User` is
    // declared first. An empty list means that no relation method is emitted.
    const std::vector<Case> cases = {
        {"the model declared first takes a shared resolver name",
         "UserGroup { id: +uuid\n owner: *User }\nUser { id: +uuid\n group_owner: *User }", {"user_group_owner"}},
        {"two back-references give _by_ pairs",
         "User { id: +uuid\n posts: [Post] }\nPost { id: +uuid\n author: *User\n editor: ?User }",
         {"post_author", "post_editor", "user_posts_by_author", "user_posts_by_editor"}},
        {"a resolver to a model without identity is dropped",
         "Post { id: +uuid\n note: *Note }\nNote { text: string }", {}},
        {"a child list of a child without identity is dropped",
         "User { id: +uuid\n notes: [Note] }\nNote { text: string\n owner: *User }", {}},
        {"mixed key types: the left end sorts first, no snapshot forms",
         "User { id: u64\n groups: [Group] }\nGroup { id: +uuid\n members: [User] }",
         {"link_group_user", "unlink_group_user", "group_members", "user_groups"}},
        {"a self many-to-many through one list gives one list",
         "Person { id: +u64\n friends: [Person] }", {"link_person_person", "unlink_person_person", "person_friends"}},
        {"no methods for an end without a fixed-size key",
         "A { id: +uuid\n bs: [B] }\nB { id: f64\n as: [A] }", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(relation_names(c.schema), c.names) << c.what;
}

TEST(PythonNames, ClashesAreRefusedNamingBothSources) {
    struct Case {
        const char* what;
        const char* schema;
        const char* message;  // empty: accepted
    };
    // Names clash once their parts are joined: `user` with `name_x` and `user_name` with `x` both
    // give `user_name_x_arrow`. Likewise `count_user` is the count method of `User` as well as the
    // resolver of `Count.user`. The `Py` cases arise because a model's name gets that prefix in
    // the extension source, where `Result` turns into the imported `PyResult`. `ArrowColumn` is
    // accepted as a model name when its only column is a bounded string, since the Arrow class is
    // then not generated.
    const std::vector<Case> cases = {
        {"two Arrow methods of one name", "User { id: +u64\n name_x: u32 }\nUserName { id: +u64\n x: u32 }",
         "generated name 'user_name_x_arrow' among the `BrintDb` methods comes from both the field `User.name_x` and "
         "the field `UserName.x`; rename one of them"},
        {"distinct names pass", "Post { id: +uuid\n author: *User }\nUser { id: +uuid\n age: u32 }", ""},
        {"a resolver equal to a per-model method",
         "Count { id: +uuid\n user: *User }\nUser { id: +uuid }",
         "generated name 'count_user' among the `BrintDb` methods comes from both the model `User` and the relation "
         "`Count.user`; rename one of them"},
        {"an Arrow method equal to a per-model method", "Get { id: +uuid\n x: u32 }\nXArrow { id: +uuid }",
         "generated name 'get_x_arrow' among the `BrintDb` methods comes from both the model `XArrow` and the field "
         "`Get.x`; rename one of them"},
        {"a row class named like the database class", "BrintDb { id: +uuid }",
         "generated name 'BrintDb' in the Python module comes from both the database class `BrintDb` and the model "
         "`BrintDb`; rename one of them"},
        {"a row class named like the exception", "BrintDbError { id: +uuid }",
         "generated name 'BrintDbError' in the Python module comes from both the exception `BrintDbError` and the "
         "model `BrintDbError`; rename one of them"},
        {"ArrowColumn only clashes when the Arrow class exists", "ArrowColumn { id: +u64 }",
         "generated name 'ArrowColumn' in the Python module comes from both the Arrow column class `ArrowColumn` and "
         "the model `ArrowColumn`; rename one of them"},
        {"ArrowColumn without exportable columns", "ArrowColumn { id: string(8) }", ""},
        {"Result shadows PyResult", "Result { id: +uuid }",
         "generated name 'PyResult' in the Python extension source comes from both the imported name `PyResult` and "
         "the model `Result`; rename one of them"},
        {"Module shadows PyModule", "Module { id: +uuid }",
         "generated name 'PyModule' in the Python extension source comes from both the imported name `PyModule` and "
         "the model `Module`; rename one of them"},
        {"Any shadows PyAny", "Any { id: +uuid }",
         "generated name 'PyAny' in the Python extension source comes from both the imported name `PyAny` and the "
         "model `Any`; rename one of them"},
        {"Capsule shadows PyCapsule", "Capsule { id: +uuid }",
         "generated name 'PyCapsule' in the Python extension source comes from both the imported name `PyCapsule` "
         "and the model `Capsule`; rename one of them"},
    };
    for (const auto& c : cases) {
        auto result = python::PyO3Generator::generate(parse_schema(c.schema));
        // An accepted schema has no error to look at, so the loop moves on before the checks that
        // call `error()`.
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error().message);
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind, CodegenError::Kind::InvalidSchema) << c.what;
        // The whole message is compared, so the order in which the two sources are named is fixed
        // as well.
        EXPECT_EQ(result.error().message, c.message) << c.what;
    }
}

TEST(PythonGenerator, DeterministicAndParseErrorsReported) {
    const auto schema = parse_schema(
        "User { id: +uuid\n age: u32\n posts: [Post] }\nPost { id: +u64\n author: *User\n tags: [Tag] }\n"
        "Tag { id: +uuid\n posts: [Post] }");
    // Two runs over one schema have to give identical content, so the output must not depend on
    // anything that varies between runs, such as the iteration order of a container keyed by
    // address.
    auto first = python::PyO3Generator::generate(schema);
    auto second = python::PyO3Generator::generate(schema);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->content, second->content);
    EXPECT_EQ(first->description, "Python binding (PyO3) (3 models)");

    // `type` is a Rust keyword, so a field of that name makes the generated source impossible to
    // parse. The generator has to return this as an error instead of handing out the text.
    auto bad = python::PyO3Generator::generate(parse_schema("Thing { id: +uuid\n type: string }"));
    ASSERT_FALSE(bad.has_value());
    // `rfind` with position 0 tests for a prefix. The remainder is the parser's own wording and is
    // left open.
    EXPECT_EQ(bad.error().display().rfind("Generation failed: Failed to parse generated PyO3 binding: ", 0), 0u)
        << bad.error().display();
}

// The entry module binds `ArrowColumn` from the native module, so it must do
// so exactly when the extension registers the class (else the import fails)
// and the stub declares it (else the declaration is a promise the module
// does not keep).
TEST(PythonGenerator, ArrowColumnIsExportedExactlyWhenRegisteredAndDeclared) {
    const struct {
        const char* what;
        const char* schema;
        bool exportable;
    } cases[] = {
        {"a numeric column", "Note { id: +u64\n body: string }", true},
        {"no exportable column", "Note { id: string(16)\n body: string\n flag: bool }", false},
    };
    // The first schema is exportable through its integer id alone. The second has only strings and
    // a bool, none of which counts as an Arrow column. Each check compares presence with the flag,
    // so a class that appears without need fails just like one that is missing.
    for (const auto& c : cases) {
        const auto schema = parse_schema(c.schema);
        const auto native = python::PyO3Generator::generate(schema);
        const auto entry = python::PyO3Generator::python_module(schema, "0123456789abcdef");
        const auto stub = python::PyO3Generator::type_stub(schema);
        ASSERT_TRUE(native && entry && stub) << c.what;
        EXPECT_EQ(native->content.find("m.add_class::<ArrowColumn>()?;") != std::string::npos, c.exportable)
            << c.what;
        EXPECT_EQ(entry->content.find("ArrowColumn = _native.ArrowColumn\n") != std::string::npos, c.exportable)
            << c.what;
        // The entry module mentions the class twice, as the binding above and as this quoted list
        // entry. They are checked separately because either could be emitted without the other.
        EXPECT_EQ(entry->content.find("    \"ArrowColumn\",\n") != std::string::npos, c.exportable) << c.what;
        EXPECT_EQ(stub->content.find("class ArrowColumn:") != std::string::npos, c.exportable) << c.what;
    }
}

}  // namespace
}  // namespace brintdb::codegen
