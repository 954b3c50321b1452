#include "brintdb/commands/project.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::project {

CliResult<> run(std::optional<std::string>) { return fail(not_available("project show")); }

}  // namespace brintdb::commands::project
