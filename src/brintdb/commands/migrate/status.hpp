#pragma once

// The applied-migration state beside an app's migrations.

#include <expected>
#include <filesystem>
#include <string>

#include <migrations/tracker.hpp>

namespace brintdb::commands::migrate {

// The tracker of `.migration_state.json`; empty when the file is absent.
std::expected<migrations::MigrationTracker, std::string> load_tracker(const std::filesystem::path& migrations_dir);

}  // namespace brintdb::commands::migrate
