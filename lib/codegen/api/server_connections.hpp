#pragma once

// The module `connections` that ends the server's `src/main.rs`: the accept
// loop `serve`, the bound `connection_bound` on connections open at once,
// which connection makes room for a newcomer at that bound
// (`Connections::make_room`), and the socket wrapper `TimedStream` with its
// header-read and idle timeouts. The text is the same for every app;
// `server_main()` appends it, and its `main` calls
// `connections::connection_bound` and `connections::serve`.

#include <string>

namespace brintdb::codegen::api {

std::string server_connections();

}  // namespace brintdb::codegen::api
