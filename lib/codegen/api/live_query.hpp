#pragma once

// The live-query WebSocket of one model: `handle_{model}_live_query` and its
// upgrade handler.

#include <codegen/api/emit_context.hpp>

#include <string>

namespace brintdb::codegen::api {

std::string emit_live_query_ws(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::api
