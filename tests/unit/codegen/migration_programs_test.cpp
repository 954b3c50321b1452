// The transformer and the engine hop, generated for small schemas, compiled
// with cargo against the runtime packages, and run on data directories that
// the origin core wrote; a harness crate with the same cores seeds the source
// and reads the result.

#include "schema_fixture.hpp"

#include <codegen/migrate/engine.hpp>
#include <codegen/migrate/transform.hpp>

#include <run_program.hpp>
#include <temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brintdb::codegen {
namespace {

namespace fs = std::filesystem;
using test::parse_schema;
using testkit::RunResult;

// Tries the PATH entries in order and then ~/.cargo/bin, so a cargo installed there is still found
// when the test runs without a login shell's PATH. The first directory that holds the name wins;
// nullopt makes the calling test skip instead of fail.
std::optional<fs::path> find_on_path(const std::string& name) {
    std::vector<fs::path> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        for (std::string dir; std::getline(ss, dir, ':');) dirs.emplace_back(dir);
    }
    if (const char* home = std::getenv("HOME")) dirs.emplace_back(fs::path(home) / ".cargo/bin");
    for (const auto& dir : dirs)
        if (fs::exists(dir / name)) return dir / name;
    return std::nullopt;
}

// Creates the parent directories first, so callers can pass nested paths such as "full/keep". An
// existing file is truncated, which lets a test rewrite one script repeatedly. The temporary
// stream closes at the end of the statement, so the text is on disk before a program is started on
// it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, with no error reported here.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A cargo workspace of generated packages (each in its own member
// directory) and, when given, a harness crate that includes the first one's
// cores, with the runtime packages patched in from this source tree.
class Workspace {
public:
    // Needs at least one member: the first names the binaries that program() and harness() return
    // and lends its manifest to the harness. The package pointers are read only during
    // construction, so they need not outlive it.
    Workspace(const std::vector<std::pair<std::string, const GeneratedPackage*>>& members,
              const std::string& harness_source = "")
        : dir_("brintdb-migration-programs"), package_(members.front().second->name) {
        const fs::path runtime = testkit::source_dir() / "runtime";
        std::string list;
        for (const auto& [member, package] : members) {
            // The separator left after the last entry is fine, since TOML arrays allow a trailing
            // comma.
            list += "\"" + member + "\", ";
            write(dir_.path() / member / "Cargo.toml", package->manifest);
            for (const auto& [path, text] : package->files) write(dir_.path() / member / path, text);
        }
        if (!harness_source.empty()) {
            list += "\"harness\"";
            // The harness depends on what the package does, under another name.
            const std::string& name = package_;
            std::string harness = members.front().second->manifest;
            // Each `name = "X"` becomes `name = "X-harness"`. The 9 counts the eight characters of
            // `name = "` plus the closing quote, so for t33-engine 19 characters are replaced. The
            // loop ends because the new text no longer has the quote right after X and can't match
            // again.
            for (std::size_t at; (at = harness.find("name = \"" + name + "\"")) != std::string::npos;)
                harness.replace(at, name.size() + 9, "name = \"" + name + "-harness\"");
            write(dir_.path() / "harness/Cargo.toml", harness);
            write(dir_.path() / "harness/src/main.rs", harness_source);
        }
        std::string manifest = "[workspace]\nresolver = \"3\"\nmembers = [" + list + "]\n\n[patch.crates-io]\n";
        // Each brintdb-* directory under runtime gets a patch entry, so the generated manifests
        // resolve those crates to this source tree and not to the registry.
        for (const auto& entry : fs::directory_iterator(runtime)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() && name.starts_with("brintdb-"))
                manifest += "\"" + name + "\" = { path = \"" + entry.path().string() + "\" }\n";
        }
        write(dir_.path() / "Cargo.toml", manifest);
        // The build runs offline, so the workspace starts from the runtime's lock file and its
        // already chosen dependency versions.
        fs::copy_file(runtime / "Cargo.lock", dir_.path() / "Cargo.lock");
    }

    // Must run before program() or harness() is used. Returns cargo's result unchecked, leaving
    // each test to assert on the status and print the error text.
    RunResult build(const fs::path& cargo) const {
        testkit::RunOptions options;
        options.cwd = dir_.path();
        // The target directory lies outside dir_, so compiled dependencies can be reused between
        // workspaces. Binaries land there by package name, which is why each test picks names of
        // its own.
        options.env["CARGO_TARGET_DIR"] = testkit::cargo_target_dir().string();
        options.timeout = std::chrono::minutes(20);
        auto result = testkit::run_program(cargo, {"build", "--offline", "--quiet", "--message-format", "short"}, options);
        // The copy is made whether or not the build succeeded, so sources that fail to compile can
        // be inspected. Whatever the variable points to is deleted first.
        if (const char* keep = std::getenv("BRINTDB_KEEP_GENERATED")) {
            fs::remove_all(keep);
            fs::copy(dir_.path(), keep, fs::copy_options::recursive);
        }
        return result;
    }

    // Cargo's default profile writes to "debug" and names the binary after the package. Only the
    // first member can be reached this way.
    fs::path program() const { return testkit::cargo_target_dir() / "debug" / package_; }
    fs::path harness() const { return testkit::cargo_target_dir() / "debug" / (package_ + "-harness"); }

