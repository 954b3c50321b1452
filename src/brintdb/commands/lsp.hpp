#pragma once

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

namespace brintdb::commands::lsp {

// Replaces this process with the language server; returns only on failure.
CliResult<> run(Commands::Lsp options);

}  // namespace brintdb::commands::lsp
