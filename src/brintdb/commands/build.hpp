#pragma once

#include <optional>
#include <string>

#include "brintdb/error.hpp"

namespace brintdb::commands::build {

// What the dispatcher hands to `build` after its preparation chain.
struct BuildRequest {
    std::optional<std::string> target;  // removed: refused by name
    std::optional<std::string> output;
    std::optional<std::string> report;
    std::optional<std::string> print_artifact;
    bool release = true;
    bool no_api = false;
    bool plan = false;
    std::string schema;  // the schema path found, as text
};

CliResult<> run(BuildRequest request);

}  // namespace brintdb::commands::build
