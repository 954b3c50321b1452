// The language server's entry: serves the protocol on standard input and
// output until the input ends or the editor says `exit`, and answers the
// process's exit status. Reads no argument, environment variable or file.
#pragma once

namespace brintdb::lsp_server {

int run();

}  // namespace brintdb::lsp_server
