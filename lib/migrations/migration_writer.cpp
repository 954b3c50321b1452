#include <migrations/file_io.hpp>
#include <migrations/migration_writer.hpp>

#include <fmt/format.h>

namespace brintdb::migrations {

std::expected<std::filesystem::path, std::string> write_migration_file(
    const std::filesystem::path& migrations_dir, const Migration& migration) {
    std::error_code error;
    std::filesystem::create_directories(migrations_dir, error);
    if (error) {
        return std::unexpected(fmt::format("Failed to create migrations directory: {}", error_text(error)));
    }
    std::filesystem::path path = migrations_dir / migration.filename();
    if (auto written = write_file_atomically(path, to_pretty_json(migration)); !written) {
        return std::unexpected(
            fmt::format("Failed to write migration file: {}", error_text(written.error())));
    }
    return path;
}

}  // namespace brintdb::migrations
