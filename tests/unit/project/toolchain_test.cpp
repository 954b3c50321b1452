// Interpreter discovery against fake interpreter scripts on PATH.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "brintdb/project/toolchain.hpp"
#include "tree.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testing_tree::Tree;
using brintdb::toolchain::TransformLanguage;
using brintdb::toolchain::version_at_least;

// Gives each test its own tree and a PATH that holds nothing but that tree's `bin`, so a test
// decides which interpreters exist by which scripts it writes.
class Toolchain : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is copied into a string before `setenv`, because the pointer from `getenv`
        // may not stay valid once the variable changes.
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        // Only the fake bin directory: no real interpreter can answer.
        ::setenv("PATH", (tree_.root() / "bin").c_str(), 1);
        fs::create_directories(tree_.root() / "bin");
    }
    // Runs before the fixture's members are destroyed, so PATH stops naming the fake directory
    // while the tree still exists.
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    // Writes an executable shell script at a path under the tree root, creating parent directories
    // and replacing an earlier script of the same name. The shell is named by absolute path, so it
    // starts even though PATH holds only the fake `bin`; for the same reason the bodies keep to
    // commands that the shell has built in, such as `echo` and `exit`.
    fs::path script(const fs::path& relative, const std::string& body) {
        const fs::path file = tree_.root() / relative;
        fs::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of this statement. The script is
        // therefore complete on disk before it is run, and no open writer can make the system
        // refuse to execute it.
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    Tree tree_;
    std::string saved_path_;
};

TEST_F(Toolchain, FirstCandidateThatAnswers) {
    brintdb::config::ToolchainConfig none;
    // A candidate that exists but exits with a failure status is passed over, so the search goes
    // on from bun to node.
    script("bin/bun", "exit 3");
    // The padding around the version must be trimmed from the result, while the leading `v` stays.
    script("bin/node", "echo '  v20.10.0  '");
    auto found = brintdb::toolchain::resolve(none, tree_.root(), TransformLanguage::TypeScript);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->program, "node");
    EXPECT_EQ(found->version, "v20.10.0");
    EXPECT_EQ(found->key, "node");

    // Replacing the failing script makes bun answer. Node is still on PATH, so this shows that bun
    // is tried first.
    script("bin/bun", "echo 1.1.8");
    found = brintdb::toolchain::resolve(none, tree_.root(), TransformLanguage::TypeScript);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, "bun");
}

TEST_F(Toolchain, ConfiguredPathsVersionOnStandardErrorAndMinimums) {
    brintdb::config::ToolchainConfig toolchain;
    // A relative configured path is resolved against the directory passed to `resolve`, here
    // `base`, and not against the tree root or the working directory.
    toolchain.python = brintdb::config::InterpreterConfig{"tools/py", std::nullopt};
    // The version goes to standard error only, and must still be picked up.
    script("base/tools/py", "echo 'Python 3.11.4' >&2");
    auto found = brintdb::toolchain::resolve(toolchain, tree_.root() / "base", TransformLanguage::Python);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->program, (tree_.root() / "base/tools/py").string());
    EXPECT_EQ(found->version, "Python 3.11.4");

    // A minimum applies to its own candidate only, and a miss stops the search.
    brintdb::config::ToolchainConfig strict;
    strict.bun = brintdb::config::InterpreterConfig{std::nullopt, "2"};
    script("bin/bun", "echo 1.1.8");
    // Node would answer with a version above 2, so the refusal below can only come from bun's own
    // minimum.
    script("bin/node", "echo v22.0.0");
    auto refused = brintdb::toolchain::resolve(strict, tree_.root(), TransformLanguage::TypeScript);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Configuration error: `[toolchain].bun` requires version 2 or newer, but bun reports 1.1.8.\nThis "
              "migration's transform is written in TypeScript, and BrintDB runs it on the interpreter you already "
              "have — it embeds none.");
}

TEST_F(Toolchain, NothingFoundListsEveryAttempt) {
    brintdb::config::ToolchainConfig toolchain;
    // An absolute configured path is used as it stands, and the report carries the system's reason
    // why it could not be started.
    toolchain.node = brintdb::config::InterpreterConfig{"/nowhere/node", std::nullopt};
    // Exit status 0 is not enough: an empty answer counts as a failed attempt and gets its own
    // reason in the list.
    script("bin/bun", "true");  // prints nothing
    auto missing = brintdb::toolchain::resolve(toolchain, tree_.root(), TransformLanguage::TypeScript);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().exit_code(), 10);
    EXPECT_EQ(missing.error().text(),
              "no TypeScript interpreter could be found, and this migration's transform is written in TypeScript.\n\n"
              "Tried:\n  • bun: bun — `--version` printed nothing\n  • node: /nowhere/node — No such file or "
              "directory\n\nBrintDB does not embed a TypeScript runtime — it runs the one you already have. Point at "
              "it explicitly:\n\n  [toolchain]\n  bun = { path = \"/path/to/bun\" }\n");

    // No `python3` script exists yet, so the attempt fails at launch. Only the text up to the dash
    // is compared, which leaves the system's wording open.
    auto python = brintdb::toolchain::resolve({}, tree_.root(), TransformLanguage::Python);
    ASSERT_FALSE(python);
    EXPECT_NE(python.error().text().find("Tried:\n  • python: python3 — "), std::string::npos);
    EXPECT_NE(python.error().text().find("  python = { path = \"/path/to/python3\" }\n"), std::string::npos);

    // Now the program starts but fails, and the reason changes from a launch error to the exit
    // status.
    script("bin/python3", "exit 2");
    python = brintdb::toolchain::resolve({}, tree_.root(), TransformLanguage::Python);
    ASSERT_FALSE(python);
    EXPECT_NE(python.error().text().find("  • python: python3 — `--version` exited exit status: 2\n"),
              std::string::npos)
        << python.error().text();
}

// The first argument is the reported version, the second the minimum. Words and a `v` before the
// number are skipped, and parts compare as numbers: 3.11.4 meets 3.9 because 11 is greater than 9.
TEST(Versions, AtLeast) {
    EXPECT_TRUE(version_at_least("Python 3.11.4", "3.9"));
    EXPECT_TRUE(version_at_least("v20.10.0", "18"));
    // A part that only the minimum has still counts: 1.2 falls short of 1.2.1.
    EXPECT_FALSE(version_at_least("1.2", "1.2.1"));
    EXPECT_TRUE(version_at_least("1.1.8", "1.1.8-beta"));
    // A minimum without any number sets no limit, so even 0.0.1 meets `latest`.
    EXPECT_TRUE(version_at_least("0.0.1", "latest"));
    EXPECT_TRUE(version_at_least("", ""));
    EXPECT_FALSE(version_at_least("", "1"));
    // The last part has 23 digits, more than a 64-bit integer can hold, and must not upset the
    // comparison.
    EXPECT_TRUE(version_at_least("2.0.99999999999999999999999", "2.0"));
    // The two negations cancel out, so this expects 1.10 to meet 1.9.1. Compared as text, `1.10`
    // would sort before `1.9.1`.
    EXPECT_FALSE(version_at_least("1.10", "1.9.1") == false);
}

}  // namespace
