/*
 * Decides how many bytes a column value occupies and generates the Rust code that writes and reads
 * it. `natural_width` adds up the bytes the encoding needs, `rust_layout` computes a size with
 * alignment padding, and `fixed_value_width` takes the larger for values that go through the
 * codec, as `uses_value_codec` decides. `emit_value_codec_items` emits the `__BrintdbFixed` trait,
 * its helpers and the impls for enums and fixed structs. The put, take and width text of a struct
 * must agree field by field, or later fields are read from the wrong offset.
 */
#include <codegen/rust/value_codec.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;

namespace {

// Size, alignment and niche of a value as the Rust compiler lays it out;
// used only to keep the historical slot widths where the codec fits in them.
struct Layout {
    // `niche` says the type has a bit pattern no valid value uses, so that `Option` can mark
    // absence without growing.
    std::size_t size = 0;
    std::size_t align = 1;
    bool niche = false;
};

// `align` must not be zero. For example, 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, and 8 stays
// 8.
std::size_t round_up(std::size_t n, std::size_t align) { return (n + align - 1) / align * align; }

Layout option_layout(Layout inner) {
    // With a niche the size is unchanged. Without one a tag is added and padded to the value's
    // alignment: a u64 goes from 8 to 16 bytes, a u32 from 4 to 8, and a Uuid with alignment 1
    // from 16 to 17.
    if (inner.niche) return inner;
    return {round_up(inner.align + inner.size, inner.align), inner.align, false};
}

Layout rust_layout(const Schema& schema, const FieldType& type, int depth);

// The parser leaves an enum named inside a struct as a struct type; such a
// name is laid out as the enum it is.
Layout struct_layout(const Schema& schema, const std::string& name, int depth) {
    // One byte has 256 patterns, so an enum with fewer variants leaves at least one free as a
    // niche.
    if (const auto* e = schema.find_enum(name)) return {1, 1, e->variants.size() < 256};
    const auto* def = schema.find_struct(name);
    // An unknown name or nesting deeper than 16 counts as size 0. This ends the recursion for a
    // struct that contains itself, and a size of 0 cannot win the maximum in `fixed_value_width`.
    if (!def || depth > 16) return {0, 1, false};
    Layout out{0, 1, false};
    for (const auto& field : def->fields) {
        Layout f = rust_layout(schema, field.field_type, depth + 1);
        if (is_optional_type(field.field_type) && !field.field_type.is<FieldType::Nullable>()) f = option_layout(f);
        // Fields are placed in declaration order, each at a multiple of its own alignment: a u32
        // followed by a u64 takes 4, rounds up to 8 and ends at 16.
        out.size = round_up(out.size, f.align) + f.size;
        out.align = std::max(out.align, f.align);
        out.niche = out.niche || f.niche;
    }
    // Trailing padding makes the size a multiple of the alignment: a u64 followed by a u32 ends at
    // 12 and becomes 16. Array elements rely on this when their size is multiplied by the count.
    out.size = round_up(out.size, out.align);
    return out;
}

// Sizes here only influence how wide a slot is, not what is written into it. Changing one can
// change the width of existing columns whose layout size exceeds their encoded size.
Layout rust_layout(const Schema& schema, const FieldType& type, int depth) {
    switch (type.kind()) {
        case Kind::U32:
        case Kind::I32: return {4, 4, false};
        case Kind::U64:
        case Kind::I64:
        case Kind::F64:
        case Kind::Timestamp: return {8, 8, false};
        case Kind::Bool: return {1, 1, true};
        case Kind::Uuid: return {16, 1, false};
        case Kind::Decimal: return {16, 4, false};
        case Kind::Enum: {
            const auto* def = schema.find_enum(type.get<FieldType::Enum>()->name);
            return {1, 1, def && def->variants.size() < 256};
        }
        case Kind::Bytes: return {static_cast<std::size_t>(type.get<FieldType::Bytes>()->size), 1, false};
        case Kind::String:
        case Kind::StringN:
        case Kind::Component: return {24, 8, true};
        case Kind::Json: return {32, 8, true};
        case Kind::FixedArray: {
            const auto* a = type.get<FieldType::FixedArray>();
            Layout e = rust_layout(schema, *a->element, depth + 1);
            // An empty array has no element whose spare pattern could mark absence, so it offers
            // no niche.
            return {e.size * a->count, e.align, e.niche && a->count > 0};
        }
        case Kind::StructType: return struct_layout(schema, type.get<FieldType::StructType>()->name, depth);
        case Kind::OptionalStructType:
            return option_layout(struct_layout(schema, type.get<FieldType::OptionalStructType>()->name, depth));
        case Kind::Nullable: return option_layout(rust_layout(schema, *type.get<FieldType::Nullable>()->inner, depth));
        case Kind::Relation: return {16, 1, false};
    }
    return {};
}

// The width the codec itself writes, or none when the type has no fixed
// encoding (unbounded text, json, relation lists).
std::optional<std::size_t> natural_width(const Schema& schema, const FieldType& type, bool utf8, int depth);

// Sums the field widths without padding, so a u32 and a u64 need 12 bytes here against 16 in
// `struct_layout`. One field without a fixed width makes the whole struct unfixed.
std::optional<std::size_t> struct_natural_width(const Schema& schema, const std::string& name, int depth) {
    // A struct type may name an enum, which must be tested first; it is encoded as its one
    // discriminant byte.
    if (schema.find_enum(name)) return 1;
    const auto* def = schema.find_struct(name);
    // Nesting beyond 16 levels is reported as having no fixed width, which also ends the recursion
    // for a struct that contains itself.
    if (!def || depth > 16) return std::nullopt;
    std::size_t total = 0;
    for (const auto& field : def->fields) {
        // `utf8` belongs to the field, not to its type, so it is read here and passed down to any
        // bounded string beneath.
        auto w = natural_width(schema, field.field_type, field.has_constraint("utf8"), depth + 1);
        if (!w) return std::nullopt;
        total += *w;
    }
    return total;
}

// `utf8` matters only where a bounded string is reached, since it changes that string's slot;
// arrays and optionals merely hand it on. An empty result from any inner type empties the whole.
std::optional<std::size_t> natural_width(const Schema& schema, const FieldType& type, bool utf8, int depth) {
    switch (type.kind()) {
        case Kind::U32:
        case Kind::I32: return 4;
        case Kind::U64:
        case Kind::I64:
        case Kind::F64:
        case Kind::Timestamp: return 8;
        case Kind::Bool:
        case Kind::Enum: return 1;
        case Kind::Uuid:
        case Kind::Decimal: return 16;
        case Kind::Bytes: return static_cast<std::size_t>(type.get<FieldType::Bytes>()->size);
        case Kind::StringN: {
            const auto* s = type.get<FieldType::StringN>();
            return inline_slot(s->chars, s->exact, utf8).width();
        }
        case Kind::FixedArray: {
            const auto* a = type.get<FieldType::FixedArray>();
            auto e = natural_width(schema, *a->element, utf8, depth + 1);
            if (!e) return std::nullopt;
            return *e * a->count;
        }
        case Kind::StructType: return struct_natural_width(schema, type.get<FieldType::StructType>()->name, depth);
        case Kind::OptionalStructType: {
            auto w = struct_natural_width(schema, type.get<FieldType::OptionalStructType>()->name, depth);
            if (!w) return std::nullopt;
            return 1 + *w;
        }
        // One presence byte comes before the value, and the value's bytes are reserved even when
        // it is absent, so every row has the same width.
        case Kind::Nullable: {
            auto w = natural_width(schema, *type.get<FieldType::Nullable>()->inner, utf8, depth + 1);
            if (!w) return std::nullopt;
            return 1 + *w;
        }
        // A reference takes the width of the type it resolves to; any other relation has no fixed
        // encoding.
        case Kind::Relation: {
            if (!is_reference(type)) return std::nullopt;
            return natural_width(schema, resolve_field_type(schema, type), utf8, depth + 1);
        }
        default: return std::nullopt;
    }
}

}  // namespace

