// Loading an app's migrations directory: every `*.json` file is read as a
// migration and its checksum verified; a file that fails is reported on
// standard error and skipped. Nothing is ever written, moved or repaired.
#pragma once

#include <migrations/migration.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::migrations {

// Receives each "Warning: Failed to load migration ..." line, newline
// included. The default writes it straight to standard error, whatever the
// program's verbosity.
using WarningSink = std::function<void(std::string_view)>;

void write_warning_to_stderr(std::string_view line);

// The records ordered by id. A directory that does not exist gives an
// empty list; one that cannot be listed gives "Failed to read migrations
// directory: {}", an unreadable entry "Failed to read directory entry: {}".
std::expected<std::vector<Migration>, std::string> load_migration_files(
    const std::filesystem::path& dir, const WarningSink& warn = write_warning_to_stderr);

// The same records ordered by (to_version, id).
std::expected<std::vector<Migration>, std::string> load_migrations_sorted(
    const std::filesystem::path& dir, const WarningSink& warn = write_warning_to_stderr);

// The app's current schema version: 1 without migrations, and 1 whenever
// loading fails.
std::uint32_t latest_schema_version(const std::filesystem::path& dir,
                                    const WarningSink& warn = write_warning_to_stderr);

}  // namespace brintdb::migrations
