#include <gtest/gtest.h>

#include "brintdb/build/execute.hpp"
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

    fs::create_directories(web.path() / "lib/rustlib/src/rust/library");
    auto recipe = choose_build_std(host.path(), "x86_64-unknown-linux-gnu", rustc, web.path());
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->rustc, rustc);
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
    std::vector<Invocation> runs{host, wasm};
    const std::string planned = runs[1].command_line();
    apply_build_std({"/usr/bin/rustc", "/x/rust-lld"}, runs);
    EXPECT_TRUE(runs[0].env.empty());
    const std::vector<std::pair<std::string, std::string>> env = {{"RUSTC", "/usr/bin/rustc"},
                                                                  {"RUSTC_BOOTSTRAP", "1"}};
    EXPECT_EQ(runs[1].env, env);
    EXPECT_EQ(runs[1].args, wasm.args) << "the arguments stay as planned";

    TempDir sysroot("brintdb-build-sysroot");
    EXPECT_TRUE(require_targets(runs, sysroot.path()));
    auto refused = require_targets({host, wasm}, sysroot.path());
    ASSERT_FALSE(refused);
    for (const char* remedy : {"rustup target add wasm32-unknown-unknown", "rustc-web", "cargo-web", "rust-web-src"})
        EXPECT_NE(refused.error().text().find(remedy), std::string::npos) << remedy;
}

}  // namespace
}  // namespace brintdb::driver