private:
    testkit::TempDir dir_;
    std::string package_;
};

// The time limit turns a program that hangs, for example on a silent child process, into a failed
// test. An explicit cwd matters only where a relative path is passed.
RunResult run(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd = {}) {
    testkit::RunOptions options;
    options.cwd = cwd;
    options.timeout = std::chrono::minutes(2);
    return testkit::run_program(program, args, options);
}

// The directory comes from a macro set by the build. A wrong name yields empty text, which
// Workspace takes as "no harness", so the mistake first shows when the harness is run.
std::string source_file(const char* name) {
    return read(fs::path(BRINTDB_MIGRATION_PROGRAMS_DIR) / name);
}

const char* kV1 = R"(
Author {
 id: +u64
 name: string
 nick: string?
 score: f64
 meta: json
 books: [Book]
 followers: [Author]
 following: [Author]
}
Book {
 id: +u64
 title: string
 legacy: string
 pages: u32?
 isbn: string?
 authors: [Author]
}
Gone {
 id: +u64
 note: string
}
)";

// Book is renamed Article, which sorts before Author: the junction's ends
// change places.
const char* kV2 = R"(
Author {
 id: +u64
 full_name: string
 display: string
 nick: string
 tag: string?
 score: f64
 meta: json
 books: [Article]
 followers: [Author]
 following: [Author]
}
Article {
 id: +u64
 title: &string
 subtitle: string
 edition: u32
 pages: u32
 isbn: string?
 authors: [Author]
}
Fresh {
 id: +u64
}
)";

// Version 3 differs from version 2 only in Article.isbn, which loses its question mark. The 14 is
// the length of " isbn: string?", leading space included; that text occurs once in kV2.
std::string v3_text() {
    std::string text = kV2;
    text.replace(text.find(" isbn: string?"), 14, " isbn: string");
    return text;
}

// Reads one JSON object per line and answers with its "row" member, unchanged, on one line. Python
// block-buffers output to a pipe, so without the flush a reply would sit in the buffer while the
// child waits for more input. Code appended after the loop runs once standard input closes.
const char* kIdentityChild = R"(import json, sys
for line in sys.stdin:
    sys.stdout.write(json.dumps(json.loads(line)["row"]) + "\n")
    sys.stdout.flush()
)";

