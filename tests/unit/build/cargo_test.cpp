// Real cargo runs over the tiny fixture crates: execution and artifact
// discovery, the runtime pin of the build cache, delivery beside the shims.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "brintdb/build/deliver.hpp"
#include "brintdb/build/execute.hpp"
#include "brintdb/build/plan.hpp"
#include "brintdb/build/process.hpp"
#include "brintdb/build/runtime.hpp"
#include "brintdb/commands/build.hpp"
#include "brintdb/ui.hpp"
#include "temp_dir.hpp"

namespace brintdb::driver {
namespace {

namespace fs = std::filesystem;
using naming::PackageKind;
using testkit::TempDir;

// The fixture root is a path set at compile time. Tests copy crates out of it instead of building
// them in place, so manifests, locks and build output written by a test stay in temporary
// directories.
const fs::path fixtures = BRINTDB_BUILD_FIXTURES;

// A cache workspace whose members are copies of fixture crates.
void workspace(const TempDir& dir, const std::vector<std::pair<std::string, fs::path>>& members) {
    // Every member adds a quoted path followed by a comma, so core and ffi give members =
    // ["app/core", "app/ffi", ]. TOML accepts the trailing comma, which is why it is not trimmed.
    std::string list;
    for (const auto& [name, from] : members) {
        fs::create_directories(dir.path() / "app" / name);
        // The destination already exists at this point, so the recursive copy puts the contents of
        // the crate into app/<name> rather than nesting another directory. A name given twice
        // would throw on the first file already there, because no overwrite option is set.
        fs::copy(from, dir.path() / "app" / name, fs::copy_options::recursive);
        list += "\"app/" + name + "\", ";
    }
    dir.write("Cargo.toml", "[workspace]\nresolver = \"2\"\nmembers = [" + list + "]\n");
}

// Works on its own copy of the plan and hands it back. Pass the same directory the plan was made
// for, otherwise two workspaces could meet in one target directory.
std::vector<Invocation> with_shared_target(std::vector<Invocation> invocations, const TempDir& dir) {
    // Each workspace gets its own target directory so parallel tests never share a lock.
    for (auto& inv : invocations) inv.env.emplace_back("CARGO_TARGET_DIR", (dir.path() / "target").string());
    return invocations;
}

TEST(BuildCargo, ExecuteCollectsThePlannedPackagesArtifacts) {
    TempDir dir("brintdb-build-exec");
    workspace(dir, {{"core", fixtures / "member/core"}, {"ffi", fixtures / "member/ffi"},
                    {"server", fixtures / "member/server"}});
    // fx-core is in the workspace but left out of this list, which makes it a pure dependency of
    // the run.
    const std::vector<BuildPackage> packages = {{"fx-ffi", PackageKind::ffi()}, {"fx-server", PackageKind::server()}};
    auto invocations = with_shared_target(plan(dir.path(), packages, false), dir);
    ASSERT_TRUE(assert_no_duplicate_artifact_names(dir.path()));
    auto built = execute(invocations);
    ASSERT_TRUE(built) << built.error().text();
    // fx-core is only a dependency here: it is built but not reported.
    ASSERT_EQ(built->size(), 3u);
    // The positions are part of what is checked: fx-ffi comes before fx-server, and within fx-ffi
    // the staticlib comes before the rlib. The later lookups of index 0 rely on this to reach the
    // archive.
    EXPECT_EQ((*built)[0].package, "fx-ffi");
    EXPECT_EQ((*built)[0].target_kind, TargetKind::Staticlib);
    EXPECT_EQ((*built)[1].target_kind, TargetKind::Rlib);
    EXPECT_EQ((*built)[2].package, "fx-server");
    EXPECT_EQ((*built)[2].target_kind, TargetKind::Bin);
    for (const auto& a : *built) EXPECT_TRUE(fs::is_regular_file(a.path)) << a.path;

    // Takes the invocations as well as the results, because the triple of an artifact is read from
    // the arguments of the invocation that planned its package.
    auto report = commands::build::collect_artifacts(dir.path(), dir.path() / "app", false, packages, invocations, *built);
    ASSERT_TRUE(report) << report.error().text();
    ASSERT_EQ(report->artifacts.size(), 3u);
    EXPECT_EQ(report->artifacts[0].kind, "ffi");
    EXPECT_EQ(report->artifacts[2].kind, "server");
    // Neither ffi nor server is planned with a --target argument, so the triple falls back to the
    // one of the host toolchain.
    EXPECT_EQ(report->artifacts[0].triple, *host_triple());
    EXPECT_EQ(report->profile, Profile::Debug);

    // Delivery: only into shim directories that exist, the archive twice for ffi and go.
    TempDir out("brintdb-build-out");
    fs::create_directories(out.path() / "ffi");
    fs::create_directories(out.path() / "go");
    // An old file already sits at the destination, so delivery has to replace it. The size
    // comparison below would fail if the five bytes of "stale" were kept.
    out.write("go/libbrintdb.a", "stale");
    auto delivered = commands::build::deliver::run(out.path(), *report);
    ASSERT_TRUE(delivered) << delivered.error().text();
    // Three artifacts lead to two deliveries: the one archive goes to ffi and to go, while the
    // rlib and the server binary have no shim directory here.
    ASSERT_EQ(delivered->size(), 2u);
    EXPECT_EQ((*delivered)[0].to, out.path() / "ffi" / "libbrintdb.a");
    EXPECT_EQ((*delivered)[1].to, out.path() / "go" / "libbrintdb.a");
    // The kind names the package the archive came from, not the directory it lands in, so the copy
    // under go is still labelled ffi.
    EXPECT_EQ((*delivered)[1].kind, "ffi");
    EXPECT_EQ(fs::file_size(out.path() / "go" / "libbrintdb.a"), fs::file_size((*built)[0].path));

    // A shim directory left behind without its library fails and says which.
    fs::create_directories(out.path() / "napi");
    auto orphan = commands::build::deliver::run(out.path(), *report);
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().text().find("exists but this build produced no `napi` cdylib to deliver into it."),
              std::string::npos);
    // Taken away again so that the next run can only fail because of the missing artifact, not
    // because of the napi directory.
    fs::remove(out.path() / "napi");

