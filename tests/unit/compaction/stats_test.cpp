// Storage statistics of small synthetic model directories.

#include <gtest/gtest.h>

#include <compaction/stats.hpp>

#include <cmath>

#include "temp_dir.hpp"

namespace {

using namespace brintdb::compaction;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

std::string le64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string offsets(std::initializer_list<std::uint64_t> lengths) {
    std::string out;
    std::uint64_t start = 0;
    for (auto length : lengths) {
        out += le64(start) + le64(length);
        start += length;
    }
    return out;
}

const ColumnStats& column(const ModelStats& m, const std::string& name) {
    for (const auto& c : m.columns) {
        if (c.name == name) return c;
    }
    ADD_FAILURE() << "no column " << name;
    return m.columns.front();
}

TEST(ModelStats, Columns) {
    TempDir dir;
    dir.write("users/tombstones.bin", std::string("\0\2\0", 3));  // a byte of 2 counts once
    dir.write("users/fixed/age_u32.bin", std::string(100, 'a'));
    dir.write("users/fixed/notes.txt", "x");
    dir.write("users/fixed/age_u32.BIN", "x");
    dir.write("users/fixed/sub/x.bin", "x");
    dir.write("users/variable/string_data_title.bin", std::string(30, 't'));
    dir.write("users/variable/string_offsets_title.bin", offsets({10, 7, 5}) + std::string(8, 'z'));
    dir.write("users/variable/readme.bin", "r");
    dir.write("users/variable/string_data_meta_data.bin", "m");
    dir.write("users/variable/string_offsets_meta_data.bin", offsets({1}));
    dir.write("users/variable/string_data_lone.bin", std::string(9, 'l'));
    const StatsCollector collector(dir.path());
    auto m = collector.collect_model_stats("users");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->total_rows, 3u);
    EXPECT_EQ(m->active_rows, 2u);
    EXPECT_EQ(m->deleted_rows, 1u);

    const auto& age = column(*m, "age_u32");
    EXPECT_EQ(age.column_type, ColumnLayout::Fixed);
    EXPECT_EQ(age.total_bytes, 100u);
    EXPECT_EQ(age.used_bytes, 66u);
    EXPECT_EQ(age.dead_bytes, 33u);
    EXPECT_DOUBLE_EQ(age.dead_space_ratio, 0.33);

    // Offsets of 56 bytes: three entries and a remainder that is no entry.
    const auto& title = column(*m, "string_title");
    EXPECT_EQ(title.column_type, ColumnLayout::Variable);
    EXPECT_EQ(title.total_bytes, 30u + 56u);
    EXPECT_EQ(title.used_bytes, 15u);
    EXPECT_EQ(title.dead_bytes, 7u);

    // "_data" inside a field name: the offsets file is taken for a column too.
    EXPECT_EQ(column(*m, "string_meta_data").used_bytes, 1u);
    const auto& stray = column(*m, "string_offsets_meta");
    EXPECT_EQ(stray.total_bytes, 16u);
    EXPECT_EQ(stray.used_bytes + stray.dead_bytes, 0u);

    const auto& lone = column(*m, "string_lone");
    EXPECT_EQ(lone.total_bytes, 9u);
    EXPECT_EQ(lone.used_bytes + lone.dead_bytes, 0u);

    EXPECT_EQ(m->columns.size(), 5u);
    EXPECT_EQ(m->columns.front().column_type, ColumnLayout::Fixed);
    EXPECT_EQ(m->total_disk_bytes, 100u + 86u + 1u + 16u + 16u + 9u);
    EXPECT_TRUE(m->index_sizes.empty());
    EXPECT_FALSE(m->last_compaction);
}

