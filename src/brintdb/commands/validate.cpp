#include "brintdb/commands/validate.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::validate {

CliResult<> run(ValidateArgs) { return fail(not_available("validate")); }

}  // namespace brintdb::commands::validate
