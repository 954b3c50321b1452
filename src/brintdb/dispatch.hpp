#pragma once

#include "brintdb/error.hpp"
#include "brintdb/record.hpp"

namespace brintdb {

// Sets the verbosity, runs the command's preparation steps and calls exactly
// one handler. The first error ends the command and is returned unchanged.
CliResult<> run(Cli cli);

}  // namespace brintdb
