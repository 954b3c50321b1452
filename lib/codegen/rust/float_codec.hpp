#pragma once

// The serde form of `f64` values in generated records and embedded structs
// (the `__brintdb_f64` module). Records travel as JSON through the model
// logs, the concurrent transaction buffer and the change feed; JSON numbers
// hold no NaN or infinity, which the JSON library writes as `null` and then
// refuses to read back. The module keeps finite values as plain numbers and
// writes the three others as the strings "NaN", "inf" and "-inf".

#include <codegen/rust/schema_types.hpp>

#include <optional>
#include <string>

namespace brintdb::codegen::rust {

// The module path a field of this declared type names in `#[serde(with)]`:
// for `f64`, `f64?`, `[f64; N]` and `[f64; N]?`; nothing for any other type.
std::optional<std::string> float_codec_module(const FieldType& type);
// Whether any model or struct field needs the module.
bool needs_float_codec(const Schema& schema);
std::string emit_float_codec_module();

}  // namespace brintdb::codegen::rust
