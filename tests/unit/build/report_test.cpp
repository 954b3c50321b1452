/*
 * Checks how a BuildReport turns into text, both as JSON and as the answer to a request for one
 * artifact. Each test fills the report's fields by hand, so no build runs and the paths need not
 * exist. The expected JSON is compared as a whole string, which makes the order of keys, the
 * indentation and the form of empty lists part of what is fixed. Failures come back as error
 * values whose text is compared too.
 */
#include <gtest/gtest.h>

#include "brintdb/build/report.hpp"

namespace brintdb::driver {
namespace {

TEST(BuildReport, JsonLayout) {
    BuildReport empty;
    empty.project = "/p";
    empty.app = "/p/app";
    empty.profile = Profile::Debug;
    // Empty lists stay on one line as `[]`, while filled ones below open over several lines.
    EXPECT_EQ(*empty.to_json(),
              "{\n  \"version\": 1,\n  \"project\": \"/p\",\n  \"app\": \"/p/app\",\n  \"profile\": \"debug\",\n"
              "  \"artifacts\": [],\n  \"delivered\": []\n}");
    EXPECT_EQ(empty.artifact_listing(), "  (nothing)");

    BuildReport one = empty;
    one.profile = Profile::Release;
    // The quote inside the path is there to be escaped: `li"b` must come out as `li\"b`, or the
    // JSON would end the string early.
    one.artifacts.push_back({"a-core", "core", TargetKind::Rlib, "/t/li\"b.rlib", "x86_64-unknown-linux-gnu"});
    one.delivered.push_back({"ffi", TargetKind::Staticlib, "/t/a.a", "/o/ffi/libbrintdb.a"});
    EXPECT_EQ(*one.to_json(),
              "{\n  \"version\": 1,\n  \"project\": \"/p\",\n  \"app\": \"/p/app\",\n  \"profile\": \"release\",\n"
              "  \"artifacts\": [\n    {\n      \"package\": \"a-core\",\n      \"kind\": \"core\",\n"
              "      \"target_kind\": \"rlib\",\n      \"path\": \"/t/li\\\"b.rlib\",\n"
              "      \"triple\": \"x86_64-unknown-linux-gnu\"\n    }\n  ],\n"
              "  \"delivered\": [\n    {\n      \"kind\": \"ffi\",\n      \"target_kind\": \"staticlib\",\n"
              "      \"from\": \"/t/a.a\",\n      \"to\": \"/o/ffi/libbrintdb.a\"\n    }\n  ]\n}");

    BuildReport bad = empty;
    // The byte 0xFF never occurs in UTF-8, so this path has no JSON form and rendering must return
    // an error instead of broken output.
    bad.app = std::filesystem::path(std::string("/p/\xff"));
    auto json = bad.to_json();
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().text(),
              "could not render the build report: path contains invalid UTF-8 characters");
}

TEST(BuildReport, PrintArtifactAndListing) {
    BuildReport r;
    r.artifacts = {
        {"a-core", "core", TargetKind::Rlib, "/t/libcore.rlib", "h"},
        {"a-ffi", "ffi", TargetKind::Cdylib, "/t/libffi.so", "h"},
        {"a-ffi", "ffi", TargetKind::Staticlib, "/t/libffi.a", "h"},
        {"a-ffi", "ffi", TargetKind::Rlib, "/t/libffi.rlib", "h"},
        {"a-t", "transform-12-13", TargetKind::Bin, "/t/t1", "h"},
        {"b-t", "transform-12-13", TargetKind::Bin, "/t/t2", "h"},
    };
    // Three artifacts are of kind `ffi` and the cdylib comes first, yet the staticlib is returned:
    // the choice goes by target kind, not by position.
    EXPECT_EQ(*r.print_artifact("ffi"), "/t/libffi.a");
    EXPECT_EQ(*r.print_artifact("core"), "/t/libcore.rlib");

    auto none = r.print_artifact("wasm");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().text().find("`--print-artifact wasm` matched nothing: this build produced no `cdylib` "
                                          "artifact for a `wasm` package.\n\nIt produced:\n  core       rlib       "
                                          "/t/libcore.rlib\n"),
              std::string::npos);
    // A kind longer than its ten-character column is not cut, and one space still follows it.
    EXPECT_NE(none.error().text().find("\n  transform-12-13 bin        /t/t1\n"), std::string::npos);

    auto not_kind = r.print_artifact("shop-core");
    ASSERT_FALSE(not_kind);
    EXPECT_NE(not_kind.error().text().find("`shop-core` is not a BrintDB package kind."), std::string::npos);

    // Both `transform-12-13` entries are bins, so nothing separates them and the error names each
    // path with its package.
    auto two = r.print_artifact("transform-12-13");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().text().find("is ambiguous — 2 artifacts match:\n  /t/t1 (a-t)\n  /t/t2 (b-t)"),
              std::string::npos);
}

}  // namespace
}  // namespace brintdb::driver