TEST(MigrationPrograms, TransformerReplaysHopsOnRealData) {
    auto cargo = find_on_path("cargo");
    auto python = find_on_path("python3");
    if (!cargo || !python) GTEST_SKIP() << "cargo or python3 is not installed";
    const auto v1 = parse_schema(kV1);
    const auto v2 = parse_schema(kV2);
    const auto v3 = parse_schema(v3_text());
    const testkit::TempDir data("brintdb-transform-data");
    // This path is built into the generated program through escape_args, so the tests change the
    // child's behaviour by rewriting the file, with no rebuild.
    const fs::path child = data.path() / "child.py";

    // The first hop is described entirely by row plans. Gone has no counterpart in version 2 and
    // Fresh has no source in version 1, so neither gets a plan.
    transform::TransformHop first;
    first.id = "20240101000001";
    first.from = 1;
    first.to = 2;
    transform::ModelRowPlan article;
    article.model = "Article";
    article.source_model = "Book";
    // legacy is dropped and is also the source of subtitle, so the old value has to be read even
    // though the field doesn't survive. edition is new and required, hence an insert; pages merely
    // stops being optional, hence a fill.
    article.removals = {"legacy"};
    article.inserts = {{"edition", "1"}};
    article.copies = {{"legacy", "subtitle"}};
    article.fills = {{"pages", "0"}};
    transform::ModelRowPlan author;
    author.model = "Author";
    author.source_model = "Author";
    // Both copies name their source full_name, the name after the rename. nick turns from optional
    // to required, so its nulls need a value, while the new tag is optional and can start as null.
    author.renames = {{"name", "full_name"}};
    author.inserts = {{"tag", "null"}};
    author.copies = {{"full_name", "display"}};
    author.fill_copies = {{"full_name", "nick"}};
    first.models = {article, author};
    // No row plans here: the second hop hands its rows to the python script, which has to return
    // rows that fit version 3.
    transform::TransformHop second;
    second.id = "20240101000002";
    second.from = 2;
    second.to = 3;
    second.escape_program = "python3";
    second.escape_args = {child.string()};
    auto package = transform::TransformGenerator::generate({{{&v1, 1}, {&v2, 2}, {&v3, 3}}, {first, second}},
                                                           "t33-transformer");
    ASSERT_TRUE(package) << package.error().message;
    const Workspace ws({{"transformer", &*package}}, source_file("transform_harness.rs"));
    auto built = ws.build(*cargo);
    ASSERT_EQ(built.status, 0) << built.err;

    // Uses EXPECT because gtest's ASSERT macros return without a value and so can't compile in a
    // lambda that returns a path.
    auto seed = [&](const std::string& name, const std::string& variant) {
        const fs::path dir = data.path() / name;
        auto seeded = run(ws.harness(), {"seed", dir.string(), variant});
        EXPECT_EQ(seeded.status, 0) << seeded.err;
        return dir;
    };
    const fs::path good = seed("good", "good");
    // The work directory appears beside the destination. Every destination below lies directly in
    // data, so all the runs share this one path.
    const fs::path work = data.path() / ".brintdb-transform-work";

    // Arguments and destinations.
    for (const auto& args : std::vector<std::vector<std::string>>{{good.string()}, {good.string(), "a", "b"}}) {
        // One argument too few and one too many must both give the usage text and status 2,
        // distinct from the status 1 of a failed migration.
        auto usage = run(ws.program(), args);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.err,
                  "BrintDB migration transformer (format v1 -> v3)\nusage: <this-bin> <src-data-dir> <dest-data-dir>\n");
    }
    write(data.path() / "full/keep", "x");
    auto refused = run(ws.program(), {good.string(), (data.path() / "full").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "migration failed: destination \"" + (data.path() / "full").string() +
                               "\" exists and is non-empty; refusing to overwrite (the retained source dir is your "
                               "rollback)\n");
    EXPECT_FALSE(fs::exists(work));

    // The escape children: each run rewrites the one script the hop starts.
    struct Child {
        const char* name;
        std::string script;
        int status;
        std::string error;  // the start of standard error
        std::string tail;   // what it ends with
    };
    const std::string prefix = "migration failed: the transform runtime `python3` ";
    // A child that exits at once may be noticed while writing to it or while reading from it, so
    // that prefix stops at "failed while ". The third child answers all ten rows and fails only
    // after its input closes. The last one blocks on a second read, so the transformer must report
    // the bad reply without waiting for it to finish.
    const std::vector<Child> children = {
        {"exits at once", "import sys\nsys.stderr.write('boom\\n')\nsys.exit(3)\n", 1, prefix + "failed while ",
         "\n--- its output ---\nboom\n"},
        {"not JSON", "import sys\nsys.stdin.readline()\nprint('hello', flush=True)\nsys.stdin.readline()\n", 1,
         "migration failed: the transform runtime replied with something that is not a JSON row for Author: ",
         "\n  reply: hello\n"},
        {"fails after 10 rows", std::string(kIdentityChild) + "sys.stderr.write('done badly')\nsys.exit(4)\n", 1,
         prefix + "exited exit status: 4 after 10 row(s).", "\n--- its output ---\ndone badly\n"},
        {"not UTF-8, then waits",
         "import sys\nsys.stdin.readline()\nsys.stdout.buffer.write(b'\\xff\\xfe\\n')\nsys.stdout.flush()\n"
         "sys.stdin.readline()\n",
         1, prefix + "failed while reading the reply for Author: ", "\n"},
    };
    for (const auto& c : children) {
        write(child, c.script);
        // Reusing one destination works because each of these runs must fail without creating it.
        auto result = run(ws.program(), {good.string(), (data.path() / "never").string()});
        EXPECT_FALSE(result.timed_out) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with(c.error)) << c.name << ": " << result.err;
        EXPECT_TRUE(result.err.ends_with(c.tail)) << c.name << ": " << result.err;
        EXPECT_FALSE(fs::exists(data.path() / "never")) << c.name;
    }

    // A successful run with a chatty child, from a bare destination name,
    // over a work directory left behind by an earlier run.
    write(child, std::string(kIdentityChild) + "sys.stderr.write('diagnostics')\n");
    write(work / "v2/leftover", "x");
    // An existing but empty destination is accepted, unlike the non-empty one refused above.
    fs::create_directories(data.path() / "out");
    auto migrated = run(ws.program(), {good.string(), "out"}, data.path());
    EXPECT_EQ(migrated.status, 0) << migrated.err;
    // The child's diagnostics stay hidden on success; they are shown only as part of a failure
    // message.
    EXPECT_EQ(migrated.err, "");
    EXPECT_EQ(migrated.out, "\u2713 migrated \"" + good.string() + "\" -> \"out\" (format v1 -> v3)\n");
    EXPECT_FALSE(fs::exists(work));
    auto checked = run(ws.harness(), {"check", (data.path() / "out").string()});
    EXPECT_EQ(checked.status, 0) << checked.err;

    // Failures name the model and the version, and publish nothing.
    write(child, kIdentityChild);
    // The null passes the first hop, where isbn is still optional, and the script returns it
    // unchanged. It is rejected only when the row is decoded as version 3.
    auto null_isbn = run(ws.program(), {seed("nullisbn", "nullisbn").string(), (data.path() / "d1").string()});
    EXPECT_EQ(null_isbn.status, 1);
    EXPECT_TRUE(null_isbn.err.starts_with("migration failed: decode Article at v3: invalid type: null")) << null_isbn.err;
    EXPECT_FALSE(fs::exists(data.path() / "d1"));
    EXPECT_TRUE(fs::exists(work / "v2")) << "the first step stays for inspection";
    EXPECT_TRUE(fs::exists(work / "v3"));
    // title is a plain string in version 1 and &string from version 2 on, so equal titles are
    // valid in the source and fail on insert. This run also starts over the work directory the
    // previous failure left.
    auto dup = run(ws.program(), {seed("dup", "duptitle").string(), (data.path() / "d2").string()});
    EXPECT_EQ(dup.status, 1);
    EXPECT_TRUE(dup.err.starts_with("migration failed: insert Article: ")) << dup.err;
    EXPECT_FALSE(fs::exists(data.path() / "d2"));
}

