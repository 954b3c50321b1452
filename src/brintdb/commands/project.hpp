#pragma once

#include <optional>
#include <string>

#include "brintdb/error.hpp"

namespace brintdb::commands::project {

// Reports the project's identity facts; gets only the `project --schema` value.
CliResult<> run(std::optional<std::string> schema);

}  // namespace brintdb::commands::project
