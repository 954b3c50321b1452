#include "brintdb/commands/backup.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::backup {

CliResult<> create(BackupCommands::Create options) {
    // Checked before the data directory is touched.
    if (options.incremental && !options.base) {
        return fail(CliError::Backup("--incremental requires --base <archive> (the base or prior delta to build on)"));
    }
    return fail(not_available("backup create"));
}

CliResult<> restore(BackupCommands::Restore) { return fail(not_available("backup restore")); }
CliResult<> list(BackupCommands::List) { return fail(not_available("backup list")); }

}  // namespace brintdb::commands::backup