InlineSlot inline_slot(std::uint8_t chars, bool exact, bool utf8) {
    InlineSlot slot;
    // UTF-8 needs at most 4 bytes per character, so 100 characters reserve 400 bytes with `@utf8`
    // and 100 without. The unsigned literal makes the product wider than the 8-bit count.
    slot.capacity = utf8 ? 4u * chars : chars;
    // An exact ASCII string fills its capacity, so no length is stored. With `@utf8` the byte
    // length varies even at a fixed character count, and a prefix is needed.
    if (exact && !utf8) {
        slot.prefix = 0;
    } else {
        // The prefix holds the byte length, up to the capacity itself. 63 UTF-8 characters give
        // 252, which fits one byte; 64 give 256, which needs two.
        slot.prefix = slot.capacity < 256 ? 1 : 2;
    }
    return slot;
}

// Decides which structs get a `__BrintdbFixed` impl; a struct it refuses gets none in
// `emit_value_codec_items`.
bool struct_is_fixed(const Schema& schema, const std::string& name) {
    return struct_natural_width(schema, name, 0).has_value();
}

std::size_t fixed_value_width(const Schema& schema, const FieldType& type, bool utf8) {
    const FieldType resolved = resolve_field_type(schema, type);
    auto natural = natural_width(schema, resolved, utf8, 0);
    // Zero stands for a type without a fixed width, so a caller has to treat it as such and not as
    // an empty slot.
    if (!natural) return 0;
    const FieldType& inner = strip_nullable(resolved);
    // Scalars, bounded strings and enums have explicit widths already.
    if (!uses_value_codec(schema, type)) return *natural;
    if (inner.is<FieldType::Enum>()) return *natural;
    const Layout layout = rust_layout(schema, resolved, 0);
    // The slot is never narrower than the encoding, which the length assertion in
    // `__brintdb_encode_slot` depends on. A struct of a u32 and a u64 encodes to 12 bytes and gets
    // a slot of 16, the last 4 filled with zeros.
    return std::max(*natural, layout.size);
}

