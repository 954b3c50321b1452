#include <lsp_server/run.hpp>

int main() {
    brintdb::lsp_server::run();
    return 0;
}
