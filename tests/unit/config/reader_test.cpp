// The reader's own refusals (the removed `[generate].schema`, a `[generate]`
// table without targets), file reading, and the position helpers they use.

#include "brintdb/config/reader.hpp"
#include "brintdb/config/report.hpp"
#include "brintdb/project/targets.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace brintdb::config;
using brintdb::CliError;

// Returns the error text of a config that must be refused. The default path is what puts
// `app/brintdb.toml` in front of the expected positions. An accepted config is recorded as a
// failure without ending the test, and the empty string returned then fails the caller's
// comparison as well.
std::string read_refusal(const std::string& toml, const char* path = "app/brintdb.toml") {
    auto config = parse_config(toml, path);
    if (config) {
        ADD_FAILURE() << "accepted:\n" << toml;
        return {};
    }
    EXPECT_EQ(config.error().kind(), CliError::Kind::ConfigParse);
    return config.error().text();
}

// The whole text after the `path:line:column: ` prefix. It is a std::string so that the tests can
// join it to the prefix with `+`.
const std::string kSchemaRemoved =
    "`[generate].schema` was removed.\n\nA config governs every schema beneath it, so it cannot name one: the same "
    "file may be the nearest ancestor of several apps. It also admitted a loop — the config that named a schema "
    "need not be the config that governs it.\n\nThe schema is named by the invocation or found beside you: pass "
    "`--schema <path>`, or leave it out and keep the schema next to this file.";

// The legal values come from the same function that the targets tests check, so a new spelling
// changes this expectation along with the message.
std::string targets_required() {
    return "`[generate].targets` is required.\n\nAn absent value used to mean \"every target\", which is the opposite "
           "of what an absent list normally means — and it leaves the set of packages to build undefined.\n\nTo keep "
           "exactly today's behavior, write:\n\n    [generate]\n    targets = [\"all\"]\n\nLegal values:\n" +
           brintdb::targets::legal_values_list();
}

TEST(ParseConfig, RemovedSchemaKeyIsRefusedAtItsLine) {
    struct Case {
        std::string toml;
        std::string position;
    };
    const std::vector<Case> cases = {
        {"[generate]\ntargets = [\"all\"]\nschema = 1\n", "3:1"},
        {"[generate]\ntargets = [\"all\"]\n  schema = \"app.brint\"\n", "3:3"},
        // Before the targets check: a table with `schema` and without `targets` is refused for `schema`.
        {"# header\n\n[generate]\nschema = \"app.brint\"\n", "4:1"},
        // The line of the value, and the first non-blank character of that line.
        {"generate = { targets = [], schema = [\n  \"a\"] }\n", "1:1"},
        {"[generate]\ntargets = []\nschema = [\n\t\"a\",\n]\n", "3:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        EXPECT_EQ(read_refusal(c.toml), "app/brintdb.toml:" + c.position + ": " + kSchemaRemoved);
    }
}

// The position follows the first place where the text `[generate]` occurs, so a comment that
// mentions it wins over a later real header. Without that exact text, as with `generate.output` or
// `[ generate ]`, the position falls back to 1:1.
TEST(ParseConfig, GenerateTableWithoutTargetsIsRefusedAtTheFirstHeaderText) {
    struct Case {
        const char* name;
        std::string toml;
        std::string position;
    };
    // The column belongs to the first non-blank character of the line, not to the header text
    // found in it: the comment after `root = "données"` sits far to the right, but 2:1 is
    // expected. One tab and two blanks before the bracket give column 4.
    const std::vector<Case> cases = {
        {"header on line 5", "[project]\nid = \"x\"\n\n# output only\n[generate]\noutput = \"gen\"\n", "5:1"},
        {"indented header", "[project]\nid = \"x\"\n\n# output only\n  [generate]\noutput = \"gen\"\n", "5:3"},
        {"tab and blanks", "\t  [generate]\noutput = \"gen\"\n", "1:4"},
        {"inline table, no header text", "generate = { output = \"gen\" }\n", "1:1"},
        {"a comment mentions the header", "generate = { output = \"gen\" }\n# see [generate] below\n", "2:1"},
        {"dotted keys", "generate.output = \"gen\"\n", "1:1"},
        {"blanks inside the brackets", "[ generate ]\noutput = \"gen\"\n", "1:1"},
        {"empty table", "[generate]\n", "1:1"},
        {"an earlier comment wins", "[tenant]\nroot = \"données\" # not [generate]\n[generate]\n", "2:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_refusal(c.toml), "app/brintdb.toml:" + c.position + ": " + targets_required());
    }
}

// The key must be present, but its list may be empty: `targets = []` passes where a bare
// `[generate]` is refused.
TEST(ParseConfig, TablesWithTargetsOrWithoutGenerateAreAccepted) {
    for (const std::string toml : {"", "[project]\nid = \"x\"\n", "[generate]\ntargets = []\n",
                                   "generate = { targets = [\"rust\"] }\n"}) {
        SCOPED_TRACE(toml);
        auto config = parse_config(toml, "brintdb.toml");
        ASSERT_TRUE(config) << config.error().text();
    }
    // With no `[generate]` table at all, the targets default to `all`.
    EXPECT_EQ(parse_config("[project]\n", "brintdb.toml")->generate.targets, std::vector<std::string>{"all"});
}

TEST(ParseConfig, DecodingErrorsComeBeforeTheReadersOwnChecks) {
    const std::string text = read_refusal("[generate]\nschema = 1\noutput = 2\n");
    EXPECT_TRUE(text.ends_with("invalid type: integer `2`, expected a string\n")) << text;
}

// The byte 0xFF cannot occur in UTF-8 and is shown as U+FFFD, the bytes EF BF BD. Decoding errors
// put the report on a new line after the path, unlike the `path:line:column: ` form of the
// reader's own refusals.
TEST(ParseConfig, PathIsShownWithInvalidBytesReplaced) {
    const std::string text = read_refusal("x = 1\n", "bad\xff/brintdb.toml");
    EXPECT_TRUE(text.starts_with("bad\xEF\xBF\xBD/brintdb.toml:\nTOML parse error at line 1, column 1\n")) << text;
}

class LoadConfigFile : public ::testing::Test {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the path is handed to the code that reads the file.
    std::filesystem::path write(const std::string& name, const std::string& content) {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    brintdb::testkit::TempDir dir_;
};

TEST_F(LoadConfigFile, ReadsAndParsesTheFile) {
    const auto path = write("brintdb.toml", "[tenant]\nroot = \"t\"\n");
    auto config = load_config_file(path);
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->tenant.root, "t");

    const auto bad = write("bad.toml", "[tenant]\nroot = 1\n");
    auto refused = load_config_file(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CliError::Kind::ConfigParse);
    EXPECT_TRUE(refused.error().text().starts_with(bad.string() + ":\nTOML parse error at line 2, column 8\n"));
}

// Files that cannot be read give the kind Config with the path in quotes, while files that can be
// read but not parsed give ConfigParse.
TEST_F(LoadConfigFile, UnreadableFilesAreConfigErrors) {
    const auto missing = dir_.path() / "missing.toml";
    // In Latin-1 the byte 0xE9 is a whole `é`; in UTF-8 it starts a longer sequence, which the
    // closing quote cuts short.
    const auto not_utf8 = write("latin1.toml", "[tenant]\nroot = \"caf\xe9\"\n");
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{{missing, "No such file or directory"},
                                           {dir_.path(), "Is a directory"},
                                           {not_utf8, "stream did not contain valid UTF-8"}}) {
        SCOPED_TRACE(c.path);
        auto config = load_config_file(c.path);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), CliError::Kind::Config);
        EXPECT_EQ(config.error().text(), "Cannot read config file '" + c.path.string() + "': " + c.reason);
    }
}

