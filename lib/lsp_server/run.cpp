#include <lsp_server/run.hpp>

#include <lsp_server/server.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace brintdb::lsp_server {

int run() {
    // An editor that goes away must end the writes with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Server server(STDIN_FILENO, STDOUT_FILENO);
        return server.serve();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "building the runtime for the language server failed: %s\n", error.what());
        std::abort();
    }
}

}  // namespace brintdb::lsp_server
