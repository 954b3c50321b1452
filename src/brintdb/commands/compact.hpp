#pragma once

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

namespace brintdb::commands::compact {

// `compact run` and `compact vacuum`: removed; they always refuse and touch nothing.
CliResult<> compact(CompactCommands::Run options);
CliResult<> vacuum(CompactCommands::Vacuum options);

CliResult<> stats(CompactCommands::Stats options);
CliResult<> analyze(CompactCommands::Analyze options);

}  // namespace brintdb::commands::compact