std::string emit_value_size(const Schema& schema, const FieldType& type, bool utf8) {
    return fmt::format("{}usize", fixed_value_width(schema, type, utf8));
}

bool uses_value_codec(const Schema& schema, const FieldType& type) {
    const FieldType resolved = resolve_field_type(schema, type);
    const FieldType& inner = strip_nullable(resolved);
    // Bounded strings and enums are settled before the general test. A string goes through the
    // inline helpers rather than the trait, and an enum needs the codec only when nullable, for
    // its presence byte.
    if (inner.is<FieldType::StringN>()) return false;
    if (inner.is<FieldType::Enum>()) return resolved.is<FieldType::Nullable>();
    if (!is_fixed_width(schema, type)) return false;
    // Among the remaining fixed types only the compound ones and nullables use the codec; a plain
    // scalar such as a u64 does not.
    switch (resolved.kind()) {
        case Kind::Bytes:
        case Kind::FixedArray:
        case Kind::StructType:
        case Kind::OptionalStructType:
        case Kind::Nullable: return true;
        default: return false;
    }
}

bool schema_uses_value_codec(const Schema& schema) {
    // Scans model fields only: a struct that no field uses does not by itself require the codec.
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) {
            if (uses_value_codec(schema, field.field_type)) return true;
            // Bounded-string slots are written by the codec's inline helper.
            if (strip_nullable(resolve_field_type(schema, field.field_type)).is<FieldType::StringN>()) return true;
        }
    }
    return false;
}

