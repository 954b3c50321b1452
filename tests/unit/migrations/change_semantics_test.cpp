/*
 * Pins down what a schema change means: whether it is breaking, whether its hop is Proven or
 * Authored, how it reads to a person and whether it can hold an answer. The first two tests cover
 * the classifiers that compare an old and a new list of names or fields. The later ones build
 * SchemaChange values directly, and the same outcomes (append, reorder, rename, remove, retype)
 * come back there in the descriptions of layout changes. The last test puts changes into a
 * Migration and checks the summaries drawn from them.
 */
#include <migrations/layout_change.hpp>
#include <migrations/migration.hpp>
#include <migrations/schema_change.hpp>

#include <gtest/gtest.h>

namespace brintdb::migrations {
namespace {

using C = SchemaChange;
using L = LayoutChange;
using Names = std::vector<std::string>;

// Names are compared by position, and a lost name outranks a move. From a, b to b, x both
// positions differ, so this is no rename: a is gone, and Remove names a alone although b has moved
// too. A rename is a single differing position in lists of equal length, as in a, b, c to a, x, c.
TEST(ClassifyPositionalTest, Table) {
    struct Case {
        Names old_names, new_names;
        LayoutChange expected;
    };
    // Putting x between a and b counts as a reorder of b, because b goes from index 1 to index 2;
    // the new name x is not mentioned in the result. Going from a, a to a is Unchanged, since no
    // old name is lost and the first a keeps its place. Two replaced names, a, b to x, y, are
    // removals and not a pair of renames.
    const std::vector<Case> cases = {
        {{"a", "b"}, {"a", "b"}, {L::Unchanged{}}},
        {{"a", "b"}, {"a", "b", "c"}, {L::Append{{"c"}}}},
        {{"a", "b"}, {"a", "x", "b"}, {L::Reorder{{"b"}}}},
        {{"a", "b"}, {"b", "a"}, {L::Reorder{{"a", "b"}}}},
        {{"a", "b", "c"}, {"a", "x", "c"}, {L::Rename{"b", "x"}}},
        {{"a", "b"}, {"a", "x"}, {L::Rename{"b", "x"}}},
        {{"a", "b"}, {"b", "x"}, {L::Remove{{"a"}}}},
        {{"a", "b", "c"}, {"a", "c"}, {L::Remove{{"b"}}}},
        {{"a", "b"}, {"a"}, {L::Remove{{"b"}}}},
        {{"a", "b"}, {"x", "y"}, {L::Remove{{"a", "b"}}}},
        {{"a", "b", "c"}, {"a", "c", "x"}, {L::Remove{{"b"}}}},
        {{"a", "a"}, {"a"}, {L::Unchanged{}}},
        {{}, {}, {L::Unchanged{}}},
        {{}, {"a"}, {L::Append{{"a"}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_positional(c.old_names, c.new_names), c.expected)
            << testing::PrintToString(c.old_names) << " -> " << testing::PrintToString(c.new_names);
    }
}

TEST(ClassifyLayoutTest, RetypeWinsOverMovesAndNullabilityIsARetype) {
    StructLayout old_layout = {{"a", "u32"}, {"b", "u32"}, {"c", "string"}};
    // Here b and c swap places and b also goes from u32 to u64. Only the retype of b is reported,
    // and the move of c is dropped.
    StructLayout moved_and_retyped = {{"a", "u32"}, {"c", "string"}, {"b", "u64"}};
    EXPECT_EQ(classify_layout(old_layout, moved_and_retyped), (LayoutChange{L::Retype{{"b"}}}));

    // The question mark is part of the type text, so u32 to u32? is a retype of b like any other.
    StructLayout nullable = {{"a", "u32"}, {"b", "u32?"}, {"c", "string"}};
    EXPECT_EQ(classify_layout(old_layout, nullable), (LayoutChange{L::Retype{{"b"}}}));

    // A reorder and an append both set the first flag, but only the append sets the second.
    // Identical layouts set neither.
    StructLayout reordered = {{"b", "u32"}, {"a", "u32"}, {"c", "string"}};
    EXPECT_EQ(classify_struct_change(old_layout, reordered), (StructChangeClass{true, false}));
    StructLayout appended = {{"a", "u32"}, {"b", "u32"}, {"c", "string"}, {"d", "bool"}};
    EXPECT_EQ(classify_struct_change(old_layout, appended), (StructChangeClass{true, true}));
    EXPECT_EQ(classify_struct_change(old_layout, old_layout), (StructChangeClass{false, false}));
}

// Builds an unanswered type change from type texts as a schema spells them. The names User and age
// are fixed here, and the description test expects them in its text.
SchemaChange type_change(std::string_view from, std::string_view to) {
    return C::ChangeFieldType{"User", "age", parse_simple_type(from), parse_simple_type(to), std::nullopt};
}

// The two properties are separate. Removing a field or adding a unique constraint is breaking and
// still Proven, while each Authored case in this table is also breaking. No case carries an
// answer, so the expected class comes from the change alone.
TEST(ChangeSemanticsTest, BreakingFlagAndHopClassPerKind) {
    struct Case {
        SchemaChange change;
        bool breaking;
        HopBodyClass hop;
    };
    // Reordering enum variants or struct fields is breaking but Proven, because each old name
    // still has its counterpart in the new list.
    const auto P = HopBodyClass::Proven;
    // A renamed or removed enum variant is Authored, as the old name has no counterpart. Appending
    // differs by kind: a new enum variant is neither breaking nor Authored, but a new struct field
    // is both.
    const auto A = HopBodyClass::Authored;
    // A new field is Authored when it is required and has no default, since existing rows offer no
    // value; a default or nullability makes it Proven. Widening is Proven: each u32 fits in i64.
    // The reverse kind is not: -1 has no place in u64, and 1500 ms is no whole number of seconds.
    // An exact fit is not enough by itself, as u32 to f64 is Authored although f64 holds each u32.
    // A change from u32 to u32 gets no special case and counts as breaking and Authored.
    const std::vector<Case> cases = {
        {C::AddModel{"User"}, false, P},
        {C::RemoveModel{"User"}, true, P},
        {C::AddField{"User", "email", SimpleType::String{}, false, std::nullopt, std::nullopt}, true, A},
        {C::AddField{"User", "email", SimpleType::String{}, false, "\"x\"", std::nullopt}, false, P},
        {C::AddField{"User", "email", SimpleType::String{}, true, std::nullopt, std::nullopt}, false, P},
        {C::RemoveField{"User", "email"}, true, P},
        {type_change("u32", "i64"), true, P},
        {type_change("u32", "u64"), true, P},
        {type_change("i32", "i64"), true, P},
        {type_change("i64", "u64"), true, A},
        {type_change("u32", "f64"), true, A},
        {type_change("string(10)", "string(20)"), true, P},
        {type_change("string(20)", "string(10)"), true, A},
        {type_change("string(10)", "string(20!)"), true, A},
        {type_change("timestamp(s)", "timestamp(ms)"), true, P},
        {type_change("timestamp(ms)", "timestamp(us)"), true, P},
        {type_change("timestamp(ms)", "timestamp(s)"), true, A},
        {type_change("u32", "u32"), true, A},
        {C::ChangeFieldNullability{"User", "email", true, false, std::nullopt}, true, A},
        {C::ChangeFieldNullability{"User", "email", false, true, std::nullopt}, false, P},
        {C::RenameField{"User", "a", "b"}, true, P},
        {C::RenameModel{"A", "B"}, true, P},
        {C::AddIndex{"User", "email", "Hash"}, false, P},
        {C::RemoveIndex{"User", "email"}, false, P},
        {C::AddUniqueConstraint{"User", "email"}, true, P},
        {C::RemoveUniqueConstraint{"User", "email"}, false, P},
        {C::AddCompositeIndex{"User", {"a", "b"}}, false, P},
        {C::RemoveCompositeIndex{"User", {"a", "b"}}, false, P},
        {C::AddConstraint{"User", "age", "max", {"10"}}, false, P},
        {C::RemoveConstraint{"User", "age", "max"}, false, P},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"New"}, {"New", "Done"}, std::nullopt}, false, P},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B"}, {"B", "A"}, std::nullopt}, true, P},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B"}, {"A", "C"}, std::nullopt}, true, A},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B"}, {"A"}, std::nullopt}, true, A},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}, {"b", "u32"}}, {{"b", "u32"}, {"a", "u32"}}, std::nullopt}, true, P},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}}, {{"a", "u32"}, {"b", "u32"}}, std::nullopt}, true, A},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.change.is_breaking(), c.breaking) << c.change.description();
        EXPECT_EQ(c.change.hop_body_class(), c.hop) << c.change.description();
    }
}

