#pragma once

// Small file helpers every suite needs.

#include <filesystem>
#include <optional>
#include <string>

namespace brintdb::testkit {

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The program `name` on PATH, or else in ~/.cargo/bin; nothing when neither has it.
std::optional<std::filesystem::path> find_tool(const std::string& name);

}  // namespace brintdb::testkit
