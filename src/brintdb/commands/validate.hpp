#pragma once

#include <optional>
#include <string>

#include "brintdb/error.hpp"

namespace brintdb::commands::validate {

struct ValidateArgs {
    std::optional<std::string> schema;  // found by discovery when absent
    bool strict = false;                // component problems fail the command
    bool schema_only = false;           // stop after the summary
    bool implementations = false;       // accepted, not yet enforced
    bool components = false;            // check component references
};

// Checks one schema end to end without generating anything.
CliResult<> run(ValidateArgs args);

}  // namespace brintdb::commands::validate
