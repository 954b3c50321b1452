// The widest oracle: our own runtime workspace, every source file replaced by
// its printed form, must still pass `rustfmt` and `cargo check`.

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

using brintdb::testkit::find_tool;

using brintdb::testkit::read_file;

// Passing files go into a temporary copy of the workspace, so the real sources are only read.
TEST(RuntimeWorkspace, PrintedSourcesStillFormatAndBuild) {
    auto cargo = find_tool("cargo");
    auto rustfmt = find_tool("rustfmt");
    if (!cargo || !rustfmt) GTEST_SKIP() << "cargo or rustfmt is not installed";
    fs::path runtime = testkit::source_dir() / "runtime";
    testkit::TempDir dir("rust-syntax-runtime");
    std::vector<fs::path> printed;
    for (auto it = fs::recursive_directory_iterator(runtime); it != fs::recursive_directory_iterator(); ++it) {
        // A build directory named `target` is dropped at any depth. Clearing the pending recursion
        // is what keeps the iterator out of it; `continue` alone would skip the entry but still
        // descend.
        if (it->is_directory() && it->path().filename() == "target") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        fs::path relative = fs::relative(it->path(), runtime);
        std::string text = read_file(it->path());
        if (it->path().extension() == ".rs") {
            auto out = format_source(text);
            ASSERT_TRUE(out) << relative << ": " << out.error().message();
            // The second pass takes the first pass's output, so a printer that keeps shifting its
            // own layout shows up here.
            auto again = format_source(*out);
            ASSERT_TRUE(again) << relative << ": " << again.error().message();
            EXPECT_EQ(*again, *out) << relative << " is not printed idempotently";
            text = *out;
            printed.push_back(dir.path() / relative);
        }
        // Files other than `.rs` are copied unchanged, because cargo needs the manifests, and
        // `--locked` needs the lock file, beside the printed sources.
        dir.write(relative, text);
    }
    // Without this, a walk that found no Rust file would let the loop below pass without checking
    // anything.
    ASSERT_FALSE(printed.empty());
    for (const auto& file : printed) {
        // Emitting to stdout leaves the printed file untouched for cargo. Only the exit status
        // counts, so layout differences from rustfmt's style do not fail the test.
        auto r = testkit::run_program(*rustfmt, {"--edition", "2024", "--emit", "stdout", file.string()});
        EXPECT_EQ(r.status, 0) << file << "\n" << r.err;
    }
    testkit::RunOptions options;
    options.cwd = dir.path();
    options.env["CARGO_TARGET_DIR"] = testkit::cargo_target_dir().string();
    // A check of the whole workspace from a cold target directory.
    options.timeout = std::chrono::minutes(15);
    auto r = testkit::run_program(*cargo, {"check", "--workspace", "--all-targets", "--locked", "--quiet"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace brintdb::codegen::rust_syntax
