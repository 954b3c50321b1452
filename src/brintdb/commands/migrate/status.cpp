#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::migrate {

CliResult<> status(SchemaSelection) { return fail(not_available("migrate status")); }

}  // namespace brintdb::commands::migrate
