/*
 * Covers building the wasm32 standard library from source when the host toolchain lacks it. The
 * choice is made first from two sysroots and gives a recipe of compiler and linker; the recipe
 * then becomes cargo config text and changes to the planned runs, and only after that are the runs
 * checked for installed targets. A separate line filter decides which of cargo's messages about
 * unused patches are dropped during such a build. Temporary directories stand for the sysroots, so
 * no real toolchain is needed.
 */
#include <gtest/gtest.h>

#include "brintdb/build/execute.hpp"
#include "brintdb/build/std_patch_notes.hpp"
#include "brintdb/build/wasm_toolchain.hpp"
#include "temp_dir.hpp"

namespace brintdb::driver {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

TEST(WasmToolchain, BuildStdOnlyWithoutHostWasmStdAndWithWebSources) {
    TempDir host("brintdb-host-sysroot");
    TempDir web("brintdb-web-sysroot");
    const fs::path rustc = "/usr/bin/rustc";

    // No sources in the other sysroot, or no other rustc: nothing to do.
    EXPECT_FALSE(choose_build_std(host.path(), "x86_64-unknown-linux-gnu", rustc, web.path()));
    EXPECT_FALSE(choose_build_std(host.path(), "x86_64-unknown-linux-gnu", rustc, std::nullopt));

    // An empty `library` directory is enough to count as having the sources; the test puts no
    // files in it.
    fs::create_directories(web.path() / "lib/rustlib/src/rust/library");
    auto recipe = choose_build_std(host.path(), "x86_64-unknown-linux-gnu", rustc, web.path());
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->rustc, rustc);
    // The compiler is the one passed in, but the linker path is built from the host sysroot and
    // the host triple. The recipe is returned although no file exists at that path here.
    EXPECT_EQ(recipe->linker, host.path() / "lib/rustlib/x86_64-unknown-linux-gnu/bin/rust-lld");
    const std::string config = build_std_config(*recipe);
    EXPECT_NE(config.find("[unstable]\nbuild-std = [\"std\", \"panic_abort\"]\n"), std::string::npos) << config;
    EXPECT_NE(config.find("[target.wasm32-unknown-unknown]\nlinker = \"" + recipe->linker.string() + "\"\n"),
              std::string::npos)
        << config;

    // The host's own wasm32 standard library wins: the build runs as planned.
    fs::create_directories(host.path() / "lib/rustlib/wasm32-unknown-unknown");
    EXPECT_FALSE(choose_build_std(host.path(), "x86_64-unknown-linux-gnu", rustc, web.path()));
}

TEST(WasmToolchain, OnlyTheWasmRunGetsTheCompilerAndPassesTheTargetCheck) {
    Invocation host;
    host.args = {"build", "-p", "a-core"};
    Invocation wasm;
    wasm.args = {"build", "--target", "wasm32-unknown-unknown", "--config", "profile.dev.opt-level=\"s\"", "-p",
                 "a-wasm"};
    // The vector holds copies, so `host` and `wasm` keep their planned state for the comparisons
    // further down.
    std::vector<Invocation> runs{host, wasm};
    const std::string planned = runs[1].command_line();
    apply_build_std({"/usr/bin/rustc", "/x/rust-lld"}, runs);
    EXPECT_TRUE(runs[0].env.empty());
    EXPECT_FALSE(runs[0].builds_std);
    EXPECT_TRUE(runs[1].builds_std);
    const std::vector<std::pair<std::string, std::string>> env = {{"RUSTC", "/usr/bin/rustc"},
                                                                  {"RUSTC_BOOTSTRAP", "1"}};
    // Vector equality also fixes the order of the variables and rules out extra ones.
    EXPECT_EQ(runs[1].env, env);
    EXPECT_EQ(runs[1].args, wasm.args) << "the arguments stay as planned";

    TempDir sysroot("brintdb-build-sysroot");
    // The sysroot is empty, so the wasm run passes only because `apply_build_std` marked it as
    // building its own standard library. The same run without that mark is refused just below.
    EXPECT_TRUE(require_targets(runs, sysroot.path()));
    auto refused = require_targets({host, wasm}, sysroot.path());
    ASSERT_FALSE(refused);
    for (const char* remedy : {"rustup target add wasm32-unknown-unknown", "rustc-web", "cargo-web", "rust-web-src"})
        EXPECT_NE(refused.error().text().find(remedy), std::string::npos) << remedy;
}

// What cargo writes while it builds the standard library from source: only
// the unused runtime patches' warnings and their help paragraph go.
TEST(WasmToolchain, BuildingStdLeavesOutTheUnusedRuntimePatchNotesOnly) {
    // The flag beside each line says whether the filter must drop it. The first `help:` line
    // appears twice with opposite flags, because its fate depends on the warning before it and not
    // on its own text. The second patch warning carries terminal colour codes, which must not hide
    // the match.
    const std::vector<std::pair<std::string, bool>> lines = {
        {"    Blocking waiting for file lock on package cache\n", false},
        {"warning: patch `brintdb-auth v0.2.0 (/opt/runtime/brintdb-auth)` was not used in the crate graph\n", true},
        {"\x1b[1m\x1b[33mwarning\x1b[0m\x1b[1m:\x1b[0m patch `brintdb-wal v0.2.0 (/opt/runtime/brintdb-wal)` was not "
         "used in the crate graph\n",
         true},
        {"help: Check that the patched package version and available features are compatible\n", true},
        {"      with the dependency requirements. If the patch has a different version from\n", true},
        {"      version. This may also occur with an optional dependency that is not enabled.\n", true},
        {"   Compiling core v0.0.0 (/usr/lib/rustlib/src/rust/library/core)\n", false},
        // Anyone else's unused patch, and a help paragraph of another warning, stay.
        {"warning: patch `serde v1.0.0 (/src/serde)` was not used in the crate graph\n", false},
        {"help: Check that the patched package version and available features are compatible\n", false},
        {"      with the dependency requirements.\n", false},
        {"warning: unused variable: `x`\n", false},
    };
    // One filter sees all lines in order, since it has to remember whether it is inside a dropped
    // warning's help paragraph. A new filter for each line would lose that, and the indented lines
    // could not be told apart.
    StdPatchNotes notes;
    for (const auto& [line, dropped] : lines) EXPECT_EQ(notes.drops(line), dropped) << line;
}

}  // namespace
}  // namespace brintdb::driver
