/*
 * Checks the comment block that scaffold_header puts at the top of an authored migration
 * transform. A header is built from a prefix, a list of schema changes and a language, split back
 * into lines, and compared with plain texts to which the same prefix has been added. The expected
 * texts are the fixed introduction, the changes grouped by model, and a closing note that the Rust
 * cases leave out.
 */
#include <gtest/gtest.h>

#include "brintdb/commands/migrate/escape.hpp"

#include <string>
#include <vector>

namespace brintdb::commands::migrate::escape {
namespace {

using migrations::EscapeLanguage;
using migrations::SchemaChange;
using migrations::SimpleType;

// Builds the change that the cases expect to see listed: an added U32 field with false as its
// fourth value and neither optional set.
SchemaChange required_field(std::string model, std::string field) {
    return SchemaChange::AddField{std::move(model), std::move(field), SimpleType::U32{}, false, std::nullopt,
                                  std::nullopt};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Takes the text between line feeds, so an empty line stays as an empty string. Text after the
    // last line feed is not returned, which the check below turns into a failure.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the header ends with a line feed";
    return out;
}

const std::vector<std::string> kFixed = {
    "Authored transform for this migration.",
    "",
    "BrintDB could not PROVE a new-row value for the change(s) below from the",
    "schema diff alone, so you are writing it. This function is called for",
    "EVERY row of EVERY model in this hop, AFTER the automatic (additive /",
    "rename / drop) field ops have been applied. Return the row reshaped",
    "into the NEXT version; a model you do not need to touch, return as-is.",
    "",
};

// An empty text becomes the bare prefix with no trailing space; other texts get one space after
// it, so "User:" becomes "// User:".
std::vector<std::string> commented(std::string_view prefix, std::vector<std::string> texts) {
    for (auto& text : texts) text = text.empty() ? std::string(prefix) : std::string(prefix) + " " + text;
    return texts;
}

TEST(ScaffoldHeader, LinesByLanguageAndGrouping) {
    const std::vector<SchemaChange> one = {required_field("User", "age")};
    // Mixes changes that need an authored value with ones that do not. The AddModel, the
    // RenameField and the AddField carrying true are absent from the expected listing.
    const std::vector<SchemaChange> mixed = {
        required_field("user", "a"),
        SchemaChange::AddModel{"Audit"},
        required_field("User", "b"),
        SchemaChange::RenameField{"User", "x", "y"},
        required_field("Order", "c"),
        SchemaChange::AddField{"Order", "note", SimpleType::String{}, true, std::nullopt, std::nullopt},
        required_field("User", "d"),
    };
    const std::vector<std::string> closing = {
        "", "This file is YOURS \u2014 BrintDB never rewrites it. The v*.ts / v*.py type",
        "modules beside it are BrintDB's and are regenerated every time."};
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> user_age = {"User:", "  - Add field 'User.age' (u32)"};
    struct Case {
        const char* name;
        const char* prefix;
        std::vector<SchemaChange> changes;
        EscapeLanguage language;
        std::vector<std::string> texts;
    };
    // Models are ordered by byte value, so "Order" (O is 0x4F) precedes "User" (0x55) and "user"
    // (0x75), and the last two stay separate groups. Within User, b precedes d as in the input
    // list.
    const std::vector<Case> cases = {
        {"typescript, one change", "//", one, EscapeLanguage::TypeScript, join(join(kFixed, user_age), closing)},
        {"rust, one change", "//", one, EscapeLanguage::Rust, join(kFixed, user_age)},
        {"python", "#", one, EscapeLanguage::Python, join(join(kFixed, user_age), closing)},
        {"empty grouping, rust", "//", {SchemaChange::AddModel{"A"}}, EscapeLanguage::Rust, kFixed},
        {"empty grouping, typescript", "//", {}, EscapeLanguage::TypeScript, join(kFixed, closing)},
        {"byte order, list order, only authored", "//", mixed, EscapeLanguage::Rust,
         join(kFixed, {"Order:", "  - Add field 'Order.c' (u32)", "User:", "  - Add field 'User.b' (u32)",
                       "  - Add field 'User.d' (u32)", "user:", "  - Add field 'user.a' (u32)"})},
    };
    for (const auto& c : cases) {
        const std::string header = scaffold_header(c.prefix, c.changes, c.language);
        EXPECT_EQ(lines(header), commented(c.prefix, c.texts)) << c.name;
        // A second call with the same input must give the same bytes.
        EXPECT_EQ(header, scaffold_header(c.prefix, c.changes, c.language)) << c.name;
    }
    // 8 fixed lines, 2 for the model and its change, and 3 closing lines make 13; without the
    // closing, Rust has 10.
    EXPECT_EQ(lines(scaffold_header("//", one, EscapeLanguage::TypeScript)).size(), 13u);
    EXPECT_EQ(lines(scaffold_header("//", one, EscapeLanguage::Rust)).size(), 10u);
    // size() counts bytes: the dash takes three in UTF-8, so the 70 characters measure 72.
    EXPECT_EQ(closing[1].size(), 72u);
    // Index 9 is the second grouping line. Its own two-space indent follows the space after the
    // prefix, which gives three spaces.
    EXPECT_EQ(lines(scaffold_header("#", one, EscapeLanguage::Python))[9], "#   - Add field 'User.age' (u32)");
    // Equal addresses mean that both names refer to one function.
    EXPECT_EQ(&group_authored_changes, &authored_changes_by_model);
}

}  // namespace
}  // namespace brintdb::commands::migrate::escape
