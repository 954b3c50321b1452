/*
 * Builds a migrate context from dependent steps: govern the schema, identify the project, reserve
 * the cache entry. The first failure is returned as it came, so a context exists only when all of
 * them succeeded.
 */
#include "brintdb/commands/migrate/context.hpp"

#include <fmt/format.h>

#include "brintdb/cache/reporting.hpp"
#include "brintdb/project/chain.hpp"
#include "brintdb/project/governing.hpp"
#include "brintdb/project/paths.hpp"

namespace brintdb::commands::migrate {

namespace fs = std::filesystem;

CliResult<MigrateContext> MigrateContext::for_schema(const fs::path& schema, const std::optional<std::string>& config) {
    std::error_code error;
    // The error_code overload makes a failed lookup read as false, so a path that cannot be
    // inspected gets the same answer as a missing one.
    if (!fs::is_regular_file(schema, error)) {
        return fail(CliError::SchemaNotFound(fmt::format(
            "{} does not exist. `--schema` names the app this migration belongs to; it is not discovered and there "
            "is no default.",
            paths::lossy(schema))));
    }
    std::optional<fs::path> config_file;
    if (config) config_file = fs::path(*config);
    auto governing = project::govern_for_schema(config_file, schema);
    if (!governing) return fail(std::move(governing.error()));
    auto identity = governing->identify_reported();
    if (!identity) return fail(std::move(identity.error()));
    const auto naming = governing->symbol_naming();
    // This moves out of the governing object, so the identity and the naming have to be taken from
    // it first.
    config::BrintConfig settings = std::move(*governing).into_config();
    auto reservation = cache::reserve_build_cache(*identity, schema, naming);
    if (!reservation) return fail(std::move(reservation.error()));

    MigrateContext context;
    context.config = std::move(settings);
    context.schema = schema;
    context.migrations_dir = project::schema_dir(schema) / "migrations";
    // Copied before the reservation is moved on the next line.
    context.app_name = reservation->app_name;
    context.reservation = std::move(*reservation);
    context.project_root = identity->root;
    return context;
}

}  // namespace brintdb::commands::migrate
