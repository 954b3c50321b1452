#pragma once

// The relation exports: foreign-key resolvers, reverse lookups of
// one-to-many relations, and per many-to-many relation its link, unlink and
// traversals. Which exist, and under which stems, is the binding selection's
// `relation_ops`; this file only writes them.

#include <codegen/ffi/ffi_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::ffi {

std::vector<std::string> emit_relation_exports(const FfiContext& ctx);

}  // namespace brintdb::codegen::ffi
