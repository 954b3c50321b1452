// Writing a migration file into an app's migrations directory.
#pragma once

#include <migrations/migration.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brintdb::migrations {

// Writes the record's pretty JSON as `<migrations_dir>/<id>_<slug>.json`,
// creating the directory when it is missing. The text goes to a file beside
// the destination, is synced and moved into place without replacing
// anything: two records of one second share an id, and the second must not
// take the first's name. Returns the file's path, or "Failed to create
// migrations directory: {}" / "Failed to write migration file: {}" / the
// text of `id_taken_message`.
std::expected<std::filesystem::path, std::string> write_migration_file(
    const std::filesystem::path& migrations_dir, const Migration& migration);

// The refusal for an id that an entry of the directory already uses.
std::string id_taken_message(std::string_view id);

// The refusal when the directory holds an entry named `id` or beginning
// with `id_`; none when it holds neither (or cannot be listed).
std::optional<std::string> id_already_used(const std::filesystem::path& migrations_dir, std::string_view id);

}  // namespace brintdb::migrations
