// The in-tree copy of the core package and the app names of a run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brintdb/generate/command_parts.hpp"
#include "files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brintdb::commands::generate;
using brintdb::testkit::TempDir;

using brintdb::testkit::read_file;

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
public:
    // Saves the current value before overwriting it, so the destructor can put it back.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The text is copied into a string because the setenv call below may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is removed again rather than left as an empty string, since
    // the two states can mean different things to the code that reads them.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Not owned: the caller's string must outlive this object, which a literal does.
    const char* name_;
    // Empty when the variable was not set, which differs from holding an empty string.
    std::optional<std::string> old_;
};

TEST(InTreePackage, WritesThenChecksTheCorePackage) {
    TempDir dir;
    const fs::path package = dir.path() / "crates/db";
    brintdb::codegen::GenConfig config;
    ASSERT_TRUE(place_rust_package(package, "shop-core", config, "pub struct Db;\n"));
    EXPECT_EQ(read_file(package / "src/lib.rs"), "pub struct Db;\n");
    EXPECT_NE(read_file(package / "Cargo.toml").find("name = \"shop-core\""), std::string::npos);

    auto [missing, stale] = check_rust_package(package, "shop-core", config, "pub struct Db;\n");
    EXPECT_TRUE(missing.empty());
    EXPECT_TRUE(stale.empty());

    // One file is deleted and the other's expected text is changed, so a single check must sort
    // them into different lists: Cargo.toml as missing, src/lib.rs as stale, and neither in both.
    fs::remove(package / "Cargo.toml");
    std::tie(missing, stale) = check_rust_package(package, "shop-core", config, "pub struct Other;\n");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], package / "Cargo.toml");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0], package / "src/lib.rs");
}

TEST(InTreePackage, RefusedInsideTheBuildCache) {
    TempDir dir;
    // Declared after dir, so it is destroyed first and the variable is restored before the
    // directory object goes away.
    ScopedEnv home("BRINTDB_HOME", (dir.path() / "home").string());
    // With the ".." resolved this is home/projects/db, which still lies below the home directory.
    auto inside = check_rust_package_placement(dir.path() / "home/projects/x/../db");
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().kind(), brintdb::CliError::Kind::Config);
    EXPECT_TRUE(inside.error().text().starts_with("[placement].rust_package = "));
    EXPECT_NE(inside.error().text().find("resolves inside the BrintDB build cache ("), std::string::npos);
    EXPECT_NE(inside.error().text().find("\nPoint `[placement].rust_package` at a directory in your own repository"),
              std::string::npos);
    // "homely" begins with the same letters as "home" but is a sibling directory, so a comparison
    // of plain text prefixes would refuse it wrongly.
    EXPECT_TRUE(check_rust_package_placement(dir.path() / "homely/db"));
    EXPECT_TRUE(check_rust_package_placement(dir.path() / "db"));
}

TEST(AppNames, RecordedNameElseLocal) {
    TempDir dir;
    // The blanks and the line feed around the name are trimmed. The symbol prefix then turns "-"
    // into "_" and adds a closing "_", so shop-v2 becomes shop_v2_.
    dir.write("member/app-name", "  shop-v2\n");
    auto recorded = resolve_app_names(dir.path() / "member", "schema.brint");
    EXPECT_EQ(recorded.app_name, "shop-v2");
    EXPECT_EQ(recorded.symbol_prefix, "shop_v2_");
    // A file with nothing but white space counts as no recorded name, so the result equals the one
    // for no directory at all.
    dir.write("empty/app-name", " \n");
    EXPECT_EQ(resolve_app_names(dir.path() / "empty", "schema.brint").app_name,
              resolve_app_names(std::nullopt, "schema.brint").app_name);
}

}  // namespace
