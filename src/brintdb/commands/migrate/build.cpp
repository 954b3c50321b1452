#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::migrate {

CliResult<> build(SchemaSelection, MigrateCommands::Build options) {
    std::optional<std::string> output;
    if (options.output) output = options.output->string();
    auto refused = refuse_removed_option(
        "--output", output,
        std::string(kCacheOwnedHint) +
            "Pass `--schema <app.brint>` instead: the transformer is emitted into that app's build-cache container "
            "as `transform-<from>-<to>/`, and the command prints the path.");
    if (!refused) return refused;
    return fail(not_available("migrate build"));
}

}  // namespace brintdb::commands::migrate