// Offsets are zero-based byte counts, while lines and columns start at 1. In `é =` the sign is at
// byte 3 but is the third character. An offset just after a final newline already belongs to the
// next line, hence 3:1 for offset 5.
TEST(Positions, LineColCountsCharacters) {
    struct Case {
        std::string text;
        std::size_t offset;
        LineColumn expected;
    };
    const std::vector<Case> cases = {
        {"é =", 3, {1, 3}},  // é is two bytes but one character
        {"a\nbc\n", 4, {2, 3}},
        {"a\nbc\n", 5, {3, 1}},
        {"a\nbc", 100, {2, 3}},  // past the end: counts to the end
        {"", 0, {1, 1}},
        {"\t\tx", 2, {1, 3}},  // a tab is one character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(line_col(c.text, c.offset), c.expected);
    }
}

// The offset selects the line only; the column is found from the start of that line, whether the
// offset lies before or after the first non-blank character.
TEST(Positions, KeyPositionIsTheFirstNonBlankOfTheLine) {
    struct Case {
        std::string text;
        std::size_t offset;
        LineColumn expected;
    };
    const std::vector<Case> cases = {
        {"\t  key = 1\n", 8, {1, 4}},
        {"a = 1\nb = 2\n\nc = 3\n", 12, {3, 1}},  // an empty third line
        {"a = 1\n   \n", 7, {2, 4}},               // blanks only: one past their count
        {"a = 1\r\n  b = 2\r\n", 9, {2, 3}},
        {"\u00a0\u3000x = 1", 6, {1, 3}},  // Unicode white space counts as blank
        {"x", 50, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(key_position(c.text, c.offset), c.expected);
    }
}

// The keys are joined with dots on a second line, which takes the place of a line and column.
TEST(Positions, UnlocatedReportNamesTheKeyPath) {
    EXPECT_EQ(unlocated_report("missing field `x`", {"toolchain", "bun"}), "missing field `x`\nin `toolchain.bun`\n");
}

}  // namespace
