/*
 * Defines ServerPackage::main_rs, which returns an empty string on every call.
 */
#include "brintdb/generate/manifests.hpp"

namespace brintdb::generate {

std::string ServerPackage::main_rs() { return {}; }

}  // namespace brintdb::generate
