/*
 * Decides how a field looks in Rust source and in which form serde and the OpenAPI schema present
 * it. The choice runs from the most specific case down: a public type override, then decimals,
 * then the float and long-array codec modules, and otherwise no attributes. Records and embedded
 * structs follow the same order but differ on decimals and on defaults. The schema attribute and
 * the serde attribute are built as a pair, so that the documented type matches the encoded one.
 */
#include <codegen/rust/record_attributes.hpp>

#include <codegen/rust/float_codec.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// Gives an empty string when the API setting is off, so callers build their pairs without testing
// the setting.
static std::string schema_attr(const EmitContext& ctx, const std::string& type) {
    return ctx.settings.api ? "#[schema(value_type = " + type + ")]" : "";
}

// Floats first: their module also covers arrays past 32 elements.
static std::optional<AttributePair> float_serde_attrs(const EmitContext& ctx, const FieldType& type) {
    auto module = float_codec_module(type);
    if (!module) return std::nullopt;
    // The documented type follows the module name: one ending in `array` gives `Vec<f64>`, and a
    // nullable field of that kind `Option<Vec<f64>>`.
    std::string value_type = "f64";
    if (module->ends_with("array")) value_type = "Vec<f64>";
    if (type.is<FieldType::Nullable>()) value_type = "Option<" + value_type + ">";
    return AttributePair{schema_attr(ctx, value_type), fmt::format("#[serde(with = \"{}\")]", *module)};
}

std::optional<AttributePair> big_array_serde_attrs(const EmitContext& ctx, const FieldType& type) {
    if (auto pair = float_serde_attrs(ctx, type)) return pair;
    auto module = big_array_codec_module(type);
    if (!module) return std::nullopt;
    std::string value_type = "Vec<serde_json::Value>";
    // Byte modules are told apart by prefix, then by suffix: `::array` means a list of byte
    // strings, `Vec<Vec<u8>>`, and other endings a single `Vec<u8>`. Modules without the prefix
    // keep the general JSON list.
    if (module->starts_with("__brintdb_big_bytes"))
        value_type = module->ends_with("::array") ? "Vec<Vec<u8>>" : "Vec<u8>";
    if (type.is<FieldType::Nullable>()) value_type = "Option<" + value_type + ">";
    return AttributePair{schema_attr(ctx, value_type), fmt::format("#[serde(with = \"{}\")]", *module)};
}

AttributePair field_serialization_attrs(const EmitContext& ctx, const Field& field, bool inline_key) {
    const Schema& schema = ctx.schema;
    // An override carries no serde attribute, so the field is encoded by its type's own serde
    // implementation.
    if (auto public_type = public_type_override(schema, field.field_type, inline_key))
        return {schema_attr(ctx, *public_type), ""};
    if (strip_nullable(field.field_type).is<FieldType::Decimal>()) {
        // A `with` module has to match the whole field type: `str` handles a bare decimal and
        // `str_option` one inside `Option`.
        if (is_optional_type(field.field_type))
            return {schema_attr(ctx, "Option<String>"), "#[serde(with = \"rust_decimal::serde::str_option\")]"};
        return {schema_attr(ctx, "String"), "#[serde(with = \"rust_decimal::serde::str\")]"};
    }
    if (auto pair = big_array_serde_attrs(ctx, field.field_type)) return *pair;
    return {};
}

// serde reads a missing optional field as `None` by itself only when no
// `with` module decodes it; with one, the field needs its default spelled out.
static std::string absent_is_none(const Field& field, const std::string& serde_attribute) {
    return is_optional_type(field.field_type) && !serde_attribute.empty() ? "#[serde(default)]" : "";
}

// Here decimals and overridden types get no `with` module, so `absent_is_none` adds nothing for
// them; it matters for optional fields that use a codec module.
std::string emit_struct_field_decl(const EmitContext& ctx, const Field& field) {
    const Schema& schema = ctx.schema;
    AttributePair attrs;
    if (auto public_type = public_type_override(schema, field.field_type, false)) {
        attrs = {schema_attr(ctx, *public_type), ""};
    } else if (strip_nullable(field.field_type).is<FieldType::Decimal>()) {
        // Decimals travel as text (the serde-with-str form), as in records.
        attrs = {schema_attr(ctx, is_optional_type(field.field_type) ? "Option<String>" : "String"), ""};
    } else if (auto pair = big_array_serde_attrs(ctx, field.field_type)) {
        attrs = *pair;
    }
    const std::string type = emit_optional_type(schema, field.field_type, is_optional_type(field.field_type));
    // Empty attributes leave extra spaces, which Rust ignores.
    return fmt::format("{} {} {} pub {}: {}", attrs.first, attrs.second, absent_is_none(field, attrs.second),
                       field.name, type);
}

std::string emit_record_field_decl(const EmitContext& ctx, const Field& field, bool is_public, bool inline_key) {
    const Schema& schema = ctx.schema;
    const auto [schema_attribute, serde_attribute] = field_serialization_attrs(ctx, field, inline_key);
    // The private form gets no default from any of the steps below, so a missing value is not
    // filled in by an attribute.
    std::string defaults = is_public ? absent_is_none(field, serde_attribute) : "";
    // Lets input omit a value that is generated: a missing `u32` or `u64` decodes as 0, and a
    // missing timestamp comes from the named function.
    if (field.auto_generate && is_public) {
        const FieldType& t = field.field_type;
        if (t.is<FieldType::U32>() || t.is<FieldType::U64>() || t.is<FieldType::Uuid>()) {
            defaults = "#[serde(default)]";
        } else if (t.is<FieldType::Timestamp>()) {
            defaults = "#[serde(default = \"__brintdb_default_ts\")]";
        }
    }
    // A list relation is derived, never stored: a decoded record may leave
    // it out or send it as null or [].
    if (const auto* relation = field.field_type.as_relation(); relation && is_public) {
        using RelKind = parser::ast::RelationType::Kind;
        // Replaces the earlier text instead of adding to it, since serde rejects a second
        // `default` on one field. Other relation kinds keep what they had.
        if (relation->kind == RelKind::OneToMany || relation->kind == RelKind::ManyToMany)
            defaults = "#[serde(default, deserialize_with = \"brintdb_types::list_relation::deserialize\")]";
    }
    std::string type = inline_key ? column_type_tokens(schema, field.field_type)
                                  : field_rust_type(schema, field.field_type);
    // The optional wrapper is added here for both type forms, so an optional inline key also ends
    // up inside `Option`.
    if (is_optional_type(field.field_type)) type = "Option<" + type + ">";
    return fmt::format("{} {} {} {}{}: {}", schema_attribute, serde_attribute, defaults, is_public ? "pub " : "",
                       field.name, type);
}

}  // namespace brintdb::codegen::rust
