// The statements that append one default value to a column, which the store's
// open runs for a column added to a model that already holds rows.

#include <codegen/rust/backfill_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/value_codec.hpp>
#include <codegen/support/default_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

namespace {

using default_fill::FillValue;

// Builds one Rust statement, such as `self.name_col.append_string("").expect("...");`. Both `args`
// and `what` are pasted in unescaped, so a caller passes finished Rust expressions and a message
// without quotes.
std::string call(const std::string& col, const std::string& method, const std::string& args, std::string_view what) {
    return fmt::format("self.{}.{}({}).expect(\"{}\");", col, method, args, what);
}

// Gives the statement for a field whose schema supplies a default, and nullopt when it supplies
// none. Both public backfill functions go through here, so a given default produces the same
// statement in each.
std::optional<std::string> schema_default(const Schema& schema, const Field& field, const std::string& col) {
    const auto value = default_fill::default_fill(schema, field);
    if (!value) return std::nullopt;
    constexpr std::string_view kWhat = "Failed to backfill column default";
    // Used for bool, integer and float defaults; the other kinds name their append method
    // directly, because they are written as text or raw bytes.
    const std::string typed = append_method_ident(schema, field.field_type);
    if (const auto* b = value->get<FillValue::Bool>()) return call(col, typed, b->value ? "true" : "false", kWhat);
    if (const auto* i = value->get<FillValue::Int>()) return call(col, typed, std::to_string(i->value), kWhat);
    // A whole number may print without a decimal point; with the suffix, `3f64` is still a float
    // literal.
    if (const auto* f = value->get<FillValue::Float>()) return call(col, typed, fmt::format("{}f64", f->value), kWhat);
    if (const auto* s = value->get<FillValue::String>())
        return call(col, "append_string", rust_string_literal(s->text), kWhat);
    if (const auto* j = value->get<FillValue::Json>())
        return call(col, "append_string", rust_string_literal(j->text), kWhat);
    if (const auto* e = value->get<FillValue::Enum>())
        return call(col, "append_bytes", fmt::format("&[{}u8]", e->index), kWhat);
    if (const auto* d = value->get<FillValue::Decimal>()) {
        // The text is parsed when the generated code runs, so a malformed decimal panics there and
        // not during generation. `serialize` yields 16 bytes, which is why the value goes in
        // through `append_uuid`.
        return call(col, "append_uuid",
                    fmt::format("<rust_decimal::Decimal as std::str::FromStr>::from_str({}).expect(\"schema @default "
                                "is not a decimal\").serialize()",
                                rust_string_literal(d->text)),
                    kWhat);
    }
    return std::nullopt;
}

}  // namespace

// Fields without a default leave no entry, so the result can be shorter than `fields` and has to
// be matched by column name, not by position.
std::vector<std::pair<std::string, std::string>> emit_schema_default_backfill(const Schema& schema,
                                                                              const std::vector<Field>& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& field : fields) {
        const std::string col = field.name + "_col";
        if (auto statement = schema_default(schema, field, col)) out.emplace_back(col, *statement);
    }
    return out;
}

std::string variable_column_constructor(const Field& field) {
    const FieldType& inner = strip_nullable(field.field_type);
    const bool optional = is_optional_type(field.field_type);
    if (inner.is<FieldType::Json>()) return optional ? "optional_json" : "json";
    if (inner.is<FieldType::String>()) return optional ? "optional_string" : "variable";
    // Reached by whatever is neither JSON nor String. Nothing here tests that the column is
    // variable-width; the caller has to know that.
    return "unfilled";
}

// Tries the schema default first, then a zero or null fill chosen by type. The order of the
// branches matters: JSON, enum and text are matched before the width test, and optional types
// before the scalar branches, so the scalar appends at the end see only non-null types.
std::vector<std::pair<std::string, std::string>> emit_column_default_backfill(const Schema& schema,
                                                                              const std::vector<Field>& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& field : fields) {
        const std::string col = field.name + "_col";
        if (auto statement = schema_default(schema, field, col)) {
            out.emplace_back(col, *statement);
            continue;
        }
        const FieldType& declared = field.field_type;
        const FieldType& inner = strip_nullable(declared);
        // `inner` is the declared type without its nullability, while `resolved` follows a
        // reference to the key it stores. A reference to a model with a bounded text key is
        // therefore filled as inline text, although `inner` is still a relation.
        const FieldType resolved = resolve_field_type(schema, declared);
        const bool optional = is_optional_type(declared);
        const bool utf8 = field.has_constraint("utf8");
        std::string statement;
        if (inner.is<FieldType::Json>()) {
            // The required column gets the text `null` because empty text is not valid JSON.
            statement = optional ? call(col, "append_tagged", "0u8, \"\"", "Failed to backfill json column")
                                 : call(col, "append_string", "\"null\"", "Failed to backfill json column");
        } else if (inner.is<FieldType::Enum>()) {
            // A required enum is one index byte, here 0; an optional one takes two bytes, so the
            // two fills differ in length.
            statement = call(col, "append_bytes", optional ? "&[0u8, 0u8]" : "&[0u8]", "Failed to backfill enum column");
        } else if (parser::ast::inline_string_spec(strip_nullable(resolved))) {
            // Inline text has a fixed size, so the fill must be exactly as long as one value. That
            // length is computed from the declared type, nullability included, and from the `utf8`
            // constraint.
            statement = call(col, "append_bytes", fmt::format("&vec![0u8; {}]", emit_value_size(schema, declared, utf8)),
                             "Failed to backfill inline string column");
        } else if (inner.is<FieldType::String>()) {
            statement = optional ? call(col, "append_tagged", "0u8, \"\"", "Failed to backfill string column")
                                 : call(col, "append_string", "\"\"", "Failed to backfill string column");
        } else if (!is_fixed_width(schema, declared)) {
            // A type that is not fixed-width and matched no branch above gets no statement, and
            // its column is missing from the result.
            continue;
        } else if (resolved.is<FieldType::Bytes>() || resolved.is<FieldType::FixedArray>() ||
                   resolved.is<FieldType::StructType>() || resolved.is<FieldType::OptionalStructType>() ||
                   resolved.is<FieldType::Nullable>() || optional) {
            // Zero bytes read as an absent value, or as every field at zero.
            statement = call(col, "append_bytes", fmt::format("&vec![0u8; {}]", emit_value_size(schema, declared, utf8)),
                             "Failed to backfill column");
        } else if (resolved.is<FieldType::Decimal>()) {
            statement = call(col, "append_uuid", "rust_decimal::Decimal::ZERO.serialize()", "Failed to backfill column");
        } else if (resolved.is<FieldType::Uuid>()) {
            statement = call(col, append_method_ident(schema, declared), "[0u8; 16]", "Failed to backfill column");
        } else if (resolved.is<FieldType::Timestamp>()) {
            statement = call(col, append_method_ident(schema, declared), "0i64", "Failed to backfill column");
        } else if (resolved.is<FieldType::F64>()) {
            statement = call(col, append_method_ident(schema, declared), "0.0", "Failed to backfill column");
        } else if (resolved.is<FieldType::Bool>()) {
            statement = call(col, append_method_ident(schema, declared), "false", "Failed to backfill column");
        } else {
            // The unsuffixed `0` takes its integer type from the append method's parameter, so one
            // literal serves different widths.
            statement = call(col, append_method_ident(schema, declared), "0", "Failed to backfill column");
        }
        out.emplace_back(col, statement);
    }
    return out;
}

}  // namespace brintdb::codegen::rust
