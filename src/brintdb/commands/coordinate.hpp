#pragma once

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"
#include "coordinator/config.hpp"

#include <cstdint>
#include <filesystem>

namespace brintdb::commands::coordinate {

// The coordinator's settings once options, environment and defaults are settled.
struct Settings {
    std::filesystem::path root;
    std::filesystem::path socket;
    coordinator::FsyncPolicy fsync;
    std::uint64_t turn_timeout_secs = 0;
    std::uint64_t max_frame_bytes = 0;
};

// Each setting from its option, else its BRINTDB_COORDINATOR_* variable, else
// its default. Fails only on an fsync text that names no policy.
CliResult<Settings> resolve_settings(const Commands::Coordinate& options);

// Serves write turns on the data root until interrupted. Options not given
// on the command line fall back to their environment variables, then defaults.
CliResult<> run(Commands::Coordinate options);

}  // namespace brintdb::commands::coordinate
