#pragma once

// Schema-type answers shared by every generator: the stored type of a field
// (references become their target's key), snake_case names, and the Rust
// types, storage kinds and column facts the Rust core emitters build on.
// All pure; none reads the generate-time settings.

#include <parser/ast.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::rust {

using parser::ast::Field;
using parser::ast::FieldType;
using parser::ast::Model;
using parser::ast::Schema;

// The maximum chain of reference identities followed to find a key type.
inline constexpr std::uint32_t kForeignKeyDepth = 16;

// The key type of a `*T` / `?T` reference (nullable for `?T`), or none.
std::optional<FieldType> resolve_fk_key_type(const Schema& schema, const FieldType& type, std::uint32_t depth);
// The stored type: references become their target's key (`uuid` when it
// cannot be resolved); everything else is returned unchanged.
FieldType resolve_field_type(const Schema& schema, const FieldType& type);

// A separator before every uppercase character but the first (ASCII A-Z or
// Unicode `Uppercase`), ASCII capitals lowered, everything else kept: the
// one walk behind snake_case and kebab-case names.
std::string split_words_lowered(std::string_view identifier, char separator);
std::string to_snake_case(std::string_view identifier);

// `id`, `&id`, `Some(id)` or `Some(&id)` for a lookup by a referenced identity.
std::string fk_identity_expr(const Schema& schema, std::string_view model_name, bool required);
// The value as the `u64` of an auto-sequence counter.
std::string autoseq_value_expr(const Field& field, std::string_view value);
inline std::string sequence_value_expr(const Field& field, std::string_view value) {
    return autoseq_value_expr(field, value);
}

// Looks through every Nullable layer.
const FieldType& strip_nullable(const FieldType& type);
// Nullable, an optional struct, or an optional reference.
bool is_optional_type(const FieldType& type);
bool is_reference(const FieldType& type);
bool is_required_reference(const FieldType& type);
bool is_optional_reference(const FieldType& type);

// Rust type of a field type in generated records (without `Option`).
std::string field_rust_type(const Schema& schema, const FieldType& type);
// `field_rust_type`, as `Option<..>` when `optional`.
std::string emit_optional_type(const Schema& schema, const FieldType& type, bool optional);
// Rust type of the values a column holds: `InlineStr<Nusize>` for bounded strings.
std::string column_type_tokens(const Schema& schema, const FieldType& type);
// "u32" … "inline_string", "bytes", "unknown".
std::string field_storage_type_name(const Schema& schema, const FieldType& type);
std::string column_read_method(const Schema& schema, const FieldType& type);
std::string append_method_ident(const Schema& schema, const FieldType& type);

// The identity field's name, or `id`.
std::string identity_ident(const Model& model);
// `{Id}`: the identity's column type, or `Uuid`.
std::string identity_type(const Schema& schema, const Model& model);

bool is_fixed_width(const Schema& schema, const FieldType& type);
// String or Json through Nullable, or an embedded struct whose fields have no
// fixed encoding (kept as JSON): a variable-width column.
bool is_variable_width(const Schema& schema, const FieldType& type);
bool is_json_struct(const Schema& schema, const FieldType& type);
bool has_column(const Schema& schema, const FieldType& type);

// The identity field or a foreign key whose stored type is a bounded string.
bool is_inline_str_key(const Schema& schema, const Model& model, const Field& field);
// Some model's identity resolves to a bounded string.
bool any_inline_str_identity(const Schema& schema);

// The serde `with` module of a long array or byte array, or none.
std::optional<std::string> big_array_codec_module(const FieldType& type);
bool needs_big_array_codec(const Schema& schema);

// The JSON / OpenAPI type of a field when it differs from its Rust type.
std::optional<std::string> public_type_override(const Schema& schema, const FieldType& type, bool inline_key);

// The ordered-index key type of a declared type (no look-through), or none.
std::optional<std::string> ordered_key_type(const FieldType& type);

// Auto-sequence fields: `+u32`/`+u64` in order, then the first `+timestamp id`.
std::vector<const Field*> auto_sequence_fields(const std::vector<Field>& fields);
std::vector<const Field*> auto_increment_fields(const std::vector<Field>& fields);

// A Rust string literal of the text.
std::string rust_string_literal(std::string_view text);

}  // namespace brintdb::codegen::rust
