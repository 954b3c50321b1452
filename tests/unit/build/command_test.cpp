// The command's own steps around cargo: which packages it plans, how the
// report is assembled, and the toolchain-target refusal.

#include <gtest/gtest.h>

#include <fstream>

#include "brintdb/build/execute.hpp"
#include "brintdb/commands/build.hpp"
#include "temp_dir.hpp"

namespace brintdb::commands::build {
namespace {

namespace fs = std::filesystem;
using driver::BuildPackage;
using driver::Invocation;
using driver::TargetKind;
using naming::PackageKind;
using testkit::TempDir;

const fs::path fixtures = BRINTDB_BUILD_FIXTURES;

// Keeps the order of the plan, so comparing the result with a list checks order as well as
// content.
std::vector<std::string> names(const std::vector<BuildPackage>& packages) {
    std::vector<std::string> out;
    for (const auto& p : packages) out.push_back(p.name);
    return out;
}

TEST(BuildCommandSteps, PlanPackagesKeepsDeclaredPackageDirectoriesOnly) {
    // The fixture member holds core, ffi, server and transform-1-2 and records the app name "fx".
    const fs::path member = fixtures / "member";
    // wasm is asked for but has no directory in the fixture, so it is dropped without an error.
    // The prefix fx is the recorded app name, which wins over the schema path.
    EXPECT_EQ(names(plan_packages(member, "schema.brint", {PackageKind::core(), PackageKind::ffi(), PackageKind::wasm()})),
              (std::vector<std::string>{"fx-core", "fx-ffi"}));
    // A directory for transform-1-2 does exist, yet only the server is planned.
    EXPECT_EQ(names(plan_packages(member, "schema.brint", {PackageKind::transform(1, 2), PackageKind::server()})),
              (std::vector<std::string>{"fx-server"}));
    EXPECT_TRUE(plan_packages(member, "schema.brint", {}).empty());
    // A missing app directory gives an empty plan rather than an error.
    EXPECT_TRUE(plan_packages(fixtures / "missing", "schema.brint", {PackageKind::core()}).empty());

    // Without an app-name file the name comes from the schema path.
    TempDir dir("brintdb-build-plan");
    dir.write("core/Cargo.toml", "[package]\n");
    // Has a manifest but matches no requested kind, so it must stay out: the plan follows the
    // declared kinds, not whatever is found on disk.
    dir.write("stray/Cargo.toml", "[package]\n");
    // A plain file with the name of a requested package does not count as its directory.
    dir.write("server", "not a directory");
    auto planned = plan_packages(dir.path(), "shop.brint", {PackageKind::core(), PackageKind::server()});
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_TRUE(planned[0].name.ends_with("-core")) << planned[0].name;
    EXPECT_NE(planned[0].name.find("shop"), std::string::npos) << planned[0].name;
}

TEST(BuildCommandSteps, CollectArtifactsLabelsTriplesAndDropsUnplannedPackages) {
    const std::vector<BuildPackage> packages = {{"a-core", PackageKind::core()}, {"a-wasm", PackageKind::wasm()},
                                                {"a-napi", PackageKind::napi()}};
    Invocation host;
    // The target is given in both spellings. The first one wins, so a-core is labelled
    // x86_64-unknown-linux-gnu and the value "ignored" never shows up.
    host.args = {"build", "--target=x86_64-unknown-linux-gnu", "--target", "ignored", "-p", "a-core"};
    Invocation wasm;
    wasm.args = {"build", "--target", "wasm32-unknown-unknown", "-p", "a-wasm"};
    // somedep is missing from the planned packages, so four built artifacts become three in the
    // report. None of the paths has to exist, since collecting only labels them.
    const std::vector<driver::BuiltArtifact> built = {
        {"a-core", TargetKind::Rlib, "/t/liba_core.rlib"},
        {"a-napi", TargetKind::Cdylib, "/t/liba_napi.so"},
        {"a-wasm", TargetKind::Cdylib, "/t/a_wasm.wasm"},
        {"somedep", TargetKind::Rlib, "/t/libsomedep.rlib"},
    };
    auto report = collect_artifacts("/ws", "/ws/apps/x", true, packages, {host, wasm}, built);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->project, "/ws");
    EXPECT_EQ(report->app, "/ws/apps/x");
    EXPECT_EQ(report->profile, driver::Profile::Release);
    ASSERT_EQ(report->artifacts.size(), 3u);
    EXPECT_EQ(report->artifacts[0].triple, "x86_64-unknown-linux-gnu");
    EXPECT_EQ(report->artifacts[1].kind, "napi");
    // a-napi is planned but no invocation names it with -p, so there are no arguments to read a
    // triple from and the label is "unknown".
    EXPECT_EQ(report->artifacts[1].triple, "unknown");
    EXPECT_EQ(report->artifacts[2].kind, "wasm");
    EXPECT_EQ(report->artifacts[2].triple, "wasm32-unknown-unknown");
    // Collecting leaves this list empty; copying to the shim directories is a separate step.
    EXPECT_TRUE(report->delivered.empty());
}

TEST(BuildCommandSteps, WriteReportCreatesTheDirectory) {
    TempDir dir("brintdb-build-report");
    driver::BuildReport report;
    report.project = "/ws";
    report.app = "/ws/app";
    const fs::path file = dir.path() / "out" / "deep" / "r.json";
    ASSERT_TRUE(write_report(report, file.string()));
    ASSERT_TRUE(write_report(report, file.string()));  // replaces, never appends
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Exactly one document and one newline, although the report was written twice.
    EXPECT_EQ(text, *report.to_json() + "\n");

    // A regular file takes the place of the parent directory, so the directory cannot be created
    // and the write must end in an Io error.
    dir.write("blocked", "a file where a directory should be");
    auto blocked = write_report(report, (dir.path() / "blocked" / "r.json").string());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), CliError::Kind::Io);
}

TEST(BuildCommandSteps, MissingTargetStandardLibraryIsRefused) {
    TempDir sysroot("brintdb-build-sysroot");
    // An empty directory is enough, because a target counts as installed when its folder under
    // lib/rustlib exists.
    fs::create_directories(sysroot.path() / "lib/rustlib/x86_64-unknown-linux-gnu");
    Invocation host;
    host.args = {"build", "-p", "a-core"};
    Invocation wasm;
    wasm.args = {"build", "--target", "wasm32-unknown-unknown", "-p", "a-wasm"};
    // Without a --target argument the invocation asks for nothing extra and passes.
    EXPECT_TRUE(driver::require_targets({host}, sysroot.path()));
    // One missing target refuses the whole list, even though the host invocation alone would pass.
    // The message gives the rustup command to run.
    auto refused = driver::require_targets({host, wasm}, sysroot.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CliError::Kind::Build);
    EXPECT_NE(refused.error().text().find("rustup target add wasm32-unknown-unknown"), std::string::npos);
    // Creating the folder is the only change between the refusal and the success that follows.
    fs::create_directories(sysroot.path() / "lib/rustlib/wasm32-unknown-unknown");
    EXPECT_TRUE(driver::require_targets({host, wasm}, sysroot.path()));
}

}  // namespace
}  // namespace brintdb::commands::build
