/*
 * Checks the parts of the build driver that need no cargo run: turning packages into cargo
 * arguments, and turning cargo's text and JSON back into names, artifacts and triples. The
 * planning tests compare whole argument lists, so the order of arguments is fixed here too. The
 * parsing tests feed hand-written input, including malformed lines, and expect unusable entries to
 * be skipped or answered with nullopt instead of an error. Nothing is shared between the tests
 * except the small JSON builder used for duplicate names.
 */
#include <gtest/gtest.h>

#include "brintdb/build/execute.hpp"
#include "brintdb/build/plan.hpp"

namespace brintdb::driver {
namespace {

using naming::PackageKind;
using Args = std::vector<std::string>;

TEST(BuildPlan, SplitsHostAndWasmAndFollowsTheProfile) {
    // No packages means no invocations at all, not a bare cargo build that would compile the whole
    // workspace.
    EXPECT_TRUE(plan("/c", {}, true).empty());

    auto wasm_only = plan("/c", {{"a-wasm", PackageKind::wasm()}}, true);
    ASSERT_EQ(wasm_only.size(), 1u);
    // Wasm gets its own target and, in release, a size-oriented opt-level passed through --config,
    // which leaves the manifest untouched.
    EXPECT_EQ(wasm_only[0].args, (Args{"build", "--manifest-path", "/c/Cargo.toml",
                                       "--message-format=json-render-diagnostics", "--release", "--target",
                                       "wasm32-unknown-unknown", "--config", "profile.release.opt-level=\"s\"", "-p",
                                       "a-wasm"}));
    EXPECT_EQ(wasm_only[0].cwd, "/c");
    EXPECT_TRUE(wasm_only[0].env.empty());

    // The wasm package sits between two host packages on purpose: the host ones must still be
    // gathered into a single invocation that comes first and keeps their order.
    auto mixed = plan("/c", {{"a-core", PackageKind::core()}, {"a-wasm", PackageKind::wasm()},
                             {"a-ffi", PackageKind::ffi()}},
                      false);
    ASSERT_EQ(mixed.size(), 2u);
    // The debug plan has no --release, and its override addresses profile.dev, the profile cargo
    // then uses.
    EXPECT_EQ(mixed[0].args, (Args{"build", "--manifest-path", "/c/Cargo.toml",
                                   "--message-format=json-render-diagnostics", "--config",
                                   "profile.dev.panic=\"unwind\"", "-p", "a-core", "-p", "a-ffi"}));
    EXPECT_EQ(mixed[1].packages(), (Args{"a-wasm"}));
}

TEST(BuildPlan, CommandLineQuotesForAPosixShell) {
    Invocation inv;
    // One argument for each quoting case: an empty one must survive as '', a single quote closes
    // the string, is escaped and reopens it, and commas, spaces and double quotes force quoting.
    // Letters, digits and hyphens alone stay bare.
    inv.args = {"", "it's", "blog-core-2", "a,b", "/path with space/Cargo.toml", "profile.dev.panic=\"unwind\""};
    EXPECT_EQ(inv.command_line(),
              "cargo '' 'it'\\''s' blog-core-2 'a,b' '/path with space/Cargo.toml' 'profile.dev.panic=\"unwind\"'");
}

TEST(BuildPlan, PackagesReadBackFromTheArguments) {
    Invocation inv;
    // All three spellings of the package option are read. The last -p has no value after it and is
    // ignored rather than read past the end.
    inv.args = {"-p", "a", "--package", "b", "--package=c", "--release", "-p"};
    EXPECT_EQ(inv.packages(), (Args{"a", "b", "c"}));
}

// Builds a package entry in the shape of cargo metadata. Each pair is kind first and target name
// second.
nlohmann::json package(const std::string& name, std::vector<std::pair<std::string, std::string>> targets) {
    nlohmann::json p = {{"name", name}, {"targets", nlohmann::json::array()}};
    for (auto& [kind, target] : targets) p["targets"].push_back({{"name", target}, {"kind", {kind}}});
    return p;
}

TEST(BuildPlan, DuplicateArtifactNames) {
    // Metadata without a packages list counts as having no duplicates.
    EXPECT_EQ(duplicate_artifact_names(nlohmann::json::object()), std::nullopt);
    // Two libraries may share a name, since lib and rlib targets are left out of the comparison.
    nlohmann::json lib_only = {{"packages", {package("a", {{"lib", "x"}}), package("b", {{"rlib", "x"}})}}};
    EXPECT_EQ(duplicate_artifact_names(lib_only), std::nullopt);

    // Holds three collisions in mixed order: srv as bin, s as staticlib, and x, where the cdylib
    // of b and the dylib of a fall into the same dylib group. The last entry has a number for a
    // name and no targets, and must be skipped.
    nlohmann::json two = {{"packages",
                           {package("b", {{"staticlib", "s"}, {"cdylib", "x"}}), package("a", {{"bin", "srv"}, {"dylib", "x"}}),
                            package("c", {{"bin", "srv"}, {"staticlib", "s"}}), nlohmann::json{{"name", 3}}}}};
    auto message = duplicate_artifact_names(two);
    ASSERT_TRUE(message);
    const auto bin = message->find("same `bin` artifact `srv`:\n  - a\n  - c\n");
    // Package b stands before a in the input, but the message lists a first, so the owners are
    // sorted.
    const auto dylib = message->find("same `dylib` artifact `x`:\n  - a\n  - b\n");
    const auto staticlib = message->find("same `staticlib` artifact `s`:\n  - b\n  - c\n");
    ASSERT_NE(bin, std::string::npos);
    ASSERT_NE(dylib, std::string::npos);
    ASSERT_NE(staticlib, std::string::npos);
    // The groups are sorted as well, which keeps the message the same whatever order the packages
    // arrive in.
    EXPECT_LT(bin, dylib);
    EXPECT_LT(dylib, staticlib);
    EXPECT_TRUE(message->ends_with("report it with the two package names above."));
    // The first and the last match are the same position, so the explanation is not repeated for
    // each collision.
    EXPECT_EQ(message->find("Cargo reports this"), message->rfind("Cargo reports this"));
}

TEST(BuildExecute, ParsesArtifactMessages) {
    // Mixes usable messages with noise: plain text, leading spaces, a carriage return, another
    // message reason and a broken JSON line. None of these may stop the parser.
    const std::string out =
        "Compiling...\n"
        R"(   {"reason":"compiler-artifact","package_id":"path+file:///c/core#shop-core@0.1.0","target":{"kind":["cdylib","rlib","staticlib"]},"filenames":["/t/libshop.so","/t/libshop.rlib","/t/libshop.a","/t/libshop.rmeta"],"executable":null})"
        "\r\n"
        R"j({"reason":"compiler-artifact","package_id":"path+file:///c/server#0.1.0","target":{"kind":["bin"]},"filenames":["/t/server"],"executable":"/t/server"})j"
        "\n"
        R"j({"reason":"compiler-artifact","package_id":"registry+https://x#somedep@1.0.0","target":{"kind":["lib"]},"filenames":["/t/libsomedep.rlib"]})j"
        "\n"
        R"j({"reason":"compiler-artifact","package_id":"shop-core 0.1.0 (path+file:///c/core)","target":{"kind":["test"]},"executable":"/t/test-bin"})j"
        "\n"
        R"j({"reason":"compiler-artifact","package_id":"shop-core 0.1.0 (path+file:///c/core)","target":{"kind":["lib"]},"filenames":["/t/libshop.rlib"]})j"
        "\n"
        R"j({"reason":"build-finished","success":true})j"
        "\n{not json\n";
    auto found = parse_artifacts(out);
    // Five remain: three files of the first shop-core message, the server binary and somedep. The
    // rmeta file and the test executable are dropped, and the second mention of libshop.rlib is
    // merged with the first.
    ASSERT_EQ(found.size(), 5u);
    // The result is sorted by package name, so server comes first although its message arrived
    // second. Within shop-core the order is cdylib, staticlib, rlib.
    EXPECT_EQ(found[0], (BuiltArtifact{"server", TargetKind::Bin, "/t/server"}));
    EXPECT_EQ(found[1], (BuiltArtifact{"shop-core", TargetKind::Cdylib, "/t/libshop.so"}));
    EXPECT_EQ(found[2], (BuiltArtifact{"shop-core", TargetKind::Staticlib, "/t/libshop.a"}));
    EXPECT_EQ(found[3], (BuiltArtifact{"shop-core", TargetKind::Rlib, "/t/libshop.rlib"}));
    EXPECT_EQ(found[4], (BuiltArtifact{"somedep", TargetKind::Rlib, "/t/libsomedep.rlib"}));
}

TEST(BuildExecute, PackageNamesOfIds) {
    // A fragment that holds only a version carries no name, so the last part of the path is used.
    // When the fragment does give a name, it wins over the directory, as in the next case.
    EXPECT_EQ(package_name_of_id("path+file:///c/shop-core#0.1.0"), "shop-core");
    EXPECT_EQ(package_name_of_id("path+file:///c/core#shop-core@0.1.0"), "shop-core");
    EXPECT_EQ(package_name_of_id("path+file:///c/core#shop-core"), "shop-core");
    // The older id form, where the name is the first word.
    EXPECT_EQ(package_name_of_id("shop-core 0.1.0 (path+file:///c/core)"), "shop-core");
    // An id without a usable name gives nullopt instead of an empty string.
    EXPECT_EQ(package_name_of_id("x#@1.0"), std::nullopt);
    EXPECT_EQ(package_name_of_id("x#"), std::nullopt);
    EXPECT_EQ(package_name_of_id("   "), std::nullopt);
}

TEST(BuildExecute, HostTripleLine) {
    // The carriage return must not end up in the triple.
    EXPECT_EQ(parse_host_triple("rustc 1.80.0\r\nhost: x86_64-apple-darwin\r\nrelease: 1.80.0\n"), "x86_64-apple-darwin");
    // The space after the colon is required, so this line does not count as a host line.
    EXPECT_EQ(parse_host_triple("rustc 1.80.0\nhost:x86_64\n"), std::nullopt);
    EXPECT_EQ(parse_host_triple(""), std::nullopt);
}

}  // namespace
}  // namespace brintdb::driver
