// `brintdb generate` end to end in temporary projects.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::cargo_target_dir;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::RunResult;
using brintdb::testkit::source_dir;
using brintdb::testkit::TempDir;

// Two models with 4 and 5 fields. The tests below pin the totals "2 models, 9 total fields" and
// "(2 models)", where the relation fields `posts` and `author` count as fields too, so a model or
// field added here changes those expected texts.
constexpr const char* kSchema = R"(Author {
    id: +uuid
    name: string
    created_at: +timestamp
    posts: [Post]
}

Post {
    id: +uuid
    title: string
    views: u64
    created_at: +timestamp
    author: *Author
}
)";

constexpr const char* kConfig = "[generate]\ntargets = [\"rust\"]\n";

using brintdb::testkit::read_file;

// A temporary project: a schema, a configuration and a build-cache home of its own.
struct Project {
    // The directory is a member, so it exists before the constructor body writes into it. Tests
    // keep using it afterwards to overwrite the schema or the configuration between two runs of
    // the same project.
    TempDir dir{"brintdb-generate"};
    // Without an argument the project gets the two-model schema. Tests of faulty schemas pass
    // their own text, which is written as it stands, without a check here.
    Project(const std::string& schema = kSchema) {
        dir.write("schema.brint", schema);
        dir.write("brintdb.toml", kConfig);
    }
    fs::path root() const { return dir.path(); }
    // The output directory the tests expect when no -o is given. Nothing is created here, because
    // several tests depend on whether the program itself made the directory.
    fs::path out() const { return root() / "generated"; }
    // Creates the directory at each call, although the method is const, so it exists before the
    // program starts and can be inspected after the run. While empty it does not show in a
    // snapshot, which records regular files.
    fs::path tmp() const {
        fs::create_directories(root() / ".tmp");
        return root() / ".tmp";
    }
    // Runs `generate` with the given arguments from the project root, so relative paths such as
    // `schema.brint` or `elsewhere/db` resolve inside the project. Tests that need another command
    // or extra environment variables build their own RunOptions instead.
    RunResult run(std::vector<std::string> args) const {
        std::vector<std::string> argv{"generate"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = root();
        // The cache lives inside the project, so runs of different tests do not share it. The
        // directory name must stay the same as the one snapshot() skips and the one the core
        // package test searches.
        options.env["BRINTDB_HOME"] = (root() / ".brintdb-home").string();
        // A temporary directory of its own, so the scratch directory of --check can be seen.
        options.env["TMPDIR"] = tmp().string();
        options.env["NO_COLOR"] = "1";
        options.env["CLICOLOR_FORCE"] = std::nullopt;
        return run_program(brintdb_bin(), argv, options);
    }
};

// Every regular file under the directory with its bytes and modification time.
struct Snapshot {
    // Keyed by the path relative to the directory given to snapshot(). The value holds the file's
    // bytes and its modification time in nanoseconds.
    std::map<std::string, std::pair<std::string, std::int64_t>> files;
    // Compares the times as well as the bytes, so a file rewritten with identical content still
    // makes two snapshots differ. The tests that expect a run to leave the project alone rely on
    // this.
    bool operator==(const Snapshot&) const = default;
};

// A directory that does not exist gives an empty snapshot, the same as one without files. A test
// that must tell the two apart has to call fs::exists itself.
Snapshot snapshot(const fs::path& dir) {
    Snapshot out;
    if (!fs::exists(dir)) return out;
    // The loop keeps the iterator rather than using a range-based for, because skipping a subtree
    // is a call on the iterator, not on the entry.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto& entry = *it;
        // The build cache is derived state that every run re-records; only the project counts.
        if (entry.path().filename() == ".brintdb-home") {
            // Must come before the loop's increment, which would otherwise step into the cache
            // directory. The `continue` alone would leave out the directory entry but still record
            // the files below it.
            it.disable_recursion_pending();
            continue;
        }
        // Directories are passed over, so one that is created or left empty does not change a
        // snapshot.
        if (!entry.is_regular_file()) continue;
        struct stat st{};
        ::stat(entry.path().c_str(), &st);
        // The widening to 64 bits comes before the multiplication, and present-day times near
        // 1.8e18 fit below the limit of about 9.2e18. For example, 5 seconds and 7 nanoseconds
        // become 5000000007.
        std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        out.files[fs::relative(entry.path(), dir).string()] = {read_file(entry.path()), mtime};
    }
    return out;
}

