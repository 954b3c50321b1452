/*
 * Turns bytes from a stream socket into typed requests, and typed replies into bytes. read_frame
 * collects one frame through read_exact and passes its payload to decode_client_msg. Decoding has
 * two stages: a pass over the JSON finds the tag and holds the other values, then a build function
 * checks those values against the field table of the tagged variant. The stages are separate
 * because an object may name its type after its fields. For replies, encode_server_frame builds a
 * whole frame in memory and write_all sends a byte span to a socket. Calls share nothing but the
 * constant tables in shape_of.
 */
#include "coordinator/protocol.hpp"

#include <json/json_reader.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <sys/socket.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brintdb::coordinator {

namespace {

using json::JsonReader;
using json::Value;
using Fault = std::optional<std::string>;

// For a value of the wrong kind, such as a string where a number belongs; invalid_value is for a
// number that is out of range for its field.
std::string invalid_type(const Value& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", json::describe(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", json::describe(found), expected);
}

// ---- field values -------------------------------------------------------

Fault read_u64(const Value& value, std::uint64_t& out) {
    if (auto* n = std::get_if<std::uint64_t>(&value.v)) {
        out = *n;
        return {};
    }
    // A negative number is still a number, so it is reported as a bad value and not as a bad type.
    // On either fault `out` keeps what it held.
    if (std::holds_alternative<json::Negative>(value.v)) return invalid_value(value, "u64");
    return invalid_type(value, "u64");
}

Fault read_u8(const Value& value, std::uint8_t& out) {
    if (auto* n = std::get_if<std::uint64_t>(&value.v)) {
        // The bound is tested before the cast, which would otherwise wrap: 256 would be stored as
        // 0.
        if (*n > 255) return invalid_value(value, "u8");
        out = static_cast<std::uint8_t>(*n);
        return {};
    }
    if (std::holds_alternative<json::Negative>(value.v)) return invalid_value(value, "u8");
    return invalid_type(value, "u8");
}

// A list whose elements are read by `read_one`; flat integer arrays are
// offered element by element as plain values.
template <typename T, typename ReadOne>
Fault read_list(const Value& value, std::vector<T>& out, ReadOne read_one) {
    // Earlier contents are dropped first. After a fault `out` holds the elements read before the
    // bad one, so a caller must not use it unless the result is empty.
    out.clear();
    if (auto* numbers = std::get_if<json::Numbers>(&value.v)) {
        out.reserve(numbers->items.size());
        for (std::uint64_t n : numbers->items) {
            T element{};
            // Each integer is wrapped as a Value so that read_one sees the same type in both
            // forms. For a list of byte strings, the payload [1,2] therefore fails here, because
            // read_bytes finds a bare 1 where it needs a sequence.
            if (Fault fault = read_one(Value{n}, element)) return fault;
            out.push_back(std::move(element));
        }
        return {};
    }
    if (auto* array = std::get_if<json::Array>(&value.v)) {
        out.reserve(array->items.size());
        for (const Value& item : array->items) {
            T element{};
            if (Fault fault = read_one(item, element)) return fault;
            out.push_back(std::move(element));
        }
        return {};
    }
    return invalid_type(value, "a sequence");
}

// Handles flat integer arrays itself and leaves everything else to read_list, which takes general
// arrays element by element and rejects values that are not arrays. Both paths give the same
// "invalid value" text for an integer above 255.
Fault read_bytes(const Value& value, Bytes& out) {
    if (auto* numbers = std::get_if<json::Numbers>(&value.v)) {
        // The common case: copy without building a value per byte.
        out.resize(numbers->items.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (numbers->items[i] > 255) return invalid_value(Value{numbers->items[i]}, "u8");
            out[i] = static_cast<std::uint8_t>(numbers->items[i]);
        }
        return {};
    }
    return read_list(value, out, read_u8);
}

