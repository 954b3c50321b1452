// `brintdb validate` end to end on real schema files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pty.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::PtyOptions;
using brintdb::testkit::run_on_pty;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::RunResult;
using brintdb::testkit::source_dir;
using brintdb::testkit::TempDir;

fs::path corpus() { return source_dir() / "tests/schemas"; }

RunResult validate(const std::vector<std::string>& args, const fs::path& cwd, RunOptions options = {}) {
    std::vector<std::string> argv{"validate"};
    argv.insert(argv.end(), args.begin(), args.end());
    options.cwd = cwd;
    options.env.emplace("NO_COLOR", "1");
    options.env.emplace("CLICOLOR_FORCE", std::nullopt);
    return run_program(brintdb_bin(), argv, options);
}

// Each text occurs in `text`, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        auto found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing (in order) " << piece << " in:\n" << text;
        at = found + piece.size();
    }
}

TEST(Validate, EveryCorpusSchemaIsValid) {
    for (const auto& entry : fs::directory_iterator(corpus())) {
        if (entry.path().extension() != ".brint") continue;
        auto result = validate({"--schema", entry.path().string()}, corpus());
        EXPECT_EQ(result.status, 0) << entry.path() << "\n" << result.err;
        EXPECT_EQ(result.err, "") << entry.path();
        EXPECT_NE(result.out.find("✓ Schema valid\n"), std::string::npos) << entry.path();
    }
}

TEST(Validate, SummaryCountsAndHints) {
    auto result = validate({"-s", "blog.brint"}, corpus());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n🔍 Validating project\n\n"
              "ℹ Validating schema: blog.brint\n"
              "✓ Schema valid\n\n"
              "ℹ   4 models\n"
              "ℹ   29 fields\n"
              "ℹ   8 relations\n\n\n"
              "⚠ Model 'Tag' has no timestamp fields (consider adding 'created_at: +timestamp')\n"
              "✓ Validation passed with 1 warning(s)\n");
}

TEST(Validate, ParserWarningsCountWithHints) {
    auto result = validate({"-s", "validate/warnings.brint"}, corpus());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.rfind("⚠ Warning at line 4, column 11: `char(8)` is deprecated", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\n  Suggestion: bytes(8)\n"), std::string::npos);
    expect_in_order(result.out, {"Validating schema: validate/warnings.brint\n\n\n✓ Schema valid\n", "  1 models",
                                 "  3 fields", "  0 relations",
                                 "⚠ Model 'Token' has no timestamp fields",
                                 "✓ Validation passed with 2 warning(s)\n"});
}

TEST(Validate, SchemaOnlyStopsAfterTheSummary) {
    auto result = validate({"--schema-only", "-s", "validate/warnings.brint"}, corpus());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.ends_with("ℹ   0 relations\n\n✓ Validation complete\n")) << result.out;
    EXPECT_EQ(result.out.find("has no timestamp fields"), std::string::npos);
    EXPECT_EQ(result.out.find("Validation passed"), std::string::npos);
}

TEST(Validate, ErrorsFailAfterEveryDiagnostic) {
    auto result = validate({"-s", "validate/errors.brint"}, corpus());
    EXPECT_EQ(result.status, 2);
    // Warnings first, whatever their position, then the errors in position order.
    expect_in_order(result.err, {"⚠ Warning at line 10, column 10: `char(4)`",
                                 "✗ Error at line 4, column 5: Field name 'userName' must be in snake_case\n"
                                 "  Suggestion: Consider using 'user_name'\n",
                                 "✗ Error at line 8, column 1: Model name 'badModel' must be in PascalCase\n",
                                 "✗ Validation failed with 2 error(s)\n"});
    EXPECT_TRUE(result.err.ends_with("\nerror: Schema validation error: Schema validation failed\n")) << result.err;
    EXPECT_EQ(result.out.find("Schema valid"), std::string::npos);
}

TEST(Validate, LexerErrorComesBeforeAnyDiagnostic) {
    auto result = validate({"-s", "validate/lexer_error.brint"}, corpus());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "error: Schema validation error: Lexer error: Unexpected character '$' at line 3, column 12\n");
}

TEST(Validate, UnreadableSchemas) {
    TempDir dir;
    dir.write("bad.brint", "User {\n  name: \xff\n}\n");
    fs::create_directory(dir.path() / "folder.brint");
    dir.write("huge.brint", std::string((1u << 20) + 1, '\n'));
    struct Row {
        std::string schema;
        std::string err;
    };
    for (const Row& row : std::vector<Row>{
             {"missing.brint", "error: Schema file not found: missing.brint: No such file or directory\n"},
             {"bad.brint", "error: Schema file bad.brint is not valid UTF-8 at byte 15\n"},
             {"folder.brint", "error: Schema file not found: folder.brint: Is a directory\n"},
             {"huge.brint", "error: Schema file huge.brint is larger than 1 MiB, the most a schema may hold\n"},
         }) {
        auto result = validate({"-s", row.schema}, dir.path());
        EXPECT_EQ(result.status, 11) << row.schema;
        EXPECT_EQ(result.err, row.err);
    }
}

