// The language server's entry: serves the protocol on standard input and
// output until the input ends. Reads no argument, environment variable or
// file.
#pragma once

namespace brintdb::lsp_server {

void run();

}  // namespace brintdb::lsp_server