    // An artifact that vanished after the build is never guessed at.
    fs::remove((*built)[0].path);
    // The report still holds the path of the removed archive, so delivery has to look at the disk
    // again instead of relying on what the build recorded.
    auto vanished = commands::build::deliver::run(out.path(), *report);
    ASSERT_FALSE(vanished);
    EXPECT_NE(vanished.error().text().find("that file is not there now"), std::string::npos);
}

TEST(BuildCargo, FailingCrateIsABuildError) {
    TempDir dir("brintdb-build-fail");
    // The broken crate is placed under the directory name core and planned as fx-core, so planning
    // succeeds and the failure comes from the cargo run itself.
    workspace(dir, {{"core", fixtures / "broken"}});
    auto built = execute(with_shared_target(plan(dir.path(), {{"fx-core", PackageKind::core()}}, false), dir));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), CliError::Kind::Build);
    EXPECT_EQ(built.error().text(), "the build failed (see the cargo output above)");
    EXPECT_EQ(built.error().exit_code(), 4);
    // An empty plan counts as success with an empty artifact list, not as a build error.
    EXPECT_TRUE(execute({})->empty());
}

// Quiet output hides cargo's progress, and still shows why a build failed.
TEST(BuildCargo, QuietHidesProgressButNotErrors) {
    // Verbosity is state shared by the whole process, and the second argument switches quiet on.
    // It stays on for both runs below.
    ui::set_verbosity(false, true);
    TempDir good("brintdb-build-quiet");
    workspace(good, {{"core", fixtures / "member/core"}});
    // The capture works on the file descriptor, so it also catches what the cargo child process
    // writes. It is opened just around execute and closed before the next one starts, since
    // captures cannot be nested.
    testing::internal::CaptureStderr();
    auto built = execute(with_shared_target(plan(good.path(), {{"fx-core", PackageKind::core()}}, false), good));
    const std::string progress = testing::internal::GetCapturedStderr();
    TempDir bad("brintdb-build-quiet-fail");
    workspace(bad, {{"core", fixtures / "broken"}});
    testing::internal::CaptureStderr();
    auto failed = execute(with_shared_target(plan(bad.path(), {{"fx-core", PackageKind::core()}}, false), bad));
    const std::string errors = testing::internal::GetCapturedStderr();
    // Reset before the first ASSERT, because a failing ASSERT returns from the test at once and
    // would leave every later test quiet. For the same reason both results are stored first and
    // checked afterwards.
    ui::set_verbosity(false, false);
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(progress, "");
    ASSERT_FALSE(failed);
    EXPECT_NE(errors.find("error"), std::string::npos) << errors;
}

