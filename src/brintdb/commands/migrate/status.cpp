/*
 * Prints which of an app's migrations are recorded as applied. The migration files are loaded
 * first and decide what is listed and in what order; the tracker from load_tracker is then asked
 * about each id. An app with no migrations returns before the state file is read, so a damaged
 * state file goes unnoticed in that case. The report is assembled in memory and written once, so a
 * failure while loading prints no partial report.
 */
#include <cstdio>

#include <fmt/format.h>

#include <migrations/file_io.hpp>
#include <migrations/loader.hpp>
#include <migrations/migration.hpp>
#include <migrations/tracker.hpp>
#include <migrations/unicode_text.hpp>

#include "brintdb/commands/migrate/context.hpp"
#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/migrate/status.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::migrate {

namespace fs = std::filesystem;

namespace {

// With colour on, code 32 and text ✓ become ESC[32m✓ESC[0m; the reset at the end keeps the colour
// from running on.
std::string styled(std::string_view code, std::string_view text) {
    if (!ui::colour_enabled()) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

}  // namespace

std::expected<migrations::MigrationTracker, std::string> load_tracker(const fs::path& migrations_dir) {
    migrations::MigrationTracker tracker;
    tracker.state_path = migrations_dir / ".migration_state.json";
    std::error_code error;
    (void)fs::status(tracker.state_path, error);
    // With an error_code, a missing file is reported as an error. Other failures of this call take
    // the same path and give an empty tracker.
    if (error) return tracker;
    auto bytes = migrations::read_file_bytes(tracker.state_path);
    if (!bytes) {
        return std::unexpected(
            fmt::format("Failed to read migration state: {}", migrations::error_text(bytes.error())));
    }
    // Checked before parsing so that bad bytes give a read error, distinct from the parse error
    // below.
    if (!migrations::is_valid_utf8(*bytes)) {
        return std::unexpected("Failed to read migration state: stream did not contain valid UTF-8");
    }
    auto state = migrations::read_migration_state(*bytes);
    if (!state) return std::unexpected(fmt::format("Failed to parse migration state: {}", state.error()));
    tracker.state = std::move(*state);
    return tracker;
}

CliResult<> status(SchemaSelection selection) {
    auto context = MigrateContext::for_schema(selection.schema, selection.config);
    if (!context) return fail(std::move(context.error()));
    auto loaded = migrations::load_migration_files(context->migrations_dir);
    if (!loaded) return fail(CliError::Migration(std::move(loaded.error())));
    if (loaded->empty()) {
        ui::info("No migrations found");
        return {};
    }
    auto tracker = load_tracker(context->migrations_dir);
    if (!tracker) return fail(CliError::Migration(std::move(tracker.error())));

    std::string text = ui::bold("Migration Status") + "\n" + std::string(60, '=') + "\n";
    text += tracker->status_summary(loaded->size()) + "\n\n";
    for (const auto& m : *loaded) {
        const bool applied = tracker->is_applied(m.id);
        text += fmt::format("{} {} - {}{} ({} changes)\n", applied ? styled("32", "✓") : styled("33", "○"),
                            styled("36", m.id), m.description,
                            m.has_breaking_changes() ? styled("31", " \u26A0\uFE0F ") : "", m.changes.size());
        if (!applied) continue;
        // If several records carry this id, only the first is shown.
        for (const auto& record : tracker->state.applied_migrations) {
            if (record.migration_id != m.id) continue;
            text += "   Applied at: " + styled("2", migrations::format_report_time(record.applied_at)) + "\n";
            break;
        }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace brintdb::commands::migrate
