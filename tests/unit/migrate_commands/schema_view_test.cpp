// The migration view of a schema: type texts, nullability, the enums and
// structs a field reaches, and what the view leaves out.

#include "brintdb/commands/migrate/schema_view.hpp"

#include <migrations/schema_differ.hpp>

#include "support.hpp"

namespace brintdb::commands::migrate {
namespace {

using fixture::parse;

// Looks only in the first model of the snapshot, so the caller wraps the model it means in a
// snapshot of its own. An unknown name records a test failure and yields an empty field, so the
// remaining rows are still checked.
const migrations::FieldSnapshot& field_of(const migrations::SchemaSnapshot& s, const std::string& name) {
    for (const auto& f : s.models.at(0).fields) {
        if (f.name == name) return f;
    }
    ADD_FAILURE() << "no field " << name;
    // Static, because the returned reference has to outlive the call.
    static migrations::FieldSnapshot none;
    return none;
}

TEST(SchemaViewTest, FieldTypesAndNullability) {
    // The field named list has to stay last in M, since the final check picks it with
    // fields.back().
    const auto schema = parse(R"(enum E {
    A
}
struct B {
    e: E
}
struct A {
    b: B
}
struct C {
    e: E
    b: B
}
struct Self {
    next: Self?
}
Other {
    id: +u64
}
M {
    id: +uuid
    n: u32?
    r: u32
    opt_ref: ?Other
    req_ref: *Other
    opt_struct: A?
    arr: [u32; 4]
    s32: string(32!)
    s32b: string(32)
    at: timestamp(ms)
    kind: E
    nested: A
    mixed: C
    looped: Self
    plain: ^string @length(min: 1, max: 3)
    tree: ^u64
    list: [Other]
}
)");
    const auto view = schema_snapshot(schema);
    ASSERT_EQ(view.models.size(), 2u);
    // Structs and enums do not count as models, so Other is models[0] and M is models[1].
    const auto& m = view.models[1];
    struct Row {
        std::string field, text;
        bool nullable;
        std::vector<std::string> refs;
    };
    // The refs start with the field's own struct or enum and follow in order of first encounter,
    // without repeats. For mixed, C declares e before b, which gives C, E, B; the E inside B is
    // not added again. Self reaches itself and is listed once. References such as *Other add
    // nothing.
    const std::vector<Row> rows{
        {"n", "u32", true, {}},
        {"r", "u32", false, {}},
        {"opt_ref", "*Other", true, {}},
        {"req_ref", "*Other", false, {}},
        {"opt_struct", "struct A", true, {"A", "B", "E"}},
        {"arr", "[u32; 4]", false, {}},
        {"s32", "string(32!)", false, {}},
        {"s32b", "string(32)", false, {}},
        {"at", "timestamp(ms)", false, {}},
        {"kind", "enum E", false, {"E"}},
        {"nested", "struct A", false, {"A", "B", "E"}},
        {"mixed", "struct C", false, {"C", "E", "B"}},
        {"looped", "struct Self", false, {"Self"}},
    };
    migrations::SchemaSnapshot only_m{{m}, {}, {}};
    for (const auto& row : rows) {
        const auto& f = field_of(only_m, row.field);
        EXPECT_EQ(migrations::to_text(f.field_type), row.text) << row.field;
        EXPECT_EQ(f.nullable, row.nullable) << row.field;
        EXPECT_EQ(f.type_refs, row.refs) << row.field;
    }
    // The relation list is left out; index kinds are filled whether indexed or not.
    for (const auto& f : m.fields) EXPECT_NE(f.name, "list");
    EXPECT_EQ(field_of(only_m, "s32b").index_type, "Hash");
    EXPECT_FALSE(field_of(only_m, "s32b").indexed);
    EXPECT_EQ(field_of(only_m, "tree").index_type, "BTree");
    const auto& plain = field_of(only_m, "plain");
    // One @length with min and max is a single constraint with two params.
    ASSERT_EQ(plain.constraints.size(), 1u);
    EXPECT_EQ(plain.constraints[0].params.size(), 2u);
    // On its own, a list relation maps to a list of the model.
    EXPECT_EQ(migrations::to_text(simple_type_of(schema.models[1].fields.back().field_type)), "[Other]");
}

TEST(SchemaViewTest, WhatTheViewLeavesOutIsNoChange) {
    const auto before = parse("Tag {\n    id: +uuid\n    name: string\n}\nPost {\n    id: +uuid\n    title: string\n}\n");
    // This text drops the + from both ids and adds two list relations, a projection and soft
    // delete.
    const auto after = parse(
        "Tag {\n  id: uuid\n  name: string\n  posts: [Post]\n}\nPost {\n  id: uuid\n  title: string\n"
        "  tags: [Tag]\n  @projection(card: id, title)\n  @soft_delete\n}\n");
    const auto diff = migrations::SchemaDiffer::diff(schema_snapshot(before), schema_snapshot(after));
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(diff.changes.empty()) << diff.changes.size() << " " << diff.changes.front().description();
}

}  // namespace
}  // namespace brintdb::commands::migrate
