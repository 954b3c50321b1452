// The oracle checks for the Rust files our generators emit: for every test
// schema, the generated text prints to itself and `rustfmt` accepts it.

#include <codegen/rust/database_emitter.hpp>
#include <codegen/support/rust_syntax/printer.hpp>
#include <parser/parser.hpp>

#include <run_program.hpp>
#include <temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace brintdb::codegen::rust_syntax {
namespace {

namespace fs = std::filesystem;

// Searches the PATH entries in order, then `.cargo/bin` under HOME, and returns the first existing
// `rustfmt`. The result is empty when none is found, which the test turns into a skip.
std::optional<fs::path> find_rustfmt() {
    std::vector<fs::path> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':')) dirs.emplace_back(dir);
    }
    if (const char* home = std::getenv("HOME")) dirs.emplace_back(fs::path(home) / ".cargo/bin");
    for (const auto& dir : dirs) {
        if (fs::exists(dir / "rustfmt")) return dir / "rustfmt";
    }
    return std::nullopt;
}

// Directory iteration has no fixed order, so the names are sorted to give the cases the same
// sequence on every run.
std::vector<std::string> schema_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(testkit::source_dir()) / "tests/schemas")) {
        if (entry.path().extension() == ".brint") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class GeneratedRust : public ::testing::TestWithParam<std::string> {};

TEST_P(GeneratedRust, DatabaseCoreIsStableAndAcceptedByRustfmt) {
    std::ifstream in(fs::path(testkit::source_dir()) / "tests/schemas" / GetParam());
    std::stringstream ss;
    ss << in.rdbuf();
    auto parser = parser::Parser::new_with_validation(ss.str(), false);
    ASSERT_TRUE(parser.has_value()) << parser.error();
    auto schema = parser->parse_unvalidated();
    ASSERT_TRUE(schema.has_value()) << schema.error();
    auto text = rust::emit_database(*schema, 1, 2, GenConfig{});
    ASSERT_TRUE(text.has_value()) << text.error().display();
    // The emitter's text should already be in the printer's own layout, so a single pass has to
    // return the same bytes.
    auto again = format_source(*text);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, *text) << "printing the generated file again changed it";
    auto rustfmt = find_rustfmt();
    // The skip comes after the stability check, which therefore still runs on machines without
    // `rustfmt`.
    if (!rustfmt) GTEST_SKIP() << "rustfmt is not installed";
    testkit::TempDir dir("rust-syntax");
    fs::path file = dir.write("database.rs", *text);
    // With `--emit stdout` the formatted text goes to standard output and the file stays
    // untouched. Only the exit status is checked, so `rustfmt` may lay the code out differently as
    // long as it can read it.
    auto r = testkit::run_program(*rustfmt, {"--edition", "2024", "--emit", "stdout", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Schemas, GeneratedRust, ::testing::ValuesIn(schema_files()), [](const auto& info) {
    // Drops the six characters of `.brint`, which is safe because `schema_files` returns only
    // names with that extension.
    std::string name = info.param.substr(0, info.param.size() - 6);
    for (char& c : name) {
        // GoogleTest allows only letters, digits and underscores here, so `a-b.brint` becomes
        // `a_b`. Names must also stay unique: a schema called `a.b.brint` next to it would clash.
        // The cast is needed because `isalnum` is undefined for negative `char` values.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
}  // namespace brintdb::codegen::rust_syntax
