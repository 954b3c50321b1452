// Writing a migration file into an app's migrations directory.
#pragma once

#include <migrations/migration.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace brintdb::migrations {

// Writes the record's pretty JSON as `<migrations_dir>/<id>_<slug>.json`,
// creating the directory when it is missing. The text goes to a file beside
// the destination, is synced and renamed into place, so an existing file of
// that name is replaced whole or not at all. Returns the file's path, or
// "Failed to create migrations directory: {}" / "Failed to write migration
// file: {}".
std::expected<std::filesystem::path, std::string> write_migration_file(
    const std::filesystem::path& migrations_dir, const Migration& migration);

}  // namespace brintdb::migrations
