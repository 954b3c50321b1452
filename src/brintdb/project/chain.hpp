#pragma once

// The configuration files that apply to a directory: every `brintdb.toml`
// from it upward, nearest first. The walk never reads the user's home
// directory and stops after the first directory that holds `.git`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"

namespace brintdb::project {

struct ChainLink {
    config::BrintConfig config;
    // Line and column (1-based) of the `[project].id` declaration, when there is one.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> id_position;
    std::filesystem::path dir;   // canonical
    std::filesystem::path path;  // dir / "brintdb.toml"
};

struct Chain {
    std::filesystem::path start;  // canonical
    std::vector<ChainLink> links;  // nearest first
    std::optional<std::filesystem::path> schema;  // as given, for a walk from a schema

    static CliResult<Chain> walk(const std::filesystem::path& dir);
    static CliResult<Chain> walk_from_schema(const std::filesystem::path& schema);

    // The first isolated link, else the farthest one; none without links.
    const ChainLink* root_link() const;
    // The root link's directory, or the start when there is no link.
    std::filesystem::path root_dir() const;
    std::optional<config::BrintConfig> into_nearest_config() &&;
};

// The directory a walk from this schema starts at: its parent, or "." for a bare name.
std::filesystem::path schema_dir(const std::filesystem::path& schema);

}  // namespace brintdb::project
