/*
 * Builds pairs of small schema snapshots by hand, runs SchemaDiffer::diff on each pair and
 * compares the result with an expected list of changes and of rename proposals. The F, M and S
 * builders assemble fields, models and whole schemas, and a table of DiffCase rows pairs two
 * schemas with what the differ should report. Both lists are compared as vectors, so the order of
 * entries is part of each expectation. A second test checks the text forms that struct layout
 * changes carry.
 */
#include <migrations/migration.hpp>
#include <migrations/schema_differ.hpp>

#include <gtest/gtest.h>

namespace brintdb::migrations {
namespace {

using C = SchemaChange;
using P = RenameProposal;
using Names = std::vector<std::string>;

// Small builders so each case reads like the schema it stands for.
struct F {
    FieldSnapshot f;
    // The type is given as text and goes through parse_simple_type, so a misspelt type does not
    // fail here but becomes SimpleType::Other.
    F(std::string name, std::string_view type) {
        f.name = std::move(name);
        f.field_type = parse_simple_type(type);
        // Only the outermost type is looked at. "enum Color" records the reference Color, while
        // "[struct Address; 2]" is an array and records nothing, so such a field has to name its
        // references through refs().
        if (auto e = f.field_type.get_if<SimpleType::Enum>()) f.type_refs.push_back(e->name);
        if (auto s = f.field_type.get_if<SimpleType::Struct>()) f.type_refs.push_back(s->name);
    }
    // Nullability lives in the flag and not in the type text. The comma expression sets the flag
    // and then yields *this, which lets the calls be chained.
    F& opt() { return f.nullable = true, *this; }
    F& uniq() { return f.unique = true, *this; }
    // Sets the flag and the index type together, unlike kind(), which sets the type alone.
    F& idx(std::string kind = "Hash") { return f.indexed = true, f.index_type = std::move(kind), *this; }
    // Leaves indexed untouched, so a field can name an index type without having an index. The
    // table uses this on field d to show that such a type yields no change.
    F& kind(std::string kind) { return f.index_type = std::move(kind), *this; }
    // Appends, so the constraints keep the order of the calls and a repeated name is not merged.
    F& with(std::string name, Names params = {}) {
        f.constraints.push_back({std::move(name), std::move(params)});
        return *this;
    }
    // Replaces the list the constructor filled instead of adding to it. That is why the card field
    // passes Card again beside Address.
    F& refs(Names names) { return f.type_refs = std::move(names), *this; }
    // Lets a chain of calls stand directly in a braced list of FieldSnapshot. The chain returns a
    // reference to a temporary F, so the copy made here is what outlives the expression.
    operator FieldSnapshot() const { return f; }
};

// Each inner list of composites is one index and its order counts. The table treats {"a", "b"} and
// {"b", "a"} as two indexes, but {"x"} given twice as one.
ModelSnapshot M(std::string name, std::vector<FieldSnapshot> fields,
                std::vector<Names> composites = {}) {
    return {std::move(name), std::move(fields), std::move(composites)};
}

SchemaSnapshot S(std::vector<ModelSnapshot> models, std::vector<EnumSnapshot> enums = {},
                 std::vector<StructSnapshot> structs = {}) {
    return {std::move(models), std::move(enums), std::move(structs)};
}

// The last two members are expected to be empty, so a differ that filled them in would fail the
// rows that use this helper. A nullable u64 is written as "u64" with true, not as "u64?".
C::AddField add_field(std::string model, std::string field, std::string_view type, bool nullable = false) {
    return {std::move(model), std::move(field), parse_simple_type(type), nullable, std::nullopt, std::nullopt};
}

// Both expected lists stand in the order the differ must emit them, and an empty list means that
// nothing may be reported.
struct DiffCase {
    std::string name;
    SchemaSnapshot old_schema;
    SchemaSnapshot new_schema;
    std::vector<SchemaChange> changes;
    std::vector<RenameProposal> proposals;
};

// Serves the failure messages alone; the comparison itself works on the values. An empty list
// gives an empty string.
std::string show(const std::vector<SchemaChange>& changes) {
    std::string out;
    for (const auto& c : changes) out += "  " + to_compact_json(c) + "\n";
    return out;
}

// A rename stays a removal and an addition in the changes, and the proposal comes on top. The rows
// expect a proposal where exactly one item was removed, one was added and both match. For models,
// the field names, types and nullability must agree in any order, while unique, index and
// constraint markers may differ. For fields, type and nullability count. With A and B removed and
// C added, there is no single match, so nothing is proposed.
TEST(SchemaDifferTest, Table) {
    const FieldSnapshot id = F("id", "u64");
    // Enums and structs yield no change of their own; a change is reported for each existing field
    // that refers to them. Card differs just by an index marker, so its layout stays the same, yet
    // the card field is listed because Address, one of its references, gained zip. The field fresh
    // is new and gets an AddField without a second entry for the reordered Color. Changed
    // constraint arguments come out as a removal followed by an addition, as with max going from
    // 10 to 20.
    const std::vector<DiffCase> cases = {
        {"identical", S({M("User", {id, F("email", "string").uniq()})}),
         S({M("User", {id, F("email", "string").uniq()})}), {}, {}},
        {"both empty", S({}), S({}), {}, {}},
        {"everything new: one AddModel per model, ascending, nothing else",
         S({}), S({M("User", {id}, {{"id"}}), M("Account", {id})}),
         {C::AddModel{"Account"}, C::AddModel{"User"}}, {}},
        {"model renamed: same fields in any order, markers free to differ",
         S({M("Person", {id, F("name", "string").opt()})}),
         S({M("User", {F("name", "string").opt().uniq().with("min", {"1"}), F("id", "u64").idx()}, {{"id", "name"}})}),
         {C::RemoveModel{"Person"}, C::AddModel{"User"}}, {P{P::Model{"Person", "User"}}}},
        {"model replaced by one of another shape (nullability)",
         S({M("Person", {id, F("name", "string").opt()})}), S({M("User", {id, F("name", "string")})}),
         {C::RemoveModel{"Person"}, C::AddModel{"User"}}, {}},
        {"model replaced by one with an extra field",
         S({M("Person", {id})}), S({M("User", {id, F("name", "string")})}),
         {C::RemoveModel{"Person"}, C::AddModel{"User"}}, {}},
        {"two removed, one added: no model proposal",
         S({M("A", {id}), M("B", {id})}), S({M("C", {id})}),
         {C::RemoveModel{"A"}, C::RemoveModel{"B"}, C::AddModel{"C"}}, {}},
        {"field renamed: removal, addition in name order, and a proposal",
         S({M("User", {id, F("mail", "string"), F("zip", "u32")})}),
         S({M("User", {id, F("zip", "u32"), F("email", "string")})}),
         {C::RemoveField{"User", "mail"}, add_field("User", "email", "string")},
         {P{P::Field{"User", "mail", "email"}}}},
        {"two fields removed and two added: no field proposal",
         S({M("User", {id, F("a", "u32"), F("b", "u32")})}),
         S({M("User", {id, F("c", "u32"), F("d", "u32")})}),
         {C::RemoveField{"User", "a"}, C::RemoveField{"User", "b"}, add_field("User", "c", "u32"),
          add_field("User", "d", "u32")},
         {}},
        {"field replaced by one of another type: no proposal",
         S({M("User", {id, F("a", "u32")})}), S({M("User", {id, F("b", "u64").opt()})}),
         {C::RemoveField{"User", "a"}, add_field("User", "b", "u64", true)}, {}},
        {"type and nullability change, type first",
         S({M("User", {id, F("age", "u32")})}), S({M("User", {id, F("age", "u64").opt()})}),
         {C::ChangeFieldType{"User", "age", SimpleType::U32{}, SimpleType::U64{}, std::nullopt},
          C::ChangeFieldNullability{"User", "age", false, true, std::nullopt}},
         {}},
        {"index and unique markers; only the index flag is compared",
         S({M("User", {id, F("a", "u32"), F("b", "u32").idx("Hash"), F("c", "u32").idx().uniq(), F("d", "u32").kind("BTree")})}),
         S({M("User", {id, F("a", "u32").idx("BTree").uniq(), F("b", "u32").idx("BTree"), F("c", "u32"), F("d", "u32")})}),
         {C::AddIndex{"User", "a", "BTree"}, C::AddUniqueConstraint{"User", "a"}, C::RemoveIndex{"User", "c"},
          C::RemoveUniqueConstraint{"User", "c"}},
         {}},
        {"constraints by name: removed, added, and changed arguments (order counts)",
         S({M("User", {id, F("age", "u32").with("max", {"10"}).with("min", {"0"}).with("range", {"1", "2"})})}),
         S({M("User", {id, F("age", "u32").with("max", {"20"}).with("email").with("range", {"2", "1"})})}),
         {C::RemoveConstraint{"User", "age", "min"}, C::AddConstraint{"User", "age", "email", {}},
          C::RemoveConstraint{"User", "age", "max"}, C::AddConstraint{"User", "age", "max", {"20"}},
          C::RemoveConstraint{"User", "age", "range"}, C::AddConstraint{"User", "age", "range", {"2", "1"}}},
         {}},
        {"composite indexes: order matters, sorted output, duplicates count once",
         S({M("User", {id}, {{"b"}, {"a", "b"}, {"a", "c"}, {"x"}, {"x"}})}),
         S({M("User", {id}, {{"x"}, {"b", "a"}, {"a", "c", "d"}})}),
         {C::RemoveCompositeIndex{"User", {"a", "b"}}, C::RemoveCompositeIndex{"User", {"a", "c"}},
          C::RemoveCompositeIndex{"User", {"b"}}, C::AddCompositeIndex{"User", {"a", "c", "d"}},
          C::AddCompositeIndex{"User", {"b", "a"}}},
         {}},
        {"enum reordered: one change per using field, models ascending",
         S({M("Order", {id, F("status", "enum Color")}), M("Invoice", {id, F("state", "enum Color").opt()})},
           {{"Color", {"Red", "Green"}}}),
         S({M("Order", {id, F("status", "enum Color"), F("fresh", "enum Color")}),
            M("Invoice", {id, F("state", "enum Color").opt()})},
           {{"Color", {"Green", "Red"}}}),
         {add_field("Order", "fresh", "enum Color"),
          C::ChangeEnumVariants{"Invoice", "state", "Color", {"Red", "Green"}, {"Green", "Red"}, std::nullopt},
          C::ChangeEnumVariants{"Order", "status", "Color", {"Red", "Green"}, {"Green", "Red"}, std::nullopt}},
         {}},
        {"enums added, removed, or changed without a user yield nothing",
         S({M("User", {id})}, {{"Gone", {"A"}}, {"Unused", {"A"}}}),
         S({M("User", {id})}, {{"New", {"A"}}, {"Unused", {"A", "B"}}}), {}, {}},
        {"struct changes reach arrays, nullable fields and nested structs",
         S({M("User", {id, F("home", "struct Address"), F("past", "[struct Address; 2]").refs({"Address"}),
                       F("card", "struct Card").opt().refs({"Card", "Address"}), F("n", "u32")})},
           {}, {{"Address", {F("street", "string")}}, {"Card", {F("addr", "struct Address")}}}),
         S({M("User", {id, F("home", "struct Address"), F("past", "[struct Address; 2]").refs({"Address"}),
                       F("card", "struct Card").opt().refs({"Card", "Address"}), F("n", "u32")})},
           {}, {{"Address", {F("street", "string").uniq(), F("zip", "string").opt()}},
                {"Card", {F("addr", "struct Address").idx()}}}),
         {C::ChangeStructLayout{"User", "card", "Address", {{"street", "string"}},
                                {{"street", "string"}, {"zip", "string?"}}, std::nullopt},
          C::ChangeStructLayout{"User", "home", "Address", {{"street", "string"}},
                                {{"street", "string"}, {"zip", "string?"}}, std::nullopt},
          C::ChangeStructLayout{"User", "past", "Address", {{"street", "string"}},
                                {{"street", "string"}, {"zip", "string?"}}, std::nullopt}},
         {}},
        {"duplicate model names: the later declaration is compared",
         S({M("User", {id}), M("User", {id, F("a", "u32")})}), S({M("User", {id, F("a", "u32")})}), {}, {}},
        {"overall order: removed models, added models, then per model; proposals model first",
         S({M("Zed", {id, F("x", "u32")}), M("Beta", {id, F("old", "bool")}, {{"id"}}), M("Alpha", {id, F("k", "u32")})}),
         S({M("Alpha", {id, F("k", "u64")}), M("Beta", {id, F("new", "bool")}), M("Yak", {F("x", "u32"), id})}),
         {C::RemoveModel{"Zed"}, C::AddModel{"Yak"},
          C::ChangeFieldType{"Alpha", "k", SimpleType::U32{}, SimpleType::U64{}, std::nullopt},
          C::RemoveField{"Beta", "old"}, add_field("Beta", "new", "bool"),
          C::RemoveCompositeIndex{"Beta", {"id"}}},
         {P{P::Model{"Zed", "Yak"}}, P{P::Field{"Beta", "old", "new"}}}},
    };
    for (const auto& c : cases) {
        SchemaDiff diff = SchemaDiffer::diff(c.old_schema, c.new_schema);
        // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run shows every
        // failing row, told apart by its name.
        EXPECT_EQ(diff.changes, c.changes) << c.name << "\n got:\n" << show(diff.changes)
                                           << " want:\n" << show(c.changes);
        EXPECT_EQ(diff.rename_proposals, c.proposals) << c.name;
    }
}

// The layout pairs each field name with its type text, and a nullable field gets a trailing
// question mark there. ChangeStructLayout lists the same kind of pairs in the table above.
TEST(SchemaDifferTest, StructLayoutAndFieldTypeText) {
    std::vector<FieldSnapshot> fields = {F("id", "u64"), F("name", "string").opt(), F("tags", "[string(8!); 3]")};
    EXPECT_EQ(struct_layout(fields),
              (StructLayout{{"id", "u64"}, {"name", "string?"}, {"tags", "[string(8!); 3]"}}));
    // The field name is no part of this text, and without the nullable flag no question mark is
    // added.
    EXPECT_EQ(field_type_text(F("name", "string")), "string");
}

}  // namespace
}  // namespace brintdb::migrations
