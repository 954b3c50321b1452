#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
    std::optional<std::string> output;  // the --output value
    std::string schema;                 // the schema path found, as text
};

CliResult<> run(GenerateRequest request);

}  // namespace brintdb::commands::generate
