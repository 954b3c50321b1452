/*
 * Maps schema field types to the Rust type names, storage names and small expressions that
 * generated model code is made of. Most functions first turn a reference into the key type of the
 * model it points at, then strip the nullable wrappers, and then switch on the kind that remains.
 * Optionality is therefore lost in most of the returned names, and callers have to ask for it
 * separately. Nothing here keeps state: each answer depends on the arguments alone, and the schema
 * is read to follow references and look up structs.
 */
#include <codegen/rust/schema_types.hpp>

#include <codegen/rust/value_codec.hpp>

#include <validation/unicode.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;
using RelKind = parser::ast::RelationType::Kind;

// Returns a reference into the argument, so the argument must outlive the result. Callers that
// resolve a type first keep it in a named local for this reason. An optional struct is a kind of
// its own and is not unwrapped here.
const FieldType& strip_nullable(const FieldType& type) {
    const FieldType* t = &type;
    while (const auto* n = t->get<FieldType::Nullable>()) t = &*n->inner;
    return *t;
}

// Relations of any other kind yield null, so the callers below treat them like non-references even
// though as_relation() finds something.
static const parser::ast::RelationType* reference_of(const FieldType& type) {
    const auto* rel = type.as_relation();
    if (rel && (rel->kind == RelKind::RequiredReference || rel->kind == RelKind::OptionalReference)) return rel;
    return nullptr;
}

bool is_reference(const FieldType& type) { return reference_of(type) != nullptr; }
bool is_required_reference(const FieldType& type) {
    const auto* rel = reference_of(type);
    return rel && rel->kind == RelKind::RequiredReference;
}
bool is_optional_reference(const FieldType& type) {
    const auto* rel = reference_of(type);
    return rel && rel->kind == RelKind::OptionalReference;
}

// Optionality has three spellings: the nullable wrapper, the optional struct kind and the optional
// reference. Testing for the wrapper alone would miss the other two.
bool is_optional_type(const FieldType& type) {
    return type.is<FieldType::Nullable>() || type.is<FieldType::OptionalStructType>() || is_optional_reference(type);
}

// Follows a reference to the identity of its target, and on through identities that are references
// themselves. Depth is the number of models that may be visited, which also ends cycles: with
// depth 1, a target whose identity is another reference gives none. Only the outermost reference
// decides nullability: an optional reference to a model whose identity is a required reference to
// a u64 key gives nullable u64.
std::optional<FieldType> resolve_fk_key_type(const Schema& schema, const FieldType& type, std::uint32_t depth) {
    if (depth == 0) return std::nullopt;
    const auto* rel = reference_of(type);
    if (!rel) return std::nullopt;
    const Model* target = schema.find_model(rel->target);
    if (!target) return std::nullopt;
    const Field* identity = target->identity_field();
    if (!identity) return std::nullopt;
    FieldType key;
    if (is_reference(identity->field_type)) {
        auto inner = resolve_fk_key_type(schema, identity->field_type, depth - 1);
        if (!inner) return std::nullopt;
        key = std::move(*inner);
    } else {
        key = identity->field_type;
    }
    if (const auto* n = key.get<FieldType::Nullable>()) {
        // The inner type lives inside `key`, so it is copied out before `key` is overwritten;
        // assigning it directly would read from an object that is being replaced.
        FieldType unwrapped = *n->inner;
        key = std::move(unwrapped);
    }
    if (rel->kind == RelKind::OptionalReference) return FieldType::nullable(std::move(key));
    return key;
}

// The result is never itself a reference when the input is one that resolves through its chain or
// falls back. Where no key is found, for example because the target has no identity, Uuid stands
// in and an optional reference stays nullable. identity_type uses the same default, so both sides
// of such a reference agree.
FieldType resolve_field_type(const Schema& schema, const FieldType& type) {
    if (const auto* rel = reference_of(type)) {
        if (auto key = resolve_fk_key_type(schema, type, kForeignKeyDepth)) return std::move(*key);
        if (rel->kind == RelKind::OptionalReference) return FieldType::nullable(FieldType::Uuid{});
        return FieldType::Uuid{};
    }
    return type;
}

// Puts the separator before each uppercase character except the first, so "userId" with '_'
// becomes "user_id" and a run such as "HTTPPort" becomes "h_t_t_p_port". Only ASCII letters are
// lowered; an uppercase letter beyond ASCII gets its separator but keeps its case.
std::string split_words_lowered(std::string_view identifier, char separator) {
    namespace u = validation::unicode;
    std::string out;
    out.reserve(identifier.size() + 4);
    // Counts code points, not bytes; it serves only to suppress a leading separator.
    std::size_t index = 0;
    for (char32_t c : u::decode_utf8(identifier)) {
        const bool ascii_upper = c >= U'A' && c <= U'Z';
        const bool upper = ascii_upper || (c >= 0x80 && u::is_uppercase(c));
        if (upper && index != 0) out.push_back(separator);
        if (ascii_upper) {
            out.push_back(static_cast<char>(c - U'A' + U'a'));
        } else {
            u::append_utf8(out, c);
        }
        ++index;
    }
    return out;
}

