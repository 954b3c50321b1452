#pragma once

// Field declarations of generated records and embedded structs with their
// serde and OpenAPI attributes (decimal string codecs, long-array modules,
// public value types).

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <optional>
#include <string>
#include <utility>

namespace brintdb::codegen::rust {

// (OpenAPI attribute, serde attribute); either may be empty.
using AttributePair = std::pair<std::string, std::string>;

std::optional<AttributePair> big_array_serde_attrs(const EmitContext& ctx, const FieldType& type);
AttributePair field_serialization_attrs(const EmitContext& ctx, const Field& field, bool inline_key);

// `pub {field}: T` of an embedded struct, with its attributes.
std::string emit_struct_field_decl(const EmitContext& ctx, const Field& field);
// `pub {field}: T` of a model record, with its attributes; `inline_key` writes
// a bounded-string key as `InlineStr<N>`.
std::string emit_record_field_decl(const EmitContext& ctx, const Field& field, bool is_public, bool inline_key);

}  // namespace brintdb::codegen::rust
