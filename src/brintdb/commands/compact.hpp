#pragma once

#include <cstdint>
#include <string>

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

#include <compaction/types.hpp>

namespace brintdb::commands::compact {

// `compact run` and `compact vacuum`: removed; they always refuse and touch nothing.
CliResult<> compact(CompactCommands::Run options);
CliResult<> vacuum(CompactCommands::Vacuum options);

CliResult<> stats(CompactCommands::Stats options);
CliResult<> analyze(CompactCommands::Analyze options);

// "{} B" below 1024, else two decimals of KB, MB or GB (binary multiples).
std::string format_bytes(std::uint64_t bytes);

void print_database_stats(const compaction::DatabaseStats& stats);

// The JSON forms `--json` prints (indented, keys in declared order).
std::string database_stats_json(const compaction::DatabaseStats& stats);
std::string model_stats_json(const compaction::ModelStats& stats);

}  // namespace brintdb::commands::compact
