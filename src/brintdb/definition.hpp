#pragma once

// The whole command line of `brintdb`, described once: the program, its
// global options and every command with its arguments and help texts.

#include "brintdb/cli/spec.hpp"

namespace brintdb {

// Each call yields the same description.
cli::Command build_definition();

}  // namespace brintdb
