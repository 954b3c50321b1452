// The transformer and engine hop packages as text: the plan checks, the file
// lists, the manifests, and that every emitted program parses, formats and
// comes out the same twice.

#include "schema_fixture.hpp"

#include <codegen/migrate/engine.hpp>
#include <codegen/migrate/row_copy_emitter.hpp>
#include <codegen/migrate/transform.hpp>
#include <codegen/rust/gen_config_slot.hpp>
#include <codegen/support/rust_syntax/parser.hpp>

#include <run_program.hpp>
#include <temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brintdb::codegen {
namespace {

using test::parse_schema;
using transform::TransformGenerator;
using transform::TransformHop;
using transform::TransformPlan;

// User and Post list each other and Post also references User, so this one schema brings both a
// plain reference and a pair of lists into the emitted programs.
const char* kV1 = R"(
User { id: +u64
 name: string
 posts: [Post] }
Post { id: +u64
 title: string
 author: *User
 users: [User] }
)";

// Differs from kV1 only by the optional `nick`, which makes the step between them a single added
// field that may be null.
const char* kV2 = R"(
User { id: +u64
 name: string
 nick: string?
 posts: [Post] }
Post { id: +u64
 title: string
 author: *User
 users: [User] }
)";

// The id ends in the `from` version: hop(2, 3) gets 20240101000002, the number that later appears
// in `src/authored_20240101000002.rs`. A one-digit `from` keeps the id at fourteen digits. Model
// changes, authored body and escape program are left for the test to set.
TransformHop hop(std::uint32_t from, std::uint32_t to) {
    TransformHop h;
    h.id = "2024010100000" + std::to_string(from);
    h.from = from;
    h.to = to;
    return h;
}

// Keeps the package's own order, so comparing the result with a vector fixes the order of the
// files as well as their names.
std::vector<std::string> paths(const GeneratedPackage& package) {
    std::vector<std::string> out;
    for (const auto& [path, text] : package.files) out.push_back(path);
    return out;
}

// Returns a reference into the package, so the package has to be a local that outlives its use.
// The static empty string gives the failing path something valid to refer to after the function
// returns.
const std::string& file(const GeneratedPackage& package, std::string_view path) {
    for (const auto& [name, text] : package.files)
        if (name == path) return text;
    static const std::string none;
    ADD_FAILURE() << "no file " << path;
    return none;
}

// A plan can break several rules at once, and the message shows which check answered first. With
// no hops and three schemas the count is wrong too, yet the empty range is what gets reported.
TEST(TransformGenerator, PlanChecksRunInOrderWithTheirTexts) {
    const auto v1 = parse_schema(kV1);
    const auto v2 = parse_schema(kV2);
    struct Case {
        const char* name;
        TransformPlan plan;
        const char* message;
    };
    // The plans hold pointers to v1 and v2, which must stay alive while the cases run. Hop 3 to 5
    // agrees with the versions of its two schemas and is still refused, because versions have to
    // rise by one. In the last case hop 0 is valid, so the index in the message counts from zero
    // and names the second hop.
    const std::vector<Case> cases = {
        {"no hops, before the count", {{{&v1, 1}, {&v2, 2}, {&v2, 3}}, {}},
         "transformer range is empty (from == to): nothing to migrate"},
        {"three schemas, one hop", {{{&v1, 1}, {&v2, 2}, {&v2, 3}}, {hop(1, 2)}},
         "transformer plan is inconsistent: 3 version schemas for 1 hops (expected 2 schemas)"},
        {"skipping hop", {{{&v1, 3}, {&v2, 5}}, {hop(3, 5)}},
         "transformer hop 0 (v3\u2192v5) does not match the contiguous serial version sequence (C1 \u2014 never a "
         "synthesized jump)"},
        {"second hop off", {{{&v1, 1}, {&v2, 2}, {&v2, 3}}, {hop(1, 2), hop(1, 3)}},
         "transformer hop 1 (v1\u2192v3) does not match the contiguous serial version sequence (C1 \u2014 never a "
         "synthesized jump)"},
    };
    for (const auto& c : cases) {
        auto package = TransformGenerator::generate(c.plan, "app-transform-1-2");
        // Fatal, because the next lines read error(), which may only be done on a result that
        // holds one.
        ASSERT_FALSE(package) << c.name;
        EXPECT_EQ(package.error().kind, CodegenError::Kind::Generation) << c.name;
        EXPECT_EQ(package.error().message, c.message) << c.name;
    }
}

