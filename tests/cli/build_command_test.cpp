// `brintdb build` end to end in temporary projects: the plan, the refusals,
// the machine-readable modes. Compiling real generated packages belongs to
// the end-to-end suite; the cargo side runs over fixture crates in
// tests/unit/build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.hpp"
#include "files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::RunResult;
using brintdb::testkit::TempDir;

constexpr const char* kSchema = R"(Author {
    id: +uuid
    name: string
    created_at: +timestamp
}
)";

using brintdb::testkit::read_file;

// One directory shared by all runs of a test, so files left by one run are still there for the
// next.
struct Project {
    TempDir dir{"brintdb-build-cli"};
    explicit Project(const std::string& targets) {
        // The name matters: schema.brint is one of the file names looked for when `--schema` is
        // not given, and the tests here pass no such option.
        dir.write("schema.brint", kSchema);
        // The targets are pasted into the TOML array as they are, so callers bring their own
        // quotes: "\"rust\"" becomes `targets = ["rust"]`.
        dir.write("brintdb.toml", "[generate]\ntargets = [" + targets + "]\n");
    }
    fs::path root() const { return dir.path(); }
    RunResult run(std::vector<std::string> args) const {
        // The command word is added here, so callers pass only what follows `build`.
        std::vector<std::string> argv{"build"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = root();
        // Keeps the build cache inside the project, away from the user's own, and lets the plan
        // test search it afterwards.
        options.env["BRINTDB_HOME"] = (root() / ".brintdb-home").string();
        options.env["NO_COLOR"] = "1";
        // NO_COLOR is not enough by itself: the program looks at CLICOLOR_FORCE first, so an
        // inherited value could put escape sequences into the text the tests compare.
        options.env["CLICOLOR_FORCE"] = std::nullopt;
        return run_program(brintdb_bin(), argv, options);
    }
};

TEST(BuildCommand, PlanListsPackagesAndInvocationsAndCompilesNothing) {
    Project project("\"rust\"");
    auto result = project.run({"--plan"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Building production artifacts"), std::string::npos);
    // The line breaks and the padding after `core` are part of the match, so this pins the column
    // layout as well as the words.
    EXPECT_NE(result.out.find("\nPackages:\n  core               "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("-core\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nInvocations:\n  cd "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  cargo build --manifest-path "), std::string::npos) << result.out;
    // The single quotes let the printed command be pasted into a shell, which strips them and
    // hands cargo the TOML setting with its double quotes intact.
    EXPECT_NE(result.out.find(" --message-format=json-render-diagnostics --release --config "
                              "'profile.release.panic=\"unwind\"' -p "),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with("Nothing was compiled (--plan).\n")) << result.out;
    // Nothing was compiled: no target directory, no runtime pin written.
    bool any_target = false;
    // The iterator throws when its directory is missing, so this loop also depends on `--plan`
    // having created .brintdb-home. It visits every depth, because a target directory may sit well
    // below the top.
    for (const auto& e : fs::recursive_directory_iterator(project.root() / ".brintdb-home")) {
        any_target = any_target || e.path().filename() == "target" || e.path().filename() == ".cargo";
    }
    EXPECT_FALSE(any_target);

}

TEST(BuildCommand, RefusalsComeFirstWithExitFour) {
    Project project("\"rust\"");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The third row gives all three options at once and fixes the precedence: the clash of
    // `--plan` with `--report` is reported, not the one with `--print-artifact`.
    const std::vector<Case> cases = {
        {{"--target", "wasm32-unknown-unknown", "--plan"}, "error: Build error: `--target wasm32-unknown-unknown` was removed."},
        {{"--plan", "--report", "r.json"}, "error: Build error: `--plan` and `--report` cannot be combined"},
        {{"--plan", "--report", "r.json", "--print-artifact", "core"}, "`--plan` and `--report` cannot be combined"},
        {{"--plan", "--print-artifact", "core"}, "`--plan` and `--print-artifact` cannot be combined"},
    };
    for (const auto& c : cases) {
        auto result = project.run(c.args);
        EXPECT_EQ(result.status, 4) << c.args[0] << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The missing progress line shows that the refusal came before any work on the schema.
        EXPECT_EQ(result.out.find("Validating schema"), std::string::npos) << result.out;
    }
    // Checked once after the loop, which covers every case because they all ran in the same
    // project.
    EXPECT_FALSE(fs::exists(project.root() / "generated"));
}

TEST(BuildCommand, TextOnlyTargetsBuildNothingAndReport) {
    // This target set yields no cargo packages, so a full build can succeed without compiling
    // anything.
    Project project("\"stubs\"");
    // The project has no `out` directory, so the build has to create it, and the relative path has
    // to resolve against the working directory.
    auto human = project.run({"--report", "out/r.json"});
    ASSERT_EQ(human.status, 0) << human.out << human.err;
    EXPECT_NE(human.out.find("No cargo packages to build for this target set."), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("Build complete!"), std::string::npos);
    EXPECT_NE(human.out.find("Artifact report: out/r.json"), std::string::npos) << human.out;
    auto file = nlohmann::json::parse(read_file(project.root() / "out/r.json"));
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["profile"], "release");
    EXPECT_TRUE(file["artifacts"].empty());
    EXPECT_TRUE(file["delivered"].empty());

    // --report - is quiet: standard output is the JSON document and nothing else.
    auto machine = project.run({"--report", "-"});
    ASSERT_EQ(machine.status, 0) << machine.err;
    // Pins the final newline. The parse below then rejects stray text before or after the
    // document, since it takes the whole output as one JSON value.
    ASSERT_TRUE(machine.out.ends_with("}\n")) << machine.out;
    auto doc = nlohmann::json::parse(machine.out);
    EXPECT_TRUE(doc["artifacts"].empty());
    EXPECT_EQ(machine.out.find("Build complete!"), std::string::npos);

    // --print-artifact asks for a file that was not built: exit 4, nothing on standard output.
    auto missing = project.run({"--print-artifact", "core"});
    EXPECT_EQ(missing.status, 4) << missing.err;
    // A script capturing the path reads standard output, so a failure must leave nothing there
    // that could pass for one.
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("`--print-artifact core` matched nothing"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("It produced:\n  (nothing)"), std::string::npos) << missing.err;

    // A different failure from the one above: `core` is a known kind for which nothing was built,
    // while `shop-core` is not a kind at all, so the message must say so.
    auto not_kind = project.run({"--print-artifact", "shop-core"});
    EXPECT_EQ(not_kind.status, 4);
    EXPECT_NE(not_kind.err.find("is not a BrintDB package kind"), std::string::npos) << not_kind.err;
}

}  // namespace
