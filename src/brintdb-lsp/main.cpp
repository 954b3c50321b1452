/*
 * Runs the language server; its result becomes the process's exit status.
 */
#include <lsp_server/run.hpp>

int main() { return brintdb::lsp_server::run(); }
