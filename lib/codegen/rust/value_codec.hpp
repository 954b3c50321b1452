#pragma once

// The fixed-width value codec: how a value that is not a plain scalar
// (optional values, embedded structs, fixed arrays, byte arrays, optional
// enums) is laid out in its column slot. Fields are written one after another,
// little-endian, an optional as a presence byte (0 absent, 1 present) followed
// by its value (zeros when absent), and the slot is padded with zero bytes to
// its width. Reads validate every bool byte, enum discriminant and presence
// byte and stop on a damaged slot with "corrupt column {}: invalid {} at row {}".
//
// Both the read emitters and the append emitters go through this file, and
// `fixed_value_width` is the one answer to "how wide is this slot".

#include <codegen/rust/schema_types.hpp>

#include <cstddef>
#include <string>

namespace brintdb::codegen::rust {

// Width in bytes of the slot of a fixed-width field, `utf8` when the field
// carries `@utf8`. Zero for a type without a fixed column.
std::size_t fixed_value_width(const Schema& schema, const FieldType& type, bool utf8);
// The width as a `usize` expression of the generated code.
std::string emit_value_size(const Schema& schema, const FieldType& type, bool utf8);

// Payload capacity and length-prefix width of a bounded string's slot.
struct InlineSlot {
    std::size_t capacity = 0;  // N, or 4N with @utf8
    std::size_t prefix = 0;    // 0 (exact ASCII), 1 or 2
    std::size_t width() const { return capacity + prefix; }
};
InlineSlot inline_slot(std::uint8_t chars, bool exact, bool utf8);

// An embedded struct whose every field has a fixed encoding; other structs
// are kept as JSON in a variable column.
bool struct_is_fixed(const Schema& schema, const std::string& name);

// The resolved type of the field goes through the generated codec (not a
// scalar accessor, not a string).
bool uses_value_codec(const Schema& schema, const FieldType& type);
bool schema_uses_value_codec(const Schema& schema);

// The generated trait, its impls for the runtime and schema types, and the
// slot helpers.
std::string emit_value_codec_items(const Schema& schema);

}  // namespace brintdb::codegen::rust
