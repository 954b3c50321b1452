#pragma once

// A small JSON reader for request payloads. It keeps object members in order
// with repeated keys (the message decoder must see duplicates), classifies
// numbers the way the protocol's integer rules need, limits nesting, and
// reports where in the text reading stopped.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brintdb::coordinator::json {

struct Value;

struct Null {};
struct Array {
    std::vector<Value> items;
};
// An array of nothing but non-negative integers, kept flat: byte strings and
// index lists are such arrays, and they are by far the bulk of a payload.
struct Numbers {
    std::vector<std::uint64_t> items;
};
struct Object {
    std::vector<std::string> keys;
    std::vector<Value> values;
};
struct Negative {
    std::int64_t value;
};

struct Value {
    // uint64_t: a non-negative integer of the u64 range; Negative: a negative
    // integer of the i64 range; double: every other number.
    std::variant<Null, bool, std::uint64_t, Negative, double, std::string, Numbers, Array, Object> v;
};

// "integer `5`", "string \"x\"", "sequence", "map", ... : how a found value
// is named in "invalid type" and "invalid value" texts.
std::string describe(const Value& value);

// The position reading stopped at, as " at line L column C".
std::string position_suffix(std::string_view text, std::size_t offset);

// Reads one value at a time from a text, with the reader's error texts.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> text);

    // Skips whitespace; false at the end of the text (no error is set).
    bool skip_whitespace_then_peek(char& next);
    // The others return false after setting `error()`.
    bool parse_value(Value& out);
    bool parse_string(std::string& out);
    bool expect(char c, const char* what);
    // Enters an array or object: counts nesting against the limit.
    bool enter();
    void leave() { ++remaining_depth_; }
    void advance() { ++pos_; }
    // Sets `error()` to the message followed by the current position.
    void fail(std::string_view message);

    const std::string& error() const { return error_; }
    std::size_t offset() const { return pos_; }

private:
    bool parse_number(Value& out);
    bool parse_literal(std::string_view word, Value value, Value& out);
    bool parse_array(Value& out);
    bool parse_object(Value& out);
    bool parse_hex4(std::uint32_t& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = 128;
    std::string error_;
};

}  // namespace brintdb::coordinator::json