TEST(TransformGenerator, OneHopPackageFilesManifestAndDefaults) {
    const auto v1 = parse_schema(kV1);
    const auto v2 = parse_schema(kV2);
    // Only this second hop carries an authored body, so the package gets exactly one authored
    // file, named after this hop's id.
    TransformHop with_body = hop(2, 3);
    // The leading comment and the uneven spaces would not survive a formatting pass, so the exact
    // comparison below shows that the authored text is passed on untouched.
    with_body.authored_body = "// kept as written\npub fn authored_transform(model: &str, row: serde_json::Value) "
                              "-> serde_json::Value {   row }\n";
    // GEN_CONFIG is shared by the whole process. It is set to unusual values here to show that
    // they do not reach the package: the emitted core must say 1000, not 7.
    rust::GEN_CONFIG.wal_checkpoint_interval = 7;
    rust::GEN_CONFIG.fsync = FsyncPolicy::Never;
    auto package = TransformGenerator::generate({{{&v1, 1}, {&v2, 2}, {&v2, 3}}, {hop(1, 2), with_body}}, "app-t");
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(paths(*package),
              (std::vector<std::string>{"src/v1.rs", "src/v2.rs", "src/v3.rs", "src/authored_20240101000002.rs",
                                        "src/main.rs"}));
    EXPECT_EQ(file(*package, "src/authored_20240101000002.rs"), *with_body.authored_body);
    // After the call the slot holds the defaults, not the values set above, so they cannot leak
    // into a later test either.
    EXPECT_EQ(rust::GEN_CONFIG, GenConfig{});
    const std::string& core = file(*package, "src/v1.rs");
    EXPECT_NE(core.find("const WAL_CHECKPOINT_INTERVAL: u64 = 1000;"), std::string::npos);
    EXPECT_NE(core.find("const EXPECTED_ENGINE_VERSION: u32 = 2;"), std::string::npos);
    // The core is a module of this package, where `crate::` would mean the root in main.rs and not
    // the core itself. Paths inside it therefore must not begin that way.
    EXPECT_EQ(core.find("crate::"), std::string::npos);
    const std::string& main_rs = file(*package, "src/main.rs");
    EXPECT_NE(main_rs.find("mod authored_20240101000002;"), std::string::npos);
    // No hop in this plan names an escape program, so the escape runtime has to be absent.
    EXPECT_EQ(main_rs.find("__Escape"), std::string::npos);
    // rfind with position 0 can match only at the very start, so a result of 0 means the manifest
    // begins with this text.
    EXPECT_EQ(package->manifest.rfind("[package]\nname = \"app-t\"\nversion = \"0.0.0\"\nedition = \"2024\"\n", 0), 0u);
    EXPECT_NE(package->manifest.find("[[bin]]\nname = \"app-t\"\npath = \"src/main.rs\"\n"), std::string::npos);
    EXPECT_NE(package->manifest.find("serde_json = { version = \"1\", features = [\"float_roundtrip\"] }\n"),
              std::string::npos);
    // The destination refusal keeps its line continuation as emitted.
    EXPECT_NE(main_rs.find("refusing to \\\n                             overwrite (the retained"), std::string::npos);
}

// A second definition of the same struct in one module would not compile, so hops that each start
// a program have to share one. The same schema serves as all three versions, since only the escape
// part matters here.
TEST(TransformGenerator, EscapeRuntimeOnceForSeveralEscapeHops) {
    const auto v1 = parse_schema(kV1);
    TransformPlan plan{{{&v1, 1}, {&v1, 2}, {&v1, 3}}, {hop(1, 2), hop(2, 3)}};
    for (auto& h : plan.hops) {
        h.escape_program = "python3";
        // The quotes inside the path check the escaping: they must come out as `\"` in the Rust
        // literal, or the string would end early.
        h.escape_args = {"migrations/\"x\"/transform.py"};
    }
    auto main_rs = transform::emit_main_rs(plan);
    ASSERT_TRUE(main_rs) << main_rs.error().message;
    std::size_t count = 0;
    // Searching on from `at + 1` steps past the current hit; starting at `at` again would find the
    // same one forever.
    for (auto at = main_rs->find("struct __Escape"); at != std::string::npos; at = main_rs->find("struct __Escape", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_NE(main_rs->find(R"(__Escape::spawn("python3", &["migrations/\"x\"/transform.py"]))"), std::string::npos);
}

TEST(EngineMigrationGenerator, OnlyTheHopOneToTwo) {
    const auto schema = parse_schema(kV1);
    // The refused pairs are the same generation twice, a step backwards and a jump over generation
    // 2.
    for (auto [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 2}, {2, 1}, {1, 3}}) {
        auto package = engine::EngineMigrationGenerator{schema, 4, from, to}.generate("app-engine-1-2");
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error().message,
                  "no engine hop is defined for generation " + std::to_string(from) + " \u2192 " + std::to_string(to) +
                      " (the only hop is 1 \u2192 2, timestamps seconds \u2192 microseconds)");
    }
    // Same check as for the transformer: a changed shared setting must be back at its default once
    // generate returns.
    rust::GEN_CONFIG.page_default_limit = 3;
    auto package = engine::EngineMigrationGenerator{schema, 4, 1, 2}.generate("any name");
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(paths(*package), (std::vector<std::string>{"src/e1.rs", "src/e2.rs", "src/main.rs"}));
    // Both modules come from one schema; the expected engine version is what sets them apart, 1
    // for the source side and 2 for the destination.
    EXPECT_NE(file(*package, "src/e1.rs").find("const EXPECTED_ENGINE_VERSION: u32 = 1;"), std::string::npos);
    EXPECT_NE(file(*package, "src/e2.rs").find("const EXPECTED_ENGINE_VERSION: u32 = 2;"), std::string::npos);
    EXPECT_EQ(rust::GEN_CONFIG, GenConfig{});
    const std::string& manifest = package->manifest;
    const auto block = manifest.find("[dependencies]\n");
    // Fixes the byte length from the dependency header to the end of the manifest. A dependency
    // change that makes this part longer or shorter needs a new number here.
    EXPECT_EQ(manifest.size() - block, 472u);
    EXPECT_NE(manifest.find("name = \"any name\"\nversion"), std::string::npos);
    EXPECT_NE(manifest.find("[[bin]]\nname = \"any name\"\n"), std::string::npos);
}

