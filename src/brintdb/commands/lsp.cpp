#include "brintdb/commands/lsp.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::lsp {

CliResult<> run(Commands::Lsp) { return fail(not_available("lsp")); }

}  // namespace brintdb::commands::lsp
