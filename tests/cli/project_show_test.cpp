// `brintdb project show`: the identity facts of a schema's project, and the
// explanations it keeps showing where identity resolution refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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
    // root is computed from dir, so this order of declaration must be kept. Resolving symbolic
    // links matters doubly here: the id derived below is a hash of the path, and another spelling
    // of the same directory would give another id.
    TempDir dir{"brintdb-show"};
    fs::path root = fs::canonical(dir.path());

    Workspace() { fs::create_directories(root / ".git"); }
    void write(const fs::path& relative, const std::string& text) const {
        // Makes the parent directories first, because opening a stream for writing does not create
        // them.
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    RunResult run(const std::vector<std::string>& args, const fs::path& cwd) const {
        RunOptions options;
        options.cwd = root / cwd;
        // Home and cache are placed under the temporary root, so claims made by one test are
        // invisible to the others.
        options.env["HOME"] = (root / "home").string();
        options.env["BRINTDB_HOME"] = (root / "cache").string();
        options.env["NO_COLOR"] = "1";
        options.env["CLICOLOR_FORCE"] = std::nullopt;
        return run_program(brintdb_bin(), args, options);
    }
};

// Computes the expected id independently of the program: the directory name, a dash and a 64-bit
// hash of the full path. For a directory ending in "app" the result is "app-" followed by 16
// hexadecimal digits.
std::string derived_id(const fs::path& root) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The bytes are taken as unsigned: a signed char above 0x7f would be sign-extended and change
    // the upper bits of the hash. The xor comes before the multiplication, as in FNV-1a, and the
    // product wraps modulo 2^64, which is well defined for unsigned types.
    for (unsigned char c : root.string()) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    // Sixteen digits and the terminating null; the format pads with zeros, so a small hash still
    // fills the full width.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return root.filename().string() + "-" + digits;
}

TEST(ProjectShow, WithoutAnyConfig) {
    Workspace ws;
    // There is no brintdb.toml anywhere, so the project root falls back to the directory of the
    // schema and the id has to be derived from its path.
    ws.write("app/schema.brint", "User {\n  id: +uuid\n}\n");
    auto show = ws.run({"project", "show"}, "app");
    ASSERT_EQ(show.status, 0) << show.err;
    const fs::path app = ws.root / "app";
    const std::string id = derived_id(app);
    // The whole output is compared, so a changed label, space or line order fails the test. The
    // derived id appears twice, on its own line and as the last part of the cache path.
    EXPECT_EQ(show.out, "ℹ Project root: " + app.string() +
                            "\n"
                            "ℹ Schema:       schema.brint\n"
                            "ℹ Config:       none (would be created at " +
                            (app / "brintdb.toml").string() +
                            ")\n"
                            "⚠ Id:           " +
                            id + " — derived from the path of " + app.string() +
                            ", because no `[project].id` names it. It changes if the directory moves.\n"
                            "ℹ Cache:        " +
                            (ws.root / "cache/projects" / id).string() +
                            "\n"
                            "ℹ Claim:        unclaimed\n");
    EXPECT_FALSE(fs::exists(ws.root / "cache"));  // reports only, writes nothing

    auto quiet = ws.run({"-q", "project", "show"}, "app");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");

    // From the workspace root no schema is found, since the only one lies in app, and the command
    // ends with status 11.
    auto missing = ws.run({"project", "show"}, "");
    EXPECT_EQ(missing.status, 11);
    // A --schema is taken as given, and the global --config is not consulted.
    auto given = ws.run({"--config", "absent.toml", "project", "show", "--schema", "app/schema.brint"}, "");
    EXPECT_EQ(given.status, 0) << given.err;
    // The schema is shown as it was typed, relative to the working directory, not as an absolute
    // path.
    EXPECT_NE(given.out.find("ℹ Schema:       app/schema.brint\n"), std::string::npos);
}

