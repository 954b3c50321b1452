// Storage statistics of small synthetic model directories.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <compaction/live_versions.hpp>
#include <compaction/stats.hpp>

#include <cmath>
#include <random>
#include <set>

#include "temp_dir.hpp"

namespace {

using namespace brintdb::compaction;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

// Shifting puts the low byte first whatever the host's byte order: 258 becomes the bytes 2, 1 and
// six zeros. Characters are appended one at a time, so zero bytes are kept.
std::string le64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Lays the values end to end. Each 16-byte entry is a start and a length, the start being the sum
// of the lengths before it: {10, 7, 5} gives (0, 10), (10, 7), (17, 5). An entry that points past
// its data has to be written by hand.
std::string offsets(std::initializer_list<std::uint64_t> lengths) {
    std::string out;
    std::uint64_t start = 0;
    for (auto length : lengths) {
        out += le64(start) + le64(length);
        start += length;
    }
    return out;
}

// The reference points into `m`, so `m` must outlive it. An unknown name records a failure and
// falls back on the first column so that the test can run on, which needs a model with at least
// one column.
const ColumnStats& column(const ModelStats& m, const std::string& name) {
    for (const auto& c : m.columns) {
        if (c.name == name) return c;
    }
    ADD_FAILURE() << "no column " << name;
    return m.columns.front();
}

TEST(ModelStats, Columns) {
    TempDir dir;
    // The explicit length 3 is needed because the text starts with a zero byte, where a plain C
    // string would end. This model has no manifest, so only the tombstone bytes tell dead rows
    // from live ones.
    dir.write("users/tombstones.bin", std::string("\0\2\0", 3));  // a byte of 2 counts once
    dir.write("users/fixed/age_u32.bin", std::string(100, 'a'));
    dir.write("users/fixed/notes.txt", "x");
    dir.write("users/fixed/age_u32.BIN", "x");
    dir.write("users/fixed/sub/x.bin", "x");
    dir.write("users/variable/string_data_title.bin", std::string(30, 't'));
    // Row 1 is the deleted one, so its 7 bytes are dead while the 10 and 5 of rows 0 and 2 are in
    // use.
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
    // A fixed column is split in proportion to the rows: 100 * 2 / 3 is 66 and 100 * 1 / 3 is 33.
    // Both round down, so used and dead bytes need not add up to the total.
    EXPECT_EQ(age.used_bytes, 66u);
    EXPECT_EQ(age.dead_bytes, 33u);
    EXPECT_DOUBLE_EQ(age.dead_space_ratio, 0.33);

    // Offsets of 56 bytes: three entries and a remainder that is no entry.
    // A version holds its entry as well as its bytes.
    const auto& title = column(*m, "string_title");
    EXPECT_EQ(title.column_type, ColumnLayout::Variable);
    EXPECT_EQ(title.total_bytes, 30u + 56u);
    EXPECT_EQ(title.used_bytes, 15u + 2 * 16u);
    // Used 47 and dead 23 leave 16 of the 86 bytes in neither sum: 8 data bytes that no entry
    // covers and the 8-byte remainder of the offsets file.
    EXPECT_EQ(title.dead_bytes, 7u + 16u);

    // "_data" inside a field name: the offsets file is taken for a column too.
    EXPECT_EQ(column(*m, "string_meta_data").used_bytes, 1u + 16u);
    const auto& stray = column(*m, "string_offsets_meta");
    // These 16 bytes are also part of `string_meta_data`, so the model's disk total below adds
    // them twice.
    EXPECT_EQ(stray.total_bytes, 16u);
    EXPECT_EQ(stray.used_bytes + stray.dead_bytes, 0u);

    const auto& lone = column(*m, "string_lone");
    // Without an offsets file no byte can be given to a row, so the 9 bytes count on disk but are
    // neither used nor dead.
    EXPECT_EQ(lone.total_bytes, 9u);
    EXPECT_EQ(lone.used_bytes + lone.dead_bytes, 0u);

    // The other files make no column: the extension must be exactly `.bin` in lower case,
    // subdirectories of `fixed` are not entered, and `readme.bin` is not named like a data file.
    EXPECT_EQ(m->columns.size(), 5u);
    EXPECT_EQ(m->columns.front().column_type, ColumnLayout::Fixed);
    // The columns and the tombstone file, whose dead byte counts too.
    EXPECT_EQ(m->total_disk_bytes, 100u + 86u + 1u + 16u + 16u + 9u + 3u);
    EXPECT_EQ(m->dead_bytes, 33u + 23u + 1u);
    EXPECT_TRUE(m->index_sizes.empty());
    EXPECT_FALSE(m->last_compaction);
}

TEST(ModelStats, EdgeCases) {
    TempDir dir;
    dir.write("empty/tombstones.bin", "");
    dir.write("empty/fixed/a.bin", std::string(64, 'a'));
    dir.write("empty/variable/string_data_s.bin", "abc");
    dir.write("empty/variable/string_offsets_s.bin", offsets({3}));
    // Creates the directory without tombstones.bin, so that collection finds the model but fails
    // on its row count.
    dir.write("columns/x.bin", "");
    dir.write("short/tombstones.bin", std::string(4, '\0'));
    // Forty bytes are two whole entries and 8 bytes over, fewer than the four rows need.
    // Collection must still succeed and count the file in full.
    dir.write("short/variable/string_offsets_s.bin", std::string(40, '\0'));
    dir.write("short/variable/string_data_s.bin", "");
    const StatsCollector collector(dir.path());

    auto empty = collector.collect_model_stats("empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->total_rows, 0u);
    // With no rows the bytes on disk belong to no version, so they count only towards the total.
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

// `columns` is a comma-separated run of finished JSON objects. `row_count` stays 0 in every
// manifest although the tests expect rows, so the counts must come from tombstones.bin.
std::string manifest(const std::string& columns, const std::string& sequences = "{}") {
    return R"({"row_count":0,"columns":[)" + columns + R"(],"auto_sequences":)" + sequences + "}";
}

// The arguments go into the JSON unescaped, so they must not contain quotes or backslashes. `path`
// is relative to the model's directory.
std::string fixed_column(const std::string& name, const std::string& type, int width, const std::string& path) {
    return R"({"name":")" + name + R"(","column_type":")" + type + R"(","column_index":0,"value_size":)" +
           std::to_string(width) + R"(,"kind":"Fixed","relative_path":")" + path + R"("})";
}

// A version is dead when it is deleted or a newer one of its identity
// supersedes it: updates leave their old versions' tombstone bytes at 0.
TEST(ModelStats, SupersededVersionsAreDead) {
    TempDir dir;
    auto ids = [](std::initializer_list<std::uint64_t> values) {
        std::string out;
        for (auto v : values) out += le64(v);
        return out;
    };
    // Ids 1 2 3 2 1 4: 2 updated, 1 deleted. Live: 3, the new 2, 4.
    const std::string tombstones("\0\0\0\0\1\0", 6);
    // Row 4, the deleted version of id 1, still supersedes row 0, and row 3 supersedes row 1. Dead
    // are rows 0, 1 and 4, though only one tombstone byte is set.
    dir.write("post/manifest.json", manifest(fixed_column("id", "U64", 8, "fixed/u64_0.bin") + "," +
                                             fixed_column("score", "U32", 4, "fixed/u32_1.bin")));
    dir.write("post/tombstones.bin", tombstones);
    dir.write("post/fixed/u64_0.bin", ids({1, 2, 3, 2, 1, 4}));
    dir.write("post/fixed/u32_1.bin", std::string(24, 's'));
    dir.write("post/variable/string_data_2.bin", "aabbccddeeff");
    dir.write("post/variable/string_offsets_2.bin", offsets({2, 2, 2, 2, 2, 2}));

    // String identities, read through their offsets; a row whose value the
    // files do not hold is judged by its tombstone alone.
    dir.write("tag/manifest.json",
              manifest(R"({"name":"id","column_type":"String","column_index":0,"kind":"Variable",)"
                       R"("relative_path":"variable/string_data_0.bin"})"));
    dir.write("tag/tombstones.bin", std::string(4, '\0'));
    dir.write("tag/variable/string_data_0.bin", "redblueredgreen");
    // The entries read red, blue, red and then 99 bytes from position 10 of a 15-byte file. Row 2
    // supersedes row 0, while row 3 cannot be read and stays live, which gives 3 live and 1 dead.
    dir.write("tag/variable/string_offsets_0.bin",
              le64(0) + le64(3) + le64(3) + le64(4) + le64(7) + le64(3) + le64(10) + le64(99));

    // No `id`: the first auto-numbered field, unless a uuid or timestamp
    // column (which may be an earlier auto field) comes first; a link table
    // has no identity.
    dir.write("serial/manifest.json", manifest(fixed_column("seq", "U64", 8, "fixed/u64_0.bin"), R"({"seq":3})"));
    dir.write("serial/tombstones.bin", std::string(3, '\0'));
    // `seq` serves as the identity here, so the second 1 supersedes the first.
    dir.write("serial/fixed/u64_0.bin", ids({1, 1, 2}));
    dir.write("event/manifest.json", manifest(fixed_column("at", "Timestamp", 8, "fixed/timestamp_0.bin") + "," +
                                              fixed_column("seq", "U64", 8, "fixed/u64_1.bin"), R"({"seq":3})"));
    dir.write("event/tombstones.bin", std::string(3, '\0'));
    dir.write("event/fixed/timestamp_0.bin", ids({5, 5, 5}));
    // Both columns repeat values on purpose. As the identity, 5 5 5 would leave one live row and 1
    // 1 2 would leave two; the expected 3 show that neither is used.
    dir.write("event/fixed/u64_1.bin", ids({1, 1, 2}));
    dir.write("post_tag_link/manifest.json", manifest(fixed_column("left", "Uuid", 16, "fixed/left.bin") + "," +
                                                      fixed_column("right", "Uuid", 16, "fixed/right.bin")));
    dir.write("post_tag_link/tombstones.bin", std::string("\0\1\0", 3));
    // All rows share one `left` value, so taking it for an identity would leave a single live row
    // instead of the two that the tombstones give.
    dir.write("post_tag_link/fixed/left.bin", std::string(48, 'l'));
    dir.write("post_tag_link/fixed/right.bin", std::string(48, 'r'));
    // Nothing written yet.
    dir.write("fresh/manifest.json", manifest(fixed_column("id", "U64", 8, "fixed/u64_0.bin")));
    dir.write("fresh/tombstones.bin", "");

    const StatsCollector collector(dir.path());
    struct Row {
        const char* model;
        std::uint64_t active, deleted;
    };
    for (const Row& row : {Row{"post", 3, 3}, Row{"tag", 3, 1}, Row{"serial", 2, 1}, Row{"event", 3, 0},
                           Row{"post_tag_link", 2, 1}, Row{"fresh", 0, 0}}) {
        auto m = collector.collect_model_stats(row.model);
        ASSERT_TRUE(m) << row.model << ": " << m.error();
        EXPECT_EQ(m->active_rows, row.active) << row.model;
        EXPECT_EQ(m->deleted_rows, row.deleted) << row.model;
    }
    auto post = collector.collect_model_stats("post").value();
    EXPECT_EQ(column(post, "u64_0").dead_bytes, 24u);
    EXPECT_EQ(column(post, "u32_1").dead_bytes, 12u);
    // Each dead version costs its 2 text bytes and its 16-byte offsets entry.
    EXPECT_EQ(column(post, "string_2").dead_bytes, 6u + 3 * 16u);
    // The 3 is one tombstone byte for each dead version, superseded ones included. That makes 93
    // dead bytes of 186, a ratio of 0.5.
    EXPECT_DOUBLE_EQ(post.dead_space_ratio, (24.0 + 12 + 54 + 3) / (48 + 24 + 12 + 96 + 6));

    // A manifest that leads out of the model's directory is refused.
    dir.write("secret.txt", "s");
    // The path leads to the file just written, so it is refused for where it points and not
    // because nothing is there.
    dir.write("evil/manifest.json", manifest(fixed_column("id", "U64", 8, "../secret.txt")));
    dir.write("evil/tombstones.bin", std::string(1, '\0'));
    EXPECT_EQ(collector.collect_model_stats("evil").error(),
              "\"" + (dir.path() / "evil/manifest.json").native() +
                  "\": column `id` names \"../secret.txt\", a path outside its model directory");
}

// Every way of telling versions apart (one bit per value of a narrow range
// of integers, a hash set for wide ones and for texts) marks what a plain
// set does: each row but the last of its value.
TEST(ModelStats, SupersededRowsAgreeWithASet) {
    // The fixed seed makes each run draw the same values, so a failing row can be reproduced.
    std::mt19937_64 rng(52);
    struct Case {
        const char* name;
        std::uint64_t width;  // 0: texts
        std::uint64_t spread;  // values drawn from [base, base + spread)
        std::uint64_t base;
    };
    // The case near the top has its base 5000 below the largest 64-bit value and a spread of 3000,
    // so the sums come close to the limit without wrapping.
    for (const Case& c : {Case{"dense u64", 8, 3000, 1}, Case{"dense u64 near the top", 8, 3000, ~0ULL - 5000},
                          Case{"dense u32", 4, 3000, 7}, Case{"wide u64", 8, ~0ULL, 0}, Case{"wide u32", 4, ~0U, 0},
                          Case{"texts", 0, 3000, 0}}) {
        // 5000 rows drawn from 3000 values must repeat at least 2000 times, while the wide cases
        // hardly ever repeat and mainly check that nothing is marked wrongly.
        const std::uint64_t rows = 5000;
        std::vector<std::string> values;
        for (std::uint64_t r = 0; r < rows; ++r) {
            const std::uint64_t v = c.base + rng() % c.spread;
            // In little-endian order the first `width` bytes are the low ones, so cutting to 4
            // loses nothing as long as the value fits in 32 bits.
            values.push_back(c.width == 0 ? fmt::format("v{}", v) : le64(v).substr(0, c.width));
        }
        std::string data, offsets_file;
        for (const auto& v : values) {
            offsets_file += le64(data.size()) + le64(v.size());
            data += v;
        }
        // Only texts come with offsets; integers are found by their width. The views refer to
        // local strings, which must stay unchanged during the call.
        IdentityValues identity{data, c.width, c.width == 0 ? std::string_view(offsets_file) : std::string_view()};
        std::vector<unsigned char> dead(rows, 0);
        mark_superseded(identity, dead);
        std::set<std::string> newer;
        // Walking from the newest row back, `newer` holds just the values of later rows when row r
        // is checked. For 1 1 2 only row 0 is expected to be dead. Testing `r-- > 0` lets the
        // unsigned counter stop after row 0.
        for (std::uint64_t r = rows; r-- > 0;) {
            EXPECT_EQ(dead[r], newer.contains(values[r]) ? 1 : 0) << c.name << ", row " << r;
            newer.insert(values[r]);
        }
    }
}

TEST(ModelStats, LastCompaction) {
    struct Row {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    // The whole text must be a number with at most one sign: a trailing newline or a leading space
    // spoils it. Numbers are also bounded, as 253402300799 passes and one more does not.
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
        // An unusable text must not fail the collection; it only leaves `last_compaction` empty.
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
    // A directory without tombstones.bin is left out of the sums instead of failing them.
    dir.write("broken/fixed/a.bin", "no tombstones here");
    dir.write(".hidden/tombstones.bin", "");
    dir.write("half.compacting/tombstones.bin", std::string(9, '\1'));  // what a crashed compaction left
    dir.write("_replication.log", "");
    fs::create_directory_symlink(dir.path() / "clean", dir.path() / "linked");
    auto db = MaintenanceApi(dir.path()).stats();
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->models.size(), 3u);  // half, clean and linked, in listing order
    // `half` has 102 bytes and `clean` 303. The symlink is followed and counted as a model of its
    // own, so the 303 come in twice: 708 in all.
    EXPECT_EQ(db->total_disk_bytes, 700u + 2 + 3 + 3);
    EXPECT_EQ(db->dead_bytes, 50u + 1);
    EXPECT_DOUBLE_EQ(db->dead_space_ratio, 51.0 / 708.0);

    DatabaseStats two;
    two.models.resize(2);
    two.models[0].dead_space_ratio = 0.5;
    two.total_disk_bytes = 400;
    two.dead_bytes = 50;
    // The database ratio is taken from the summed bytes, 50 / 400, and not from the 0.5 of a
    // single model.
    EXPECT_DOUBLE_EQ(ratio(two.dead_bytes, two.total_disk_bytes), 0.125);

    DatabaseStats pick;
    for (double r : {0.3, 0.29999, 0.5, std::nan("")}) {
        ModelStats m;
        m.dead_space_ratio = r;
        m.name = std::to_string(r);
        pick.models.push_back(m);
    }
    // The default threshold is inclusive: 0.3 is picked and 0.29999 is not. NaN must never select
    // a model, be it the ratio or, further down, the threshold.
    auto chosen = pick.models_needing_compaction(CompactionConfig{});
    ASSERT_EQ(chosen.size(), 2u);
    // The result points into `pick.models`, so that vector must not be changed while `chosen` is
    // in use.
    EXPECT_EQ(chosen[0], &pick.models[0]);
    EXPECT_EQ(chosen[1], &pick.models[2]);
    EXPECT_TRUE(pick.models_needing_compaction({std::nan("")}).empty());

    auto missing = MaintenanceApi(dir.path() / "nope").stats();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    // A manifest leading out of its model's directory fails the whole
    // collection, even where the model could not be measured anyway.
    for (const bool tombstones : {true, false}) {
        TempDir other;
        other.write("clean/tombstones.bin", std::string(3, '\0'));
        other.write("evil/manifest.json", manifest(fixed_column("id", "U64", 8, "/etc/passwd")));
        // On the second pass the model has no tombstones.bin, which alone would only get it
        // skipped, so the manifest's paths must be checked regardless.
        if (tombstones) other.write("evil/tombstones.bin", "");
        auto refused = MaintenanceApi(other.path()).stats();
        ASSERT_FALSE(refused) << tombstones;
        EXPECT_EQ(refused.error(), "\"" + (other.path() / "evil/manifest.json").native() +
                                       "\": column `id` names \"/etc/passwd\", a path outside its model directory");
    }
}

}  // namespace