// Microsecond fields store the seeded counts exactly; a coarser field would
// round them on the way in. The rescale is the same for every precision.
const char* kEvents = R"(
struct Span {
 start: timestamp(us)
 end: timestamp(us)?
}
Event {
 id: +timestamp(us)
 at: timestamp(us)
 maybe: timestamp(us)?
 slots: [timestamp(us); 2]
 span: Span
 window: Span?
 title: string
 tags: [Tag]
}
Tag {
 id: +u64
 name: string
 first: *Event
 last: ?Event
 events: [Event]
}
)";

// The schema puts timestamps in a key, plain and optional fields, an array, a nested struct and
// references to Event, since a rescale that missed one place would leave values off by a factor of
// a million.
TEST(MigrationPrograms, EngineHopRescalesEveryTimestamp) {
    auto cargo = find_on_path("cargo");
    if (!cargo) GTEST_SKIP() << "cargo is not installed";
    const auto schema = parse_schema(kEvents);
    auto package = engine::EngineMigrationGenerator{schema, 1, 1, 2}.generate("t33-engine");
    ASSERT_TRUE(package) << package.error().message;
    const Workspace ws({{"engine", &*package}}, source_file("engine_harness.rs"));
    auto built = ws.build(*cargo);
    ASSERT_EQ(built.status, 0) << built.err;
    const testkit::TempDir data("brintdb-engine-data");
    auto seed = [&](const std::string& name, const std::string& command, const std::string& variant) {
        const fs::path dir = data.path() / name;
        std::vector<std::string> args = {command, dir.string()};
        // seed-current takes no variant, so an empty one is left off rather than passed as an
        // empty argument.
        if (!variant.empty()) args.push_back(variant);
        auto seeded = run(ws.harness(), args);
        EXPECT_EQ(seeded.status, 0) << seeded.err;
        return dir;
    };
    const fs::path source = seed("gen1", "seed", "plain");
    const fs::path work = data.path() / ".brintdb-engine-work";

    auto usage = run(ws.program(), {source.string()});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
              "BrintDB engine-format migration (engine generation 1 -> 2: timestamps seconds -> microseconds)\n"
              "usage: <this-bin> <src-data-dir> <dest-data-dir>\n");

    const fs::path dest = data.path() / "gen2";
    auto migrated = run(ws.program(), {source.string(), dest.string()});
    ASSERT_EQ(migrated.status, 0) << migrated.err;
    EXPECT_EQ(migrated.out, "\u2713 migrated \"" + source.string() + "\" -> \"" + dest.string() +
                                "\" (engine generation 1 -> 2)\n");
    EXPECT_FALSE(fs::exists(work));
    auto checked = run(ws.harness(), {"check", dest.string()});
    EXPECT_EQ(checked.status, 0) << checked.err;

    // A signed 64-bit count ends at 9223372036854775807. 9223372036855 seconds times 1000000 is
    // 9223372036855000000, which is 224193 too many, while 9223372036854 seconds still fits. The
    // negative value passes the lower end in the same way.
    for (const auto& [variant, value] : std::vector<std::pair<std::string, std::string>>{
             {"over", "9223372036855"}, {"under", "-9223372036855"}}) {
        auto failed = run(ws.program(), {seed(variant, "seed", variant).string(), (data.path() / "no").string()});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, "engine migration failed: Event.at: stored value " + value +
                                  " seconds overflows the microsecond representation; this row cannot be migrated "
                                  "automatically\n");
        EXPECT_FALSE(fs::exists(data.path() / "no"));
    }

    // The largest count that rescales names no instant the destination stores.
    auto max = run(ws.program(), {seed("max", "seed", "max").string(), (data.path() / "no").string()});
    EXPECT_EQ(max.status, 1);
    EXPECT_TRUE(max.err.starts_with("engine migration failed: insert Event: Constraint { model: \"Event\", field: "
                                    "\"at\", rule: \"timestamp_range\""))
        << max.err;

    // A current directory and a locked one stop the program before anything is published.
    auto current = run(ws.program(), {seed("current", "seed-current", "").string(), (data.path() / "no").string()});
    EXPECT_NE(current.status, 0);
    EXPECT_NE(current.err.find("engine format generation 2, but this binary is generation 1"), std::string::npos)
        << current.err;
    EXPECT_FALSE(fs::exists(data.path() / "no"));
    // The harness keeps the source open and starts the engine program itself, so its own status is
    // 0 and the hop's status is read from its output. 101 is the exit code of a Rust program that
    // panics.
    auto held = run(ws.harness(), {"hold", source.string(), ws.program().string(), (data.path() / "no").string()});
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.out.find("hop exit Some(101)"), std::string::npos) << held.out;
    EXPECT_NE(held.err.find("another writer already holds this data dir"), std::string::npos) << held.err;
    EXPECT_FALSE(fs::exists(data.path() / "no"));
}