std::string to_snake_case(std::string_view identifier) { return split_words_lowered(identifier, '_'); }

// Builds the argument that passes a local `id` as a key: text keys are borrowed, other keys go by
// value. An optional reference to a String identity gives "Some(&id)", a required one to a u32
// identity gives "id". An unknown model or an unresolved key also falls back to the plain form.
std::string fk_identity_expr(const Schema& schema, std::string_view model_name, bool required) {
    std::string expr = "id";
    if (const Model* model = schema.find_model(model_name)) {
        if (const Field* identity = model->identity_field()) {
            std::optional<FieldType> key;
            if (identity->field_type.as_relation()) {
                key = resolve_fk_key_type(schema, identity->field_type, kForeignKeyDepth);
            } else {
                key = identity->field_type;
            }
            if (key) {
                const FieldType& inner = strip_nullable(*key);
                if (inner.is<FieldType::String>() || inner.is<FieldType::StringN>()) expr = "&id";
            }
        }
    }
    return required ? expr : "Some(" + expr + ")";
}

// The value is parenthesised so that a compound expression is cast as a whole. Timestamps are
// clamped at zero before the cast, because in Rust a negative integer cast to u64 wraps: -1 would
// become 18446744073709551615 and look like the highest sequence value.
std::string autoseq_value_expr(const Field& field, std::string_view value) {
    if (field.field_type.is<FieldType::Timestamp>()) return fmt::format("({}).as_micros().max(0) as u64", value);
    return fmt::format("({}) as u64", value);
}

// Gives the owned type without any Option, even for nullable and optional struct kinds. Bounded
// strings come out as String here, whereas column_type_tokens gives them their inline form.
std::string field_rust_type(const Schema& schema, const FieldType& type) {
    switch (type.kind()) {
        case Kind::U32: return "u32";
        case Kind::U64: return "u64";
        case Kind::I32: return "i32";
        case Kind::I64: return "i64";
        case Kind::F64: return "f64";
        case Kind::Bool: return "bool";
        case Kind::String: return "String";
        case Kind::StringN: return "String";
        case Kind::Component: return "String";
        case Kind::Uuid: return "Uuid";
        case Kind::Timestamp: return "Timestamp";
        case Kind::Json: return "serde_json::Value";
        case Kind::Decimal: return "rust_decimal::Decimal";
        case Kind::Enum: return type.get<FieldType::Enum>()->name;
        case Kind::StructType: return type.get<FieldType::StructType>()->name;
        case Kind::OptionalStructType: return type.get<FieldType::OptionalStructType>()->name;
        case Kind::Bytes: return fmt::format("[u8; {}]", type.get<FieldType::Bytes>()->size);
        case Kind::FixedArray: {
            const auto* a = type.get<FieldType::FixedArray>();
            return fmt::format("[{}; {}]", field_rust_type(schema, *a->element), a->count);
        }
        case Kind::Nullable: return field_rust_type(schema, *type.get<FieldType::Nullable>()->inner);
        case Kind::Relation: {
            if (!is_reference(type)) return "()";
            // A reference takes the column form of its key, so a bounded-string key is an
            // InlineStr here too. The mutual recursion ends because the type passed on has already
            // been resolved.
            return column_type_tokens(schema, resolve_field_type(schema, type));
        }
    }
    return "()";
}

// The flag alone decides the Option: a nullable u32 with `optional` false gives plain "u32".
std::string emit_optional_type(const Schema& schema, const FieldType& type, bool optional) {
    std::string t = field_rust_type(schema, type);
    return optional ? "Option<" + t + ">" : t;
}

// A bounded string of 16 chars becomes "InlineStr<16usize>"; other kinds keep the name from
// field_rust_type. Nullability is dropped.
std::string column_type_tokens(const Schema& schema, const FieldType& type) {
    const FieldType resolved = resolve_field_type(schema, type);
    const FieldType& inner = strip_nullable(resolved);
    if (const auto* s = inner.get<FieldType::StringN>()) return fmt::format("InlineStr<{}usize>", s->chars);
    return field_rust_type(schema, inner);
}

