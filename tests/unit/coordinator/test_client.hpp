/*
 * Speaks the coordinator's protocol over a blocking Unix stream socket, one request and one reply
 * at a time. request_turn and commit build a JSON message, send adds a 4-byte big-endian length,
 * and send_raw pushes out the bytes; replies come back through read, read_payload and read_exact,
 * which polls so that a silent server cannot hang the caller. Replies are matched to requests by
 * order alone, so one instance must not be used by two threads at once. Failure to send, end of
 * stream and time-out all surface as nullopt.
 */
#pragma once

// A minimal client of the coordinator protocol for tests and the benchmark:
// JSON requests in, parsed JSON replies out, every read bounded in time.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace brintdb::coordinator::testing {

using nlohmann::json;

// Keys and rows may hold bytes that are not valid UTF-8, which a JSON string cannot carry, so they
// travel as numbers: "k1" becomes [107, 49]. Without the unsigned cast, bytes from 0x80 up would
// turn negative where char is signed.
inline json byte_array(std::string_view bytes) {
    json out = json::array();
    for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// The inverse of byte_array. Elements must be numbers from 0 to 255; get<int>() throws on another
// JSON type.
inline std::string bytes_of(const json& array) {
    std::string out;
    for (const auto& b : array) out.push_back(static_cast<char>(b.get<int>()));
    return out;
}

class Client {
public:
    // Connects, retrying for a short while until the server listens.
    explicit Client(const std::filesystem::path& socket, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        auto give_up = std::chrono::steady_clock::now() + patience;
        for (;;) {
            // Takes a new socket for each attempt, because POSIX leaves the state of a socket
            // unspecified after a failed connect.
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copies one byte less than the array holds, so the zeroed structure keeps its
            // terminating NUL.
            std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
            // Saved before close(), which may overwrite errno. A later success does not reset it,
            // so it is meaningful only while connected() is false.
            connect_errno_ = errno;
            ::close(fd_);
            fd_ = -1;
            // Checked after the attempt, so even zero patience gives one try.
            if (std::chrono::steady_clock::now() > give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Tells whether a descriptor is held, not whether the server is still there; closed_by_server
    // answers that.
    bool connected() const { return fd_ >= 0; }
    int connect_errno() const { return connect_errno_; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the descriptor as gone, so that the destructor does not close a number the system
        // may have given to another file.
        fd_ = -1;
    }

    bool send_raw(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // May accept just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed peer into an error return instead of a SIGPIPE that would kill the test
            // process.
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool send_payload(std::string_view payload) {
        std::string frame(4, '\0');
        auto n = static_cast<std::uint32_t>(payload.size());
        // Most significant byte first: for 300 bytes (0x012C) the shifts 24, 16, 8 and 0 give 0,
        // 0, 1, 44.
        for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
        frame += payload;
        return send_raw(frame);
    }

    bool send(const json& msg) { return send_payload(msg.dump()); }

    // The raw payload of the next reply; nullopt on end of stream or time-out.
    std::optional<std::string> read_payload(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string header;
        if (!read_exact(header, 4, timeout)) return std::nullopt;
        std::uint32_t n = 0;
        // The cast keeps a byte of 0x80 or more from being sign-extended over the higher bits. The
        // header 0, 0, 1, 44 gives 1 * 256 + 44 = 300.
        for (char c : header) n = (n << 8) | static_cast<unsigned char>(c);
        std::string payload;
        // The time allowed starts afresh for the payload, so one reply can take up to twice
        // `timeout`.
        if (!read_exact(payload, n, timeout)) return std::nullopt;
        return payload;
    }

    std::optional<json> read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto payload = read_payload(timeout);
        if (!payload) return std::nullopt;
        // Throws on a payload that is not JSON; nullopt is kept for a missing reply.
        return json::parse(*payload);
    }

    // True when the server closed the stream (within `timeout`).
    bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string ignored;
        // A byte that arrives means the server answered, and a time-out leaves the flag unset;
        // both give false.
        return !read_exact(ignored, 1, timeout) && last_read_was_eof_;
    }

    std::optional<json> request_turn(const std::vector<std::string>& keys, std::uint64_t snapshot,
                                     std::uint64_t deadline_ms = 0) {
        json key_list = json::array();
        for (const auto& k : keys) key_list.push_back(byte_array(k));
        json msg = {{"type", "RequestTurn"}, {"write_set_keys", key_list}, {"snapshot_lsn", snapshot}};
        // Zero stands for "no deadline" and leaves the member out of the message altogether.
        if (deadline_ms != 0) msg["client_deadline_ms"] = deadline_ms;
        if (!send(msg)) return std::nullopt;
        return read();
    }

    struct Row {
        std::string tag;
        std::uint64_t index = 0;
        std::uint8_t kind = 0;
        std::string bytes;
    };

    // Splits the rows into four parallel arrays in which position i describes row i. Static, so
    // that a test can send a commit without waiting for its reply.
    static json committed_msg(std::uint64_t turn_id, const std::vector<Row>& rows) {
        // Created as arrays explicitly, since a default json is null and would stay null for an
        // empty row list.
        json tags = json::array(), indices = json::array(), kinds = json::array(), bytes = json::array();
        for (const Row& r : rows) {
            tags.push_back(byte_array(r.tag));
            indices.push_back(r.index);
            kinds.push_back(r.kind);
            bytes.push_back(byte_array(r.bytes));
        }
        return {{"type", "Committed"}, {"turn_id", turn_id}, {"model_tags", tags}, {"row_indices", indices},
                {"change_kinds", kinds}, {"opaque_row_bytes", bytes}};
    }

    std::optional<json> commit(std::uint64_t turn_id, const std::vector<Row>& rows) {
        if (!send(committed_msg(turn_id, rows))) return std::nullopt;
        return read();
    }

private:
    // Fills `out` with exactly n bytes or returns false, in which case its content is not usable.
    // The time limit covers the whole read, however many pieces arrive.
    bool read_exact(std::string& out, std::size_t n, std::chrono::milliseconds timeout) {
        last_read_was_eof_ = false;
        out.resize(n);
        std::size_t done = 0;
        auto until = std::chrono::steady_clock::now() + timeout;
        while (done < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            // A time-out or an interrupted poll goes round again, and the check of the remaining
            // time ends the loop.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
            // Linux reports ECONNRESET when a Unix socket's peer closes with unread data, so it
            // counts as an end of stream too.
            if (got == 0 || (got < 0 && errno == ECONNRESET)) {
                last_read_was_eof_ = true;
                return false;
            }
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
    int connect_errno_ = 0;
    bool last_read_was_eof_ = false;
};

}  // namespace brintdb::coordinator::testing
