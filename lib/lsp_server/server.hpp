// The protocol side of the server: reads framed JSON-RPC messages in
// arrival order, enforces the connection's life cycle, and hands the work
// to the Backend on a pool of four workers. Answers and the server's own
// notifications leave through one outgoing queue.
#pragma once

#include <lsp_server/backend.hpp>
#include <lsp_server/document_order.hpp>
#include <lsp_server/outgoing.hpp>
#include <lsp_server/task_pool.hpp>
#include <lsp_server/utf16.hpp>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>

namespace brintdb::lsp_server {

class Server {
public:
    Server(int input_fd, int output_fd);
    ~Server();

    // Serves until the input ends or `exit` arrives; the process's exit
    // status: 1 for an `exit` without `shutdown` before it, else 0.
    int serve();

private:
    using json = nlohmann::json;
    enum class State { NotInitialized, Initialized, ShutDown, Exited };

    // Sends through the outgoing queue; the Backend's way to the editor.
    class Wire final : public Client {
    public:
        explicit Wire(OutgoingQueue& out) : out_(out) {}
        void publish_diagnostics(const std::string& uri, std::vector<Diagnostic> diagnostics,
                                 int32_t version) override;
        void log_message(std::string message) override;

    private:
        OutgoingQueue& out_;
    };

    void handle_body(const std::string& body);
    void handle_request(const json& id, const std::string& method, json params);
    void handle_notification(const std::string& method, json params);
    void handle_text_change(const std::string& method, json params);
    void cancel(const json& params);

    // Runs `compute` on a worker once every earlier change of the document
    // is stored, then answers with its result.
    template <class Compute>
    void spawn_request(const json& id, const std::string& uri, Compute compute);

    void respond(const json& id, json result);
    void respond_error(const json& id, int code, const char* message);

    OutgoingQueue out_;
    Wire wire_;
    Utf16Codec codec_;
    Backend backend_;
    DocumentOrder order_;
    State state_ = State::NotInitialized;  // changed on the reading thread only

    std::mutex requests_mutex_;
    std::map<std::string, bool> in_flight_;  // request id's JSON text -> cancelled

    int input_fd_;
    TaskPool pool_;  // last: joined before anything it uses goes away
};

}  // namespace brintdb::lsp_server