namespace {

// Put and take statements of one struct field inside the generated impl.
std::string struct_field_put(const Field& field) {
    const FieldType& t = field.field_type;
    const FieldType& inner = strip_nullable(t);
    // Bounded strings need their own text because the trait's `__put` has no way to receive a
    // capacity and prefix, and no impl for `String` is emitted.
    if (const auto* s = inner.get<FieldType::StringN>()) {
        const InlineSlot slot = inline_slot(s->chars, s->exact, field.has_constraint("utf8"));
        if (t.is<FieldType::Nullable>()) {
            // The `None` arm must write as many bytes after the presence byte as
            // `__brintdb_put_inline` writes for `Some`, the prefix plus the capacity. Otherwise
            // the offset of the following fields would depend on the value.
            return fmt::format(
                "match &self.{0} {{ Some(__s) => {{ out.push(1u8); __brintdb_put_inline(out, __s, {1}, {2}); }} "
                "None => {{ out.push(0u8); out.resize(out.len() + {3}, 0u8); }} }}\n",
                field.name, slot.capacity, slot.prefix, slot.width());
        }
        return fmt::format("__brintdb_put_inline(out, &self.{}, {}, {});\n", field.name, slot.capacity, slot.prefix);
    }
    return fmt::format("__BrintdbFixed::__put(&self.{}, out);\n", field.name);
}

// Produces one `name: expression,` entry of a struct literal. Rust evaluates these in the order
// written, so the shared cursor `at` moves through the fields in the order `struct_field_put`
// wrote them.
std::string struct_field_take(const Field& field) {
    const FieldType& t = field.field_type;
    const FieldType& inner = strip_nullable(t);
    if (const auto* s = inner.get<FieldType::StringN>()) {
        const InlineSlot slot = inline_slot(s->chars, s->exact, field.has_constraint("utf8"));
        if (t.is<FieldType::Nullable>()) {
            // Mirrors the nullable form in `struct_field_put`: an absent value still moves the
            // cursor over its zero bytes, and a presence byte other than 0 or 1 is an error.
            return fmt::format(
                "{0}: {{ let __p = raw[*at]; *at += 1; match __p {{ 0 => {{ *at += {3}; None }} "
                "1 => Some(__brintdb_take_inline(raw, at, {1}, {2})?), _ => return Err(\"presence byte\"), }} }},\n",
                field.name, slot.capacity, slot.prefix, slot.width());
        }
        return fmt::format("{}: __brintdb_take_inline(raw, at, {}, {})?,\n", field.name, slot.capacity, slot.prefix);
    }
    return fmt::format("{}: __BrintdbFixed::__take(raw, at)?,\n", field.name);
}

// Gives a Rust expression, not a final number, for all but bounded strings. The Rust compiler then
// takes each width from the same impl that writes the field.
std::string struct_field_width(const Schema& schema, const Field& field) {
    const FieldType& inner = strip_nullable(field.field_type);
    if (const auto* s = inner.get<FieldType::StringN>()) {
        const std::size_t w = inline_slot(s->chars, s->exact, field.has_constraint("utf8")).width();
        // The extra 1 is the presence byte that the nullable put and take texts handle by hand.
        return std::to_string(field.field_type.is<FieldType::Nullable>() ? w + 1 : w);
    }
    std::string t = field_rust_type(schema, field.field_type);
    // `Option` is added here so that its own impl counts the presence byte in `WIDTH`.
    if (is_optional_type(field.field_type)) t = "Option<" + t + ">";
    return "<" + t + " as __BrintdbFixed>::WIDTH";
}

}  // namespace

