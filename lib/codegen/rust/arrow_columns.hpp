#pragma once

// Which columns can leave the database as plain Arrow arrays, and in which
// Arrow format. The core's `export_col_{field}` methods and the C library's
// Arrow exports both ask here, so the two sets cannot drift apart.

#include <codegen/rust/schema_types.hpp>

#include <optional>
#include <string_view>

namespace brintdb::codegen::rust {

// The Arrow format string of a non-null fixed-width column ("I", "L", "i",
// "l", "g", "w:16"; a timestamp is "l"), or none when the field is not
// exportable. References are judged by the key they store.
std::optional<std::string_view> arrow_column_format(const Schema& schema, const Field& field);

}  // namespace brintdb::codegen::rust
