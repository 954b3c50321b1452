// `brintdb generate` in projects that `brintdb init` created: every template,
// with the configured targets, the build cache member and `--check`.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

using brintdb::testkit::read_file;

// Binary mode keeps line endings exactly as given, and opening truncates the old contents. The
// temporary stream closes at the end of the statement, so the text is in the file before the next
// program run reads it.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Gives a test its own temporary directory, with the program's home in a `home` folder inside it.
// Because no build cache is shared between instances, a test can count the packages in it and
// expect exactly one.
struct Workspace {
    TempDir dir{"brintdb-generate-project"};
    fs::path home() const { return dir.path() / "home"; }
    RunResult run(const fs::path& cwd, std::vector<std::string> args) const {
        RunOptions options;
        options.cwd = cwd;
        options.env["BRINTDB_HOME"] = home().string();
        // Colour is switched off because the tests search the messages for plain substrings, which
        // escape sequences could split.
        options.env["NO_COLOR"] = std::string("1");
        options.env["CLICOLOR_FORCE"] = std::nullopt;
        return run_program(brintdb_bin(), args, options);
    }
};

// The core package directories of the build cache.
std::vector<fs::path> cached_core_packages(const fs::path& home) {
    std::vector<fs::path> out;
    // A recursive iterator throws on a path that does not exist, so a home that was not created
    // yet counts as having no packages.
    if (!fs::exists(home)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        // The directory name alone is not enough: a `core` folder counts only when it holds a
        // manifest too.
        if (entry.path().filename() == "core" && fs::exists(entry.path() / "Cargo.toml")) out.push_back(entry.path());
    }
    return out;
}

TEST(GenerateProject, EveryInitTemplateGeneratesTheCoreAndChecksClean) {
    // The workspace is made inside the loop, so each template starts with an empty cache and the
    // single-package check below holds for it alone.
    for (const char* name : {"blank", "blog", "todo", "ecommerce"}) {
        Workspace ws;
        auto init = ws.run(ws.dir.path(), {"init", "app", "--template", name, "--no-isolated"});
        ASSERT_EQ(init.status, 0) << name << "\n" << init.out << init.err;
        const fs::path app = ws.dir.path() / "app";
        std::string config = read_file(app / "brintdb.toml");
        // This has to stop the test, because the later `replace` at this position would throw if
        // the text were absent.
        ASSERT_NE(config.find("targets = [\"all\"]"), std::string::npos) << config;

        // The whole default target list needs generators this build may lack: refused before writing.
        auto all = ws.run(app, {"generate"});
        // Both outcomes are accepted. Status 0 means the whole list could be generated; otherwise
        // the status must be 3, with the reason named and no `database.rs` left behind.
        if (all.status != 0) {
            EXPECT_EQ(all.status, 3) << name << "\n" << all.err;
            EXPECT_NE(all.err.find("which this build of brintdb does not include yet"), std::string::npos) << all.err;
            EXPECT_FALSE(fs::exists(app / "generated/database.rs")) << name;
        }

        // 17 is the length of `targets = ["all"]`: 10 characters up to the bracket, then 7 for
        // `["all"]`. A changed search text needs a changed count.
        config.replace(config.find("targets = [\"all\"]"), 17, "targets = [\"rust\"]");
        write_file(app / "brintdb.toml", config);
        auto generated = ws.run(app, {"generate"});
        ASSERT_EQ(generated.status, 0) << name << "\n" << generated.out << generated.err;
        EXPECT_NE(generated.out.find("Generated 2 files:"), std::string::npos) << generated.out;
        const std::string database = read_file(app / "generated/database.rs");
        EXPECT_FALSE(database.empty()) << name;

        auto cores = cached_core_packages(ws.home());
        // Fatal on failure, since `cores[0]` is read straight afterwards.
        ASSERT_EQ(cores.size(), 1u) << name;
        // The cached crate's library source must be the same bytes as the file generated into the
        // project.
        EXPECT_EQ(read_file(cores[0] / "src/lib.rs"), database) << name;
        const std::string manifest = read_file(cores[0] / "Cargo.toml");
        // The newlines on both sides make this match a complete manifest line, not part of a
        // longer one.
        EXPECT_NE(manifest.find("\nbrintdb-storage = \"0.3\"\n"), std::string::npos) << manifest;
        // No API target, so no OpenAPI derivations in the core.
        EXPECT_EQ(manifest.find("utoipa"), std::string::npos) << manifest;

        // Nothing was edited since the generation, so the check must succeed and count the same 2
        // artifacts that were reported as generated.
        auto check = ws.run(app, {"generate", "--check"});
        EXPECT_EQ(check.status, 0) << name << "\n" << check.out << check.err;
        EXPECT_NE(check.out.find("Generated code is up to date (2 artifact(s) checked)."), std::string::npos);
    }
}

TEST(GenerateProject, OneChangedByteOfTheSchemaMakesTheTreeStale) {
    Workspace ws;
    ASSERT_EQ(ws.run(ws.dir.path(), {"init", "app", "--template", "todo", "--no-isolated"}).status, 0);
    const fs::path app = ws.dir.path() / "app";
    std::string config = read_file(app / "brintdb.toml");
    // Narrowing the list to one target lets the generation below succeed even where the full list
    // would be refused.
    config.replace(config.find("targets = [\"all\"]"), 17, "targets = [\"rust\"]");
    write_file(app / "brintdb.toml", config);
    ASSERT_EQ(ws.run(app, {"generate"}).status, 0);

    // A field renamed by one letter.
    std::string schema = read_file(app / "schema.brint");
    const auto field = schema.find("completed:");
    ASSERT_NE(field, std::string::npos);
    // Offset 8 in `completed:` is the final `d`, so the field becomes `completer:`. The file keeps
    // its length, which means a comparison by size alone would not notice the edit.
    schema[field + 8] = 'r';
    write_file(app / "schema.brint", schema);
    auto check = ws.run(app, {"generate", "--check"});
    // Status 3 is also what a refused target list gives, so the message checks below are what
    // identify this as staleness.
    EXPECT_EQ(check.status, 3) << check.out << check.err;
    EXPECT_NE(check.err.find("stale:   "), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("database.rs"), std::string::npos) << check.err;
    // Two artifacts were generated but one is stale: the rename affects `database.rs` and leaves
    // the other current. None is missing, because no file was deleted.
    EXPECT_NE(check.err.find("(0 missing, 1 stale)"), std::string::npos) << check.err;
}

}  // namespace