Fault read_byte_strings(const Value& value, std::vector<Bytes>& out) { return read_list(value, out, read_bytes); }
Fault read_u64_list(const Value& value, std::vector<std::uint64_t>& out) { return read_list(value, out, read_u64); }
Fault read_u8_list(const Value& value, Bytes& out) { return read_bytes(value, out); }

// ---- variants -----------------------------------------------------------

enum class Tag { RequestTurn, Committed, Disconnect };

// One entry of a variant's field table. If `required` is false the field may be left out, and the
// message then keeps the default set by its struct, such as 0 for client_deadline_ms.
struct Field {
    const char* name;
    bool required;
};

// One field reader per variant field, in the order of the variant's fields.
using FieldReader = Fault (*)(const Value&, ClientMsg&);

// Binds a struct member and a value reader at compile time, so that readers for different member
// types share the plain function pointer type FieldReader. std::get throws if msg holds another
// variant, so msg must come from empty_message with the same tag as the table.
template <auto Member, auto Reader>
Fault into_request(const Value& v, ClientMsg& msg) {
    return Reader(v, std::get<RequestTurn>(msg).*Member);
}
template <auto Member, auto Reader>
Fault into_committed(const Value& v, ClientMsg& msg) {
    return Reader(v, std::get<Committed>(msg).*Member);
}

// `fields` and `readers` run in parallel: readers[i] stores the value of fields[i]. Both build
// functions use one index for the two lists, so an entry added to or moved in one needs the same
// change in the other.
struct VariantShape {
    const char* name;
    std::vector<Field> fields;
    std::vector<FieldReader> readers;
};

// The tables are function-local statics, built on the first call and constant afterwards. The
// language makes that first initialisation thread-safe, which matters because connections are
// served on separate threads. The order of the fields is also part of the protocol, since the
// array form identifies them by position.
const VariantShape& shape_of(Tag tag) {
    static const VariantShape request{
        "RequestTurn",
        {{"write_set_keys", true}, {"snapshot_lsn", true}, {"client_deadline_ms", false}},
        {into_request<&RequestTurn::write_set_keys, read_byte_strings>,
         into_request<&RequestTurn::snapshot_lsn, read_u64>,
         into_request<&RequestTurn::client_deadline_ms, read_u64>}};
    static const VariantShape committed{
        "Committed",
        {{"turn_id", true}, {"model_tags", true}, {"row_indices", true}, {"change_kinds", true},
         {"opaque_row_bytes", true}},
        {into_committed<&Committed::turn_id, read_u64>, into_committed<&Committed::model_tags, read_byte_strings>,
         into_committed<&Committed::row_indices, read_u64_list>,
         into_committed<&Committed::change_kinds, read_u8_list>,
         into_committed<&Committed::opaque_row_bytes, read_byte_strings>}};
    static const VariantShape disconnect{"Disconnect", {}, {}};
    switch (tag) {
    case Tag::RequestTurn: return request;
    case Tag::Committed: return committed;
    case Tag::Disconnect: break;
    }
    return disconnect;
}

// Default-constructs the alternative that belongs to the tag, which the field readers then fill in
// place.
ClientMsg empty_message(Tag tag) {
    switch (tag) {
    case Tag::RequestTurn: return RequestTurn{};
    case Tag::Committed: return Committed{};
    case Tag::Disconnect: break;
    }
    return Disconnect{};
}

