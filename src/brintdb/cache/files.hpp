#pragma once

// File steps of the build cache: directories made with their parents, text
// written whole in place, and small records read back trimmed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brintdb/error.hpp"

namespace brintdb::cache {

CliResult<> create_dirs(const std::filesystem::path& dir);
CliResult<> write_whole(const std::filesystem::path& file, std::string_view content);
// The file's text trimmed of Unicode white space; none when unreadable or empty.
std::optional<std::string> read_trimmed(const std::filesystem::path& file);

}  // namespace brintdb::cache
