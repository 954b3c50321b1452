#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brintdb/error.hpp"

namespace brintdb::project {

// The schema a command works on: the --schema path unchanged when given
// (not checked here), else the first of schema.brint, schema.lang and
// schema.brintdb in the working directory.
CliResult<std::filesystem::path> find_schema(const std::optional<std::string>& schema);

// The largest schema file read: far above any real schema (a thousand models
// take some 40 KiB), and a bound on what generate is asked to hold.
inline constexpr std::size_t kMaxSchemaBytes = std::size_t{1} << 20;

// The schema file's text. One that cannot be read is "Schema file not found:
// {path}: {reason}"; one that is not UTF-8 names the first bad byte, and one
// larger than kMaxSchemaBytes is refused.
CliResult<std::string> read_schema(const std::string& path);

// Every `.brint` file beneath the root, relative to it and in path order.
// Hidden directories, `target`, `vendor` and `node_modules` are not entered,
// symbolic links are never followed into, and unreadable directories are
// passed over.
std::vector<std::filesystem::path> discover_schemas(const std::filesystem::path& root);

}  // namespace brintdb::project
