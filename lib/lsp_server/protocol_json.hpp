// The protocol's JSON forms of the semantic layer's records, and the few
// parameter shapes the server reads.
#pragma once

#include <lsp_server/records.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace brintdb::lsp_server::protocol {

using nlohmann::json;

json to_json(const Position& position);
json to_json(const Range& range);
json to_json(const Diagnostic& diagnostic);
json to_json(const CompletionItem& item);
json to_json(const Hover& hover);
json to_json(const Location& location);
json to_json(const WorkspaceEdit& edit);

// The whole `initialize` result.
json initialize_result();

// `params.textDocument.uri` as text.
std::optional<std::string> document_uri(const json& params);

struct TextDocumentPosition {
    std::string uri;
    Position position;
};
std::optional<TextDocumentPosition> text_document_position(const json& params);

// A 32-bit signed integer member.
std::optional<int32_t> int32_member(const json& object, const char* name);

// The text as one line of JSON; invalid UTF-8 becomes U+FFFD.
std::string dump(const json& value);

}  // namespace brintdb::lsp_server::protocol
