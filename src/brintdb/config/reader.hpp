#pragma once

// Reading a `brintdb.toml`: the strict decoding of its records, then the
// program's own refusals of the removed `[generate].schema` and of a
// `[generate]` table that does not name its targets.

#include "brintdb/error.hpp"
#include "brintdb/config/records.hpp"

#include <filesystem>
#include <string_view>

namespace brintdb::config {

// Parses and decodes the text of a configuration file; `path` is used in
// messages only. Every refusal is a ConfigParse error naming the path with
// line and column.
CliResult<BrintConfig> parse_config(std::string_view text, const std::filesystem::path& path);

// Reads the file whole as UTF-8 and parses it; an unreadable file or one
// that is not valid UTF-8 is a Config error.
CliResult<BrintConfig> load_config_file(const std::filesystem::path& path);

}  // namespace brintdb::config
