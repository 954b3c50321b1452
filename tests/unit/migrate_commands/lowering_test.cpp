// How a recorded hop's changes become per-model row plans.

#include "brintdb/commands/migrate/lowering.hpp"

#include <gtest/gtest.h>

namespace brintdb::commands::migrate {
namespace {

using codegen::transform::ModelRowPlan;
using migrations::Answer;
using migrations::EscapeLanguage;
using migrations::SimpleType;
using C = migrations::SchemaChange;

// One answer of each kind. An escape means that the authored transform supplies the value, so
// lowering has nothing to fill in.
const Answer kConstant{Answer::Constant{"5"}};
const Answer kCopy{Answer::CopyField{"old"}};
const Answer kEscape{Answer::Escape{EscapeLanguage::Rust, "transform.rs", "fnv1a64:00"}};

// The name is copied before it is moved. In the other order model would be set from a moved-from
// string. Source and model are the same unless a case renames the model.
ModelRowPlan plan(std::string model) {
    ModelRowPlan p;
    p.model = model;
    p.source_model = std::move(model);
    return p;
}

// The arguments are whether the field is nullable, its default and the answer. A default beats an
// answer: "1" wins over the copy. Then comes the answer, where an escape gives no fill even for a
// nullable field. Only without both does null stand in, and a required field is left with nothing.
TEST(LoweringTest, FillPrecedence) {
    using F = FieldFill;
    EXPECT_EQ(lower_fill(false, "1", kCopy), F{F::Constant{"1"}});
    EXPECT_EQ(lower_fill(false, std::nullopt, kConstant), F{F::Constant{"5"}});
    EXPECT_EQ(lower_fill(true, std::nullopt, kCopy), F{F::Copy{"old"}});
    EXPECT_EQ(lower_fill(true, std::nullopt, kEscape), std::nullopt);
    EXPECT_EQ(lower_fill(true, std::nullopt, std::nullopt), F{F::Constant{"null"}});
    EXPECT_EQ(lower_fill(false, std::nullopt, std::nullopt), std::nullopt);
}

// Each case gives the changes of one hop and the plans expected from them.
TEST(LoweringTest, EveryRow) {
    struct Case {
        std::string what;
        std::vector<C> changes;
        std::vector<ModelRowPlan> expected;
    };
    std::vector<Case> cases;
    {
        auto p = plan("U");
        // The field r has no default and no answer, so it leaves no entry. In copies the source
        // comes first: old is read and c is written.
        p.inserts = {{"a", "1"}, {"n", "null"}};
        p.copies = {{"old", "c"}};
        cases.push_back({"added fields",
                         {C::AddField{"U", "a", SimpleType::U32{}, false, "1", kCopy},
                          C::AddField{"U", "n", SimpleType::U32{}, true, std::nullopt, std::nullopt},
                          C::AddField{"U", "c", SimpleType::U32{}, false, std::nullopt, kCopy},
                          C::AddField{"U", "r", SimpleType::U32{}, false, std::nullopt, std::nullopt}},
                         {p}});
    }
    {
        // The added field names the model by its new name, Article, while the plan reads its rows
        // from Post. Plans are sorted by bytes, and "A" (65) comes before "a" (97), although the
        // change to "a" is listed first.
        auto article = plan("Article");
        article.source_model = "Post";
        article.inserts = {{"x", "null"}};
        auto lower = plan("a");
        lower.removals = {"gone"};
        lower.renames = {{"from", "to"}};
        cases.push_back({"renamed model, byte order",
                         {C::RemoveField{"a", "gone"}, C::RenameModel{"Post", "Article"},
                          C::AddField{"Article", "x", SimpleType::U32{}, true, std::nullopt, std::nullopt},
                          C::RenameField{"a", "from", "to"}},
                         {article, lower}});
    }
    {
        auto p = plan("U");
        // Fills are kept apart from inserts because they touch only rows that hold null. V.h goes
        // the other way, from required to nullable, and makes no plan even though it has an
        // answer.
        p.fills = {{"f", "5"}};
        // A copy answer for null rows only: stored values are kept.
        p.fill_copies = {{"old", "g"}};
        cases.push_back({"nullable to required",
                         {C::ChangeFieldNullability{"U", "f", true, false, kConstant},
                          C::ChangeFieldNullability{"U", "g", true, false, kCopy},
                          C::ChangeFieldNullability{"V", "h", false, true, kConstant}},
                         {p}});
    }
    {
        auto p = plan("U");
        // After a type change the old value cannot stay, so the constant and the copy become an
        // insert and a copy, as for a new field. With an escape or no answer, model W gets no plan
        // at all.
        p.inserts = {{"t", "5"}};
        p.copies = {{"old", "u"}};
        cases.push_back({"type changes with a constant or a copy",
                         {C::ChangeFieldType{"U", "t", SimpleType::U32{}, SimpleType::String{}, kConstant},
                          C::ChangeFieldType{"U", "u", SimpleType::U32{}, SimpleType::String{}, kCopy},
                          C::ChangeFieldType{"W", "v", SimpleType::U32{}, SimpleType::String{}, kEscape},
                          C::ChangeFieldType{"W", "w", SimpleType::U32{}, SimpleType::String{}, std::nullopt}},
                         {p}});
    }
    {
        // Here the escape still makes a plan, though an empty one, unlike the escape on a type
        // change above. The index on X makes none.
        auto p = plan("U");
        cases.push_back({"escape and no answer address the plan without entries",
                         {C::ChangeFieldNullability{"U", "f", true, false, kEscape}, C::AddIndex{"X", "i", "Hash"}},
                         {p}});
    }
    // Whole lists are compared, so the order of the plans and any plan too many count as well.
    for (const auto& c : cases) EXPECT_EQ(lower_hop(c.changes), c.expected) << c.what;
}

}  // namespace
}  // namespace brintdb::commands::migrate
