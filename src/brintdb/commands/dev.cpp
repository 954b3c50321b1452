#include "brintdb/commands/dev.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::dev {

CliResult<> run(DevRequest) { return fail(not_available("dev")); }

}  // namespace brintdb::commands::dev
