#include "brintdb/commands/generate.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::generate {

CliResult<> run(GenerateRequest) { return fail(not_available("generate")); }

}  // namespace brintdb::commands::generate
