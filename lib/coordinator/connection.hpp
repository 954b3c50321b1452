#pragma once

// One client connection: read a request, act on it, reply, read again.

#include "coordinator/shared_state.hpp"

#include <memory>

namespace brintdb::coordinator {

// Serves the accepted stream `fd` (closed on return) until the client leaves.
// Success when the client ended the conversation; else the error that ended it.
std::expected<void, IoError> handle_connection(int fd, std::shared_ptr<CoordinatorShared> shared);

// What a connection thread runs: `handle_connection`, then a diagnostic for
// an error that is not a plain hang-up.
void serve_connection(int fd, std::shared_ptr<CoordinatorShared> shared);

// Writes one diagnostic line of the coordinator to standard error, in one
// write, so that lines of concurrent connections do not mix.
void report_on_stderr(const std::string& line);

}  // namespace brintdb::coordinator
