// A JSON value read whole, for messages whose members must all be seen
// before they can be judged (object members are kept in order, repeated
// keys included), with numbers classified the way integer fields need.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace brintdb::json {

struct Value;

struct Null {};
struct Array {
    std::vector<Value> items;
};
// An array of nothing but non-negative integers, kept flat: byte strings and
// index lists are such arrays, and they are the bulk of a payload.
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
// is named in "invalid type" and "invalid value" messages.
std::string describe(const Value& value);

}  // namespace brintdb::json
