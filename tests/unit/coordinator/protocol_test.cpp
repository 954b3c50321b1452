/*
 * Checks the coordinator's wire format from both ends: JSON payloads into client messages, server
 * messages into frames, and frames read from a real socket. The decoding tests call
 * decode_client_msg on bare payloads and compare exact error texts. The frame tests write a length
 * header and payload on one end of a SocketPair and let read_frame take them from the other. The
 * last test feeds randomly edited payloads to the decoder.
 */
#include <gtest/gtest.h>

#include "coordinator/protocol.hpp"

#include <thread>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace brintdb::coordinator;
using brintdb::IoErrorKind;

namespace {

// A view without a copy, so the text must outlive the span. The length comes from the view, so
// zero bytes inside a payload are kept.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes b(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Gives `depth` arrays inside one another: nested(2) is `[[]]`.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// A case with a message must decode to exactly that message, and its error text is not looked at.
// A case with nullopt must fail with exactly that text.
struct DecodeCase {
    const char* name;
    std::string payload;
    std::optional<ClientMsg> message;  // expected result, or
    std::string error;                 // the expected error text
};

}  // namespace

// A position names the last byte looked at, not the start of the faulty value: in
// `{"type":"RequestTurm"}` column 21 is the closing quote of the tag. An empty payload has column
// 0. Faults in a field are reported without a position, and ahead of trailing text:
// `"snapshot_lsn":true} x` complains about the boolean.
TEST(Protocol, DecodesRequestsAndRefusesMalformedOnes) {
    // The object around a nested value counts as one level, so 126 arrays make the permitted 127
    // and 127 arrays are one too many. The text before the arrays is 28 bytes long, so the 127th
    // bracket is at column 155. In the array form the tag is not counted: RequestTurn takes two or
    // three elements, and a missing deadline becomes 0. An explicit null deadline is refused,
    // though. An integer of 2^64 no longer fits u64 and is reported as a floating point number.
    const std::vector<DecodeCase> cases = {
        // Round trips, in both the object and the array form.
        {"request turn", R"({"type":"RequestTurn","write_set_keys":[[1,2],[]],"snapshot_lsn":9,"client_deadline_ms":300})",
         RequestTurn{{{1, 2}, {}}, 9, 300}, ""},
        {"tag last, members in any order, whitespace",
         "{ \"snapshot_lsn\" : 5,\n\t\"write_set_keys\": [ ], \"type\": \"RequestTurn\" }\n", RequestTurn{{}, 5, 0},
         ""},
        {"committed",
         R"({"type":"Committed","turn_id":3,"model_tags":[[117]],"row_indices":[18446744073709551615],"change_kinds":[2],"opaque_row_bytes":[[0,255]]})",
         Committed{3, {b("u")}, {18446744073709551615ull}, {2}, {{0, 255}}}, ""},
        {"disconnect with further members", R"({"reason":"done","type":"Disconnect"})", Disconnect{}, ""},
        {"unknown members are skipped", R"({"type":"RequestTurn","x":{"a":[1,"b"]},"write_set_keys":[],"snapshot_lsn":0})",
         RequestTurn{}, ""},
        {"escaped key", R"({"typ\u0065":"Disconnect"})", Disconnect{}, ""},
        {"array form", R"(["RequestTurn",[[7]],5])", RequestTurn{{{7}}, 5, 0}, ""},
        {"array form committed", R"(["Committed",1,[],[],[],[]])", Committed{1, {}, {}, {}, {}}, ""},
        {"127 levels of nesting", R"({"type":"Disconnect","deep":)" + nested(126) + "}", Disconnect{}, ""},

        // Syntax and tag faults carry a position.
        {"empty payload", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
        {"not JSON", "hello", std::nullopt, "expected value at line 1 column 1"},
        {"cut short", R"({"type":)", std::nullopt, "EOF while parsing a value at line 1 column 8"},
        {"128 levels of nesting", R"({"type":"Disconnect","deep":)" + nested(127) + "}", std::nullopt,
         "recursion limit exceeded at line 1 column 155"},
        {"neither object nor array", "5", std::nullopt,
         "invalid type: integer `5`, expected internally tagged enum ClientMsg at line 1 column 1"},
        {"no tag", "{}", std::nullopt, "missing field `type` at line 1 column 2"},
        {"empty array", "[]", std::nullopt, "missing field `type` at line 1 column 2"},
        {"tag not a string", R"({"type":5})", std::nullopt,
         "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {"unknown message", R"({"type":"RequestTurm"})", std::nullopt,
         "unknown variant `RequestTurm`, expected one of `RequestTurn`, `Committed`, `Disconnect` at line 1 column 21"},
        {"two tags", R"({"type":"Disconnect","type":"Disconnect"})", std::nullopt,
         "duplicate field `type` at line 1 column 27"},
        {"two objects", R"({"type":"Disconnect"} {})", std::nullopt, "trailing characters at line 1 column 23"},
        {"trailing comma", R"({"type":"Disconnect",})", std::nullopt, "trailing comma at line 1 column 22"},
        {"invalid escape", R"({"type":"\x"})", std::nullopt, "invalid escape at line 1 column 11"},
        {"lone surrogate", R"({"type":"Disconnect","r":"\udc00"})", std::nullopt,
         "lone leading surrogate in hex escape at line 1 column 32"},
        {"surrogate pair and raw UTF-8", "{\"type\":\"Disconnect\",\"r\":\"\\ud83d\\ude00 \xc3\xa9\"}", Disconnect{}, ""},
        {"invalid UTF-8", "{\"type\":\"Disconnect\",\"r\":\"\xff\"}", std::nullopt,
         "invalid unicode code point at line 1 column 27"},
        {"position on a later line", "{\n  \"type\": \"Disconnect\"\n  \"x\": 1}", std::nullopt,
         "expected `,` or `}` at line 3 column 3"},

        // Field faults carry none, and come before trailing text.
        {"deadline null", R"({"type":"RequestTurn","write_set_keys":[],"snapshot_lsn":0,"client_deadline_ms":null})",
         std::nullopt, "invalid type: null, expected u64"},
        {"tags as strings",
         R"({"type":"Committed","turn_id":1,"model_tags":["a"],"row_indices":[],"change_kinds":[],"opaque_row_bytes":[]})",
         std::nullopt, "invalid type: string \"a\", expected a sequence"},
        {"key byte 256", R"({"type":"RequestTurn","write_set_keys":[[256]],"snapshot_lsn":0})", std::nullopt,
         "invalid value: integer `256`, expected u8"},
        {"negative lsn", R"({"type":"RequestTurn","write_set_keys":[],"snapshot_lsn":-1})", std::nullopt,
         "invalid value: integer `-1`, expected u64"},
        {"fractional lsn", R"({"type":"RequestTurn","write_set_keys":[],"snapshot_lsn":1.0})", std::nullopt,
         "invalid type: floating point `1.0`, expected u64"},
        {"lsn beyond u64", R"({"type":"RequestTurn","write_set_keys":[],"snapshot_lsn":18446744073709551616})",
         std::nullopt, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"keys not a list", R"({"type":"RequestTurn","write_set_keys":{},"snapshot_lsn":0})", std::nullopt,
         "invalid type: map, expected a sequence"},
        {"key list of numbers", R"({"type":"RequestTurn","write_set_keys":[1],"snapshot_lsn":0})", std::nullopt,
         "invalid type: integer `1`, expected a sequence"},
        {"missing fields in order", R"({"type":"Committed","row_indices":[]})", std::nullopt, "missing field `turn_id`"},
        {"wrong value before a duplicate", R"({"type":"Committed","turn_id":"x","turn_id":1})", std::nullopt,
         "invalid type: string \"x\", expected u64"},
        {"duplicate before missing", R"({"type":"Committed","turn_id":1,"turn_id":2})", std::nullopt,
         "duplicate field `turn_id`"},
        {"field fault before trailing text", R"({"type":"RequestTurn","snapshot_lsn":true} x)", std::nullopt,
         "invalid type: boolean `true`, expected u64"},
        {"array form with too many", R"(["RequestTurn",[],5,6,7])", std::nullopt,
         "invalid length 4, expected 3 elements in sequence"},
        {"array form with too few", R"(["RequestTurn",[]])", std::nullopt,
         "invalid length 1, expected struct variant ClientMsg::RequestTurn with 3 elements"},
        {"array form committed too few", R"(["Committed",1])", std::nullopt,
         "invalid length 1, expected struct variant ClientMsg::Committed with 5 elements"},
        {"kind byte out of range",
         R"({"type":"Committed","turn_id":1,"model_tags":[],"row_indices":[],"change_kinds":[300],"opaque_row_bytes":[]})",
         std::nullopt, "invalid value: integer `300`, expected u8"},
    };
    // The case name is traced because many payloads look alike in a failure message.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_client_msg(as_bytes(c.payload));
        if (c.message) {
            // The decoder's error is printed on failure, which shows why a valid payload was
            // refused.
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(*decoded, *c.message);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

// A frame is a length of four bytes, high byte first, followed by the JSON text without blanks.
// The length counts the payload alone, not itself.
TEST(Protocol, EncodesRepliesAsCompactJsonFrames) {
    struct Case {
        ServerMsg msg;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {Busy{}, R"({"type":"Busy"})"},
        {Grant{7, 42}, R"({"type":"Grant","turn_id":7,"reserved_lsn":42})"},
        {Nack{{114, 0, 9}}, R"({"type":"Nack","conflict_key":[114,0,9]})"},
        {Nack{{}}, R"({"type":"Nack","conflict_key":[]})"},
        {Ack{18446744073709551615ull}, R"({"type":"Ack","lsn":18446744073709551615})"},
        {Error{"a\"b\nc\x01\x7f\xc3\xa9\\"}, "{\"type\":\"Error\",\"message\":\"a\\\"b\\nc\\u0001\x7f\xc3\xa9\\\\\"}"},
    };
    for (const Case& c : cases) {
        auto frame = encode_server_frame(c.msg);
        ASSERT_TRUE(frame);
        // The size is checked before the payload and header are cut out by iterator, since a
        // shorter frame would put those ranges past its end.
        ASSERT_EQ(frame->size(), 4 + c.payload.size());
        EXPECT_EQ(std::string(frame->begin() + 4, frame->end()), c.payload);
        const std::size_t n = c.payload.size();
        // The payloads here are far shorter than 65536 bytes, so the two high bytes of the length
        // are zero.
        const Bytes length = {0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), length);
    }
    // `{"type":"Busy"}` has 15 bytes, and the header adds 4.
    EXPECT_EQ(encode_server_frame(Busy{})->size(), 19u);
}

namespace {

// A connected pair: the test writes on `peer`, read_frame reads `server`.
struct SocketPair {
    int server = -1;
    int peer = -1;
    // The constructor uses EXPECT because a fatal gtest assertion returns from its function and is
    // not meant for constructors. The receive timeout is set on the end that read_frame uses.
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        server = fds[0];
        peer = fds[1];
        timeval tv{5, 0};  // no test may hang on a read
        setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // The peer is closed only if hang_up has not done so already; closing its number twice could
    // hit a descriptor opened in between.
    ~SocketPair() {
        ::close(server);
        if (peer >= 0) ::close(peer);
    }
    // The socket blocks, so a text larger than its buffer returns only once the other end is being
    // read. A failed assertion leaves this function, not the test that called it.
    void send(std::string_view bytes) const { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
    // The reader still gets the bytes already sent and then sees the end of the stream. Setting -1
    // tells the destructor that nothing is left to close.
    void hang_up() {
        ::close(peer);
        peer = -1;
    }
};

// Big-endian length: header(10) is the bytes 0, 0, 0, 10. The braces build the string from four
// characters, so zero bytes do not end it.
std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

}  // namespace

TEST(Protocol, FrameLimitIsCheckedBeforeThePayloadIsRead) {
    constexpr std::uint64_t kDefault = 16u << 20;
    SocketPair pair;
    // Only the header is sent. A reader that waited for the payload first would run into the
    // socket's timeout instead of giving the size error. It also leaves nothing unread, so the
    // same pair can serve the next frame.
    pair.send(header(kDefault + 1));
    auto refused = read_frame(pair.server, kDefault);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(refused.error().text(), "coordinator frame too large: 16777217 bytes (max 16777216)");

    // Exactly the limit is accepted.
    std::string payload = R"({"type":"Disconnect"})";
    // White space after the JSON value is allowed, so padding with blanks brings the payload to
    // exactly 16777216 bytes without changing the message.
    payload.resize(kDefault, ' ');
    // 16 MiB is more than a socket buffer normally holds, so sending and reading have to run at
    // the same time.
    std::thread writer([&] { pair.send(header(kDefault) + payload); });
    auto accepted = read_frame(pair.server, kDefault);
    // The thread is joined before the assertion, because a fatal failure returns at once and
    // destroying an unjoined thread ends the process.
    writer.join();
    ASSERT_TRUE(accepted) << accepted.error().text();
    EXPECT_TRUE(std::holds_alternative<Disconnect>(*accepted));
}

TEST(Protocol, FramesFollowEachOtherAndEmptyOrCutFramesFail) {
    {
        SocketPair pair;
        std::string a = R"({"type":"RequestTurn","write_set_keys":[],"snapshot_lsn":1})";
        std::string d = R"(["Disconnect"])";
        // Three frames go out in one send, so read_frame has to stop at each frame's end and leave
        // the rest in the socket. The third has length 0: its frame is complete, but empty text is
        // not JSON, hence InvalidData and not UnexpectedEof.
        pair.send(header(static_cast<std::uint32_t>(a.size())) + a + header(static_cast<std::uint32_t>(d.size())) + d +
                  header(0));
        EXPECT_EQ(*read_frame(pair.server, 1024), ClientMsg(RequestTurn{{}, 1, 0}));
        EXPECT_EQ(*read_frame(pair.server, 1024), ClientMsg(Disconnect{}));
        auto empty = read_frame(pair.server, 1024);
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().kind, IoErrorKind::InvalidData);
        EXPECT_EQ(empty.error().text(), "EOF while parsing a value at line 1 column 0");
    }
    // The first text stops inside the header, the second after 4 of 10 promised payload bytes. The
    // length 2 is given explicitly because a literal of zero bytes would otherwise make an empty
    // string.
    for (std::string cut : {std::string("\0\0", 2), header(10) + "{\"ty"}) {
        SocketPair pair;
        pair.send(cut);
        // Without hanging up, the reader would wait for the missing bytes until its timeout rather
        // than see the end of the stream.
        pair.hang_up();
        auto result = read_frame(pair.server, 1024);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, IoErrorKind::UnexpectedEof);
        EXPECT_EQ(result.error().text(), "failed to fill whole buffer");
    }
}

// Mutations of valid requests never crash the decoder and never decode a
// payload that is not one JSON value into a message silently: each mutant
// either decodes or names a fault.
TEST(Protocol, MutatedPayloadsDecodeOrFailCleanly) {
    // The seeds cover both message forms, nested lists and a surrogate pair, so that small edits
    // reach different parts of the decoder.
    const std::vector<std::string> seeds = {
        R"({"type":"RequestTurn","write_set_keys":[[1,2],[3]],"snapshot_lsn":9,"client_deadline_ms":300})",
        R"({"type":"Committed","turn_id":3,"model_tags":[[117]],"row_indices":[1],"change_kinds":[2],"opaque_row_bytes":[[0,255]]})",
        R"(["RequestTurn",[[7]],5])",
        R"({"type":"Disconnect","r":"\ud83d\ude00 x"})",
    };
    const std::string alphabet = "{}[]\",:0123456789-.eE \\tfnu\xff\x00";
    // A fixed start gives the same mutants on every run, so a failure can be repeated. It must not
    // be zero, since shifts and exclusive-ors of zero give zero for ever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string payload = seeds[next() % seeds.size()];
        // Between one and four edits are made. The loop also ends when the payload becomes empty,
        // because the position is taken modulo its size.
        for (int edits = 1 + static_cast<int>(next() % 4); edits > 0 && !payload.empty(); --edits) {
            const std::size_t at = next() % payload.size();
            // Replaces, removes or inserts one byte. The position is always that of an existing
            // byte, so an insertion lands before it and never after the last one.
            switch (next() % 3) {
            case 0: payload[at] = alphabet[next() % alphabet.size()]; break;
            case 1: payload.erase(at, 1); break;
            default: payload.insert(at, 1, alphabet[next() % alphabet.size()]); break;
            }
        }
        auto result = decode_client_msg(as_bytes(payload));
        // Some edits leave the payload valid, for instance a changed digit, so either outcome is
        // accepted; a refusal must carry a text.
        if (result) {
            ++decoded;
        } else {
            EXPECT_FALSE(result.error().empty()) << payload;
        }
    }
    // Guards the test itself: if every mutant were refused, the successful path would go untested.
    EXPECT_GT(decoded, 0);
}
