#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"

namespace brintdb::commands::generate {

enum class GenMode { Sdk, Runtime, Replica };

// What the dispatcher hands to `generate` after its preparation chain.
struct GenerateRequest {
    std::string target;  // "all" unless given
    std::optional<GenMode> mode;
    bool check = false;
    bool force = false;  // accepted and ignored
    std::optional<std::uint32_t> from;
    std::optional<std::uint32_t> to;
    std::string output;  // --output, else the configured output resolved
    std::string schema;  // the schema path found, as text
    targets::ResolvedTargets targets;
    config::GenConfig gen_config;
    std::filesystem::path member_dir;  // this app's build-cache member
    std::optional<std::filesystem::path> rust_package;  // [placement].rust_package, resolved
};

CliResult<> run(GenerateRequest request);

}  // namespace brintdb::commands::generate
