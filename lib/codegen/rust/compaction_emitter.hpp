#pragma once

// `compact` and `maintain` of a model store: the rewrite of the model's files
// without dead versions, the reopen, and the renumbering of the identity map.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_model_compaction(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::rust
