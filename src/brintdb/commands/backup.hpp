#pragma once

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

namespace brintdb::commands::backup {

CliResult<> create(BackupCommands::Create options);
CliResult<> restore(BackupCommands::Restore options);
CliResult<> list(BackupCommands::List options);

}  // namespace brintdb::commands::backup