// The packages of the shared test schemas compile: a plain one-hop
// transformer and the engine hop of each.
TEST(MigrationPrograms, PackagesOfTheTestSchemasCompile) {
    auto cargo = find_on_path("cargo");
    if (!cargo) GTEST_SKIP() << "cargo is not installed";
    // Filled completely before the next loop takes addresses of its elements, because growing the
    // vector could move them.
    std::vector<parser::ast::Schema> schemas;
    for (const char* name : {"blog", "every_feature"})
        schemas.push_back(parse_schema(read(testkit::source_dir() / "tests/schemas" / (std::string(name) + ".brint"))));
    std::vector<GeneratedPackage> packages;
    for (std::size_t i = 0; i < schemas.size(); ++i) {
        transform::TransformHop hop;
        hop.id = "20240101000001";
        hop.from = 1;
        hop.to = 2;
        // The index keeps the four package names distinct, from t33-schema0-transform to
        // t33-schema1-engine; cargo refuses a workspace with two members of the same name.
        const std::string stem = "t33-schema" + std::to_string(i);
        // The same schema stands on both sides and the hop has no plans or script, so this covers
        // the code generated for unchanged models.
        auto transformer = transform::TransformGenerator::generate({{{&schemas[i], 1}, {&schemas[i], 2}}, {hop}},
                                                                   stem + "-transform");
        ASSERT_TRUE(transformer) << transformer.error().message;
        auto engine = engine::EngineMigrationGenerator{schemas[i], 1, 1, 2}.generate(stem + "-engine");
        ASSERT_TRUE(engine) << engine.error().message;
        packages.push_back(std::move(*transformer));
        packages.push_back(std::move(*engine));
    }
    std::vector<std::pair<std::string, const GeneratedPackage*>> members;
    // Pointers are taken only now that packages has stopped growing. The package name doubles as
    // the member directory.
    for (const auto& package : packages) members.emplace_back(package.name, &package);
    // Without harness source no harness crate is written; a successful build is the whole test.
    const Workspace ws(members);
    auto built = ws.build(*cargo);
    EXPECT_EQ(built.status, 0) << built.err;
}

}  // namespace
}  // namespace brintdb::codegen
