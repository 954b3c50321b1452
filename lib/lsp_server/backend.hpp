// The server's semantic state: the document store and the handlers that
// read and write it. It speaks in plain records; the protocol layer turns
// messages into calls and answers into messages.
//
// One reader-writer lock guards the store. An analysis parses outside it and
// takes it for writing only to insert the finished Document; the requests
// hold it for reading while they compute, so each answer comes from one
// consistent Document. Nothing is sent while the lock is held.
#pragma once

#include <lsp_server/document.hpp>
#include <lsp_server/position_codec.hpp>
#include <lsp_server/records.hpp>

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace brintdb::lsp_server {

// What the server sends to the editor on its own.
class Client {
public:
    virtual ~Client() = default;
    virtual void publish_diagnostics(const std::string& uri, std::vector<Diagnostic> diagnostics,
                                     int32_t version) = 0;
    // An informational log line.
    virtual void log_message(std::string message) = 0;
};

// One analysis of a text: what to store and what to publish, with ranges
// counted in characters and sorted by their start.
struct Analysis {
    Document document;
    std::vector<Diagnostic> diagnostics;
};
Analysis analyse(std::string text);

class Backend {
public:
    // Positions in requests and answers are in the editor's columns, which
    // `codec` translates against the stored line.
    Backend(Client& client, const PositionCodec& codec) : client_(client), codec_(codec) {}

    void initialized();
    void did_open(const std::string& uri, std::string text, int32_t version);
    // `last_text` is the text of the last content change; none does nothing.
    void did_change(const std::string& uri, std::optional<std::string> last_text, int32_t version);
    void did_save(const std::string& uri);
    void on_change(const std::string& uri, std::string text, int32_t version);

    // Each answers nothing when the store holds no document for `uri`.
    std::optional<std::vector<CompletionItem>> completion(const std::string& uri, Position position) const;
    std::optional<Hover> hover(const std::string& uri, Position position) const;
    std::optional<Location> goto_definition(const std::string& uri, Position position) const;
    std::optional<WorkspaceEdit> rename(const std::string& uri, Position position, const std::string& new_name) const;

    // A copy of the stored document.
    std::optional<Document> document(const std::string& uri) const;

private:
    // Under the read lock: `compute` with the stored document and the
    // position in characters; nothing when the store does not hold `uri`.
    template <class F>
    auto read_document(const std::string& uri, Position position, F compute) const
        -> decltype(compute(std::declval<const Document&>(), position));

    Client& client_;
    const PositionCodec& codec_;
    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, Document> documents_;
};

}  // namespace brintdb::lsp_server
