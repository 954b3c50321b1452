// Byte counts and the JSON form of the statistics, as the operator reports
// print them.

#include <gtest/gtest.h>

#include "brintdb/commands/compact.hpp"

namespace {

using brintdb::commands::compact::format_bytes;

// The unit is chosen from the byte count before rounding: 1048575 is one byte short of a megabyte,
// so it stays in KB and 1023.999 rounds to "1024.00 KB". 1152 / 1024 is exactly 1.125, the tie
// that gives 1.12. GB is the largest unit used here, so 5 << 40 bytes appear as 5120.00 GB.
TEST(Reports, FormatBytes) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1152, "1.12 KB"},  // an exact tie goes to even
        {1160, "1.13 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {5ull << 40, "5120.00 GB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

TEST(Reports, StatisticsJson) {
    brintdb::compaction::ModelStats m;
    // Contains a quote to show that names are escaped in the JSON.
    m.name = "a\"b";
    // The ratio is printed as stored and not worked out from the byte counts, which stay zero
    // here. Small values use exponent form.
    m.dead_space_ratio = 1e-7;
    // 86400 seconds are one day, hence 1970-01-02 at midnight.
    m.last_compaction = brintdb::compaction::UtcSeconds(std::chrono::seconds(86400));
    m.index_sizes["by_email"] = 3;
    m.columns.push_back({"c", brintdb::compaction::ColumnLayout::Variable, 4, 1, 2, 1, 1, 0.5});
    EXPECT_EQ(brintdb::commands::compact::model_stats_json(m),
              "{\n  \"name\": \"a\\\"b\",\n  \"total_rows\": 0,\n  \"active_rows\": 0,\n  \"deleted_rows\": 0,\n"
              "  \"columns\": [\n    {\n      \"name\": \"c\",\n      \"column_type\": \"Variable\",\n"
              "      \"total_bytes\": 4,\n      \"used_bytes\": 1,\n      \"dead_bytes\": 2,\n      \"active_rows\": 1,\n"
              "      \"deleted_rows\": 1,\n      \"dead_space_ratio\": 0.5\n    }\n  ],\n  \"total_disk_bytes\": 0,\n"
              "  \"used_bytes\": 0,\n  \"dead_bytes\": 0,\n  \"dead_space_ratio\": 1e-7,\n"
              "  \"index_sizes\": {\n    \"by_email\": 3\n  },\n  \"last_compaction\": \"1970-01-02T00:00:00Z\"\n}");

    // The last second of the year 9999, the end of the four-digit years.
    m.last_compaction = brintdb::compaction::UtcSeconds(std::chrono::seconds(253402300799));
    EXPECT_NE(brintdb::commands::compact::model_stats_json(m).find("\"last_compaction\": \"9999-12-31T23:59:59Z\""),
              std::string::npos);

    brintdb::compaction::DatabaseStats db;
    // 1.5 seconds after the epoch, printed with three fractional digits, whereas last_compaction
    // above has none.
    db.collected_at = brintdb::compaction::UtcTime(std::chrono::nanoseconds(1'500'000'000));
    const auto text = brintdb::commands::compact::database_stats_json(db);
    EXPECT_NE(text.find("\"models\": [],"), std::string::npos);
    // A zero ratio keeps its ".0", so it still reads as a floating-point number.
    EXPECT_NE(text.find("\"dead_space_ratio\": 0.0,"), std::string::npos);
    EXPECT_NE(text.find("\"collected_at\": \"1970-01-01T00:00:01.500Z\""), std::string::npos);
}

}  // namespace
