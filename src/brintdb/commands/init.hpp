#pragma once

#include <optional>
#include <string>

#include "brintdb/error.hpp"

namespace brintdb::commands::init {

struct InitOptions {
    std::string project_name;
    std::optional<std::string> template_;
    bool rust = false;      // removed: refused by name
    bool api_only = false;  // removed: refused by name
    // --isolated gives true, --no-isolated false, neither leaves it unset.
    std::optional<bool> isolated;
};

// Scaffolds a new project directory.
CliResult<> run(InitOptions options);

}  // namespace brintdb::commands::init