TEST(BuildCargo, DuplicateBinaryNamesAreRefusedBeforeCompiling) {
    TempDir dir("brintdb-build-dup");
    workspace(dir, {{"core", fixtures / "member/core"}, {"server", fixtures / "member/server"}});
    // Copied by hand rather than through workspace(), because its manifest has to change before
    // cargo sees it: cargo does not accept two members with the same package name.
    fs::copy(fixtures / "member/server", dir.path() / "app" / "server2", fs::copy_options::recursive);
    std::ifstream in(dir.path() / "app/server2/Cargo.toml");
    std::string manifest((std::istreambuf_iterator<char>(in)), {});
    // The 18 characters replaced are exactly name = "fx-server", 7 up to the opening quote and 11
    // for the quoted name. Only the first match changes, and if the fixture no longer contains
    // that text, replace throws std::out_of_range.
    manifest.replace(manifest.find("name = \"fx-server\""), 18, "name = \"fx-server2\"");
    dir.write("app/server2/Cargo.toml", manifest);
    // Replaces the root manifest written by workspace(), which listed only two members; without
    // this server2 would not belong to the workspace.
    dir.write("Cargo.toml", "[workspace]\nresolver = \"2\"\nmembers = [\"app/core\", \"app/server\", \"app/server2\"]\n");
    auto refused = assert_no_duplicate_artifact_names(dir.path());
    ASSERT_FALSE(refused);
    // The packages now differ in name while their binaries still share fx-server, so the message
    // has to name the artifact once and both owners beneath it.
    EXPECT_NE(refused.error().text().find("same `bin` artifact `fx-server`:\n  - fx-server\n  - fx-server2\n"),
              std::string::npos);
}

// Sets a variable for one test and restores it after.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive the change. The name is kept as a bare pointer and must outlive the object,
    // which string literals do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    // Empty optional means the variable was not set at all, so the destructor unsets it. A
    // variable that was set to an empty string is restored as empty instead.
    std::optional<std::string> old_;
};

