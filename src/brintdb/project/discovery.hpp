#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "brintdb/error.hpp"

namespace brintdb::project {

// The schema a command works on: the --schema path unchanged when given
// (not checked here), else the first of schema.brint, schema.lang and
// schema.brintdb in the working directory.
CliResult<std::filesystem::path> find_schema(const std::optional<std::string>& schema);

}  // namespace brintdb::project
