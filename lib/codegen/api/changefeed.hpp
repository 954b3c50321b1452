#pragma once

// The change-feed WebSocket of one model: its upgrade handler,
// `handle_{model}_subscription`, the `{model}_event_matches` filter and the
// `{model}_record_changed` detector the live query also uses.

#include <codegen/api/emit_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::api {

// The upgrade handler of a WebSocket route: the origin check, then `connection`.
std::string emit_ws_handshake(const std::string& handler, const std::string& connection);
std::vector<std::string> record_change_check(const std::vector<Field>& fields);
std::string emit_changefeed_ws(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::api