TEST(BuildCargo, RuntimePackagesResolveToTheShippedRuntimeOnly) {
    TempDir home("brintdb-build-cargo-home");
    // An empty cargo home keeps the configuration in the developer's own cargo home from
    // influencing how packages resolve.
    ScopedEnv cargo_home("CARGO_HOME", home.path().string());
    ScopedEnv runtime("BRINTDB_RUNTIME_DIR", (fixtures / "runtime").string());

    TempDir dir("brintdb-build-pin");
    workspace(dir, {{"core", fixtures / "uses_runtime"}});
    // A lock left by an earlier build is replaced by the runtime's.
    dir.write("Cargo.lock", "version = 4\n\n[[package]]\nname = \"left-over\"\nversion = \"9.9.9\"\n");
    // Pinning leaves two files in the workspace, Cargo.lock and .cargo/config.toml, and both are
    // read back below.
    auto pinned = pin_runtime(dir.path());
    ASSERT_TRUE(pinned) << pinned.error().text();
    std::ifstream lock_in(dir.path() / "Cargo.lock");
    const std::string lock((std::istreambuf_iterator<char>(lock_in)), {});
    EXPECT_EQ(lock.find("left-over"), std::string::npos) << lock;
    EXPECT_NE(lock.find("name = \"brintdb-types\""), std::string::npos) << lock;
    std::ifstream in(dir.path() / ".cargo/config.toml");
    std::string config((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(config.find("[patch.crates-io]\n\"brintdb-types\" = { path = \""), std::string::npos);
    // The pinned path is written in canonical form, so the expected path has to be made canonical
    // too or a symlink on the way to the fixtures would break the match.
    EXPECT_NE(config.find((fs::canonical(fixtures / "runtime") / "brintdb-types").string()), std::string::npos);
    // Only the packages some member names: cargo warns about an unused patch.
    EXPECT_EQ(config.find("brintdb-auth"), std::string::npos) << config;

    // A package named under a target table and through a rename counts too.
    TempDir both("brintdb-build-pin-both");
    workspace(both, {{"core", fixtures / "uses_runtime"}, {"server", fixtures / "uses_auth"}});
    ASSERT_TRUE(pin_runtime(both.path()));
    std::ifstream in_both(both.path() / ".cargo/config.toml");
    std::string both_config((std::istreambuf_iterator<char>(in_both)), {});
    EXPECT_NE(both_config.find("\"brintdb-auth\" = { path = "), std::string::npos) << both_config;
    EXPECT_NE(both_config.find("\"brintdb-types\" = { path = "), std::string::npos) << both_config;
    for (const TempDir* pinned_dir : {&dir, &both}) {
        // Run from inside the workspace, because cargo looks for .cargo/config.toml from its
        // working directory upwards. An unused patch is only a warning and leaves the exit status
        // at success, hence the separate search of stderr.
        auto metadata = process::capture("cargo", {"metadata", "--format-version", "1"}, pinned_dir->path());
        EXPECT_TRUE(metadata.succeeded()) << metadata.err;
        EXPECT_EQ(metadata.err.find("was not used in the crate graph"), std::string::npos) << metadata.err;
    }

    // A runtime package name that resolves anywhere else is refused, naming the override.
    TempDir other("brintdb-build-pin-other");
    // Reuses the workspace that was pinned above. The patch table covers crates.io only, so a
    // dependency given by path slips past it and brintdb-types resolves to the other copy.
    dir.write("app/core/Cargo.toml",
              "[package]\nname = \"fx-core\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
              "brintdb-types = { version = \"0.3\", path = \"" +
                  (fixtures / "elsewhere/brintdb-types").string() + "\" }\n");
    auto refused = pin_runtime(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CliError::Kind::Build);
    EXPECT_NE(refused.error().text().find("the runtime package `brintdb-types` resolved to"), std::string::npos);
    EXPECT_NE(refused.error().text().find("BRINTDB_RUNTIME_DIR"), std::string::npos);
}

TEST(BuildCargo, RuntimeFolderMustHoldTheRuntimeAndItsLock) {
    TempDir empty("brintdb-build-no-runtime");
    ScopedEnv runtime("BRINTDB_RUNTIME_DIR", empty.path().string());
    // Needs no workspace: the folder named by the variable is rejected for being empty before any
    // build cache is involved.
    auto dir = runtime_dir();
    ASSERT_FALSE(dir);
    EXPECT_NE(dir.error().text().find("BRINTDB_RUNTIME_DIR"), std::string::npos);

    // Without its lock the runtime's tested versions are unknown: no build.
    TempDir unlocked("brintdb-build-unlocked-runtime");
    fs::copy(fixtures / "runtime", unlocked.path(), fs::copy_options::recursive);
    fs::remove(unlocked.path() / "Cargo.lock");
    // A second guard on the same variable saves the value set by the first. Locals are destroyed
    // in reverse order, so the first value returns and then the one from before the test.
    ScopedEnv unlocked_runtime("BRINTDB_RUNTIME_DIR", unlocked.path().string());
    TempDir cache("brintdb-build-pin-unlocked");
    workspace(cache, {{"core", fixtures / "uses_runtime"}});
    auto refused = pin_runtime(cache.path());
    ASSERT_FALSE(refused);
    // The whole message is compared, with the folder in canonical form, so any change of wording
    // has to be made here as well.
    EXPECT_EQ(refused.error().text(),
              "the runtime folder " + fs::canonical(unlocked.path()).string() +
                  " holds no Cargo.lock, so the versions of the crates it was tested with are unknown. Set "
                  "BRINTDB_RUNTIME_DIR to the runtime folder that ships with brintdb (the directory holding "
                  "brintdb-storage/ and its sibling packages).");
    // The refusal comes before a lock is written, so a failed pin leaves no Cargo.lock behind in
    // the cache.
    EXPECT_FALSE(fs::exists(cache.path() / "Cargo.lock"));
}

TEST(BuildCargo, TheSourceRuntimeListsEveryPackage) {
    // Reads the runtime of the source tree instead of the small fixture, so this fails when a real
    // package is dropped or renamed.
    auto packages = runtime_packages(BRINTDB_SOURCE_RUNTIME_DIR);
    ASSERT_TRUE(packages) << packages.error().text();
    std::vector<std::string> names;
    for (const auto& p : *packages) names.push_back(p.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "brintdb-storage"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "brintdb-types"), names.end());
    // The pins member is no package generated code depends on.
    EXPECT_EQ(std::find(names.begin(), names.end(), "brintdb-pins"), names.end());
    // A lower bound, so adding a runtime package does not break the test while falling below nine
    // does.
    EXPECT_GE(names.size(), 9u);
}

}  // namespace
}  // namespace brintdb::driver
