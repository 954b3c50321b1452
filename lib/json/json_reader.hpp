// A strict pull reader for the JSON records of the stored files (migration
// files, backup archive headers, storage manifests) and of the commit
// coordinator's requests.
//
// Records are read field by field straight from the text, so that every
// failure names what went wrong and where reading stopped, in the messages
// these files have always reported: "missing field `id` at line 1
// column 2", "invalid type: integer `5`, expected a string at line 3 column
// 18", "trailing characters at line 9 column 1". The position is counted
// in bytes from 1; an error found while looking at the next character
// reports that character's column, one found after consuming a value
// reports the column of the value's last character.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <json/json_value.hpp>

namespace brintdb::json {

// The whole message, position included.
struct ReadError {
    std::string message;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

class JsonReader {
public:
    // Containers may nest `max_depth` deep.
    explicit JsonReader(std::string_view text, int max_depth = 128) : text_(text), max_depth_(max_depth) {}

    // Skips whitespace and returns the next byte without consuming it.
    std::optional<char> peek_ws();
    void eat() { ++pos_; }

    ReadError error_here(std::string_view message) const;  // after what was consumed
    ReadError error_peek(std::string_view message) const;  // at the next character

    // Fails with "invalid type: {found}, expected {expecting}"; like the
    // value it describes, a scalar is consumed first.
    ReadError invalid_type(std::string_view expecting);

    ReadResult<std::string> read_string(std::string_view expecting = "a string");
    ReadResult<bool> read_bool();
    ReadResult<std::uint32_t> read_u32();
    // An unsigned 64-bit count; `expecting` names it in messages ("u64", or
    // "usize" for sizes and lengths).
    ReadResult<std::uint64_t> read_u64(std::string_view expecting = "u64");
    // True for null (consumed); false when another value follows.
    ReadResult<bool> read_null_if_present();
    ReadResult<void> skip_value();
    // Any value, read whole.
    ReadResult<Value> read_value();

    // Array and object framing.
    ReadResult<void> begin_nested();  // checks the nesting limit and eats '[' or '{'
    void end_nested() { --depth_; }
    // True when another element follows (the reader stands on it).
    ReadResult<bool> next_element(bool& first);
    ReadResult<void> end_seq();
    // The next key of an object, or none at its closing brace.
    ReadResult<std::optional<std::string>> next_key(bool& first);
    ReadResult<void> object_colon();
    ReadResult<void> end_map();
    // Only whitespace may follow the value just read.
    ReadResult<void> end_of_input();

    // Reads a sequence, calling `element` for each element.
    ReadResult<void> read_seq(std::string_view expecting,
                              const std::function<ReadResult<void>(JsonReader&)>& element);
    // Reads an object of arbitrary keys, calling `member` with each key while
    // the reader stands on its value.
    ReadResult<void> read_map(std::string_view expecting,
                              const std::function<ReadResult<void>(std::string, JsonReader&)>& member);

private:
    struct Number {
        enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };
    ReadResult<Number> parse_number();
    ReadResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expecting);
    ReadResult<std::string> parse_string_body();  // after the opening quote
    ReadResult<void> parse_ident(std::string_view rest);
    ReadError position_error(std::string_view message, std::size_t index) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int max_depth_;
    int depth_ = 0;
};

// One member of a record, in declared order.
struct FieldSpec {
    std::string_view name;
    // May be left out of the object form (then it keeps its default).
    bool optional_in_object = false;
    // May be left out at the end of the array form.
    bool optional_in_array = false;
    std::function<ReadResult<void>(JsonReader&)> read;
};

struct StructShape {
    std::string_view expecting;    // "struct Migration"
    std::string_view length_text;  // "struct Migration with 8 elements"
};

// Reads a record given as an object of named members (unknown members are
// skipped, a repeated one refused) or as an array of the members in order.
ReadResult<void> read_struct(JsonReader& reader, std::span<FieldSpec> fields,
                             const StructShape& shape);

// The message of a name that is not one of `names`: "unknown variant `X`,
// expected `A` or `B`", or "expected one of `A`, `B`, `C`" for more.
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names);

// Whether `bytes` are well-formed UTF-8 (JSON text must be).
bool is_utf8(std::string_view bytes);

}  // namespace brintdb::json