// A line holding `marker`, followed later on the same line by `rest`.
bool has_line(const std::string& text, const std::string& marker, const std::string& rest) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The search for `rest` starts behind the first marker, so the two cannot overlap and
        // their order counts. Trying the first marker is enough, since text behind a later one is
        // also behind the first. With marker "superseded " the path must follow on that same line,
        // not on the next.
        auto at = line.find(marker);
        if (at != std::string::npos && line.find(rest, at + marker.size()) != std::string::npos) return true;
    }
    return false;
}

constexpr const char* kReexports =
    "\n// ---------------------------------------------------------------------------\n"
    "// Appended by BrintDB. Not part of the generated database.\n";

TEST(GenerateCommand, RustWritesTheDatabaseAndTheIgnoreRulesAndListsThem) {
    Project project;
    auto result = project.run({"rust"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Generating code from schema"), std::string::npos);
    EXPECT_NE(result.out.find("Using schema: schema.brint"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Parsed schema (2 models, 9 total fields)"), std::string::npos) << result.out;
    // The two files are database.rs and .gitignore. The --check test counts the same two as
    // artifacts.
    EXPECT_NE(result.out.find("Generated 2 files:"), std::string::npos) << result.out;
    // The text is split around the line count of database.rs, which is left open so that changes
    // in the generated code do not break this test. For .gitignore the count is pinned at 21.
    EXPECT_NE(result.out.find("generated/database.rs ("), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("lines) - Rust database implementation (2 models)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("generated/.gitignore (21 lines) - ignore rules for the delivered artifacts"),
              std::string::npos)
        << result.out;

    const std::string database = read_file(project.out() / "database.rs");
    EXPECT_NE(database.find("EXPECTED_SCHEMA_VERSION"), std::string::npos);
    ASSERT_NE(database.find(kReexports), std::string::npos);
    // Pins the very end of the file: the re-exports must be the last lines, in this order, with
    // nothing behind them. The check before it looks for the banner that introduces them.
    EXPECT_TRUE(database.ends_with("pub use brintdb_changefeed;\npub use brintdb_storage;\npub use brintdb_types;\npub use brintdb_wal;\n"));
    // Together with the 21 lines above this fixes the size of the ignore rules, so an edit to them
    // needs both numbers updated.
    EXPECT_EQ(read_file(project.out() / ".gitignore").size(), 852u);
}

TEST(GenerateCommand, RerunChangesNothingAndCheckFindsTheTreeUpToDate) {
    Project project;
    ASSERT_EQ(project.run({"rust"}).status, 0);
    // Taken after the first run, so it already holds the generated files. Both later comparisons,
    // after the rerun and after --check, are made against this one state.
    const Snapshot first = snapshot(project.root());

    auto again = project.run({"rust"});
    ASSERT_EQ(again.status, 0) << again.err;
    // Equality covers modification times, so writing the same bytes again would fail here. The
    // program has to leave an unchanged output file untouched.
    EXPECT_EQ(snapshot(project.root()), first) << "a second run on the same schema rewrote a file";

    auto check = project.run({"rust", "--check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Generated code is up to date (2 artifact(s) checked)."), std::string::npos) << check.out;
    EXPECT_EQ(snapshot(project.root()), first) << "--check changed the project";
}

TEST(GenerateCommand, CheckReportsStaleAndMissingFilesAndLeavesNoScratchDirectory) {
    Project project;
    ASSERT_EQ(project.run({"rust"}).status, 0);
    std::string schema = kSchema;
    // The length 10 is that of "views: u64". The replacement changes one column type, which makes
    // the existing database.rs stale without making the schema invalid.
    schema.replace(schema.find("views: u64"), 10, "views: u32");
    project.dir.write("schema.brint", schema);
    // Deleting one file and outdating the other gives --check one artifact of each kind, which is
    // where the "1 missing, 1 stale" below comes from.
    fs::remove(project.out() / ".gitignore");
    // Taken after both edits, so the later comparison shows what --check itself did and not what
    // the test changed.
    const Snapshot before = snapshot(project.root());

    auto check = project.run({"rust", "--check"});
    // A tree that is out of date ends with status 3, not 0, so a script can act on the status
    // without reading the text.
    EXPECT_EQ(check.status, 3) << check.out << check.err;
    EXPECT_TRUE(has_line(check.err, "  missing: ", "generated/.gitignore")) << check.err;
    EXPECT_TRUE(has_line(check.err, "  stale:   ", "generated/database.rs")) << check.err;
    EXPECT_NE(check.err.find("Generated code is out of date (1 missing, 1 stale) — run `brintdb generate` to update."),
              std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("error: Code generation error: generated code is out of date"), std::string::npos);
    EXPECT_EQ(snapshot(project.root()), before) << "--check changed the project";

    // The scratch directory is gone afterwards.
    EXPECT_TRUE(fs::is_empty(project.tmp()));

    // A normal run repairs both faults, the deleted file and the outdated one, and the next
    // --check passes again.
    ASSERT_EQ(project.run({"rust"}).status, 0);
    EXPECT_EQ(project.run({"rust", "--check"}).status, 0);
}

TEST(GenerateCommand, TargetAndModeRefusals) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The message is a part of the expected error output, not the whole of it. Some rows pin how a
    // target name is read: "TYPESCRIPT" and "Rusty" are reported in lower case, while " rust"
    // keeps its leading space and is therefore unknown. The complete `transform` call ends with
    // status 5 and names the replacement command, while its incomplete forms end with 1.
    const std::vector<Case> cases{
        {{"api", "--sdk"}, 1, "`generate api` is a standalone artifact and takes no mode flag (--sdk was given)"},
        {{"all", "--replica"}, 1, "`generate all` is a standalone artifact and takes no mode flag (--replica was given)"},
        {{"rust", "--replica"},
         1,
         "`generate rust --replica` is not supported — `generate rust` emits the database core, `generate rust --sdk` "
         "emits the REST client crate"},
        {{"rust", "--runtime"}, 1, "`generate rust --runtime` is not supported"},
        {{"node"}, 1, "`generate node` needs a mode — one of --sdk, --runtime, --replica"},
        {{"browser"}, 1, "`generate browser` needs a mode — one of --sdk, --runtime, --replica"},
        {{"go", "--replica"}, 1, "`generate go --replica` is not a supported runtime × mode combination"},
        {{"browser", "--sdk"}, 1, "`generate browser --sdk` is not a supported runtime × mode combination"},
        {{"python", "--replica"}, 1, "`generate python --replica` is not a supported runtime × mode combination"},
        {{"bun", "--replica"}, 1, "`generate node|bun --replica` (server-side WASM replica, #121) is not yet implemented"},
        {{"TYPESCRIPT", "--sdk"}, 1, "`generate typescript` was renamed — use `generate node --sdk` or `generate bun --sdk`"},
        {{"wasm"}, 1, "`generate wasm` was renamed — use `generate browser --replica`"},
        {{"Rusty"},
         1,
         "Unknown target: rusty. Valid: standalone (all, rust, api, openapi, stubs, ffi, transform) or a runtime "
         "(python, node, bun, browser) with --sdk/--runtime/--replica"},
        {{" rust"}, 1, "Unknown target:  rust."},
        // The removed transform target, before any schema is read.
        {{"transform", "--to", "2"}, 1, "error: generate transform requires --from <version>"},
        {{"transform", "--from", "1"}, 1, "error: generate transform requires --to <version>"},
        {{"transform", "--from", "1", "--to", "2", "--sdk"},
         5,
         "Run `brintdb migrate build --schema <app.brint> --from 1 --to 2` instead"},
    };
    for (const auto& row : cases) {
        // A new project for each row, because a refused run can leave the output directory behind
        // and that would falsify the existence check of the next row.
        Project project;
        auto result = project.run(row.args);
        const std::string where = testing::PrintToString(row.args);
        EXPECT_EQ(result.status, row.status) << where << "\n" << result.out << result.err;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << where << " gave:\n" << result.err;
        // The `transform` rows are refused before the output directory is made, the other rows
        // after it. The expected existence of the directory therefore flips on this flag.
        const bool transform = row.args[0] == "transform";
        // A refused target still leaves the output directory created, and writes nothing into it.
        EXPECT_EQ(fs::exists(project.out()), !transform) << where;
        // Holds for both kinds of row, since snapshot() returns no files for a missing directory
        // as well as for an empty one.
        EXPECT_TRUE(snapshot(project.out()).files.empty()) << where;
    }
}

TEST(GenerateCommand, ApiWritesTheServerAndRefusesWhatCannotServe) {
    {
        Project project;
        auto result = project.run({"api"});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("generated/api.rs"), std::string::npos) << result.out;
        EXPECT_NE(read_file(project.out() / "api.rs").find("pub fn create_router("), std::string::npos);
    }
    {
        // Every list request would clamp into [1, 0]; the core alone has no list handler.
        Project project;
        // Replaces the configuration written by the constructor. The generate section is repeated
        // because the file is overwritten, not extended.
        project.dir.write("brintdb.toml", "[generate]\ntargets = [\"rust\"]\n\n[server]\npage_max_limit = 0\n");
        auto result = project.run({"api"});
        EXPECT_EQ(result.status, 3) << result.out << result.err;
        EXPECT_NE(result.err.find("Code generation error: Generation failed: [server].page_max_limit must be at "
                                  "least 1, got 0"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(project.out() / "api.rs"));
        // The same project with the same limit of 0 still generates the core, so the refusal
        // belongs to the API target and not to reading the configuration.
        EXPECT_EQ(project.run({"rust"}).status, 0);
    }
    {
        // `subscribe_live_{model}` of Foo is `subscribe_{model}` of LiveFoo.
        Project project("Foo {\n    id: +u64\n}\n\nLiveFoo {\n    id: +u64\n}\n");
        auto result = project.run({"api"});
        EXPECT_EQ(result.status, 3) << result.out << result.err;
        // Worked through: the prefix `subscribe_live_` with `foo` and the prefix `subscribe_` with
        // `live_foo` both give `subscribe_live_foo`. Each model is valid on its own; the clash
        // appears when the server's names are formed, and the message must name both sources.
        EXPECT_NE(result.err.find("generated name 'subscribe_live_foo' in the API server comes from both the "
                                  "live query of model 'Foo' and the change-feed subscription of model 'LiveFoo'"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(project.out() / "api.rs"));
    }
}

TEST(GenerateCommand, ClientTargetsWriteTheirFilesAndTheRustSdkRefusesAKeywordField) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::string description;
    };
    const Case cases[] = {
        {{"openapi"}, {"openapi.json"}, "OpenAPI 3.1 document (2 models)"},
        {{"node", "--sdk"}, {"types.ts", "package.json", "tsconfig.json"}, "TypeScript types and SDK (2 models)"},
        {{"rust", "--sdk"}, {"rust-sdk/src/lib.rs", "rust-sdk/Cargo.toml"}, "Rust REST client SDK (2 models)"},
        {{"python", "--sdk"}, {"python-sdk/brintdb_client.py", "python-sdk/pyproject.toml"},
         "Python REST client SDK (2 models)"},
        {{"go", "--sdk"}, {"go-sdk/client.go", "go-sdk/go.mod", "go-sdk/README.md"}, "Go REST client SDK (2 models)"},
    };
    for (const auto& row : cases) {
        Project project;
        const std::string where = testing::PrintToString(row.args);
        auto result = project.run(row.args);
        // An assertion that fails here ends the whole test, so the rows after it are not run. The
        // printed arguments show which row it was.
        ASSERT_EQ(result.status, 0) << where << result.out << result.err;
        EXPECT_NE(result.out.find(row.description), std::string::npos) << where << result.out;
        for (const auto& file : row.files) EXPECT_TRUE(fs::exists(project.out() / file)) << where << file;
        // The check repeats the row's arguments with --check added, since the target and mode
        // decide which files are compared. It confirms that generating twice from one schema gives
        // the same output for these targets.
        std::vector<std::string> check = row.args;
        check.push_back("--check");
        auto checked = project.run(check);
        EXPECT_EQ(checked.status, 0) << where << checked.out << checked.err;
    }

    // With the guard configured the document names its scheme.
    {
        Project guarded;
        // The auth section is appended to the usual configuration, so the guard setting is what
        // sets this project apart from the plain `openapi` row above.
        guarded.dir.write("brintdb.toml", std::string(kConfig) + "\n[auth]\nenabled = true\n");
        auto generated = guarded.run({"openapi"});
        ASSERT_EQ(generated.status, 0) << generated.out << generated.err;
        EXPECT_NE(read_file(guarded.out() / "openapi.json").find("\"bearerAuth\""), std::string::npos);
    }

    // A field named by a Rust keyword cannot become SDK code; validation
    // refuses it before any generator runs.
    Project project("Item {\n    id: +u64\n    type: string\n}\n");
    auto result = project.run({"rust", "--sdk"});
    // Schema faults end with status 2 in these tests, while a generator that refuses an accepted
    // schema ends with 3. The 2 here shows that the field name was stopped before the SDK
    // generator.
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("field name `type` is a reserved word of the generated Rust code"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(project.out() / "rust-sdk/src/lib.rs"));
}

TEST(GenerateCommand, BrowserReplicaWritesTheClientAndWorker) {
    {
        Project project;
        auto result = project.run({"browser", "--replica"});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const fs::path client = project.out() / "replica" / "client";
        EXPECT_NE(read_file(client / "replica-client.ts").find("export class ReplicaClient {"), std::string::npos);
        EXPECT_NE(read_file(client / "replica-worker.js").find("const COMMIT_DEBOUNCE_MS = 250;"), std::string::npos);
    }
    {
        // The read `apply_wire` of model Apply would shadow the replica's own method.
        Project project("Apply {\n    id: u32\n    wire: *W\n}\n\nW {\n    id: u32\n}\n");
        // The read for field `wire` of model Apply is named from both, `apply` and `wire`, which
        // gives `apply_wire`. The schema itself is accepted, so the refusal comes from the
        // generator with status 3.
        auto result = project.run({"browser", "--replica"});
        EXPECT_EQ(result.status, 3) << result.out << result.err;
        EXPECT_NE(result.err.find("'apply_wire'"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(project.out() / "replica" / "client" / "replica-client.ts"));
    }
}

TEST(GenerateCommand, StubsWritesTheReadmeAndTheIgnoreRulesOnly) {
    Project project;
    // Upper case on purpose: target names are accepted in any case, and the run behaves as
    // `stubs`.
    auto result = project.run({"STUBS"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(project.out() / "stubs/README.md").size(), 274u);
    EXPECT_FALSE(fs::exists(project.out() / "database.rs"));
    // The README and .gitignore make up the two files, and the check above confirms that no
    // database is written for this target.
    EXPECT_NE(result.out.find("Generated 2 files:"), std::string::npos) << result.out;
}

TEST(GenerateCommand, SchemaErrorsAndWarnings) {
    {
        // `strin` is not a known type. The misspelling is reported as a parser error under the
        // schema validation heading, whereas the open quote in the next block fails earlier, in
        // the lexer. Both end with status 2.
        Project project("User {\n    id: +uuid\n    name: strin\n}\n");
        auto result = project.run({"rust"});
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("error: Schema validation error: Parser error: "), std::string::npos) << result.err;
    }
    {
        Project project("User {\n    id: +uuid\n    name: \"unterminated\n}\n");
        auto result = project.run({"rust"});
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("Lexer error: "), std::string::npos) << result.err;
    }
    {
        Project project;
        auto result = project.run({"rust", "--schema", "missing.brint"});
        // A schema file that cannot be read ends with 11, apart from the 2 of a schema that was
        // read and found faulty.
        EXPECT_EQ(result.status, 11) << result.err;
        EXPECT_NE(result.err.find("missing.brint: No such file or directory"), std::string::npos) << result.err;
    }
    {
        Project project(read_file(source_dir() / "tests/schemas/warnings/legacy.brint"));
        auto result = project.run({"rust"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("Warning at line 5, column 11: `char(8)` is deprecated"), std::string::npos)
            << result.err;
        EXPECT_TRUE(fs::exists(project.out() / "database.rs"));
    }
}

TEST(GenerateCommand, OldPackageSourcesAreSupersededOnce) {
    Project project;
    // Lays out a package directory as an older project would have it: one source file that the run
    // replaces and one, keep.rs, that it must leave alone.
    project.dir.write("generated/napi/src/lib.rs", "pub fn old() {}\n");
    project.dir.write("generated/napi/src/keep.rs", "pub fn mine() {}\n");
    auto first = project.run({"rust"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(has_line(first.out, "superseded ",
                         "generated/napi/src/lib.rs — the `napi` package moved into the BrintDB build cache"))
        << first.out << first.err;
    const std::string notice = read_file(project.out() / "napi/src/lib.rs");
    EXPECT_TRUE(notice.starts_with("// Superseded by BrintDB."));
    // The notice contains a compile_error!, so a crate that still builds from this path stops with
    // an explanation instead of compiling outdated code.
    EXPECT_NE(notice.find("compile_error!(\"BrintDB no longer generates the `napi` package here"), std::string::npos);
    EXPECT_EQ(read_file(project.out() / "napi/src/keep.rs"), "pub fn mine() {}\n");
    EXPECT_FALSE(fs::exists(project.out() / "napi/src/database.rs"));
    EXPECT_FALSE(fs::exists(project.out() / "replica"));

    // The second run meets the notice in place of the old source and must recognize it. Both
    // output streams are searched, so the message cannot slip through on the other one.
    auto second = project.run({"rust"});
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ((second.out + second.err).find("superseded"), std::string::npos) << second.out;
}

TEST(GenerateCommand, OutputOptionAndBareSchemaName) {
    Project project;
    // The output path is relative and two levels deep, and neither level exists beforehand. The
    // program has to create both and must not create the default directory beside them.
    auto result = project.run({"rust", "-o", "elsewhere/db", "--schema", "schema.brint"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(project.root() / "elsewhere/db/database.rs"));
    EXPECT_FALSE(fs::exists(project.out()));
}

// The build-cache core package, when the run wrote one, compiles against the
// runtime packages of this repository.
TEST(GenerateCommand, CachedCorePackageCompiles) {
    Project project;
    auto result = project.run({"rust"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Stays empty until the search finds a package, which is what the skip below tests for.
    fs::path core;
    const fs::path home = project.root() / ".brintdb-home";
    if (fs::exists(home)) {
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            // Looks for a Cargo.toml directly inside a directory named `core`, wherever it lies in
            // the cache, so the test does not depend on the layout above it.
            if (entry.path().filename() == "Cargo.toml" && entry.path().parent_path().filename() == "core") {
                core = entry.path().parent_path();
            }
        }
    }
    if (core.empty()) GTEST_SKIP() << "this build's dispatcher hands generate no build-cache member";
    // The cached package must hold the same bytes as the delivered database.rs. This comparison
    // comes before the check for cargo, so it also runs on machines without it.
    EXPECT_EQ(read_file(core / "src/lib.rs"), read_file(project.out() / "database.rs"));
    if (std::system("cargo --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "cargo is not installed";

    const fs::path runtime = source_dir() / "runtime";
    std::vector<std::string> args{"check", "--quiet", "--manifest-path", (core / "Cargo.toml").string(),
                                  "--target-dir", cargo_target_dir().string()};
    for (const char* crate : {"storage", "types", "changefeed", "wal", "compaction", "txn", "coordinator"}) {
        args.push_back("--config");
        // Builds a cargo setting that takes the crate from this repository instead of the
        // registry. For "wal" it reads
        // patch.crates-io.brintdb-wal.path="<source>/runtime/brintdb-wal"; the inner quotes are
        // needed because cargo parses the value as TOML.
        args.push_back(std::string("patch.crates-io.brintdb-") + crate + ".path=\"" + (runtime / (std::string("brintdb-") + crate)).string() +
                       "\"");
    }
    // The package is a workspace of its own, outside the repository's.
    std::ofstream(core.parent_path() / "Cargo.toml") << "[workspace]\nresolver = \"3\"\nmembers = [\"core\"]\n";
    RunOptions options;
    options.cwd = core;
    // A first check has to go through the package's dependencies as well, hence the long limit.
    options.timeout = std::chrono::minutes(9);
    // Started through env, which finds cargo on the PATH. The lambda is called on the spot to put
    // the program name in front of the arguments collected above.
    auto cargo = run_program("/usr/bin/env", [&] {
        std::vector<std::string> argv{"cargo"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }(), options);
    EXPECT_EQ(cargo.status, 0) << cargo.err;
}

}  // namespace

namespace {

// Schemas that `validate` refuses and that `generate` refuses with the same
// message, before anything is written.
TEST(GenerateCommand, SchemasThatCannotBeGeneratedAreRefusedByValidateAlike) {
    const struct {
        const char* schema;
        const char* message;
    } cases[] = {
        {"U {\n  id: +uuid\n}\nP {\n  id: +uuid\n  u: *U @on_delete(explode)\n}\n",
         "Error at line 6, column 3: @on_delete('explode') on 'P.u' is not a valid policy (expected restrict | cascade "
         "| set_null)"},
        {"U {\n  id: +uuid\n  nick: string @pattern(\"a(b\")\n}\n",
         "Error at line 3, column 3: @pattern \"a(b\" on 'U.nick' is not a valid regular expression: an unbalanced "
         "group"},
        {"T {\n  id: +uuid\n}\nU {\n  id: +uuid\n  tags: [T]\n  @projection(card: tags)\n}\n",
         "Error at line 4, column 1: @projection 'card' on model 'U' cannot include field 'tags': relation and virtual "
         "fields have no column and are not projectable (use eager-load / relation traversal for related records)"},
        {"U {\n  id: +uuid\n  match: u32\n}\n",
         "Error at line 3, column 3: field name `match` is a reserved word of the generated Rust code; rename it"},
        {"Value {\n  id: +uuid\n}\n",
         "Error at line 1, column 1: model name `Value` is the name of an item the generated Rust code defines or "
         "imports; rename it"},
        {"struct A {\n  a: A\n}\nU {\n  id: +uuid\n  a: A\n}\n",
         "Error at line 1, column 8: struct `A` contains itself through `A.a`; a struct cannot hold itself by value, "
         "use a list or a model reference for the nesting"},
    };
    for (const auto& c : cases) {
        Project project(c.schema);
        RunOptions options;
        options.cwd = project.root();
        options.env["NO_COLOR"] = "1";
        // Called directly because Project::run puts `generate` in front of its arguments.
        auto validated = run_program(brintdb_bin(), {"validate"}, options);
        EXPECT_EQ(validated.status, 2) << c.schema;
        // The closing line break is part of the search, so the message must end there; extra text
        // behind it would fail. The run of `generate` below is held to the same text with a
        // different prefix.
        EXPECT_NE(validated.err.find(std::string("✗ ") + c.message + "\n"), std::string::npos)
            << c.schema << validated.err;
        auto generated = project.run({"rust"});
        EXPECT_EQ(generated.status, 2) << c.schema;
        EXPECT_NE(generated.err.find(std::string("Parser error: ") + c.message + "\n"), std::string::npos)
            << c.schema << generated.err;
        // A faulty schema is refused before the output directory is made, unlike most refused
        // targets, which leave an empty one.
        EXPECT_FALSE(fs::exists(project.out())) << c.schema;
    }
}

// The output files are renamed into place: a link there is replaced, not
// followed, whether it leads to a file or nowhere.
TEST(GenerateCommand, ALinkAtAnOutputFileIsReplacedNotFollowed) {
    TempDir outside("brintdb-outside");
    const fs::path target = outside.write("kept.rs", "// not the project's\n");
    Project project;
    fs::create_directories(project.out());
    fs::create_symlink(target, project.out() / "database.rs");
    // This link points at a file that does not exist. Opening it for writing would create
    // absent.txt outside the project, which the check below would reveal.
    fs::create_symlink(outside.path() / "absent.txt", project.out() / ".gitignore");
    auto result = project.run({"rust"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(target), "// not the project's\n");
    EXPECT_FALSE(fs::exists(outside.path() / "absent.txt"));
    EXPECT_FALSE(fs::is_symlink(project.out() / "database.rs"));
    EXPECT_NE(read_file(project.out() / "database.rs").find("EXPECTED_SCHEMA_VERSION"), std::string::npos);
    // Reads the status of the entry itself. The plain is_regular_file(path) would follow a link
    // and could accept one that leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(project.out() / ".gitignore")));
}

// An output directory that a link leads out of the project is written only
// when the command line names it.
TEST(GenerateCommand, AnOutputDirectoryLinkedOutOfTheProjectNeedsTheCommandLine) {
    TempDir outside("brintdb-outside");
    Project project;
    fs::create_symlink(outside.path(), project.out());
    auto refused = project.run({"rust"});
    EXPECT_EQ(refused.status, 10) << refused.err;
    EXPECT_NE(refused.err.find("leads outside the project"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("through the symbolic link " + project.out().string()), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(outside.path() / "database.rs"));

    // Removes the link, not the directory it leads to, so `outside` can be used again in the steps
    // that follow.
    fs::remove(project.out());
    // Now the link leads to a directory that does not exist yet. The run must still see that it
    // leaves the project, and must not create the target.
    fs::create_symlink(outside.path() / "missing", project.out());
    EXPECT_EQ(project.run({"rust"}).status, 10);
    EXPECT_FALSE(fs::exists(outside.path() / "missing"));

    fs::remove(project.out());
    fs::create_symlink(outside.path(), project.out());
    // The same link as in the first refused run. The one difference is that the path is given with
    // -o, which is what permits writing through it.
    auto named = project.run({"rust", "-o", "generated"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(fs::exists(outside.path() / "database.rs"));

    // A link that stays inside the project is followed as before.
    fs::remove(project.out());
    fs::create_directories(project.root() / "real");
    fs::create_symlink(project.root() / "real", project.out());
    ASSERT_EQ(project.run({"rust"}).status, 0);
    EXPECT_TRUE(fs::exists(project.root() / "real/database.rs"));
}

// A disk that fills up part-way leaves the previous file whole, no scratch
// file behind, and a message that names the file.
TEST(GenerateCommand, AFullDiskKeepsThePreviousFileAndNamesThePath) {
    Project project;
    ASSERT_EQ(project.run({"rust"}).status, 0);
    const std::string before = read_file(project.out() / "database.rs");
    // The added model forces a new database.rs. With an unchanged schema the run would not rewrite
    // the file, and the simulated full disk would not be reached.
    project.dir.write("schema.brint", std::string(kSchema) + "Tag {\n    id: +uuid\n    label: string\n}\n");

    std::vector<std::string> argv{"generate", "rust"};
    RunOptions options;
    options.cwd = project.root();
    options.env["BRINTDB_HOME"] = (project.root() / ".brintdb-home").string();
    options.env["NO_COLOR"] = "1";
    options.env["LD_PRELOAD"] = BRINTDB_NOSPACE_SHIM;
    // Needed when the program is built with AddressSanitizer, which otherwise stops at start-up if
    // a preloaded library comes before its own runtime. Leak detection is switched off as well.
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    // The dot before the name makes this match the scratch file, not generated/database.rs itself.
    // The first write there stores half, for example 2048 of 4096 bytes, and the next fails, so
    // the fault strikes with the scratch file partly written.
    options.env["BRINTDB_NOSPACE_FOR"] = "generated/.database.rs";
    auto result = run_program(brintdb_bin(), argv, options);
    EXPECT_EQ(result.status, 1) << result.err;
    // The message names the file the user knows, not the dotted scratch name on which the write
    // failed.
    EXPECT_NE(result.err.find("IO error: generated/database.rs: No space left on device"), std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(project.out() / "database.rs"), before);
    for (const auto& entry : fs::directory_iterator(project.out()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace

namespace {

// Messages say what is wrong and where.
TEST(GenerateCommand, MessagesNameTheFaultAndItsPlace) {
    {
        Project project("User {\n    id: +uuid\n    name string\n}\n");
        auto result = project.run({"rust"});
        EXPECT_EQ(result.status, 2);
        // The position is that of the field, column 5 behind four spaces, although the unexpected
        // token `string` starts at column 10.
        EXPECT_NE(result.err.find("Parser error: Error at line 3, column 5: Expected Colon, found TypeString\n"),
                  std::string::npos)
            << result.err;
    }
    {
        // The byte e9 starts a three-byte sequence in UTF-8, but a line break follows it. Its
        // offset counts from zero: 7 bytes for the first line, 14 for the second and 23 up to
        // "caf" make the 44 in the message.
        Project project("User {\n    id: +uuid\n    name: string // caf\xe9\n}\n");
        for (const char* command : {"generate", "validate"}) {
            RunOptions options;
            options.cwd = project.root();
            options.env["BRINTDB_HOME"] = (project.root() / ".brintdb-home").string();
            auto result = run_program(brintdb_bin(), {command}, options);
            EXPECT_EQ(result.status, 11) << command;
            EXPECT_NE(result.err.find("error: Schema file schema.brint is not valid UTF-8 at byte 44\n"),
                      std::string::npos)
                << command << ": " << result.err;
        }
    }
    {
        Project project;
        // The file has to go first, since a directory cannot be created where a regular file of
        // that name exists. The run then finds a configuration path that exists but cannot be read
        // as a file, and must stop rather than go on with defaults.
        fs::remove(project.root() / "brintdb.toml");
        fs::create_directories(project.root() / "brintdb.toml");
        auto result = project.run({"rust"});
        EXPECT_EQ(result.status, 10);
        EXPECT_NE(result.err.find("brintdb.toml': it is not a regular file"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(project.out()));
    }
}

}  // namespace
