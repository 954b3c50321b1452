#include "brintdb/commands/coordinate.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::coordinate {

CliResult<> run(Commands::Coordinate) { return fail(not_available("coordinate")); }

}  // namespace brintdb::commands::coordinate
