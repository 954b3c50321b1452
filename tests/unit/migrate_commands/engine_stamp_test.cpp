// Which engine generation a data directory is stamped with.

#include "brintdb/commands/migrate/engine_stamp.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace brintdb::commands::migrate {
namespace {

// The format comes from format_version or, if that is missing or negative, from schema_version. A
// missing or negative engine_version counts as 1. Numbers are cut to 32 bits: 4294967297 is 2^32 +
// 1 and gives 1. A manifest without a usable format number gives no stamp, and that is no error.
TEST(EngineStampTest, TheFirstDecidingManifest) {
    struct Case {
        std::string manifest;
        std::optional<EngineStamp> stamp;
    };
    const std::vector<Case> cases{
        {R"({"format_version": 3, "engine_version": 2})", EngineStamp{3, 2}},
        {R"({"format_version": 3})", EngineStamp{3, 1}},
        // What the generated engine writes: no format_version, its schema_version instead.
        {R"({"schema_version": 4, "model": "User"})", EngineStamp{4, 1}},
        {R"({"format_version": 2, "schema_version": 9, "engine_version": 3})", EngineStamp{2, 3}},
        {R"({"format_version": -1, "schema_version": 5})", EngineStamp{5, 1}},
        {R"({"format_version": "3"})", std::nullopt},
        {R"({"engine_version": 1})", std::nullopt},
        {"not json", std::nullopt},
        {R"({"format_version": 4294967297, "engine_version": -2})", EngineStamp{1, 1}},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        dir.write("User/manifest.json", c.manifest);
        // A plain file beside the model directories must be passed over.
        dir.write("plain-file", "x");
        auto stamp = read_engine_stamp(dir.path());
        ASSERT_TRUE(stamp) << stamp.error().display();
        EXPECT_EQ(*stamp, c.stamp) << c.manifest;
    }
    testkit::TempDir dir;
    // A directory that does not exist also means no stamp.
    EXPECT_EQ(*read_engine_stamp(dir.path() / "missing"), std::nullopt);
    // The byte 0xff never occurs in UTF-8. This manifest is reported as an error, unlike "not
    // json", which only yields no stamp.
    dir.write("User/manifest.json", std::string("{\"format_version\": 1, \"x\": \"\xff\"}"));
    auto bad = read_engine_stamp(dir.path());
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("failed to read ")) << bad.error().text();
}

}  // namespace
}  // namespace brintdb::commands::migrate
