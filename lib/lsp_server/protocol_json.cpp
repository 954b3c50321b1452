/*
 * Turns the semantic layer's records into the protocol's JSON and reads the few request parameters
 * the server needs. The writers nest: a diagnostic, location or edit uses the range writer, which
 * uses the position writer. The readers get JSON as the editor sent it, so they check presence,
 * type and range and answer an empty optional on a mismatch rather than throw. Nothing here keeps
 * state, so the reading thread and the workers can call in at the same time.
 */
#include <lsp_server/protocol_json.hpp>

#include <limits>

namespace brintdb::lsp_server::protocol {

namespace {

// The parser stores a non-negative integer as unsigned, so -1 and 1.0 both fail the type test. The
// value is read at 64 bits first, so 4294967296 is refused rather than cut down to 0.
std::optional<uint32_t> uint32_member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    const auto value = found->get<uint64_t>();
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The pointer refers into `object`, so it is good only while that value lives unchanged.
const json* object_member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace

json to_json(const Position& position) { return {{"line", position.line}, {"character", position.character}}; }

json to_json(const Range& range) { return {{"start", to_json(range.start)}, {"end", to_json(range.end)}}; }

json to_json(const Diagnostic& diagnostic) {
    return {{"range", to_json(diagnostic.range)},
            {"severity", static_cast<int>(diagnostic.severity)},
            {"source", diagnostic.source},
            {"message", diagnostic.message}};
}

json to_json(const CompletionItem& item) {
    json out = {{"label", item.label}, {"kind", static_cast<int>(item.kind)}, {"detail", item.detail}};
    // Absent optionals leave their key out altogether instead of writing null.
    if (item.documentation) out["documentation"] = *item.documentation;
    if (item.insert_text) out["insertText"] = *item.insert_text;
    if (item.snippet) out["insertTextFormat"] = 2;
    return out;
}

json to_json(const Hover& hover) { return {{"contents", hover.contents}}; }

json to_json(const Location& location) { return {{"uri", location.uri}, {"range", to_json(location.range)}}; }

json to_json(const WorkspaceEdit& edit) {
    json edits = json::array();
    for (const auto& change : edit.edits) {
        edits.push_back({{"range", to_json(change.range)}, {"newText", change.new_text}});
    }
    // The protocol maps each document's URI to its list of edits; this map has one key.
    json changes = json::object();
    changes[edit.uri] = std::move(edits);
    return {{"changes", std::move(changes)}};
}

json initialize_result() {
    // Sync kind 1 asks the editor for the full text on each change, which is what the server's
    // change handling reads.
    return {{"capabilities",
             {{"textDocumentSync", 1},
              {"hoverProvider", true},
              {"completionProvider", {{"triggerCharacters", {":", "@", "+", "&", "^", "*", "?", "["}}}},
              {"definitionProvider", true},
              {"renameProvider", true}}}};
}

std::optional<std::string> document_uri(const json& params) {
    const json* document = object_member(params, "textDocument");
    if (!document) return std::nullopt;
    const auto uri = document->find("uri");
    if (uri == document->end() || !uri->is_string()) return std::nullopt;
    return uri->get<std::string>();
}

std::optional<TextDocumentPosition> text_document_position(const json& params) {
    auto uri = document_uri(params);
    const json* position = object_member(params, "position");
    if (!uri || !position) return std::nullopt;
    const auto line = uint32_member(*position, "line");
    const auto character = uint32_member(*position, "character");
    if (!line || !character) return std::nullopt;
    return TextDocumentPosition{std::move(*uri), {*line, *character}};
}

std::optional<int32_t> int32_member(const json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // Values above the signed 64-bit range must be caught here: read as int64_t,
    // 18446744073709551615 would become -1 and pass.
    if (found->is_number_unsigned()) {
        const auto value = found->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        return static_cast<int32_t>(value);
    }
    const auto value = found->get<int64_t>();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

// An indent of -1 keeps the output on one line. The default error handler would throw on invalid
// UTF-8.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace brintdb::lsp_server::protocol