// Object form: members in order, first fault wins, then missing fields.
std::expected<ClientMsg, std::string> build_from_members(Tag tag, const json::Object& held) {
    ClientMsg msg = empty_message(tag);
    // Disconnect has no fields, so whatever other members the object carried are ignored.
    if (tag == Tag::Disconnect) return msg;
    const VariantShape& shape = shape_of(tag);
    std::vector<bool> seen(shape.fields.size(), false);
    for (std::size_t m = 0; m < held.keys.size(); ++m) {
        auto field = std::find_if(shape.fields.begin(), shape.fields.end(),
                                  [&](const Field& f) { return held.keys[m] == f.name; });
        // Unknown members are skipped, even when repeated, so a client may send extra names
        // without being refused.
        if (field == shape.fields.end()) continue;
        const auto index = static_cast<std::size_t>(field - shape.fields.begin());
        // A repeat is refused before its value is read. With snapshot_lsn given as 5 and then as
        // "x", the error is the duplicate field and not the invalid type.
        if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", field->name));
        if (Fault fault = shape.readers[index](held.values[m], msg)) return std::unexpected(*fault);
        seen[index] = true;
    }
    // Runs after all members were read, so a bad value is reported ahead of a missing field. Of
    // several missing fields, the first in table order is named.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i]) {
            return std::unexpected(fmt::format("missing field `{}`", shape.fields[i].name));
        }
    }
    return msg;
}

// Array form: the fields in order, without names.
std::expected<ClientMsg, std::string> build_from_elements(Tag tag, const std::vector<Value>& held) {
    ClientMsg msg = empty_message(tag);
    const VariantShape& shape = shape_of(tag);
    const std::size_t count = shape.fields.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= held.size()) {
            // Stopping at the first absent optional field is enough only while optional fields
            // come last in the table. ["RequestTurn", [], 7] holds two elements after the tag,
            // reads both, and leaves client_deadline_ms at 0.
            if (!shape.fields[i].required) break;
            // The length leaves out the tag: ["RequestTurn", []] reports length 1 against 3
            // elements.
            return std::unexpected(fmt::format("invalid length {}, expected struct variant ClientMsg::{} with {} elements",
                                               held.size(), shape.name, count));
        }
        if (Fault fault = shape.readers[i](held[i], msg)) return std::unexpected(*fault);
    }
    // Unlike extra object members, extra elements are an error, as they have no name by which to
    // be ignored. For Disconnect the count is 0, so any element after the tag is refused.
    if (held.size() > count) {
        return std::unexpected(fmt::format("invalid length {}, expected {} element{} in sequence", held.size(), count,
                                           count == 1 ? "" : "s"));
    }
    return msg;
}

// ---- the tag ------------------------------------------------------------

std::unexpected<std::string> failure(const json::ReadError& error) { return std::unexpected(error.message); }

// Reads a whole value before checking it, so a tag that is not a string can be described in the
// error. Names must match exactly, including case.
std::expected<Tag, std::string> read_tag(JsonReader& reader) {
    auto value = reader.read_value();
    if (!value) return failure(value.error());
    auto* name = std::get_if<std::string>(&value->v);
    if (name == nullptr) return failure(reader.error_here(invalid_type(*value, "variant identifier")));
    if (*name == "RequestTurn") return Tag::RequestTurn;
    if (*name == "Committed") return Tag::Committed;
    if (*name == "Disconnect") return Tag::Disconnect;
    return failure(reader.error_here(
        fmt::format("unknown variant `{}`, expected one of `RequestTurn`, `Committed`, `Disconnect`", *name)));
}

// The object form: the tag may stand anywhere; every other member is held.
std::expected<Tag, std::string> read_object_form(JsonReader& reader, json::Object& held) {
    if (auto r = reader.begin_nested(); !r) return failure(r.error());
    std::optional<Tag> tag;
    bool first = true;
    while (true) {
        auto key = reader.next_key(first);
        if (!key) return failure(key.error());
        if (!*key) break;
        const bool is_tag = **key == "type";
        // Checked before the colon and value are read, so a second `type` fails even if it repeats
        // the same name.
        if (is_tag && tag) return failure(reader.error_here("duplicate field `type`"));
        if (auto r = reader.object_colon(); !r) return failure(r.error());
        if (is_tag) {
            auto t = read_tag(reader);
            if (!t) return t;
            tag = *t;
            continue;
        }
        auto value = reader.read_value();
        if (!value) return failure(value.error());
        // Key and value are pushed together, which keeps keys[m] and values[m] a pair for
        // build_from_members. They stay unchecked here because the tag may still follow, as in
        // {"snapshot_lsn":7,"type":"RequestTurn"}.
        held.keys.push_back(std::move(**key));
        held.values.push_back(std::move(*value));
    }
    reader.end_nested();
    if (auto r = reader.end_map(); !r) return failure(r.error());
    // The tag is required only once the object has closed, so malformed JSON is reported ahead of
    // a missing `type`.
    if (!tag) return failure(reader.error_here("missing field `type`"));
    return *tag;
}

