// App, package and symbol names, the packages that targets need, the source
// fingerprint and the path component model they rest on.

#include <gtest/gtest.h>

#include "brintdb/project/fingerprint.hpp"
#include "brintdb/project/naming.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/project/targets.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::naming::PackageKind;

// The name is the prefix followed by segments of the schema path, where a file called "schema"
// adds none of its own. Normally the shortest run of trailing segments that no sibling shares is
// used; uniform naming takes them all.
TEST(Naming, AppNames) {
    struct Case {
        std::string prefix;
        std::string schema;
        // May contain the schema itself, which does not count as a collision, or be empty.
        std::vector<fs::path> siblings;
        // Uniform names ignore the siblings, so adding a schema cannot rename another: apps/blog
        // gives p_apps_blog even when p_blog would be unique.
        bool uniform;
        std::string expected;
    };
    // For a/x and b/x the last segment "x" is shared, so one more is taken and the names are p_a_x
    // and p_b_x. A result that would start with a digit gets "app_" in front, as in app_9lives,
    // and one with nothing in it becomes "app".
    const std::vector<Case> cases{
        {"shop-1a2b3c4d", "schema.brint", {"schema.brint"}, false, "shop_1a2b3c4d"},
        {"p", "blog/schema.brint", {"blog/schema.brint", "shop/schema.brint"}, false, "p_blog"},
        {"p", "shop/schema.brint", {"blog/schema.brint", "shop/schema.brint"}, false, "p_shop"},
        {"p", "a/x/schema.brint", {"a/x/schema.brint", "b/x/schema.brint"}, false, "p_a_x"},
        {"p", "b/x/schema.brint", {"a/x/schema.brint", "b/x/schema.brint"}, false, "p_b_x"},
        {"p", "a/x/schema.brint", {"a/x/schema.brint", "b/x/schema.brint"}, true, "p_a_x"},
        {"p", "apps/blog/schema.brint", {"apps/blog/schema.brint"}, true, "p_apps_blog"},
        {"p", "apps/blog/schema.brint", {"apps/blog/schema.brint"}, false, "p_blog"},
        // blog/schema.brint and blog.brint both come to "blog": the first gets "schema" added.
        {"p", "blog/schema.brint", {"blog/schema.brint", "blog.brint"}, false, "p_schema"},
        {"p", "blog.brint", {"blog/schema.brint", "blog.brint"}, false, "p_blog"},
        {"p", "apps/Blog Main.brint", {}, true, "p_apps_blog_main"},
        {"local", "schema.brint", {}, false, "local"},
        {"9lives", "schema.brint", {}, false, "app_9lives"},
        {"", "schema.brint", {}, false, "app"},
        {"", "x/y.brint", {}, true, "x_y"},
        {"", "9/schema.brint", {}, false, "app_9"},
        // Every suffix collides: all segments.
        {"p", "a/b.brint", {"a/b.brint", "x/a/b.brint"}, false, "p_a_b"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(brintdb::naming::app_name(row.prefix, row.schema, row.siblings, row.uniform), row.expected)
            << row.prefix << " " << row.schema;
    }
}

TEST(Naming, PackageKindsAndNames) {
    // The numbers must fit 32 bits: 4294967295 is accepted and 4294967296 refused. Exactly two are
    // needed, a leading "+" is allowed, and names are compared with case and spaces intact.
    const std::vector<std::pair<std::string, std::optional<PackageKind>>> dirs{
        {"core", PackageKind::core()},
        {"server", PackageKind::server()},
        {"napi", PackageKind::napi()},
        {"pyo3", PackageKind::pyo3()},
        {"ffi", PackageKind::ffi()},
        {"wasm", PackageKind::wasm()},
        {"transform-1-2", PackageKind::transform(1, 2)},
        {"engine-+1-2", PackageKind::engine(1, 2)},
        {"transform-4294967295-0", PackageKind::transform(4294967295U, 0)},
        {"transform-1-2-3", std::nullopt},
        {"transform-1", std::nullopt},
        {"transform--1-2", std::nullopt},
        {"transform-1-", std::nullopt},
        {"transform-+-1", std::nullopt},
        {"transform-99999999999-1", std::nullopt},
        {"transform-4294967296-1", std::nullopt},
        {"Core", std::nullopt},
        {"core ", std::nullopt},
        {"engine-1-x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [dir, kind] : dirs) {
        EXPECT_EQ(PackageKind::from_dir(dir), kind) << dir;
        // dir() writes numbers without a sign, so "engine-+1-2" comes back as "engine-1-2" and
        // cannot make the round trip.
        if (kind && dir.find('+') == std::string::npos) {
            EXPECT_EQ(kind->dir(), dir);
        }
    }
    EXPECT_EQ(PackageKind::engine(1, 2).dir(), "engine-1-2");
    EXPECT_EQ(brintdb::naming::package_name("shop_1a2b3c4d", PackageKind::transform(3, 4)),
              "shop_1a2b3c4d-transform-3-4");
    EXPECT_EQ(brintdb::naming::package_name("shop", PackageKind::core()), "shop-core");
    EXPECT_EQ(brintdb::naming::symbol_prefix("shop_1a2b3c4d"), "shop_1a2b3c4d_");
    // A dash cannot appear in a C identifier, so it becomes an underscore here, while package
    // names keep theirs.
    EXPECT_EQ(brintdb::naming::symbol_prefix("a-b"), "a_b_");
}

// Targets map to a set of packages: duplicates collapse, and core is added only when some target
// needs a package.
TEST(Targets, DeclaredPackages) {
    using brintdb::targets::declared_packages;
    using V = std::vector<PackageKind>;
    EXPECT_EQ(declared_packages({"go"}), (V{PackageKind::core(), PackageKind::ffi()}));
    EXPECT_EQ(declared_packages({"go-sdk", "openapi"}), V{});
    EXPECT_EQ(declared_packages({"api", "wasm"}), (V{PackageKind::core(), PackageKind::server(), PackageKind::wasm()}));
    EXPECT_EQ(declared_packages({"ffi", "go"}), (V{PackageKind::core(), PackageKind::ffi()}));
    // The request is deliberately out of order; the result follows a fixed order of kinds.
    EXPECT_EQ(declared_packages({"wasm", "pyo3", "napi", "api"}),
              (V{PackageKind::core(), PackageKind::server(), PackageKind::napi(), PackageKind::pyo3(),
                 PackageKind::wasm()}));
    EXPECT_EQ(declared_packages({"typescript", "stubs", "python-sdk", "rust-sdk"}), V{});
    EXPECT_EQ(declared_packages({}), V{});
}

TEST(Fingerprint, DigestRules) {
    using brintdb::fingerprint::compute;
    using brintdb::fingerprint::PackageFile;
    // The standard 64-bit FNV-1a offset basis, which is the hash of no bytes at all. A digest
    // equal to it shows that no file was counted.
    const std::string basis = "cbf29ce484222325";
    EXPECT_EQ(compute({}), basis);
    const std::vector<PackageFile> only_fingerprints{{"src/fingerprint.rs", "x"}, {"core/src/fingerprint.rs", "y"}};
    // src/fingerprint.rs is left out at the top and below a package directory, so storing a digest
    // there does not change the next one.
    EXPECT_EQ(compute(only_fingerprints), basis);

    // One file "a" with "abc": the stream is a, 0, "3", 0, abc.
    const std::vector<PackageFile> one{{"a", "abc"}};
    // The literal is split because "\03" would be read as one octal escape. The length 7 is given
    // because the string would otherwise end at the first zero byte: a, 0, 3, 0, a, b, c.
    EXPECT_EQ(compute(one), brintdb::paths::hex16(brintdb::paths::fnv1a64(std::string("a\0" "3\0abc", 7))));

    const std::vector<PackageFile> files{{"src/lib.rs", "fn a() {}"}, {"Cargo.toml", "[package]"},
                                         {"src/fingerprint.rs", "old"}};
    const std::string digest = compute(files);
    EXPECT_EQ(digest.size(), 16U);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);

    const std::vector<PackageFile> reordered{files[2], files[1], files[0]};
    // The order in which files are passed in must not matter.
    EXPECT_EQ(compute(reordered), digest);
    const std::vector<PackageFile> new_fingerprint{files[0], files[1], {"src/fingerprint.rs", "new"}};
    EXPECT_EQ(compute(new_fingerprint), digest);
    const std::vector<PackageFile> changed{{"src/lib.rs", "fn b() {}"}, files[1]};
    EXPECT_NE(compute(changed), digest);

    // fingerprint.rs alone and src/fingerprint.rs.txt are ordinary files.
    EXPECT_NE(compute(std::vector<PackageFile>{{"fingerprint.rs", "x"}}), basis);
    EXPECT_NE(compute(std::vector<PackageFile>{{"src/fingerprint.rs.txt", "x"}}), basis);

    // Bytes moved from one file's end to the next file's path change the digest.
    const std::vector<PackageFile> split_a{{"a", "xy"}, {"b", "z"}};
    const std::vector<PackageFile> split_b{{"a", "x"}, {"b", "yz"}};
    // Joined together, both sets of contents read "xyz". The length before each content tells them
    // apart: 2 and 1 in the first set, 1 and 2 in the second.
    EXPECT_NE(compute(split_a), compute(split_b));
}

TEST(Paths, ComponentModel) {
    using namespace brintdb::paths;
    EXPECT_TRUE(equal("a//b", "a/b"));
    EXPECT_TRUE(equal("a/b/", "a/b"));
    EXPECT_TRUE(equal("a/./b", "a/b"));
    // Only an inner "." is dropped; a leading one counts as a component.
    EXPECT_FALSE(equal("./a", "a"));
    EXPECT_FALSE(equal("/a", "a"));
    EXPECT_TRUE(starts_with("/a/b/c", "/a/b"));
    // "/a/b" is a prefix of the text "/a/bc", but "bc" is a different component.
    EXPECT_FALSE(starts_with("/a/bc", "/a/b"));
    // Stripping a path from itself succeeds with an empty path, which is distinct from the empty
    // optional for a path that lies elsewhere.
    EXPECT_EQ(*strip_prefix("/a/b", "/a/b"), fs::path());
    EXPECT_EQ(parent("a"), fs::path());
    // The empty optional marks the top, whereas a single relative name still has a parent, the
    // empty path.
    EXPECT_EQ(parent("/"), std::nullopt);
    EXPECT_EQ(parent("/a"), fs::path("/"));
    EXPECT_EQ(file_stem(".brint"), ".brint");
    EXPECT_EQ(extension(".brint"), std::nullopt);
    EXPECT_EQ(extension("a.b.brint"), "brint");
    EXPECT_EQ(file_name(".."), std::nullopt);
    // The first ".." cancels "a", and the second has nothing left to remove at the root and is
    // dropped.
    EXPECT_EQ(normalize_lexically("/a/../../b/./c"), fs::path("/b/c"));
    EXPECT_TRUE(less("a/b", "a/b/c"));
    EXPECT_TRUE(less("a/b/y.brint", "a/x.brint"));
    // As text "a-b" would come first, since "-" sorts before "/". By component, "a" is a prefix of
    // "a-b" and so is less.
    EXPECT_TRUE(less("a/b", "a-b"));  // component order, not text order
    // The root and "." are left out, but ".." is kept and not resolved.
    EXPECT_EQ(slash_joined("/a/./b/../c"), "a/b/../c");
}

}  // namespace
