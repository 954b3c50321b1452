#pragma once

// The change-feed WebSocket of one model: its upgrade handler, the frame of
// one of its events, the `{model}_event_matches` filter and the
// `{model}_record_changed` detector the live query also uses; and, once, the
// connection every model's WebSocket routes share (`__Socket`,
// `__upgrade_socket`, `__follow_changes`).

#include <codegen/api/emit_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::api {

// The upgrade handler of a WebSocket route, its extractors, then `body`.
std::string emit_ws_handshake(const std::string& handler, const std::string& body);
std::vector<std::string> record_change_check(const std::vector<Field>& fields);
std::string emit_changefeed_ws(const EmitContext& ctx, const Model& model);
std::string emit_socket_sessions();

}  // namespace brintdb::codegen::api