TEST(ProjectShow, NestedIdIsUnresolved) {
    Workspace ws;
    ws.write("p/brintdb.toml", "[project]\nid = \"root-1\"\n");
    // With isolated = false this directory stays part of the project at p, so the id declared here
    // has no effect. The key stands on the third line, which is where the ":3:1" in the expected
    // text comes from.
    ws.write("p/a/brintdb.toml", "[project]\nisolated = false\nid = \"nested\"\n");
    ws.write("p/a/schema.brint", "");
    auto show = ws.run({"project", "show"}, "p/a");
    // Status 0 although the id is unresolved: the command explains this refusal instead of failing
    // with it. The cache and claim lines are left out, as both depend on an id.
    EXPECT_EQ(show.status, 0) << show.err;
    const fs::path p = ws.root / "p";
    EXPECT_EQ(show.out, "ℹ Project root: " + p.string() +
                            "\n"
                            "ℹ Schema:       schema.brint\n"
                            "ℹ Config:       " +
                            (p / "brintdb.toml").string() +
                            "\n"
                            "⚠ Id:           UNRESOLVED\n"
                            "ℹ               " +
                            (p / "a/brintdb.toml").string() +
                            ":3:1: `[project].id` is declared at a config that is not the project root.\n"
                            "ℹ               \n"
                            "ℹ               This config is nested inside the project rooted at " +
                            p.string() +
                            ", so the id it declares is never used — it reads as authoritative and is not.\n"
                            "ℹ               \n"
                            "ℹ               Either remove the key, or set `isolated = true` here to make these "
                            "schemas a project of their own.\n");

    // Another refusal kind ends the command.
    ws.write("p/brintdb.toml", "[project]\nid = \"..\"\n");
    // The nested id is taken out, so that the only thing left to refuse is the id ".." at the
    // project root. The id serves as a directory name below cache/projects, where ".." would point
    // to the parent.
    ws.write("p/a/brintdb.toml", "[project]\nisolated = false\n");
    auto invalid = ws.run({"project", "show"}, "p/a");
    EXPECT_EQ(invalid.status, 10);
    EXPECT_NE(invalid.err.find("error: Configuration error: Invalid project id \"..\""), std::string::npos);
}

TEST(ProjectShow, ClaimsThroughTheCommandsThatUseTheCache) {
    Workspace ws;
    ws.write("orig/brintdb.toml", "[project]\nid = \"shop-1a2b3c4d\"\n[generate]\ntargets = [\"rust\"]\n");
    ws.write("orig/schema.brint", "User {\n  id: +uuid\n}\n");
    // Any command with the cache chain claims the id; generate itself is not built here.
    auto generate = ws.run({"generate"}, "orig");
    // Only the start of the line is compared, up to apps/, because the member name that follows is
    // generated. The claim this run makes is what the rest of the test builds on.
    EXPECT_NE(generate.out.find("ℹ Build cache: " + (ws.root / "cache/projects/shop-1a2b3c4d/apps/").string()),
              std::string::npos)
        << generate.out << generate.err;
    auto show = ws.run({"project", "show"}, "orig");
    EXPECT_NE(show.out.find("ℹ Claim:        held by this project\n"), std::string::npos) << show.out;

    // The copy takes the configuration along with its id, but the claim lies in the cache and
    // still names orig, so two directories now carry one id.
    fs::copy(ws.root / "orig", ws.root / "copy", fs::copy_options::recursive);
    auto copied = ws.run({"project", "show"}, "copy");
    // The conflict is only reported here, with status 0; the generate below, which would use the
    // cache, is refused with status 10.
    EXPECT_EQ(copied.status, 0);
    EXPECT_NE(copied.out.find("⚠ Claim:        held by " + (ws.root / "orig").string() +
                              " — two projects carry this id, which happens when a project directory is copied. "
                              "Give one of them an id of its own.\n"),
              std::string::npos)
        << copied.out;
    // The copy's own commands are refused with the explanation.
    auto refused = ws.run({"generate"}, "copy");
    EXPECT_EQ(refused.status, 10);
    EXPECT_NE(refused.err.find("error: Project id \"shop-1a2b3c4d\" is already held by " + (ws.root / "orig").string() +
                               ".\n"),
              std::string::npos)
        << refused.err;

    // Deleting the holder does not release the claim. The copy still sees it as held, now with the
    // remark that the path no longer exists.
    fs::remove_all(ws.root / "orig");
    auto stale = ws.run({"project", "show"}, "copy");
    EXPECT_NE(stale.out.find("held by " + (ws.root / "orig").string() + ", a path that no longer exists — "),
              std::string::npos)
        << stale.out;
}

}  // namespace
