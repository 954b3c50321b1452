#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brintdb/cache/reporting.hpp"
#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"

namespace brintdb::commands::dev {

// What the dispatcher hands to `dev` after its preparation chain.
struct DevRequest {
    std::string schema;  // the schema path found, as text
    std::string output;  // --output, else the configured output resolved
    std::uint64_t debounce = 200;
    bool clear = true;
    targets::ResolvedTargets targets;
    config::GenConfig gen_config;
    std::filesystem::path member_dir;
    std::optional<std::filesystem::path> rust_package;
    std::optional<cache::PruneHook> prune;
};

CliResult<> run(DevRequest request);

}  // namespace brintdb::commands::dev
