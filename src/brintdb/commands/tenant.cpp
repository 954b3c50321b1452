#include "brintdb/commands/tenant.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::tenant {

CliResult<> create(CreateRequest) { return fail(not_available("tenant create")); }
CliResult<> list(ListRequest) { return fail(not_available("tenant list")); }
CliResult<> drop(DropRequest) { return fail(not_available("tenant drop")); }

}  // namespace brintdb::commands::tenant