// The array form: the tag first, then the fields in order.
std::expected<Tag, std::string> read_array_form(JsonReader& reader, std::vector<Value>& held) {
    if (auto r = reader.begin_nested(); !r) return failure(r.error());
    bool first = true;
    auto more = reader.next_element(first);
    if (!more) return failure(more.error());
    if (!*more) {
        reader.eat();
        return failure(reader.error_here("missing field `type`"));
    }
    // The first element must be the tag. The same `first` flag then goes on into the loop, so the
    // reader treats the fields as a continuation of one array.
    auto tag = read_tag(reader);
    if (!tag) return tag;
    while (true) {
        more = reader.next_element(first);
        if (!more) return failure(more.error());
        if (!*more) break;
        auto value = reader.read_value();
        if (!value) return failure(value.error());
        held.push_back(std::move(*value));
    }
    reader.end_nested();
    if (auto r = reader.end_seq(); !r) return failure(r.error());
    return tag;
}

// ---- frames -------------------------------------------------------------

IoError unexpected_eof() { return IoError::make(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

// Loops because recv on a stream may return fewer bytes than asked for. A size of 0 succeeds
// without touching the socket.
std::expected<void, IoError> read_exact(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // recv returns 0 when the peer has closed its side. That gives UnexpectedEof even if no
        // byte of a frame had arrived, so an orderly close between frames looks the same as one in
        // the middle.
        if (n == 0) return std::unexpected(unexpected_eof());
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// First piece of a payload buffer; it doubles as bytes arrive, so a declared
// length costs memory only once its bytes are really sent.
constexpr std::size_t kInitialPayloadBuffer = 64 * 1024;

}  // namespace

std::expected<ClientMsg, std::string> decode_client_msg(std::span<const std::uint8_t> payload) {
    // A request may nest 127 levels deep, as deep as the clients' JSON
    // library reads.
    JsonReader reader(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()), 127);
    // Only the first character after white space is looked at, to choose between the object and
    // array forms; the chosen reader then consumes it.
    auto c = reader.peek_ws();
    if (!c) return failure(reader.error_peek("EOF while parsing a value"));
    json::Object members;
    std::vector<Value> elements;
    const bool object_form = *c == '{';
    std::expected<Tag, std::string> tag;
    if (object_form) {
        tag = read_object_form(reader, members);
    } else if (*c == '[') {
        tag = read_array_form(reader, elements);
    } else {
        // Any other value is read in full first, so broken JSON gets its own syntax error and
        // valid JSON of the wrong kind is described.
        auto value = reader.read_value();
        if (!value) return failure(value.error());
        return failure(reader.error_here(invalid_type(*value, "internally tagged enum ClientMsg")));
    }
    if (!tag) return std::unexpected(tag.error());

    auto msg = object_form ? build_from_members(*tag, members) : build_from_elements(*tag, elements);
    if (!msg) return msg;
    // Text after the message is checked last, so a fault in the fields is reported ahead of
    // trailing characters.
    if (auto end = reader.end_of_input(); !end) return failure(end.error());
    return msg;
}

std::expected<ClientMsg, IoError> read_frame(int fd, std::uint64_t max_frame_bytes) {
    std::array<std::uint8_t, 4> header{};
    if (auto got = read_exact(fd, header.data(), header.size()); !got) return std::unexpected(got.error());
    // Each byte is widened before shifting, since a byte of 128 or more shifted by 24 would not
    // fit a signed int. The bytes 0, 0, 1, 44 give 256 + 44 = 300.
    const std::uint64_t length = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                                 (std::uint64_t{header[2]} << 8) | std::uint64_t{header[3]};
    // The announced payload stays unread on this error, so the stream is no longer at a frame
    // boundary and the next read_frame would take payload bytes for a header.
    if (length > max_frame_bytes) {
        return std::unexpected(IoError::make(
            IoErrorKind::InvalidData, fmt::format("coordinator frame too large: {} bytes (max {})", length, max_frame_bytes)));
    }
    Bytes payload;
    const auto total = static_cast<std::size_t>(length);
    std::size_t done = 0;
    while (done < total) {
        // At the top of each round the payload holds exactly `done` bytes. For a length of 200000
        // the buffer grows to 65536, then 131072, then 200000, and each round reads only the newly
        // added part.
        payload.resize(std::min(total, std::max(kInitialPayloadBuffer, done * 2)));
        const std::size_t want = payload.size() - done;
        if (auto got = read_exact(fd, payload.data() + done, want); !got) return std::unexpected(got.error());
        done += want;
    }
    // The whole payload has been consumed by now, so after a decoding error the socket still
    // stands at the start of the next frame.
    auto msg = decode_client_msg(payload);
    if (!msg) return std::unexpected(IoError::make(IoErrorKind::InvalidData, msg.error()));
    return *msg;
}

std::expected<Bytes, IoError> encode_server_frame(const ServerMsg& msg) {
    using nlohmann::ordered_json;
    // One overload per reply type, chosen by std::visit. The JSON library turns a braced list of
    // pairs that start with a string into an object, and ordered_json keeps the members in the
    // order written.
    struct ToJson {
        ordered_json operator()(const Grant& g) const {
            return {{"type", "Grant"}, {"turn_id", g.turn_id}, {"reserved_lsn", g.reserved_lsn}};
        }
        ordered_json operator()(const Nack& n) const {
            // Starts as an explicit array because a default JSON value is null, and an empty
            // conflict key must be sent as [].
            ordered_json key = ordered_json::array();
            for (std::uint8_t b : n.conflict_key) key.push_back(b);
            return {{"type", "Nack"}, {"conflict_key", key}};
        }
        ordered_json operator()(const Ack& a) const { return {{"type", "Ack"}, {"lsn", a.lsn}}; }
        ordered_json operator()(const Busy&) const { return {{"type", "Busy"}}; }
        ordered_json operator()(const Error& e) const { return {{"type", "Error"}, {"message", e.message}}; }
    };
    std::string payload;
    // Strict handling makes dump throw on invalid UTF-8, which can only come from the text of an
    // Error. The exception is turned into an InvalidData result here.
    try {
        // Compact, keys in declared order; controls escaped with lower-case
        // hex, everything from U+007F up written as raw UTF-8.
        payload = std::visit(ToJson{}, msg).dump(-1, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, e.what()));
    }
    // The header has 32 bits, so a longer payload would have its length cut off by the cast below.
    if (payload.size() > 0xFFFFFFFFull) {
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "reply does not fit a coordinator frame"));
    }
    const auto size = static_cast<std::uint32_t>(payload.size());
    Bytes frame;
    frame.reserve(4 + payload.size());
    // Sends the highest byte first, as read_frame expects; the cast keeps the low eight bits of
    // each shift. A size of 300 gives 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(size >> shift));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a closed peer shows up as an EPIPE error from send, returned below
        // like any other errno.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // No progress without an error is treated as a failure, since retrying could loop forever.
        if (n == 0) return std::unexpected(IoError::make(IoErrorKind::WriteZero, "failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace brintdb::coordinator
