// Oracle tests over the corpus of Rust files beside this file: each file is
// printed, the printed text must print to itself, `rustfmt` must accept it,
// and it must compile with `rustc` (the corpus files compile as written).
// Files under `syntax_only/` use crates rustc alone cannot find (axum, pyo3
// ...), so they are not compiled.

#include <codegen/support/rust_syntax/parser.hpp>
#include <codegen/support/rust_syntax/printer.hpp>

#include <run_program.hpp>
#include <temp_dir.hpp>

#include <gtest/gtest.h>

#include "files.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace brintdb::codegen::rust_syntax {
namespace {

namespace fs = std::filesystem;
using testkit::run_program;

using brintdb::testkit::find_tool;

using brintdb::testkit::read_file;

std::vector<std::string> corpus_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(RUST_SYNTAX_CORPUS_DIR)) {
        if (entry.path().extension() == ".rs") {
            names.push_back(fs::relative(entry.path(), RUST_SYNTAX_CORPUS_DIR).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RustCorpus : public ::testing::TestWithParam<std::string> {
protected:
    std::string source() const { return read_file(fs::path(RUST_SYNTAX_CORPUS_DIR) / GetParam()); }
};

TEST_P(RustCorpus, PrintsDeterministicallyAndIdempotently) {
    auto printed = format_source(source());
    ASSERT_TRUE(printed) << printed.error().message();
    auto again = format_source(*printed);
    ASSERT_TRUE(again) << again.error().message() << "\n" << *printed;
    EXPECT_EQ(*again, *printed);
    EXPECT_EQ(*format_source(source()), *printed);
}

// format_source parses and prints an item (of a large impl, a member) at a
// time; the bytes must be those of printing the whole tree at once.
TEST_P(RustCorpus, PrintingItemByItemGivesTheWholeTreesBytes) {
    auto tree = parse_file(source());
    ASSERT_TRUE(tree) << tree.error().message();
    auto printed = format_source(source());
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_EQ(*printed, print_file(*tree));
}

TEST_P(RustCorpus, RustfmtAcceptsThePrintedText) {
    auto rustfmt = find_tool("rustfmt");
    if (!rustfmt) GTEST_SKIP() << "rustfmt is not installed";
    auto printed = format_source(source());
    ASSERT_TRUE(printed) << printed.error().message();
    testkit::TempDir dir("rust-syntax");
    fs::path file = dir.write("printed.rs", *printed);
    auto r = run_program(*rustfmt, {"--edition", "2024", "--emit", "stdout", file.string()});
    EXPECT_EQ(r.status, 0) << r.err << "\n--- printed ---\n" << *printed;
}

TEST_P(RustCorpus, PrintedTextCompilesLikeTheOriginal) {
    if (GetParam().starts_with("syntax_only/")) GTEST_SKIP() << "needs crates that rustc alone cannot find";
    auto rustc = find_tool("rustc");
    if (!rustc) GTEST_SKIP() << "rustc is not installed";
    auto printed = format_source(source());
    ASSERT_TRUE(printed) << printed.error().message();
    testkit::TempDir dir("rust-syntax");
    auto compile = [&](const std::string& name, const std::string& text) {
        fs::path file = dir.write(name + ".rs", text);
        return run_program(*rustc, {"--edition", "2024", "--crate-type", "lib", "--crate-name", name, "--emit",
                                    "metadata", "-A", "warnings", "-o", (dir.path() / (name + ".rmeta")).string(),
                                    file.string()});
    };
    auto original = compile("original", source());
    ASSERT_EQ(original.status, 0) << "the corpus file itself does not compile:\n" << original.err;
    auto result = compile("printed", *printed);
    EXPECT_EQ(result.status, 0) << result.err << "\n--- printed ---\n" << *printed;
}

INSTANTIATE_TEST_SUITE_P(Files, RustCorpus, ::testing::ValuesIn(corpus_files()),
                         [](const auto& info) {
                             std::string name = info.param.substr(0, info.param.size() - 3);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace brintdb::codegen::rust_syntax
