/*
 * Answers queries on the applied-migration records and formats the status line and the report of a
 * single migration. Nothing here changes the state or touches the disk; results are returned as
 * strings.
 */
#include <migrations/tracker.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::migrations {

// Scans the records linearly for an exact id match; with no records the answer is false.
bool MigrationTracker::is_applied(std::string_view migration_id) const {
    return std::any_of(state.applied_migrations.begin(), state.applied_migrations.end(),
                       [&](const MigrationRecord& r) { return r.migration_id == migration_id; });
}

std::string MigrationTracker::status_summary(std::size_t total) const {
    std::size_t applied = state.applied_migrations.size();
    // Clamps to zero because the subtraction is unsigned: 5 applied of 3 total gives 0 pending
    // instead of a huge wrapped number.
    std::size_t pending = applied > total ? 0 : total - applied;
    return fmt::format("Applied: {} | Pending: {} | Total: {}", applied, pending, total);
}

std::string MigrationGenerator::generate_report(const Migration& migration) {
    std::string out = fmt::format("Migration: {} ({})\n", migration.description, migration.id);
    out += fmt::format("Created: {}\n", format_report_time(migration.created_at));
    out += fmt::format("Changes: {}\n", migration.changes.size());

    if (migration.has_breaking_changes()) {
        out += "\n\u26A0\uFE0F  WARNING: This migration contains BREAKING CHANGES\n";
        out += "Breaking changes:\n";
        for (const auto& change : migration.changes) {
            if (change.is_breaking()) out += fmt::format("  - {}\n", change.description());
        }
    }
    // The heading is printed only if it will have an entry, so a migration without changes ends
    // after its "Changes: 0" line.
    bool any_safe = std::any_of(migration.changes.begin(), migration.changes.end(),
                                [](const SchemaChange& c) { return !c.is_breaking(); });
    if (any_safe) {
        out += "\nSafe changes:\n";
        for (const auto& change : migration.changes) {
            if (!change.is_breaking()) out += fmt::format("  - {}\n", change.description());
        }
    }
    return out;
}

}  // namespace brintdb::migrations