TEST(EngineMigrationGenerator, RescaleStatementsAndDepthBound) {
    const auto schema = parse_schema(R"(
struct Inner { t: timestamp }
struct Outer { b: Inner? n: u32 }
struct Plain { n: u32 }
M { id: +u64
 f: timestamp
 g: timestamp?
 h: [timestamp; 2]
 a: Outer?
 p: Plain?
 q: [u32; 2] }
)");
    const auto& model = schema.models[0];
    std::vector<std::string> out;
    // The helper appends statements only where a timestamp is reached. Of the seven fields `id`,
    // `p` and `q` add nothing, so four entries remain. It receives the Rust place to assign to,
    // the model and field path for error texts, and a starting depth of 0.
    for (const auto& field : model.fields)
        engine::emit_rescale(schema, field.field_type, "__row." + field.name, model.name, field.name, out, 0);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], "__row.f = __rescale(__row.f, \"M\", \"f\")?;\n");
    // The optional is borrowed mutably so the value changes in place, which is why the name is
    // dereferenced on both sides.
    EXPECT_EQ(out[1], "if let Some(__ts_opt) = &mut __row.g {\n(*__ts_opt) = __rescale((*__ts_opt), \"M\", \"g\")?;\n}\n");
    EXPECT_EQ(out[2],
              "for __ts_elem in __row.h.iter_mut() {\n(*__ts_elem) = __rescale((*__ts_elem), \"M\", \"h\")?;\n}\n");
    // The inner `__ts_struct` shadows the outer one, which Rust permits because the right side is
    // evaluated before the new name takes effect. The reported path grows with each level to
    // `a.b.t`, and the `n` beside `b` produces no statement.
    EXPECT_EQ(out[3],
              "if let Some(__ts_struct) = &mut __row.a {\nif let Some(__ts_struct) = &mut __ts_struct.b {\n"
              "__ts_struct.t = __rescale(__ts_struct.t, \"M\", \"a.b.t\")?;\n}\n}\n");

    // Struct levels: S1 holds the timestamp, each S{k+1} holds an S{k}.
    auto nested = [](int levels) {
        std::string text = "struct S1 { t: timestamp }\n";
        for (int k = 1; k < levels; ++k)
            text += "struct S" + std::to_string(k + 1) + " { s: S" + std::to_string(k) + " }\n";
        return text + "M { id: +u64\n x: S" + std::to_string(levels) + " }\n";
    };
    // Nine levels are one past the limit. M.x is an S9, eight `.s` steps lead down to S1, and its
    // `t` is the timestamp named in the message.
    const auto deep = parse_schema(nested(9));
    auto refused = engine::emit_hop_main({deep, 1, 1, 2});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "M.x.s.s.s.s.s.s.s.s.t holds a timestamp nested more than 8 levels deep; the engine hop cannot rescale it");
    // Eight levels are still accepted, so the bound is inclusive.
    const auto edge = parse_schema(nested(8));
    EXPECT_TRUE(engine::emit_hop_main({edge, 1, 1, 2}));
}