TEST(Validate, FindsTheSchemaInTheWorkingDirectory) {
    TempDir dir;
    const char* schema = "Item {\n    id: +uuid\n    created_at: +timestamp\n}\n";
    dir.write("schema.brintdb", schema);
    EXPECT_NE(validate({}, dir.path()).out.find("Validating schema: schema.brintdb\n"), std::string::npos);
    dir.write("schema.lang", schema);
    EXPECT_NE(validate({}, dir.path()).out.find("Validating schema: schema.lang\n"), std::string::npos);
    dir.write("schema.brint", schema);
    auto result = validate({}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Validating schema: schema.brint\n"), std::string::npos);
    EXPECT_NE(result.out.find("✓ Validation passed with no issues\n"), std::string::npos);
}

TEST(Validate, ComponentReferences) {
    TempDir dir;
    fs::copy(corpus() / "validate/components", dir.path(), fs::copy_options::recursive);

    auto unchecked = validate({}, dir.path());
    EXPECT_EQ(unchecked.status, 0);
    EXPECT_EQ(unchecked.err, "");
    EXPECT_NE(unchecked.out.find("Validation passed with no issues"), std::string::npos);

    const std::string missing =
        "✗ Component field 'Page.detail': referenced file 'pages/b' not found (checked './pages/b.jsx' and "
        "'./pages/b')\n";
    auto reported = validate({"--components"}, dir.path());
    EXPECT_EQ(reported.status, 0);
    EXPECT_EQ(reported.err, missing);
    EXPECT_TRUE(reported.out.ends_with("\n\n\n⚠ Found 1 issue(s) — run `validate --strict` to fail on these\n"))
        << reported.out;

    auto strict = validate({"--components", "--strict"}, dir.path());
    EXPECT_EQ(strict.status, 2);
    EXPECT_EQ(strict.err, missing + "✗ Validation failed with 1 error(s)\n"
                                    "error: Schema validation error: Schema validation failed\n");

    // The file as written counts too, without the extension.
    dir.write("pages/b", "");
    auto fixed = validate({"--components", "--strict"}, dir.path());
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.out.find("ℹ Component references: all OK\n"), std::string::npos);
    EXPECT_NE(fixed.out.find("Validation passed with no issues"), std::string::npos);
}

TEST(Validate, QuietLeavesOnlyStandardError) {
    auto warnings = validate({"-q", "-s", "validate/warnings.brint"}, corpus());
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out, "");
    EXPECT_NE(warnings.err.find("⚠ Warning at line 4"), std::string::npos);

    auto errors = validate({"-s", "validate/errors.brint", "--quiet"}, corpus());
    EXPECT_EQ(errors.status, 2);
    EXPECT_EQ(errors.out, "");
    EXPECT_NE(errors.err.find("✗ Validation failed with 2 error(s)"), std::string::npos);
}

TEST(Validate, ColourFollowsTheEnvironmentAndTerminal) {
    const std::string schema = (corpus() / "blog.brint").string();
    struct Row {
        std::map<std::string, std::optional<std::string>> env;
        bool terminal;  // standard output on a terminal
        bool colour;
    };
    const std::vector<Row> rows{
        {{}, true, true},
        {{}, false, false},
        {{{"NO_COLOR", "1"}}, true, false},
        {{{"CLICOLOR", "0"}}, true, false},
        {{{"CLICOLOR_FORCE", "1"}}, false, true},
        {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, true},
        {{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", ""}}, true, false},
    };
    for (const auto& row : rows) {
        PtyOptions options;
        options.env = {{"NO_COLOR", std::nullopt}, {"CLICOLOR", std::nullopt}, {"CLICOLOR_FORCE", std::nullopt}};
        for (const auto& [name, value] : row.env) options.env[name] = value;
        options.stdout_pipe = !row.terminal;
        auto result = run_on_pty(brintdb_bin(), {"validate", "-s", schema}, options);
        ASSERT_EQ(result.failure, "");
        EXPECT_EQ(result.status, 0);
        const std::string& out = row.terminal ? result.terminal : result.out;
        EXPECT_NE(out.find("Schema valid"), std::string::npos);
        EXPECT_EQ(out.find("\x1b[") != std::string::npos, row.colour) << testing::PrintToString(row.env);
    }
}

}  // namespace