std::string emit_value_codec_items(const Schema& schema) {
    // This block is plain text and keeps single braces, while the templates further down go
    // through `fmt::format` and double them. `__brintdb_try_decode_slot` compares the slot with
    // `WIDTH` before any `__take` runs. The takes index `raw` without returning an error for short
    // input, so a `WIDTH` smaller than what a take consumes would let them panic past the end.
    std::string out = R"rs(
/// Explicit encoding of fixed-width column values: fields in order, integers
/// and floats little-endian, `bool` as 0 or 1, an optional as a presence byte
/// (0 absent, 1 present) followed by its value or by zeros. A slot is padded
/// with zero bytes to its column width. Decoding checks every bool byte, enum
/// discriminant and presence byte, so a damaged file is reported rather than
/// read back as an invalid value.
trait __BrintdbFixed: Sized {
    const WIDTH: usize;
    fn __put(&self, out: &mut Vec<u8>);
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str>;
}

macro_rules! __brintdb_fixed_le {
    ($($t:ty),*) => {$(
        impl __BrintdbFixed for $t {
            const WIDTH: usize = std::mem::size_of::<$t>();
            fn __put(&self, out: &mut Vec<u8>) {
                out.extend_from_slice(&self.to_le_bytes());
            }
            fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {
                let mut __b = [0u8; std::mem::size_of::<$t>()];
                __b.copy_from_slice(&raw[*at..*at + std::mem::size_of::<$t>()]);
                *at += std::mem::size_of::<$t>();
                Ok(<$t>::from_le_bytes(__b))
            }
        }
    )*};
}

__brintdb_fixed_le!(u8, u32, u64, i32, i64, f64);

impl __BrintdbFixed for bool {
    const WIDTH: usize = 1;
    fn __put(&self, out: &mut Vec<u8>) {
        out.push(*self as u8);
    }
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {
        let __b = raw[*at];
        *at += 1;
        match __b {
            0 => Ok(false),
            1 => Ok(true),
            _ => Err("bool"),
        }
    }
}

impl __BrintdbFixed for Uuid {
    const WIDTH: usize = 16;
    fn __put(&self, out: &mut Vec<u8>) {
        out.extend_from_slice(self.as_bytes());
    }
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {
        let mut __b = [0u8; 16];
        __b.copy_from_slice(&raw[*at..*at + 16]);
        *at += 16;
        Ok(Uuid::from_bytes(__b))
    }
}

impl __BrintdbFixed for Timestamp {
    const WIDTH: usize = 8;
    fn __put(&self, out: &mut Vec<u8>) {
        out.extend_from_slice(&self.as_micros().to_le_bytes());
    }
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {
        Ok(Timestamp::from_micros(<i64 as __BrintdbFixed>::__take(raw, at)?))
    }
}

impl __BrintdbFixed for rust_decimal::Decimal {
    const WIDTH: usize = 16;
    fn __put(&self, out: &mut Vec<u8>) {
        out.extend_from_slice(&self.serialize());
    }
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {
        let mut __b = [0u8; 16];
        __b.copy_from_slice(&raw[*at..*at + 16]);
        *at += 16;
        // Flags: bits 0-15 and 24-30 are always zero, the scale is at most 28.
        let __flags = u32::from_le_bytes([__b[0], __b[1], __b[2], __b[3]]);
        if __flags & 0x7F00_FFFF != 0 || (__flags >> 16) & 0xFF > 28 {
            return Err("decimal");
        }
        Ok(rust_decimal::Decimal::deserialize(__b))
    }
}

impl<T: __BrintdbFixed, const N: usize> __BrintdbFixed for [T; N] {
    const WIDTH: usize = T::WIDTH * N;
    fn __put(&self, out: &mut Vec<u8>) {
        for __item in self.iter() {
            __item.__put(out);
        }
    }
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {
        let mut __items = Vec::with_capacity(N);
        for _ in 0..N {
            __items.push(T::__take(raw, at)?);
        }
        match <[T; N]>::try_from(__items) {
            Ok(__a) => Ok(__a),
            Err(_) => Err("array"),
        }
    }
}

impl<T: __BrintdbFixed> __BrintdbFixed for Option<T> {
    const WIDTH: usize = 1 + T::WIDTH;
    fn __put(&self, out: &mut Vec<u8>) {
        match self {
            Some(__v) => {
                out.push(1u8);
                __v.__put(out);
            }
            None => {
                out.push(0u8);
                out.resize(out.len() + T::WIDTH, 0u8);
            }
        }
    }
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {
        let __p = raw[*at];
        *at += 1;
        match __p {
            0 => {
                *at += T::WIDTH;
                Ok(None)
            }
            1 => Ok(Some(T::__take(raw, at)?)),
            _ => Err("presence byte"),
        }
    }
}

/// A bounded string inside an encoded value: the length prefix (none, 1 or 2
/// bytes) and the text, zero-padded to the capacity.
fn __brintdb_put_inline(out: &mut Vec<u8>, s: &str, capacity: usize, prefix: usize) {
    let __bytes = s.as_bytes();
    assert!(__bytes.len() <= capacity, "bounded string of {} bytes exceeds its slot of {}", __bytes.len(), capacity);
    match prefix {
        0 => {}
        1 => out.push(__bytes.len() as u8),
        _ => out.extend_from_slice(&(__bytes.len() as u16).to_le_bytes()),
    }
    out.extend_from_slice(__bytes);
    out.resize(out.len() + (capacity - __bytes.len()), 0u8);
}

fn __brintdb_take_inline(raw: &[u8], at: &mut usize, capacity: usize, prefix: usize) -> Result<String, &'static str> {
    let __len = match prefix {
        0 => raw[*at..*at + capacity].iter().position(|b| *b == 0).unwrap_or(capacity),
        1 => raw[*at] as usize,
        _ => u16::from_le_bytes([raw[*at], raw[*at + 1]]) as usize,
    };
    *at += prefix;
    if __len > capacity {
        return Err("string length");
    }
    let __text = std::str::from_utf8(&raw[*at..*at + __len]).map_err(|_| "string text")?;
    *at += capacity;
    Ok(__text.to_string())
}