// The BREAKING mark in the text does not simply follow is_breaking(). Renaming a field or model
// and adding a required field without a default are breaking but carry no mark, and a new unique
// constraint says that it may fail.
TEST(ChangeSemanticsTest, Descriptions) {
    // A nullable new field has a question mark after its name, and StringN{26, true} prints as
    // string(26!). Layout texts list the affected names in their old order, so A, B to B, A reads
    // REORDER A, B. Equal layouts read as unchanged and have no mark.
    const std::vector<std::pair<SchemaChange, std::string>> cases = {
        {C::AddModel{"User"}, "Add model 'User'"},
        {C::RemoveModel{"User"}, "Remove model 'User' (⚠️  BREAKING)"},
        {C::AddField{"User", "email", SimpleType::String{}, false, std::nullopt, std::nullopt},
         "Add field 'User.email' (string)"},
        {C::AddField{"User", "email", SimpleType::StringN{26, true}, true, std::nullopt, std::nullopt},
         "Add field 'User.email?' (string(26!))"},
        {C::RemoveField{"User", "email"}, "Remove field 'User.email' (⚠️  BREAKING)"},
        {type_change("u32", "u64"), "Change type of 'User.age' from u32 to u64 (⚠️  BREAKING)"},
        {C::ChangeFieldNullability{"User", "email", true, false, std::nullopt},
         "Make 'User.email' non-nullable (⚠️  BREAKING)"},
        {C::ChangeFieldNullability{"User", "email", false, true, std::nullopt}, "Make 'User.email' nullable"},
        {C::RenameField{"User", "mail", "email"}, "Rename field 'User.mail' to 'email'"},
        {C::RenameModel{"Person", "User"}, "Rename model 'Person' to 'User'"},
        {C::AddIndex{"User", "email", "BTree"}, "Add BTree index on 'User.email'"},
        {C::RemoveIndex{"User", "email"}, "Remove index from 'User.email'"},
        {C::AddUniqueConstraint{"User", "email"}, "Add unique constraint to 'User.email' (⚠️  may fail)"},
        {C::RemoveUniqueConstraint{"User", "email"}, "Remove unique constraint from 'User.email'"},
        {C::AddCompositeIndex{"User", {"email", "name"}}, "Add composite index on 'User.email, name'"},
        {C::RemoveCompositeIndex{"User", {"email", "name"}}, "Remove composite index from 'User.email, name'"},
        {C::AddConstraint{"User", "age", "max", {"10"}}, "Add @max constraint to 'User.age'"},
        {C::RemoveConstraint{"User", "age", "max"}, "Remove @max constraint from 'User.age'"},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"New"}, {"New", "Done"}, std::nullopt},
         "Enum 'Status' behind 'Order.status': append Done"},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B"}, {"A", "C"}, std::nullopt},
         "Enum 'Status' behind 'Order.status': RENAME 'B' to 'C' — rows holding the old name have "
         "nothing to decode into (⚠️  BREAKING)"},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B"}, {"B", "A"}, std::nullopt},
         "Enum 'Status' behind 'Order.status': REORDER A, B — every stored discriminant re-maps (⚠️  BREAKING)"},
        {C::ChangeEnumVariants{"Order", "status", "Status", {"A", "B", "C"}, {"A"}, std::nullopt},
         "Enum 'Status' behind 'Order.status': REMOVE B, C — stored discriminants re-map and some "
         "fall out of range (⚠️  BREAKING)"},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}}, {{"a", "u32"}, {"z", "string?"}}, std::nullopt},
         "Struct 'Address' behind 'User.home': ADD z — the row width changes, so every stored row "
         "re-frames (⚠️  BREAKING)"},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}, {"b", "u32"}}, {{"a", "u32"}, {"c", "u32"}}, std::nullopt},
         "Struct 'Address' behind 'User.home': RENAME 'b' to 'c' — the old JSON key no longer decodes (⚠️  BREAKING)"},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}, {"b", "u32"}}, {{"b", "u32"}, {"a", "u32"}}, std::nullopt},
         "Struct 'Address' behind 'User.home': REORDER a, b — every field reads its neighbour's bytes (⚠️  BREAKING)"},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}, {"b", "u32"}}, {{"a", "u32"}}, std::nullopt},
         "Struct 'Address' behind 'User.home': REMOVE b — the row width shrinks, so every stored row "
         "re-frames (⚠️  BREAKING)"},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}}, {{"a", "u64"}}, std::nullopt},
         "Struct 'Address' behind 'User.home': RETYPE a — the stored bytes are reinterpreted (⚠️  BREAKING)"},
        {C::ChangeStructLayout{"User", "home", "Address", {{"a", "u32"}}, {{"a", "u32"}}, std::nullopt},
         "Struct 'Address' behind 'User.home': unchanged"},
    };
    // The whole text is compared, so a change to wording, dashes or the warning sign has to be
    // made in this table as well.
    for (const auto& [change, text] : cases) EXPECT_EQ(change.description(), text);
}

