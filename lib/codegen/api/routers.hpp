#pragma once

// The routers of `api.rs`: `HttpOptions` and `AllowedOrigins` with the CORS
// and WebSocket origin layers, each model's route table, and
// `create_router`, `create_router_with_options`, `create_router_with_auth` and
// `create_router_with_auth_and_options`.

#include <codegen/api/emit_context.hpp>

#include <string>

namespace brintdb::codegen::api {

// The largest request body a route reads, in MiB (`REQUEST_BODY_LIMIT`).
inline constexpr unsigned kRequestBodyLimitMiB = 2;

std::string emit_route_table(const Model& model);
std::string emit_routers(const EmitContext& ctx);

}  // namespace brintdb::codegen::api
