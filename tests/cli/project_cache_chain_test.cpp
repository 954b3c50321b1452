// The build-cache steps of the command chains through the real program:
// reserve and its "Build cache" line, the prune report after generate, and
// the guard that keeps tenant data out of the cache.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::RunResult;
using brintdb::testkit::TempDir;

struct Workspace {
    // dir must stay declared before root, since members are initialised in that order and root is
    // computed from it. The canonical form resolves symbolic links, so that paths built here match
    // the ones the program prints.
    TempDir dir{"brintdb-chain"};
    fs::path root = fs::canonical(dir.path());

    Workspace() { fs::create_directories(root / ".git"); }
    void write(const fs::path& relative, const std::string& text) const {
        // Parent directories are made on the way, so a test can write "app/gone/schema.brint"
        // without preparing anything.
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    RunResult run(const std::vector<std::string>& args, const fs::path& cwd) const {
        RunOptions options;
        // The working directory is given relative to the root; an empty path means the root
        // itself.
        options.cwd = root / cwd;
        // Home and cache both lie under the temporary root, so a run neither reads nor changes
        // those of the person running the tests.
        options.env["HOME"] = (root / "home").string();
        options.env["BRINTDB_HOME"] = (root / "cache").string();
        options.env["NO_COLOR"] = "1";
        options.env["CLICOLOR_FORCE"] = std::nullopt;
        return run_program(brintdb_bin(), args, options);
    }
};

// The order matters: a first generate creates the cache, the test then plants leftovers, a --check
// run must report without pruning, and a plain run must prune.
TEST(ProjectCacheChain, GeneratePrunesWhatTheTargetsDropped) {
    Workspace ws;
    ws.write("app/brintdb.toml", "[project]\nid = \"shop-1\"\n[generate]\ntargets = [\"rust\"]\n");
    ws.write("app/schema.brint", "User {\n  id: +uuid\n  created_at: +timestamp\n}\n");
    ws.write("app/gone/schema.brint", "");

    // A first run reserves the members; then leave behind what an older
    // configuration and a deleted schema would have.
    auto first = ws.run({"generate"}, "app");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const fs::path project = ws.root / "cache/projects/shop-1";
    // The marker ends with a slash, so the 16 characters after it are the name of the member
    // directory, which the test cannot know beforehand.
    const std::string marker = "ℹ Build cache: " + (project / "apps").string() + "/";
    const auto at = first.out.find(marker);
    // Without this stop, a marker that was not found would make the substr below start at a
    // meaningless offset.
    ASSERT_NE(at, std::string::npos) << first.out;
    const fs::path member = project / "apps" / first.out.substr(at + marker.size(), 16);
    EXPECT_TRUE(fs::exists(member / "core/Cargo.toml"));

    auto gone = ws.run({"generate", "--schema", "gone/schema.brint", "--check"}, "app");
    (void)gone;  // only its reservation matters here
    // Its member stays in the cache while the schema is gone, which makes it an orphan.
    fs::remove_all(ws.root / "app/gone");
    // The only target is rust, so a napi package under the member is something the configuration
    // no longer asks for.
    fs::create_directories(member / "napi");
    std::ofstream(member / "napi/Cargo.toml") << "[package]\n";
    std::ofstream(project / "Cargo.lock") << "# lock\n";
    // A version other than the running program's causes the lock file next to it to be dropped.
    // This happens even in the --check run, whereas the napi directory has to survive it.
    std::ofstream(project / "cli-version") << "0.4.0";

    auto check = ws.run({"-v", "generate", "--check"}, "app");
    EXPECT_TRUE(fs::exists(member / "napi")) << "--check never prunes";
    EXPECT_NE(check.out.find("ℹ CLI version changed — dropped " + project.string() +
                             "/Cargo.lock so dependencies re-resolve\n"),
              std::string::npos)
        << check.out << check.err;
    EXPECT_NE(check.out.find("Orphaned member (its schema is gone): " + (project / "apps").string() + "/"),
              std::string::npos)
        << check.out;

    auto second = ws.run({"generate"}, "app");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("ℹ Pruned (no longer in [generate].targets): " + (member / "napi").string() + "\n"),
              std::string::npos)
        << second.out;
    EXPECT_FALSE(fs::exists(member / "napi"));
    EXPECT_EQ(second.out.find("Orphaned member"), std::string::npos);  // verbose only
    std::ifstream manifest(project / "Cargo.toml");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
    // The workspace lists the core package of the live schema and nothing else: neither napi nor
    // the orphaned member may appear.
    EXPECT_NE(text.find("members = [\n    \"apps/" + member.filename().string() + "/core\",\n]\n"), std::string::npos)
        << text;
}

TEST(ProjectCacheChain, TenantRootsStayOutOfTheCache) {
    Workspace ws;
    // The cache exists but tenants below it does not, so the guard has to judge a path that is yet
    // to be created.
    fs::create_directories(ws.root / "cache");
    auto inside = ws.run({"tenant", "create", "acme", "--root", "cache/tenants"}, "");
    EXPECT_EQ(inside.status, 10);
    // The message repeats the root as it was typed, relative, and gives the cache as an absolute
    // path.
    EXPECT_NE(inside.err.find("error: Configuration error: Data root cache/tenants resolves inside the BrintDB build "
                              "cache (" +
                              (ws.root / "cache").string() + ")."),
              std::string::npos)
        << inside.err;
    EXPECT_FALSE(fs::exists(ws.root / "cache/tenants"));

    // The configured root is guarded the same way, and --config reaches the tenant chain.
    ws.write("alt.toml", "[tenant]\nroot = \"cache/data\"\n");
    // The root now comes from the file named by --config. Had that option been ignored, no root
    // inside the cache would be known and the command would not be refused with this text.
    auto configured = ws.run({"--config", "alt.toml", "tenant", "list"}, "");
    EXPECT_EQ(configured.status, 10);
    EXPECT_NE(configured.err.find("Data root cache/data resolves inside"), std::string::npos) << configured.err;
}

}  // namespace
