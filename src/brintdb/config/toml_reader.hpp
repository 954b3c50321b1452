#pragma once

// The TOML layer under the configuration records: toml++ parses the text and
// this layer adds what the records need on top of it — byte ranges for the
// line/column regions toml++ keeps (columns there count characters), table
// entries in document order (toml++ keeps them sorted by name), and the
// descriptions of found values that the refusals quote.

#include "brintdb/config/records.hpp"

#include <toml++/toml.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::config::toml_reader {

// A refusal of the TOML reader itself: a syntax error or a key or table
// defined twice.
struct SyntaxError {
    std::string message;
    ByteRange range;
};

enum class Kind {
    String,
    Integer,
    Float,
    Boolean,
    Datetime,
    Array,
    Table,
};

// One entry of a table, in the order in which its key first stands in the text.
struct Entry {
    std::string_view key;
    ByteRange key_range;
    const toml::node* value;
    // True when the value is an array of tables (`[[key]]`), not an inline array.
    bool array_of_tables;
};

class Document {
public:
    // Parses `text`, which must outlive the document.
    static std::expected<Document, SyntaxError> parse(std::string_view text);

    const toml::table& root() const { return root_; }
    std::string_view text() const { return text_; }

    ByteRange range_of(const toml::source_region& region) const;
    ByteRange range_of(const toml::node& node) const { return range_of(node.source()); }

    // The table's entries in document order.
    std::vector<Entry> entries(const toml::table& table) const;

private:
    Document(std::string_view text, toml::table root);

    std::size_t offset_of(const toml::source_position& position) const;

    std::string_view text_;
    toml::table root_;
    std::vector<std::size_t> line_starts_;
};

Kind kind_of(const toml::node& node);

// The found value as the decoding refusals describe it: "integer `5`",
// "string \"x\"", "floating point `1.5`", "boolean `true`", "sequence", or
// "map" for tables and date-times.
std::string describe_found(const toml::node& node);

// The bare kind word: "string", "integer", "float", "boolean", "datetime",
// "array" or "table".
std::string_view kind_word(Kind kind);

// A float as it is displayed in refusals: always with a decimal point when
// finite, never in exponent notation; "inf", "-inf" or "NaN" otherwise.
std::string display_float(double value);

// A text in double quotes, with quotes, backslashes, control and
// non-printable characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace brintdb::config::toml_reader