// The suffix shared by column_read_method and append_method_ident, so a column is read and
// appended under the same name: a nullable i64 gives read_i64 and append_i64. A changed name here
// changes both. Arrays and structs share the "bytes" name.
std::string field_storage_type_name(const Schema& schema, const FieldType& type) {
    const FieldType resolved = resolve_field_type(schema, type);
    const FieldType& inner = strip_nullable(resolved);
    switch (inner.kind()) {
        case Kind::U32: return "u32";
        case Kind::U64: return "u64";
        case Kind::I32: return "i32";
        case Kind::I64: return "i64";
        case Kind::F64: return "f64";
        case Kind::Bool: return "bool";
        case Kind::Uuid: return "uuid";
        case Kind::Timestamp: return "timestamp";
        case Kind::Decimal: return "decimal";
        case Kind::Enum: return "enum";
        case Kind::StringN: return "inline_string";
        case Kind::Bytes:
        case Kind::FixedArray:
        case Kind::StructType:
        case Kind::OptionalStructType: return "bytes";
        // Unbounded strings and JSON end up here, as they have no fixed-width storage name.
        default: return "unknown";
    }
}

std::string column_read_method(const Schema& schema, const FieldType& type) {
    return "read_" + field_storage_type_name(schema, type);
}

std::string append_method_ident(const Schema& schema, const FieldType& type) {
    return "append_" + field_storage_type_name(schema, type);
}

// The "id" default pairs with the "Uuid" default of identity_type; the two have to change
// together.
std::string identity_ident(const Model& model) {
    const Field* identity = model.identity_field();
    return identity ? identity->name : "id";
}

std::string identity_type(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    return identity ? column_type_tokens(schema, identity->field_type) : "Uuid";
}

// Bounded strings count as fixed because their capacity is part of the type. Structs depend on
// their definition, which struct_is_fixed looks up by name.
bool is_fixed_width(const Schema& schema, const FieldType& type) {
    const FieldType resolved = resolve_field_type(schema, type);
    switch (strip_nullable(resolved).kind()) {
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64:
        case Kind::F64:
        case Kind::Bool:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal:
        case Kind::Enum:
        case Kind::Bytes:
        case Kind::StringN:
        case Kind::FixedArray: return true;
        case Kind::StructType:
            return struct_is_fixed(schema, strip_nullable(resolved).get<FieldType::StructType>()->name);
        case Kind::OptionalStructType:
            return struct_is_fixed(schema, strip_nullable(resolved).get<FieldType::OptionalStructType>()->name);
        default: return false;
    }
}

static const std::string* struct_name_of(const FieldType& type) {
    if (const auto* s = type.get<FieldType::StructType>()) return &s->name;
    if (const auto* s = type.get<FieldType::OptionalStructType>()) return &s->name;
    return nullptr;
}

// The exact complement of the struct cases in is_fixed_width: a struct is either fixed or treated
// as JSON, so has_column holds for both.
bool is_json_struct(const Schema& schema, const FieldType& type) {
    const std::string* name = struct_name_of(strip_nullable(type));
    return name && !struct_is_fixed(schema, *name);
}

bool is_variable_width(const Schema& schema, const FieldType& type) {
    const FieldType& inner = strip_nullable(type);
    return inner.is<FieldType::String>() || inner.is<FieldType::Json>() || is_json_struct(schema, type);
}

bool has_column(const Schema& schema, const FieldType& type) {
    return is_fixed_width(schema, type) || is_variable_width(schema, type);
}

// True only for a bounded string that acts as a key, either as the model's identity or through a
// reference that resolves to one. An ordinary bounded-string field gives false, and so does a
// reference that resolves to no key.
bool is_inline_str_key(const Schema& schema, const Model& model, const Field& field) {
    const Field* identity = model.identity_field();
    const bool key = (identity && identity->name == field.name) ||
                     resolve_fk_key_type(schema, field.field_type, kForeignKeyDepth).has_value();
    if (!key) return false;
    return strip_nullable(resolve_field_type(schema, field.field_type)).is<FieldType::StringN>();
}

// Identities that are references are followed to their final key, so a model identified by a
// reference to a string-keyed model counts as well.
bool any_inline_str_identity(const Schema& schema) {
    for (const auto& model : schema.models) {
        const Field* identity = model.identity_field();
        if (!identity) continue;
        std::optional<FieldType> key;
        if (identity->field_type.as_relation()) {
            key = resolve_fk_key_type(schema, identity->field_type, kForeignKeyDepth);
        } else {
            key = identity->field_type;
        }
        if (key && key->is<FieldType::StringN>()) return true;
    }
    return false;
}

// The limit is 32 because serde implements its traits for arrays of up to 32 elements: 32 bytes
// need no help, 33 do.
static bool is_long_bytes(const FieldType& type) {
    const auto* b = type.get<FieldType::Bytes>();
    return b && b->size > 32;
}

