// Rename questions and the answers for changes that need a value, with a
// scripted prompt in place of the terminal.

#include "brintdb/commands/migrate/answers.hpp"

#include <deque>

#include "support.hpp"

namespace brintdb::commands::migrate {
namespace {

using migrations::Answer;
using migrations::EscapeLanguage;
using migrations::RenameProposal;
using migrations::SchemaChange;
using migrations::SimpleType;
using fixture::parse;
using C = SchemaChange;

// Answers from a script; records what it was asked.
class ScriptedPrompt final : public ask::Prompt {
public:
    // Taken from the front, one per call. An empty queue makes the call fail, which plays a user
    // who cancels.
    std::deque<ask::Selection> selections;
    std::deque<bool> confirms;
    // Filled before the answer is looked up, so a question that fails is recorded too.
    std::vector<std::string> questions;
    // Only select adds to this list. It runs in step with questions as long as no confirm is
    // asked, and the menu test relies on that when it uses one index for both.
    std::vector<std::vector<std::string>> menus;

    // Typed constants come through here as well as menu picks, because a Selection holds either an
    // Index or a Typed text. The last parameter is ignored.
    CliResult<ask::Selection> select(std::string_view question, const std::vector<std::string>& items,
                                     std::optional<std::string>) override {
        questions.emplace_back(question);
        menus.push_back(items);
        if (selections.empty()) return fail(CliError::Message("question '" + std::string(question) + "' was cancelled"));
        auto next = selections.front();
        selections.pop_front();
        return next;
    }
    CliResult<bool> confirm(std::string_view question) override {
        questions.emplace_back(question);
        if (confirms.empty()) return fail(CliError::Message("cancelled"));
        bool next = confirms.front();
        confirms.pop_front();
        return next;
    }
};

// The field is required and has neither a default nor an answer, so resolve_answers has to ask
// about it.
SchemaChange add_required(std::string model, std::string field) {
    return C::AddField{std::move(model), std::move(field), SimpleType::U32{}, false, std::nullopt, std::nullopt};
}

// Proposals are asked in order. A yes removes the matching remove and add from the list and
// appends the rename, while a no leaves the pair where it was. With {true, true} only the index is
// left of the five changes, followed by the field rename and then the model rename.
TEST(RenameProposalsTest, AcceptedRenamesReplaceTheirPairAndGoLast) {
    const std::vector<RenameProposal> proposals{{RenameProposal::Field{"User", "nick", "handle"}},
                                                {RenameProposal::Model{"Old", "New"}}};
    const std::vector<SchemaChange> diff{C::RemoveModel{"Old"}, C::AddModel{"New"}, C::RemoveField{"User", "nick"},
                                         C::AddField{"User", "handle", SimpleType::String{}, true, std::nullopt,
                                                     std::nullopt},
                                         C::AddIndex{"User", "handle", "Hash"}};
    struct Case {
        std::deque<bool> answers;
        std::vector<SchemaChange> expected;
    };
    const std::vector<Case> cases{
        {{true, true},
         {C::AddIndex{"User", "handle", "Hash"}, C::RenameField{"User", "nick", "handle"},
          C::RenameModel{"Old", "New"}}},
        {{false, true},
         {diff[2], diff[3], diff[4], C::RenameModel{"Old", "New"}}},
        {{false, false}, diff},
    };
    for (const auto& c : cases) {
        ScriptedPrompt prompt;
        prompt.confirms = c.answers;
        // The call edits the list in place, so each case starts from a fresh copy of diff.
        auto changes = diff;
        ASSERT_TRUE(resolve_rename_proposals(proposals, changes, &prompt));
        EXPECT_EQ(changes, c.expected);
    }
    ScriptedPrompt prompt;
    // One answer for two questions: the first rename is accepted and the second confirm finds the
    // script empty.
    prompt.confirms = {true};
    auto changes = diff;
    ASSERT_FALSE(resolve_rename_proposals(proposals, changes, &prompt).has_value());  // the second question fails
    EXPECT_EQ(prompt.questions[0],
              "User.nick is gone and User.handle is new, with the same type.\nIs that a rename? (yes keeps the stored "
              "values; no drops the column and starts the new one empty)");
    // The first rename was applied before the failure, so after an error the list may already be
    // partly changed.
    EXPECT_EQ(changes.back(), SchemaChange(C::RenameField{"User", "nick", "handle"}));
    // Without a prompt nothing is asked and nothing changes.
    changes = diff;
    ASSERT_TRUE(resolve_rename_proposals(proposals, changes, nullptr));
    EXPECT_EQ(changes, diff);
}

// The result is the JSON text of the constant, or nothing when the typed text does not fit the
// field. 4294967296 is one more than a u32 can hold. An f64 is written as a float, so "3" becomes
// 3.0, while inf and NaN are refused, as JSON has no form for them. Enum variants are matched with
// their case, and empty text is a valid string but not a valid number.
TEST(AnswersTest, ConstantsAreCheckedAgainstTheFieldType) {
    const auto schema = parse(
        "enum Tier {\n    Free\n    Pro\n}\nM {\n    id: +uuid\n    a: u32\n    f: f64\n    b: bool\n    s: string\n"
        "    t: Tier\n    u: uuid\n    n: u32?\n}\n");
    const auto& fields = schema.models[0].fields;
    // The return type is spelled out because a lambda would otherwise return a copy of the field.
    // A name that is not found gives the first field, id, so a misspelt name in a case would be
    // checked against +uuid.
    auto field = [&](const std::string& name) -> const parser::ast::Field& {
        for (const auto& f : fields) {
            if (f.name == name) return f;
        }
        return fields[0];
    };
    struct Case {
        std::string field, typed;
        std::optional<std::string> json;
    };
    const std::vector<Case> cases{
        {"a", "abc", std::nullopt}, {"a", "-1", std::nullopt},  {"a", "4294967296", std::nullopt},
        {"a", "", std::nullopt},    {"a", "42", "42"},          {"f", "3", "3.0"},
        {"f", "inf", std::nullopt}, {"f", "NaN", std::nullopt}, {"b", "true", "true"},
        {"b", "yes", std::nullopt}, {"s", "", "\"\""},          {"s", "hi \"x\"", "\"hi \\\"x\\\"\""},
        {"t", "Pro", "\"Pro\""},    {"t", "pro", std::nullopt}, {"u", "00000000-0000-0000-0000-000000000000", std::nullopt},
        {"n", "3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(constant_json(schema, field(c.field), c.typed), c.json) << c.field << " " << c.typed;
}

// Four of the five changes need an answer, and the index is passed over without a question. The
// test follows the answers from the script, through the menus, to the writer and back into the
// changes.
TEST(AnswersTest, MenusCopiesConstantsAndTransforms) {
    // For User.age only legacy_age and score are offered as sources. The nullable u32? is accepted
    // for a u32 field, while the uuid, string and enum fields are left out.
    const auto schema = parse(
        "enum Role {\n    A\n    B\n}\nUser {\n    id: +uuid\n    legacy_age: u32?\n    age: u32\n    score: u32\n"
        "    name: string\n    role: Role\n}\nPost {\n    id: +uuid\n    title: string\n    rank: i64\n}\n");
    std::vector<SchemaChange> changes{
        C::AddIndex{"User", "age", "BTree"},
        add_required("User", "age"),
        C::AddField{"Post", "rank", SimpleType::I64{}, false, std::nullopt, std::nullopt},
        C::ChangeEnumVariants{"User", "role", "Role", {"A", "B", "C"}, {"A", "B"}, std::nullopt},
        add_required("User", "score"),
    };
    ScriptedPrompt prompt;
    // One entry is used per question, eight in all: four for User.age because of the bad constant,
    // two for Post.rank, and one each for the enum change and User.score. An entry more or less
    // would shift the answers of all later questions.
    prompt.selections = {
        ask::Index{0}, ask::Typed{"abc"},    // a bad constant: warned and asked again
        ask::Index{1}, ask::Index{1},        // then a copy of the second candidate
        ask::Index{0}, ask::Typed{" -7 "},   // Post.rank: a trimmed constant
        ask::Index{0},                       // the enum change: only the transform row
        ask::Index{2},                       // User.score: the transform
    };
    std::vector<std::vector<SchemaChange>> seen_by_writer;
    ScaffoldWriter writer = [&](const std::filesystem::path& dir, std::string_view id, EscapeLanguage language,
                                const std::vector<SchemaChange>& all, std::uint32_t from,
                                std::uint32_t to) -> CliResult<Scaffold> {
        // This stores a copy, so the answers filled in after the writer returns do not show up in
        // it.
        seen_by_writer.push_back(all);
        EXPECT_EQ(language, EscapeLanguage::Python);
        EXPECT_EQ(id, "20260101000000");
        EXPECT_EQ(from, 3u);
        EXPECT_EQ(to, 4u);
        // The checksum is a made-up value that must turn up again in the escape answers below.
        return Scaffold{dir / "20260101000000" / "transform.py", "fnv1a64:aa"};
    };
    auto result = resolve_answers(changes, schema, EscapeLanguage::Python, "migrations", "20260101000000", &prompt,
                                  "terminal", 3, 4, writer);
    ASSERT_TRUE(result) << result.error().display();
    // There are two layers: the outer result says whether all questions were answered, the inner
    // optional holds a path only when a transform was written.
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, std::filesystem::path("migrations/20260101000000/transform.py"));

    ASSERT_EQ(prompt.menus.size(), 8u);
    // The copy row lists its candidates and the last row names the language passed in. Rows that
    // do not apply are left out, so positions shift: the transform is index 2 in this menu and
    // index 0 for the enum change.
    const std::vector<std::string> user_menu{"a constant value", "copy another field           legacy_age, score",
                                             "leave it — I'll write the transform in Python   (advanced)"};
    EXPECT_EQ(prompt.menus[0], user_menu);
    EXPECT_EQ(prompt.questions[0],
              "Add field 'User.age' (u32)\nUser.age — BrintDB cannot derive a value for the rows that already exist.\n"
              "What should existing rows get?");
    EXPECT_EQ(prompt.questions[1], "What constant should User.age get?");
    EXPECT_EQ(prompt.menus[2], user_menu);  // asked again after the bad constant
    EXPECT_EQ(prompt.questions[3], "Which field should User.age copy?");
    EXPECT_EQ(prompt.menus[3], (std::vector<std::string>{"legacy_age", "score"}));
    // Post has only a uuid and a string beside rank, and neither fits an i64.
    EXPECT_EQ(prompt.menus[4].size(), 2u);  // Post.rank has no field to copy
    EXPECT_EQ(prompt.menus[6], (std::vector<std::string>{user_menu[2]}));

    // The writer saw the constant and copy answers, not yet the transforms.
    ASSERT_EQ(seen_by_writer.size(), 1u);
    EXPECT_EQ(*seen_by_writer[0][1].answer(), Answer{Answer::CopyField{"score"}});
    // The score change is still open at this point, because its answer needs the checksum that the
    // writer is about to return.
    EXPECT_FALSE(seen_by_writer[0][4].answer()->has_value());
    EXPECT_EQ(*changes[1].answer(), Answer{Answer::CopyField{"score"}});
    EXPECT_EQ(*changes[2].answer(), Answer{Answer::Constant{"-7"}});
    // Both transform changes share one file and get the same answer. It holds the bare file name,
    // not the full path that the writer returned.
    const Answer escape{Answer::Escape{EscapeLanguage::Python, "transform.py", "fnv1a64:aa"}};
    EXPECT_EQ(*changes[3].answer(), escape);
    EXPECT_EQ(*changes[4].answer(), escape);
}

// With a null prompt a question turns into an error, but only if one is needed. Lists that are
// already settled still succeed.
TEST(AnswersTest, WithoutAPromptTheFirstQuestionIsTheError) {
    const auto schema = parse("User {\n    id: +uuid\n    age: u32\n    score: u32\n}\n");
    // The generic parameter list fits whatever arguments the writer is called with. ADD_FAILURE
    // does not leave the lambda, so a value still has to be returned.
    const ScaffoldWriter never = [](auto&&...) -> CliResult<Scaffold> {
        ADD_FAILURE() << "no scaffold without a transform answer";
        return Scaffold{};
    };
    // Adding a model raises no question, so the null prompt does no harm and the inner optional
    // stays empty.
    std::vector<SchemaChange> proven{C::AddModel{"User"}};
    auto nothing = resolve_answers(proven, schema, EscapeLanguage::Rust, "m", "1", nullptr, "quiet", 1, 2, never);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());

    // The first change already has its answer and is skipped. The error must therefore name
    // User.score, the first open change, and not the User.age that follows it.
    std::vector<SchemaChange> changes{
        C::AddField{"User", "age", SimpleType::U32{}, false, std::nullopt, Answer{Answer::Constant{"1"}}},
        add_required("User", "score"), add_required("User", "age")};
    auto refused = resolve_answers(changes, schema, EscapeLanguage::Rust, "m", "1", nullptr, "no-stdin-tty", 1, 2,
                                   never);
    ASSERT_FALSE(refused);
    // The reason passed in, no-stdin-tty, is repeated in the brackets, so the user learns why
    // nothing could be asked.
    EXPECT_EQ(refused.error().display(),
              "Migration error: User.score needs an answer and this session cannot ask for one (no-stdin-tty).\n\n"
              "  Add field 'User.score' (u32)\n  BrintDB cannot derive a value for the rows that already exist from "
              "the schema diff.\n\nRun `brintdb migrate create` in a terminal to answer it, or give the field a "
              "`@default` in the schema so there is nothing to ask.\nNo migration was written.");

    // A cancelled question ends the answers with its own error; nothing is written.
    ScriptedPrompt cancelled;
    auto stopped = resolve_answers(changes, schema, EscapeLanguage::Rust, "m", "1", &cancelled, "terminal", 1, 2, never);
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().text().find("was cancelled"), std::string::npos);
}

}  // namespace
}  // namespace brintdb::commands::migrate
