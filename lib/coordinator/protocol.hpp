#pragma once

// The coordinator's wire protocol. Every message, in either direction, is one
// frame: a big-endian u32 payload length, then that many bytes of JSON (one
// object whose member "type" names the variant). Byte strings travel as JSON
// arrays of integers 0..255. Requests are `ClientMsg`, replies `ServerMsg`.

#include <io/io_error.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brintdb::coordinator {

using Bytes = std::vector<std::uint8_t>;

struct RequestTurn {
    std::vector<Bytes> write_set_keys;
    std::uint64_t snapshot_lsn = 0;
    // 0 when the writer named no deadline.
    std::uint64_t client_deadline_ms = 0;
    bool operator==(const RequestTurn&) const = default;
};

// Element i of each list describes written row i.
struct Committed {
    std::uint64_t turn_id = 0;
    std::vector<Bytes> model_tags;
    std::vector<std::uint64_t> row_indices;
    std::vector<std::uint8_t> change_kinds;
    std::vector<Bytes> opaque_row_bytes;
    bool operator==(const Committed&) const = default;
};

struct Disconnect {
    bool operator==(const Disconnect&) const = default;
};

using ClientMsg = std::variant<RequestTurn, Committed, Disconnect>;

struct Grant {
    std::uint64_t turn_id = 0;
    std::uint64_t reserved_lsn = 0;
    bool operator==(const Grant&) const = default;
};
struct Nack {
    Bytes conflict_key;
    bool operator==(const Nack&) const = default;
};
struct Ack {
    std::uint64_t lsn = 0;
    bool operator==(const Ack&) const = default;
};
struct Busy {
    bool operator==(const Busy&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

using ServerMsg = std::variant<Grant, Nack, Ack, Busy, Error>;

// Decodes one request payload; the error is the text of the fault.
std::expected<ClientMsg, std::string> decode_client_msg(std::span<const std::uint8_t> payload);

// Reads exactly one request frame from a connected stream socket. A declared
// length above `max_frame_bytes` is refused before any payload byte is read,
// and the payload buffer grows only as bytes arrive.
std::expected<ClientMsg, IoError> read_frame(int fd, std::uint64_t max_frame_bytes);

// One complete reply frame: length header and compact JSON payload.
std::expected<Bytes, IoError> encode_server_frame(const ServerMsg& msg);

// Writes all of `bytes`, continuing after partial writes and retrying after
// signals; never raises SIGPIPE.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace brintdb::coordinator
