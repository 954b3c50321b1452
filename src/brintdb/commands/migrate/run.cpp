#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::migrate {

CliResult<> run(SchemaSelection, MigrateCommands::Run options) {
    std::optional<std::string> bin_dir;
    if (options.bin_dir) bin_dir = options.bin_dir->string();
    auto refused = refuse_removed_option(
        "--bin-dir", bin_dir,
        std::string(kCacheOwnedHint) +
            "Pass `--schema <app.brint> --from <F> --to <T>` instead: those name the exact cache member `migrate "
            "build` produced, which a directory alone cannot.");
    if (!refused) return refused;
    return fail(not_available("migrate run"));
}

}  // namespace brintdb::commands::migrate