// Looks in two system directories before the one under HOME and does not read PATH. The caller
// turns an empty result into a skipped test.
std::optional<std::filesystem::path> find_rustfmt() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        if (std::filesystem::exists(std::filesystem::path(dir) / "rustfmt")) return std::filesystem::path(dir) / "rustfmt";
    if (const char* home = std::getenv("HOME")) {
        auto path = std::filesystem::path(home) / ".cargo/bin/rustfmt";
        if (std::filesystem::exists(path)) return path;
    }
    return std::nullopt;
}

// Every emitted program parses with the toolkit, is accepted by rustfmt and
// comes out byte for byte the same on a second call.
TEST(MigrationMainFiles, ParseFormatAndRepeat) {
    const auto v1 = parse_schema(kV1);
    const auto v2 = parse_schema(kV2);
    TransformHop escape = hop(2, 3);
    escape.escape_program = "/usr/bin/python3";
    escape.escape_args = {"t.py"};
    escape.authored_body = "pub fn authored_transform(m: &str, r: serde_json::Value) -> serde_json::Value { r }\n";
    TransformHop first = hop(1, 2);
    // One entry of each kind of change, so the formatter and parser see all their emitted forms.
    // The fill value is JSON text with an escaped quote in it, which must survive being written
    // into Rust source.
    first.models.push_back({.model = "User",
                            .source_model = "User",
                            .renames = {{"name", "full"}},
                            .removals = {"x"},
                            .inserts = {{"nick", "null"}},
                            .copies = {{"full", "name"}},
                            .fill_copies = {{"full", "nick"}},
                            .fills = {{"nick", "\"n\\\"q\""}}});
    const TransformPlan plan{{{&v1, 1}, {&v2, 2}, {&v2, 3}}, {first, escape}};
    // The key of Member is itself a timestamp. Rescaling `at` alone would break the links: `best`
    // and both columns of the follower relation hold Member keys and have to move to the new unit
    // with them.
    const auto social = parse_schema(R"(
Member { id: +timestamp
 at: timestamp?
 followers: [Member]
 following: [Member]
 best: ?Member }
)");
    // Each round adds the transformer first and the engine hop second, so entries 0 and 1 are the
    // first round and 2 and 3 the repeat.
    std::vector<std::string> programs;
    for (int round = 0; round < 2; ++round) {
        auto main_rs = transform::emit_main_rs(plan);
        ASSERT_TRUE(main_rs) << main_rs.error().message;
        auto hop_main = engine::emit_hop_main({social, 1, 1, 2});
        ASSERT_TRUE(hop_main) << hop_main.error().message;
        programs.push_back(*main_rs);
        programs.push_back(*hop_main);
    }
    // Written before the comparisons, so the programs are there to read even when an expectation
    // fails. The variable names a directory that must already exist, because ofstream creates
    // none.
    if (const char* keep = std::getenv("BRINTDB_KEEP_GENERATED")) {
        std::ofstream(std::string(keep) + "/transform_main.rs") << programs[0];
        std::ofstream(std::string(keep) + "/engine_main.rs") << programs[1];
    }
    EXPECT_EQ(programs[0], programs[2]);
    EXPECT_EQ(programs[1], programs[3]);
    // The self-relation is one junction: one relink loop, its keys rescaled.
    EXPECT_NE(programs[1].find("__l = __rescale(__l, \"member_member_link\", \"following\")?;"), std::string::npos);
    // The first and last occurrence are the same position when there is one loop. A loop for each
    // of the two lists would pull them apart.
    EXPECT_EQ(programs[1].find("pairs()"), programs[1].rfind("pairs()"));
    EXPECT_NE(programs[1].find("__rescale((*__ts_opt), \"Member\", \"best\")"), std::string::npos);

    auto rustfmt = find_rustfmt();
    // The skip comes after the parse and repeat checks, so those still count on a machine without
    // rustfmt.
    if (!rustfmt) GTEST_SKIP() << "rustfmt is not installed";
    const testkit::TempDir dir("brintdb-transform-fmt");
    // rustfmt follows the module declarations; empty modules stand in.
    for (const char* module : {"v1", "v2", "v3", "authored_20240101000002", "e1", "e2"})
        dir.write(std::string(module) + ".rs", "");
    // The first round is enough, since the second was compared with it above.
    for (std::size_t i = 0; i < 2; ++i) {
        auto path = dir.write("p" + std::to_string(i) + ".rs", programs[i]);
        // The edition matches the emitted manifest. With `--emit stdout` the result is printed and
        // not written back, and only the exit status is judged.
        auto run = testkit::run_program(*rustfmt, {"--edition", "2024", "--emit", "stdout", path.string()});
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

}  // namespace
}  // namespace brintdb::codegen