// Names the serde helper module for a type that holds an array over serde's limit, or none when
// the built-in support is enough. An optional field needs a different module from a plain one, so
// nullable 64-byte data gives "__brintdb_big_bytes::option".
std::optional<std::string> big_array_codec_module(const FieldType& type) {
    if (is_long_bytes(type)) return "__brintdb_big_bytes";
    if (const auto* a = type.get<FieldType::FixedArray>()) {
        // Tested before the count, since long byte elements need their own codec whatever the
        // array length: 40 elements of 64 bytes take this branch, not the one below.
        if (is_long_bytes(*a->element)) return "__brintdb_big_bytes::array";
        if (a->count > 32) return "__brintdb_big_array";
        return std::nullopt;
    }
    if (const auto* n = type.get<FieldType::Nullable>()) {
        auto inner = big_array_codec_module(*n->inner);
        if (inner && (*inner == "__brintdb_big_bytes" || *inner == "__brintdb_big_array")) return *inner + "::option";
    }
    return std::nullopt;
}

// Structs are scanned along with models, because a struct field can need the codec when no model
// field does.
bool needs_big_array_codec(const Schema& schema) {
    for (const auto& model : schema.models)
        for (const auto& field : model.fields)
            if (big_array_codec_module(field.field_type)) return true;
    for (const auto& def : schema.structs)
        for (const auto& field : def.fields)
            if (big_array_codec_module(field.field_type)) return true;
    return false;
}

// None means the field's ordinary Rust type can be shown as it is. Wrappers are rebuilt around an
// overridden inner type, so a nullable array of timestamps gives "Option<Vec<String>>", while a
// nullable u32 gives none.
std::optional<std::string> public_type_override(const Schema& schema, const FieldType& type, bool inline_key) {
    switch (type.kind()) {
        case Kind::Timestamp: return "String";
        case Kind::StringN:
            // Without the inline flag no override is needed, since field_rust_type already gives
            // String for a bounded string.
            if (inline_key) return "String";
            return std::nullopt;
        case Kind::FixedArray: {
            if (auto element = public_type_override(schema, *type.get<FieldType::FixedArray>()->element, inline_key))
                return "Vec<" + *element + ">";
            return std::nullopt;
        }
        case Kind::Nullable: {
            if (auto inner = public_type_override(schema, *type.get<FieldType::Nullable>()->inner, inline_key))
                return "Option<" + *inner + ">";
            return std::nullopt;
        }
        case Kind::Relation: {
            // A reference shows as its key; a bounded-string key as text
            // where the key is stored inline. A timestamp key has no schema
            // of its own in either place.
            if (!is_reference(type)) return std::nullopt;
            const FieldType resolved = resolve_field_type(schema, type);
            return public_type_override(schema, resolved, inline_key);
        }
        default: return std::nullopt;
    }
}

// The key must have a total order. Rust's f64 does not implement Ord, so floats are keyed as u64.
// Nullable types are not unwrapped, so a caller has to strip them first.
std::optional<std::string> ordered_key_type(const FieldType& type) {
    switch (type.kind()) {
        case Kind::U32: return "u32";
        case Kind::U64: return "u64";
        case Kind::I32: return "i32";
        case Kind::I64: return "i64";
        case Kind::F64: return "u64";
        case Kind::Timestamp: return "Timestamp";
        case Kind::Decimal: return "rust_decimal::Decimal";
        default: return std::nullopt;
    }
}

// The pointers refer into `fields`, which must outlive the result and not be resized meanwhile. A
// nullable integer does not qualify, as the kind is tested without unwrapping.
std::vector<const Field*> auto_increment_fields(const std::vector<Field>& fields) {
    std::vector<const Field*> out;
    for (const auto& field : fields)
        if (field.auto_generate && (field.field_type.is<FieldType::U32>() || field.field_type.is<FieldType::U64>()))
            out.push_back(&field);
    return out;
}

std::vector<const Field*> auto_sequence_fields(const std::vector<Field>& fields) {
    std::vector<const Field*> out = auto_increment_fields(fields);
    for (const auto& field : fields) {
        if (field.name == "id" && field.auto_generate && field.field_type.is<FieldType::Timestamp>()) {
            out.push_back(&field);
            break;
        }
    }
    return out;
}

// Quotes the text and escapes what would end or alter the literal: a"b becomes "a\"b". Other bytes
// pass unchanged, which keeps UTF-8 sequences whole. Braces are not doubled, so in a Rust format
// string they would still be read as placeholders.
std::string rust_string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    out += "\"";
    return out;
}

}  // namespace brintdb::codegen::rust
