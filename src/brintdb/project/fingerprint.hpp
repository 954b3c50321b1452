#pragma once

// The digest that ties a compiled package to the shims that load it: the
// same files give the same 16 hex digits on every machine, in any input
// order, and src/fingerprint.rs (which holds the digest) is left out.

#include <span>
#include <string>

#include "brintdb/config/collection_steps.hpp"

namespace brintdb::fingerprint {

std::string compute(std::span<const PackageFile> files);

}  // namespace brintdb::fingerprint
