/*
 * Declares the entry points of the backup commands and the conversion from the backup library's
 * errors to CliError.
 */
#pragma once

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

#include <backup/error.hpp>

namespace brintdb::commands::backup {

CliResult<> create(BackupCommands::Create options);
CliResult<> restore(BackupCommands::Restore options);
CliResult<> list(BackupCommands::List options);

CliError to_cli_error(brintdb::backup::BackupError error);

}  // namespace brintdb::commands::backup