// answer() has three outcomes: null for a kind that takes no answer, a pointer to an empty
// optional where one can still be set, and a pointer to a filled optional once it is.
TEST(ChangeSemanticsTest, SetAnswerOnlyOnTheKindsThatCarryOne) {
    SchemaChange removal = C::RemoveField{"User", "email"};
    // A refused answer returns false and has to leave the change exactly as it was.
    EXPECT_FALSE(removal.set_answer({Answer::Constant{"1"}}));
    EXPECT_EQ(removal, SchemaChange(C::RemoveField{"User", "email"}));
    EXPECT_EQ(removal.answer(), nullptr);

    // Starts out answered with a constant, so the check below shows that set_answer replaces an
    // earlier answer.
    SchemaChange added = C::AddField{"User", "age", SimpleType::U32{}, false, std::nullopt,
                                     Answer{Answer::Constant{"1"}}};
    EXPECT_TRUE(added.set_answer({Answer::CopyField{"legacy_age"}}));
    ASSERT_NE(added.answer(), nullptr);
    // The first star follows the pointer and the second opens the optional, which is why the null
    // check before it is an ASSERT.
    EXPECT_EQ(**added.answer(), (Answer{Answer::CopyField{"legacy_age"}}));

    SchemaChange retyped = type_change("u32", "string");
    // The answer is accepted although the test has written no transform.py. Whether the file is
    // there is a matter for hop_answer_status.
    EXPECT_TRUE(retyped.set_answer({Answer::Escape{EscapeLanguage::Python, "transform.py", "fnv1a64:00"}}));
    SchemaChange nullability = C::ChangeFieldNullability{"User", "email", true, false, std::nullopt};
    EXPECT_TRUE(nullability.set_answer({Answer::Constant{"\"\""}}));

    // Layout changes carry a transform answer too.
    const Answer escape{Answer::Escape{EscapeLanguage::Rust, "transform.rs", "fnv1a64:00"}};
    // The loop copies each change, because set_answer modifies it and the elements of an
    // initializer list are const. An empty old or new side does not take the answer slot away.
    for (SchemaChange layout : {SchemaChange(C::ChangeEnumVariants{"O", "s", "S", {"A"}, {}, std::nullopt}),
                                SchemaChange(C::ChangeStructLayout{"U", "h", "A", {}, {{"a", "u32"}}, std::nullopt})}) {
        ASSERT_NE(layout.answer(), nullptr);
        EXPECT_FALSE(layout.answer()->has_value());
        EXPECT_TRUE(layout.set_answer(escape));
        EXPECT_EQ(**layout.answer(), escape);
    }
}

