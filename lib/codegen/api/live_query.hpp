#pragma once

// The live-query WebSocket of one model: its upgrade handler and its
// `__LiveRecord` impl; and, once, the live-query state and connection loop
// every model shares (`__LiveQuery`, `__LiveRows`, `__follow_live_query`).

#include <codegen/api/emit_context.hpp>

#include <string>

namespace brintdb::codegen::api {

std::string emit_live_query_ws(const EmitContext& ctx, const Model& model);
std::string emit_live_query_sessions();

}  // namespace brintdb::codegen::api
