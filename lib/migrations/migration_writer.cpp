/*
 * Stores a migration record as a JSON file and detects ids that are already in use. The directory
 * scan looks at ids alone, while the write refuses only when the complete file name exists. Both
 * report a clash with the same message, and the write does not run the scan itself.
 */
#include <migrations/file_io.hpp>
#include <migrations/migration_writer.hpp>

#include <cerrno>
#include <fmt/format.h>

namespace brintdb::migrations {

std::string id_taken_message(std::string_view id) {
    return fmt::format(
        "a migration with id {} already exists (one was recorded in the same second); run the command again", id);
}

std::optional<std::string> id_already_used(const std::filesystem::path& migrations_dir, std::string_view id) {
    std::error_code error;
    std::filesystem::directory_iterator it(migrations_dir, error);
    if (error) return std::nullopt;
    // The underscore ends the id, so id "12" matches "12_a.json" but not "123_a.json".
    const std::string prefix = std::string(id) + "_";
    for (auto entry = std::filesystem::begin(it); entry != std::filesystem::end(it); entry.increment(error)) {
        if (error) break;
        const std::string name = entry->path().filename().string();
        if (name == id || name.starts_with(prefix)) return id_taken_message(id);
    }
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> write_migration_file(
    const std::filesystem::path& migrations_dir, const Migration& migration) {
    std::error_code error;
    std::filesystem::create_directories(migrations_dir, error);
    if (error) {
        return std::unexpected(fmt::format("Failed to create migrations directory: {}", error_text(error)));
    }
    std::filesystem::path path = migrations_dir / migration.filename();
    // The existence test is part of the write, so a file that appears after an earlier scan is
    // still not overwritten. A record with the same id but another slug has a different path and
    // does not clash here.
    if (auto written = write_file_atomically_no_replace(path, to_pretty_json(migration)); !written) {
        if (written.error() == std::errc::file_exists) return std::unexpected(id_taken_message(migration.id));
        return std::unexpected(
            fmt::format("Failed to write migration file: {}", error_text(written.error())));
    }
    return path;
}

}  // namespace brintdb::migrations
