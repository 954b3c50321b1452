#pragma once

// `src/main.rs` of the server package: `main`, which reads the environment,
// opens the tenant's database, refuses a data directory inside the build
// cache and serves the API until SIGINT/SIGTERM through the `connections`
// module that ends the file (`server_connections.hpp`), and its helpers
// `log_in_colour`, `refuse`, `shutdown_signal`, `build_authenticator`,
// `is_loopback_host`, `jwks_url_is_allowed`, `brintdb_home_dir` and
// `closest_real_ancestor`.
// The text is the same for every app. It names `api::HttpOptions`,
// `api::parse_origins`, `api::create_router_with_options` and
// `api::create_router_with_auth_and_options`, which `routers.cpp` writes, so
// the two change together.

#include <string>

namespace brintdb::codegen::api {

std::string server_main();

}  // namespace brintdb::codegen::api
