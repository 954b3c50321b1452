/*
 * Checks small functions that turn paths, version texts and file lists into the lists other steps
 * work with: name segments, version numbers, package directories and fingerprint inputs. Most
 * tests run a table of inputs through one function and compare the whole result, so order and
 * duplicates count as well as content. The tests share no state and can run in any order. The
 * segment tests build on one another: the rules for a directory also apply to a schema's path, and
 * those in turn to the list of other schemas.
 */
#include "brintdb/config/collection_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Segments = std::vector<std::string>;

TEST(CollectionSteps, SegmentsOfADirectory) {
    struct Case {
        std::string directory;
        Segments segments;
    };
    // Each path component is lower-cased, every run of other characters becomes one underscore,
    // and underscores at the ends are cut. A component with nothing left is dropped, so `--` gives
    // an empty list. Non-ASCII letters are separators too, which is why `Über-Shop` loses its
    // first letter.
    const std::vector<Case> cases = {
        {"a/./b//c/", {"a", "b", "c"}},
        {"a/../b", {"a", "b"}},  // ".." disappears, it is not resolved
        {"/srv/./Blog Site", {"srv", "blog_site"}},
        {"./x", {"x"}},
        {"Über-Shop", {"ber_shop"}},
        {"--", {}},
        {"__/日本/v2", {"v2"}},
        {"A__B..c", {"a_b_c"}},
        {"caf\xff" "e", {"caf_e"}},  // invalid UTF-8 is a separator too
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brintdb::naming::collect_segments(c.directory), c.segments) << c.directory;
    }
}

TEST(CollectionSteps, AppSegmentsAddTheStemUnlessItIsSchema) {
    struct Case {
        std::string schema;
        Segments segments;
    };
    // Only the last extension is cut, so `app.v2.brint` keeps `app.v2`, which becomes `app_v2`.
    // The stem is compared with "schema" after sanitizing, and an empty stem adds no segment.
    const std::vector<Case> cases = {
        {"apps/Blog Site/schema.brint", {"apps", "blog_site"}},
        {"shop/../east/Orders.brint", {"shop", "east", "orders"}},
        {"schema.brint", {}},
        {"Schema.brint", {}},  // sanitizes to "schema"
        {"app.v2.brint", {"app_v2"}},
        {"dir/.brint", {"dir", "brint"}},  // a leading dot starts no extension
        {"dir/__.brint", {"dir"}},
        {"/", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brintdb::naming::app_segments(c.schema), c.segments) << c.schema;
    }
}

TEST(CollectionSteps, OtherSchemasAreComparedByComponents) {
    using brintdb::naming::collect_app_names;
    EXPECT_TRUE(collect_app_names({"schema.brint"}, "schema.brint").empty());
    // The doubled slash does not matter when components are compared, so the first entry is
    // recognised as the schema itself and left out. The repeated shop entry is kept twice.
    EXPECT_EQ(collect_app_names({"apps//blog/schema.brint", "apps/shop/schema.brint", "apps/shop/schema.brint"},
                                "apps/blog/schema.brint"),
              (std::vector<Segments>{{"apps", "shop"}, {"apps", "shop"}}));
    // No other normalisation: "./a" is not "a".
    EXPECT_EQ(collect_app_names({"./a/schema.brint"}, "a/schema.brint"), (std::vector<Segments>{{"a"}}));
}

TEST(CollectionSteps, VersionParts) {
    using brintdb::toolchain::collect_version_parts;
    using Parts = std::vector<std::uint64_t>;
    EXPECT_EQ(collect_version_parts("Python 3.11.4"), (Parts{3, 11, 4}));
    EXPECT_EQ(collect_version_parts("release-20.10.0\n"), (Parts{20, 10, 0}));
    EXPECT_EQ(collect_version_parts("1.2.3-rc.1+build.5"), (Parts{1, 2, 3, 1, 5}));
    EXPECT_EQ(collect_version_parts("v007"), (Parts{7}));
    EXPECT_EQ(collect_version_parts("no digits"), Parts{});
    // A number too large for 64 bits is dropped and the later parts move up, so a part's position
    // is not fixed.
    EXPECT_EQ(collect_version_parts("1234567890123456789012345.5"), (Parts{5}));
    EXPECT_EQ(collect_version_parts("18446744073709551615.18446744073709551616.1"),
              (Parts{18446744073709551615u, 1}));
}

TEST(CollectionSteps, DefaultMembersHoldCompiledHostPackages) {
    // The last component decides and must match exactly: `Core` and the `core/` with a trailing
    // slash are left out, while a bare `ffi` counts.
    const std::vector<std::string> members = {
        "apps/0123456789abcdef/core",  "apps/0123456789abcdef/wasm",   "apps/0123456789abcdef/transform-1-2",
        "apps/0123456789abcdef/core/", "apps/0123456789abcdef/server", "ffi",
        "apps/x/pyo3",                 "apps/x/napi",                  "apps/x/Core",
    };
    // The result holds string views, so `members` is a named vector that outlives it.
    EXPECT_EQ(brintdb::cache::collect_package_dirs(members),
              (std::vector<std::string_view>{"apps/0123456789abcdef/core", "apps/0123456789abcdef/server", "ffi",
                                             "apps/x/pyo3", "apps/x/napi"}));
}

TEST(CollectionSteps, FingerprintLeavesOutOnlyTheFileThatHoldsIt) {
    using brintdb::fingerprint::PackageFile;
    // A file is left out when its last two components are `src` and `fingerprint.rs`, at any depth
    // and despite a doubled slash. A similar directory or a longer file name is not enough.
    const std::vector<PackageFile> files = {
        {"Cargo.toml", "a"},        {"src/fingerprint.rs", "b"},     {"crates/x/src/fingerprint.rs", "c"},
        {"fingerprint.rs", "d"},    {"xsrc/fingerprint.rs", "e"},    {"src/fingerprint.rs.bak", "f"},
        {"src//fingerprint.rs", "g"}, {"src/lib.rs", "h"},
    };
    std::vector<std::string> kept;
    // The pointers refer to elements of `files`, which must stay alive and unmoved while they are
    // used.
    for (const PackageFile* file : brintdb::fingerprint::collect_source_files(files)) kept.push_back(file->first);
    EXPECT_EQ(kept, (std::vector<std::string>{"Cargo.toml", "fingerprint.rs", "xsrc/fingerprint.rs",
                                              "src/fingerprint.rs.bak", "src/lib.rs"}));

    const std::vector<PackageFile> only = {{"src/fingerprint.rs", "x"}};
    EXPECT_TRUE(brintdb::fingerprint::collect_source_files(only).empty());
    EXPECT_EQ(brintdb::fingerprint::collect_source_files(files)[0], &files[0]);  // references, not copies
}

}  // namespace