TEST(ChangeSemanticsTest, MigrationSummaries) {
    Migration empty;
    EXPECT_TRUE(empty.authored_changes().empty());
    EXPECT_FALSE(empty.has_breaking_changes());

    Migration m;
    // AddModel and RemoveIndex are Proven. The required field without a default and the narrowing
    // from u64 to u32 are Authored, which leaves indexes 1 and 3.
    m.changes = {C::AddModel{"A"},
                 C::AddField{"A", "x", SimpleType::U32{}, false, std::nullopt, std::nullopt},
                 C::RemoveIndex{"A", "y"},
                 type_change("u64", "u32")};
    auto authored = m.authored_changes();
    ASSERT_EQ(authored.size(), 2u);
    // The result holds pointers into m.changes, in the same order, so it must not be used after
    // that vector has been resized or destroyed.
    EXPECT_EQ(authored[0], &m.changes[1]);
    EXPECT_EQ(authored[1], &m.changes[3]);
    EXPECT_TRUE(m.has_breaking_changes());

    // The file name depends on the language alone, so a migration directory has one fixed
    // transform name per language.
    EXPECT_EQ(transform_file(EscapeLanguage::Rust), "transform.rs");
    EXPECT_EQ(transform_file(EscapeLanguage::TypeScript), "transform.ts");
    EXPECT_EQ(transform_file(EscapeLanguage::Python), "transform.py");
}

}  // namespace
}  // namespace brintdb::migrations
