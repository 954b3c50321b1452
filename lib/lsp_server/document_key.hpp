// The one key under which a document is stored, computed the same way for
// every message that names it, so that spellings of one URI meet.
#pragma once

#include <string>
#include <string_view>

namespace brintdb::lsp_server {

// For `file:` and `untitled:` URIs: scheme and host lower-cased, percent
// escapes with upper-case hex digits and unreserved characters decoded,
// and "." and ".." segments of an absolute path resolved. Every other URI is
// its own key.
std::string document_key(std::string_view uri);

}  // namespace brintdb::lsp_server
