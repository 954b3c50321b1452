/*
 * Runs the connection: one thread reads messages, checks them against the life cycle and posts the
 * slow work to the pool, whose workers compute and answer through the outgoing queue. Each text
 * change takes a ticket for its document on the reading thread, and each positioned request notes
 * the changes that arrived before it. Workers wait on these numbers, so a request sees at least
 * the edits sent ahead of it although tasks run in parallel. Cancelling only sets a flag in a map
 * guarded by a mutex; the worker that owns the request still sends its one answer.
 */
#include <lsp_server/server.hpp>

#include <lsp_server/document_key.hpp>
#include <lsp_server/framing.hpp>
#include <lsp_server/protocol_json.hpp>

#include <utility>

namespace brintdb::lsp_server {

namespace {

// The first five codes are JSON-RPC's own; the last two are added by the Language Server Protocol.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestCancelled = -32800;

constexpr size_t kWorkers = 4;

// Null and fractional ids are refused, so an id's JSON text can serve as its key among the
// requests in flight.
bool is_request_id(const nlohmann::json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

void Server::Wire::publish_diagnostics(const std::string& uri, std::vector<Diagnostic> diagnostics,
                                       int32_t version) {
    json list = json::array();
    for (const auto& diagnostic : diagnostics) list.push_back(protocol::to_json(diagnostic));
    out_.send(protocol::dump({{"jsonrpc", "2.0"},
                              {"method", "textDocument/publishDiagnostics"},
                              {"params", {{"uri", uri}, {"diagnostics", std::move(list)}, {"version", version}}}}));
}

void Server::Wire::log_message(std::string message) {
    // Message type 3 is the protocol's Info level.
    out_.send(protocol::dump(
        {{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", message}}}}));
}

Server::Server(int input_fd, int output_fd)
    : out_(output_fd), wire_(out_), backend_(wire_, codec_), input_fd_(input_fd), pool_(kWorkers) {}

// Workers can still queue answers, so they must end before the queue is finished. This also covers
// a Server whose serve() threw or was never called.
Server::~Server() {
    pool_.join();
    out_.finish();
}

int Server::serve() {
    MessageReader reader(input_fd_);
    bool shut_down = false;
    while (state_ != State::Exited) {
        auto message = reader.next();
        if (std::holds_alternative<MessageReader::End>(message)) break;
        if (auto* body = std::get_if<MessageReader::Body>(&message)) {
            handle_body(body->text);
        } else {
            // The message could not be framed, so its id is unknown and the error carries a null
            // one. Reading goes on.
            respond_error(nullptr, kParseError, "Parse error");
        }
        // `exit` overwrites the ShutDown state, so it is remembered here. With `shutdown` then
        // `exit`, the flag is true before the state becomes Exited and the status is 0; with
        // `exit` alone it stays false and the status is 1.
        shut_down = shut_down || state_ == State::ShutDown;
    }
    pool_.join();
    out_.finish();
    // `exit` without `shutdown` first asks for a failure status.
    return state_ == State::Exited && !shut_down ? 1 : 0;
}

void Server::handle_body(const std::string& body) {
    // With exceptions turned off, a syntax error gives a discarded value.
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) return respond_error(nullptr, kParseError, "Parse error");
    const auto version = message.find("jsonrpc");  // end() for anything but an object
    if (version == message.end() || *version != "2.0") {
        return respond_error(nullptr, kInvalidRequest, "Invalid request");
    }
    const auto method = message.find("method");
    const auto id = message.find("id");
    if (method == message.end()) {
        // An answer to a request of ours; the server sends none, so it is dropped.
        if (id != message.end() && (message.contains("result") || message.contains("error"))) return;
        return respond_error(nullptr, kInvalidRequest, "Invalid request");
    }
    // Until this test passes the id may have any type, so the errors up to here answer with null
    // instead of echoing it.
    if (!method->is_string() || (id != message.end() && !is_request_id(*id))) {
        return respond_error(nullptr, kInvalidRequest, "Invalid request");
    }
    json params = nullptr;
    if (auto found = message.find("params"); found != message.end()) {
        if (!found->is_object() && !found->is_array() && !found->is_null()) {
            return respond_error(id != message.end() ? *id : json(nullptr), kInvalidRequest, "Invalid request");
        }
        params = std::move(*found);
    }
    const std::string name = method->get<std::string>();
    // The presence of an id alone decides between a request, which must be answered, and a
    // notification.
    if (id != message.end()) return handle_request(*id, name, std::move(params));
    handle_notification(name, std::move(params));
}

void Server::handle_request(const json& id, const std::string& method, json params) {
    // The order of the tests fixes which error wins: `initialize` is accepted once, other requests
    // before it get their own code, and after `shutdown` each one is invalid, whatever its method.
    if (method == "initialize") {
        if (state_ != State::NotInitialized) return respond_error(id, kInvalidRequest, "Invalid request");
        state_ = State::Initialized;
        return respond(id, protocol::initialize_result());
    }
    if (state_ == State::NotInitialized) return respond_error(id, kServerNotInitialized, "Server not initialized");
    if (state_ == State::ShutDown) return respond_error(id, kInvalidRequest, "Invalid request");
    if (method == "shutdown") {
        state_ = State::ShutDown;
        return respond(id, nullptr);
    }

    const bool positioned = method == "textDocument/completion" || method == "textDocument/hover" ||
                            method == "textDocument/definition" || method == "textDocument/rename";
    // The method is tested before the parameters, so an unknown method is reported as such even
    // when its parameters are malformed.
    if (!positioned) return respond_error(id, kMethodNotFound, "Method not found");
    auto at = protocol::text_document_position(params);
    if (!at) return respond_error(id, kInvalidParams, "Invalid params");

    if (method == "textDocument/completion") {
        return spawn_request(id, at->uri, [this, at = *at] {
            const auto items = backend_.completion(at.uri, at.position);
            // Null means the backend gave no answer; an empty list is still sent as [].
            if (!items) return json(nullptr);
            json list = json::array();
            for (const auto& item : *items) list.push_back(protocol::to_json(item));
            return list;
        });
    }
    if (method == "textDocument/hover") {
        return spawn_request(id, at->uri, [this, at = *at] {
            const auto hover = backend_.hover(at.uri, at.position);
            return hover ? protocol::to_json(*hover) : json(nullptr);
        });
    }
    if (method == "textDocument/definition") {
        return spawn_request(id, at->uri, [this, at = *at] {
            const auto location = backend_.goto_definition(at.uri, at.position);
            return location ? protocol::to_json(*location) : json(nullptr);
        });
    }
    // Only rename gets this far. `params` is known to be an object, because a position was read
    // from it.
    const auto new_name = params.find("newName");
    if (new_name == params.end() || !new_name->is_string()) return respond_error(id, kInvalidParams, "Invalid params");
    spawn_request(id, at->uri, [this, at = *at, name = new_name->get<std::string>()] {
        const auto edit = backend_.rename(at.uri, at.position, name);
        return edit ? protocol::to_json(*edit) : json(nullptr);
    });
}

template <class Compute>
void Server::spawn_request(const json& id, const std::string& uri, Compute compute) {
    // Runs on the reading thread, so the count covers exactly the changes that arrived before this
    // request. Taken on a worker, it could include later ones.
    const std::string key = document_key(uri);
    const uint64_t seen_changes = order_.changes_arrived(key);
    // The JSON text keeps the number 1 and the string "1" apart, and cancel() builds the same key.
    const std::string id_text = protocol::dump(id);
    {
        // The entry must exist before the task is posted, or a fast worker would find nothing to
        // check or erase.
        std::lock_guard guard(requests_mutex_);
        in_flight_[id_text] = false;
    }
    pool_.post([this, id, key, seen_changes, id_text, compute = std::move(compute)]() mutable {
        auto cancelled = [&] {
            std::lock_guard guard(requests_mutex_);
            const auto found = in_flight_.find(id_text);
            return found != in_flight_.end() && found->second;
        };
        json result;
        bool failed = false;
        if (!cancelled()) {
            // Blocking a worker here cannot starve the pool: the changes waited for were posted
            // earlier and tasks are taken first in, first out, so other workers already have them
            // or have run them.
            order_.wait_for_stored(key, seen_changes);
            try {
                result = compute();
            } catch (...) {
                failed = true;
            }
        }
        bool was_cancelled = false;
        {
            // The flag is read again because a cancel may arrive during the computation, and its
            // result is then dropped. Reading and erasing under one lock means a later cancel
            // finds no entry.
            std::lock_guard guard(requests_mutex_);
            const auto found = in_flight_.find(id_text);
            if (found != in_flight_.end()) {
                was_cancelled = found->second;
                in_flight_.erase(found);
            }
        }
        if (was_cancelled) return respond_error(id, kRequestCancelled, "Request cancelled");
        if (failed) return respond_error(id, kInternalError, "Internal error");
        respond(id, std::move(result));
    });
}

void Server::handle_notification(const std::string& method, json params) {
    // `exit` is obeyed in any state. Flagging the requests lets workers skip those they have not
    // begun to compute.
    if (method == "exit") {
        state_ = State::Exited;
        out_.close();
        std::lock_guard guard(requests_mutex_);
        for (auto& entry : in_flight_) entry.second = true;
        return;
    }
    // Notifications have no answer, so one that comes too early, too late or with an unknown
    // method is dropped silently.
    if (state_ != State::Initialized) return;
    if (method == "$/cancelRequest") return cancel(params);
    if (method == "initialized") return backend_.initialized();
    if (method == "textDocument/didSave") {
        if (auto uri = protocol::document_uri(params)) backend_.did_save(*uri);
        return;
    }
    if (method == "textDocument/didOpen" || method == "textDocument/didChange") handle_text_change(method, std::move(params));
}

void Server::handle_text_change(const std::string& method, json params) {
    auto uri = protocol::document_uri(params);
    // Each early return must stay above the point where the ticket is taken: a ticket never marked
    // as stored would block later changes and requests for that document forever.
    if (!uri) return;
    json& document = params["textDocument"];
    std::optional<std::string> text;
    std::optional<int32_t> version = protocol::int32_member(document, "version");
    if (method == "textDocument/didOpen") {
        auto found = document.find("text");
        if (found == document.end() || !found->is_string() || !version) return;
        text = std::move(found->get_ref<std::string&>());
    } else {
        auto changes = params.find("contentChanges");
        if (changes == params.end() || !changes->is_array() || !version) return;
        if (changes->empty()) return;
        // Each entry holds a full text under the announced sync kind, so only the last one counts.
        auto& last = changes->back();
        auto found = last.is_object() ? last.find("text") : last.end();
        if (!last.is_object() || found == last.end() || !found->is_string()) return;
        text = std::move(found->get_ref<std::string&>());
    }
    const std::string key = document_key(*uri);
    const uint64_t ticket = order_.change_arrived(key);
    pool_.post([this, key, ticket, uri = std::move(*uri), text = std::move(*text), version = *version]() mutable {
        // Stores changes in arrival order: ticket 3 waits until 2 is stored, even if another
        // worker is still busy with 2.
        order_.wait_for_stored(key, ticket - 1);
        try {
            backend_.on_change(uri, std::move(text), version);
        } catch (...) {
            // Out of memory on a huge text: the store keeps the previous
            // document, and later changes must not wait for this one.
        }
        order_.mark_stored(key, ticket);
    });
}

void Server::cancel(const json& params) {
    if (!params.is_object()) return;
    const auto id = params.find("id");
    if (id == params.end() || !is_request_id(*id)) return;
    std::lock_guard guard(requests_mutex_);
    // An id that is unknown or already answered matches nothing and is ignored.
    if (auto found = in_flight_.find(protocol::dump(*id)); found != in_flight_.end()) found->second = true;
}

void Server::respond(const json& id, json result) {
    // A null result is still written out, since a JSON-RPC success must have the member;
    // `shutdown` relies on this.
    out_.send(protocol::dump({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}));
}

void Server::respond_error(const json& id, int code, const char* message) {
    out_.send(protocol::dump({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}));
}

}  // namespace brintdb::lsp_server
