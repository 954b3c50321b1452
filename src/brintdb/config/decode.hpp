#pragma once

// Strict decoding of a parsed `brintdb.toml` into its records. Every record
// follows the same rules: keys are matched exactly, in the order they stand
// in the file; an undeclared key, a wrongly typed or out-of-range value ends
// decoding with one error; absent keys are unset or take their fixed default.

#include "brintdb/config/records.hpp"
#include "brintdb/config/toml_reader.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brintdb::config {

struct ConfigDecodeError {
    std::string message;
    // Where the offending key or value stands in the text.
    std::optional<ByteRange> location;
    // The keys from the document root down to where the error arose, outermost first.
    std::vector<std::string> key_path;
};

// Decodes the document's root table. The first error ends decoding; nothing
// partly decoded is returned.
std::expected<BrintConfig, ConfigDecodeError> decode_brint_config(const toml_reader::Document& document);

}  // namespace brintdb::config
