/*
 * Fails on every call with a migration error whose text spells out the build command and then the
 * run command; it takes no arguments and touches no files.
 */
#include "brintdb/commands/migrate/migrate.hpp"

namespace brintdb::commands::migrate {

CliResult<> up() {
    return fail(CliError::Migration(
        "`brintdb migrate up` was removed (#335). It was a wrapper over two commands, so run them:\n"
        "  brintdb migrate build --schema <app.brint> --from <F> --to <T>\n"
        "  brintdb migrate run   --schema <app.brint> --from <F> --to <T> --src <data> --dest <migrated>\n"
        "The per-tenant sweep (--tenant-root) and --from auto-detection are tracked for restoration as #373."));
}

}  // namespace brintdb::commands::migrate
