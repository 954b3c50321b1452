// What `migrate status` and `migrate create` print about migrations: the
// applied-migration state's queries and the report of a new migration.
#pragma once

#include <migrations/migration.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brintdb::migrations {

struct MigrationTracker {
    std::filesystem::path state_path;  // the app's ".migration_state.json"
    MigrationState state;              // empty when the file is absent

    bool is_applied(std::string_view migration_id) const;

    // "Applied: {} | Pending: {} | Total: {}".
    std::string status_summary(std::size_t total) const;
};

struct MigrationGenerator {
    // The multi-line report of a recorded migration, ending in a line break.
    static std::string generate_report(const Migration& migration);
};

}  // namespace brintdb::migrations
