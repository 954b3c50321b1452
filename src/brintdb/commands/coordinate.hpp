#pragma once

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

namespace brintdb::commands::coordinate {

// Serves write turns on the data root until interrupted. Options not given
// on the command line fall back to their environment variables, then defaults.
CliResult<> run(Commands::Coordinate options);

}  // namespace brintdb::commands::coordinate
