#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::migrate {

CliResult<> create(SchemaSelection, MigrateCommands::Create options) {
    auto refused = refuse_removed_option(
        "--auto", options.auto_ ? std::optional<std::string>("") : std::nullopt,
        "Detecting schema changes is what `migrate create` DOES (#374), so there is no flag for it and no second "
        "mode to choose — drop it. To opt out of the *prompt*, and only the prompt, pass `--no-auto`: detection "
        "still runs, and a change BrintDB cannot prove becomes a hard error naming itself instead of a question.");
    if (!refused) return refused;
    return fail(not_available("migrate create"));
}

}  // namespace brintdb::commands::migrate