TEST(ModelStats, EdgeCases) {
    TempDir dir;
    dir.write("empty/tombstones.bin", "");
    dir.write("empty/fixed/a.bin", std::string(64, 'a'));
    dir.write("empty/variable/string_data_s.bin", "abc");
    dir.write("empty/variable/string_offsets_s.bin", offsets({3}));
    dir.write("columns/x.bin", "");
    dir.write("short/tombstones.bin", std::string(4, '\0'));
    dir.write("short/variable/string_offsets_s.bin", std::string(40, '\0'));
    dir.write("short/variable/string_data_s.bin", "");
    const StatsCollector collector(dir.path());

    auto empty = collector.collect_model_stats("empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->total_rows, 0u);
    EXPECT_EQ(empty->used_bytes + empty->dead_bytes, 0u);
    EXPECT_EQ(empty->total_disk_bytes, 64u + 3u + 16u);
    EXPECT_EQ(empty->dead_space_ratio, 0.0);

    auto short_offsets = collector.collect_model_stats("short");
    ASSERT_TRUE(short_offsets);
    EXPECT_EQ(short_offsets->columns.at(0).total_bytes, 40u);

    const std::string base = dir.path().native();
    EXPECT_EQ(collector.collect_model_stats("missing").error(), "Model directory not found: \"" + base + "/missing\"");
    EXPECT_EQ(collector.collect_model_stats("columns").error(),
              "tombstones.bin not found in \"" + base + "/columns\"; cannot determine row count");
}

TEST(ModelStats, LastCompaction) {
    struct Row {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    const Row rows[] = {
        {"86400", 86400},   {"-1", -1},       {"+5", 5},  {"86400\n", std::nullopt}, {"", std::nullopt},
        {"abc", std::nullopt}, {"+-5", std::nullopt}, {" 5", std::nullopt},
        {"253402300799", 253402300799}, {"253402300800", std::nullopt}, {"-62167219201", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    TempDir dir;
    dir.write("m/tombstones.bin", "");
    for (const auto& row : rows) {
        dir.write("m/.last_compaction", row.text);
        auto m = StatsCollector(dir.path()).collect_model_stats("m");
        ASSERT_TRUE(m);
        if (row.seconds) {
            ASSERT_TRUE(m->last_compaction) << row.text;
            EXPECT_EQ(m->last_compaction->time_since_epoch(), std::chrono::seconds(*row.seconds)) << row.text;
        } else {
            EXPECT_FALSE(m->last_compaction) << row.text;
        }
    }
}

TEST(DatabaseStats, SumsAndCandidates) {
    TempDir dir;
    dir.write("half/tombstones.bin", std::string("\1\0", 2));
    dir.write("half/fixed/a.bin", std::string(100, 'a'));
    dir.write("clean/tombstones.bin", std::string(3, '\0'));
    dir.write("clean/fixed/a.bin", std::string(300, 'a'));
    dir.write("broken/fixed/a.bin", "no tombstones here");
    dir.write(".hidden/tombstones.bin", "");
    dir.write("half.compacting/tombstones.bin", std::string(9, '\1'));  // what a crashed compaction left
    dir.write("_replication.log", "");
    fs::create_directory_symlink(dir.path() / "clean", dir.path() / "linked");
    auto db = MaintenanceApi(dir.path()).stats();
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->models.size(), 3u);  // half, clean and linked, in listing order
    EXPECT_EQ(db->total_disk_bytes, 700u);
    EXPECT_EQ(db->dead_bytes, 50u);
    EXPECT_DOUBLE_EQ(db->dead_space_ratio, 50.0 / 700.0);

    DatabaseStats two;
    two.models.resize(2);
    two.models[0].dead_space_ratio = 0.5;
    two.total_disk_bytes = 400;
    two.dead_bytes = 50;
    EXPECT_DOUBLE_EQ(ratio(two.dead_bytes, two.total_disk_bytes), 0.125);

    DatabaseStats pick;
    for (double r : {0.3, 0.29999, 0.5, std::nan("")}) {
        ModelStats m;
        m.dead_space_ratio = r;
        m.name = std::to_string(r);
        pick.models.push_back(m);
    }
    auto chosen = pick.models_needing_compaction(CompactionConfig{});
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], &pick.models[0]);
    EXPECT_EQ(chosen[1], &pick.models[2]);
    EXPECT_TRUE(pick.models_needing_compaction({std::nan("")}).empty());

    auto missing = MaintenanceApi(dir.path() / "nope").stats();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
