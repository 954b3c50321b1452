#pragma once

// `compact` and `maintain` of a model store, forwards to the runtime's
// compaction, and the store's parts as that maintenance borrows them (its
// `ModelUpkeep` impl), with the file's one maintenance policy.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_model_compaction(const EmitContext& ctx, const Model& model);

// `impl brintdb_storage::maintain::ModelUpkeep<Id> for {Model}Storage`.
std::string emit_model_upkeep_impl(const Schema& schema, const Model& model);

// The file's `__BRINTDB_UPKEEP`: the compaction's back-off and rewrite that
// every store's maintenance takes.
std::string emit_upkeep_policy(const EmitContext& ctx);

}  // namespace brintdb::codegen::rust
