#pragma once

// What every app-bound migrate subcommand starts from: the app's governing
// configuration, its migrations directory and its place in the build cache,
// all derived from the required --schema path.

#include <filesystem>
#include <optional>
#include <string>

#include "brintdb/cache/build_cache.hpp"
#include "brintdb/config/records.hpp"
#include "brintdb/error.hpp"

namespace brintdb::commands::migrate {

struct MigrateContext {
    config::BrintConfig config;
    std::filesystem::path schema;  // as typed
    std::filesystem::path migrations_dir;
    std::string app_name;
    cache::Reservation reservation;  // member_dir is the app's container
    std::filesystem::path project_root;

    // Governs the schema, identifies the project, reserves the app's cache
    // container (printing "Build cache: {}") and names `migrations/` beside
    // the schema. The schema must be an existing regular file.
    static CliResult<MigrateContext> for_schema(const std::filesystem::path& schema,
                                                const std::optional<std::string>& config);
};

}  // namespace brintdb::commands::migrate