/// Encodes a value into a zero-padded slot of `width` bytes.
fn __brintdb_encode_slot<T: __BrintdbFixed>(value: &T, width: usize) -> Vec<u8> {
    let mut __out = Vec::with_capacity(width);
    value.__put(&mut __out);
    assert!(__out.len() <= width, "encoded value of {} bytes exceeds its slot of {}", __out.len(), width);
    __out.resize(width, 0u8);
    __out
}

/// Decodes a slot read from `column`; a damaged slot stops the read as damage
/// (`brintdb_storage::damage`).
#[track_caller]
fn __brintdb_decode_slot<T: __BrintdbFixed>(raw: &[u8], column: &str, row: usize) -> T {
    match __brintdb_try_decode_slot(raw, column, row) {
        Ok(__v) => __v,
        Err(__message) => brintdb_storage::damage::raise(__message),
    }
}

/// `__brintdb_decode_slot`, with the message of a damaged slot returned.
fn __brintdb_try_decode_slot<T: __BrintdbFixed>(raw: &[u8], column: &str, row: usize) -> Result<T, String> {
    if raw.len() < T::WIDTH {
        return Err(format!("corrupt column {}: invalid {} at row {}", column, "slot length", row));
    }
    let mut __at = 0usize;
    T::__take(raw, &mut __at).map_err(|__what| format!("corrupt column {}: invalid {} at row {}", column, __what, row))
}

/// Reads and decodes the slot at `row` of the column `col` of the file
/// `column`; a failed read or a damaged slot stops the read as damage of
/// the physical row.
#[inline]
#[track_caller]
fn __brintdb_read_slot<T: __BrintdbFixed>(col: &impl brintdb_storage::FixedReads, row: usize, column: &str) -> T {
    let __raw = col.read_bytes(row).unwrap_or_else(|__e| brintdb_storage::damage::unreadable(column, col.physical_row(row), __e));
    __brintdb_decode_slot(&__raw, column, col.physical_row(row))
}
)rs";
    for (const auto& def : schema.enums) {
        // The byte is compared with the variant count before `__from_u8` sees it: with 3 variants,
        // 0 to 2 decode and 3 yields an error naming the enum. This assumes that `__to_u8` numbers
        // the variants from 0 without gaps.
        out += fmt::format(R"rs(
impl __BrintdbFixed for {0} {{
    const WIDTH: usize = 1;
    fn __put(&self, out: &mut Vec<u8>) {{
        out.push(self.__to_u8());
    }}
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {{
        let __b = raw[*at];
        *at += 1;
        if (__b as usize) < {1} {{ Ok({0}::__from_u8(__b)) }} else {{ Err("enum {0}") }}
    }}
}}
)rs",
                           def.name, def.variants.size());
    }
    for (const auto& def : schema.structs) {
        // A struct holding unbounded text or json is left out, because its fields have no impl
        // that the generated calls could use.
        if (!struct_is_fixed(schema, def.name)) continue;
        std::string widths, puts, takes;
        // All three texts grow in one pass over the fields, which keeps writing, reading and width
        // in the same declaration order. Reordering a struct's fields in the schema therefore
        // changes the encoding of its values.
        for (const auto& field : def.fields) {
            widths += (widths.empty() ? "" : " + ") + struct_field_width(schema, field);
            puts += struct_field_put(field);
            takes += struct_field_take(field);
        }
        // A struct without fields would leave `const WIDTH: usize = ;`, which is not valid Rust;
        // its width is 0.
        if (widths.empty()) widths.push_back('0');
        out += fmt::format(R"rs(
impl __BrintdbFixed for {0} {{
    const WIDTH: usize = {1};
    fn __put(&self, out: &mut Vec<u8>) {{
        {2}
    }}
    fn __take(raw: &[u8], at: &mut usize) -> Result<Self, &'static str> {{
        Ok({0} {{ {3} }})
    }}
}}
)rs",
                           def.name, widths, puts, takes);
    }
    return out;
}

}  // namespace brintdb::codegen::rust
