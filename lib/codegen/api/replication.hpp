#pragma once

// The replication WebSocket `/replicate` that read replicas follow:
// `__handle_replicate` and its upgrade handler.

#include <string>

namespace brintdb::codegen::api {

std::string emit_replicate_ws();

}  // namespace brintdb::codegen::api
