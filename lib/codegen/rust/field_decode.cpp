#include <codegen/rust/field_decode.hpp>

// The one-expression field decodes. The reads that stop the program on a
// damaged column live in the runtime (`brintdb_storage::column_reads`: the
// `_at` reads of a column holder, the masked `_if` reads of a gathered
// buffer), so a field costs one call here, not a read and its expect.

#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/value_codec.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

namespace {

// `let name = expr;` or `let name: T = expr;` as `expr`.
std::optional<std::string> let_value(const std::string& statement) {
    if (!statement.starts_with("let ") || !statement.ends_with(";")) return std::nullopt;
    const auto eq = statement.find(" = ");
    if (eq == std::string::npos) return std::nullopt;
    return statement.substr(eq + 3, statement.size() - eq - 4);
}

// What a view holds for a field its read did not ask for.
std::string placeholder(const Field& field) {
    const FieldType& inner = strip_nullable(field.field_type);
    if (is_optional_type(field.field_type)) return "None";
    if (inner.is<FieldType::String>() || inner.is<FieldType::StringN>()) return "\"\"";
    if (inner.is<FieldType::Enum>()) return fmt::format("{}::__from_u8(0)", *inner.enum_name());
    if (const auto* bytes = inner.get<FieldType::Bytes>()) return fmt::format("[0u8; {}]", bytes->size);
    return field.field_type.is<FieldType::Relation>() ? "()" : "Default::default()";
}

// The runtime read of a plain scalar column, by its storage type name.
bool plain_scalar(const std::string& kind) {
    return kind == "u8" || kind == "u32" || kind == "u64" || kind == "i32" || kind == "i64" || kind == "f64" ||
           kind == "bool";
}

// Whether every slot of the field's fixed-width column decodes to a value: a
// number, a uuid, an instant. A read of such a value from a gathered buffer
// cannot meet damage, only a position outside the buffer.
bool always_decodes(const Schema& schema, const StoredColumn& column, const Field& field) {
    if (!column.fixed || uses_value_codec(schema, field.field_type)) return false;
    switch (resolve_field_type(schema, field.field_type).kind()) {
        case FieldType::Kind::U32:
        case FieldType::Kind::U64:
        case FieldType::Kind::I32:
        case FieldType::Kind::I64:
        case FieldType::Kind::F64:
        case FieldType::Kind::Uuid:
        case FieldType::Kind::Timestamp:
        case FieldType::Kind::Decimal: return true;
        default: return false;
    }
}

// The decode through the runtime's reads, or none where the field needs
// the general read of `emit_column_read`. The reads that can meet damage
// name the column's file, and from a buffer the rows `rows` it holds.
std::optional<std::string> runtime_decode(const Schema& schema, const StoredColumn& column, const Field& field,
                                          const std::string& col, const std::string& row, const std::string& rows,
                                          DecodeFrom from, const std::optional<std::string>& flag, bool is_identity) {
    const FieldType& declared = field.field_type;
    const FieldType resolved = resolve_field_type(schema, declared);
    const FieldType& inner = strip_nullable(declared);
    const bool optional = is_optional_type(declared);
    const bool view = from == DecodeFrom::Buffer;
    const std::string file = rust_string_literal(column.file());
    // An unmasked buffer read other than the codec's is the general one.
    if (view && !flag && !uses_value_codec(schema, declared)) return std::nullopt;
    // `{col}.{name}_at({row}, {file}{more})`, or from a buffer
    // `{col}.{name}_if({flag}, {row}{more})`, a checked one
    // `{col}.{name}_if({flag}, {row}, {rows}, {file}{more})`.
    const auto read = [&](const std::string& name, const std::string& more = "", bool checked = true) {
        if (!view) return fmt::format("{}.{}_at({}, {}{})", col, name, row, file, more);
        if (!checked) return fmt::format("{}.{}_if({}, {}{})", col, name, *flag, row, more);
        return fmt::format("{}.{}_if({}, {}, {}, {}{})", col, name, *flag, row, rows, file, more);
    };
    if (uses_value_codec(schema, declared)) {
        if (flag) return std::nullopt;
        return fmt::format("__brintdb_read_slot(&{}, {}, {})", col, row, file);
    }
    // An enum's decode checks its byte: a masked read decodes on both arms,
    // so that a column left out costs no check per row.
    if (const auto enum_name = declared.enum_name(); inner.is<FieldType::Enum>() && enum_name) {
        const auto* def = schema.find_enum(*enum_name);
        if (!def) return std::nullopt;
        const std::string facts = fmt::format(", {}, {}", rust_string_literal(*enum_name), def->variants.size());
        if (view)
            return fmt::format("{}.discriminant_then({}, {}, {}, {}{}, {}::__from_u8)", col, *flag, row, rows, file,
                               facts, *enum_name);
        return fmt::format("{}::__from_u8({})", *enum_name, read("discriminant", facts));
    }
    if (inner.is<FieldType::Json>() || is_json_struct(schema, declared)) return std::nullopt;
    if (const auto spec = parser::ast::inline_string_spec(resolved)) {
        const bool utf8 = field.has_constraint("utf8");
        if (is_identity || resolve_fk_key_type(schema, declared, kForeignKeyDepth)) return std::nullopt;
        const InlineSlot layout = inline_slot(spec->chars, spec->exact, utf8);
        const std::string more = fmt::format(", {}, {}", layout.prefix, layout.capacity);
        if (view) {
            if (!optional && spec->exact && !utf8) return read("str");
            return read(optional ? "optional_inline_str" : "inline_str", more);
        }
        // A slot of a few hundred bytes is copied onto the stack, not the heap.
        if (column.width > 256) return std::nullopt;
        return fmt::format("{}.{}inline_string_at::<{}>({}, {}{})", col, optional ? "optional_" : "", column.width,
                           row, file, more);
    }
    if (inner.is<FieldType::String>()) {
        if (view) return read(optional ? "optional_str" : "str");
        return read(optional ? "optional_string" : "string");
    }
    if (!column.fixed) return std::nullopt;
    switch (resolved.kind()) {
        // Plain conversions, of no cost for a placeholder's zero.
        case FieldType::Kind::Decimal: return "rust_decimal::Decimal::deserialize(" + read("uuid", "", false) + ")";
        case FieldType::Kind::Uuid: return "Uuid::from_bytes(" + read("uuid", "", false) + ")";
        case FieldType::Kind::Timestamp: return "Timestamp::from_micros(" + read("timestamp", "", false) + ")";
        default: {
            const std::string kind = field_storage_type_name(schema, declared);
            if (!plain_scalar(kind)) return std::nullopt;
            return read(kind, "", kind == "bool");
        }
    }
}

}  // namespace

std::optional<std::string> emit_field_decode(const Schema& schema, const std::vector<StoredColumn>& columns,
                                             const Field& field, const std::string& recv, const std::string& row,
                                             DecodeFrom from, const std::optional<std::string>& flag,
                                             bool is_identity, const std::string& rows) {
    const StoredColumn* column = find_column(columns, field);
    if (!column) return std::nullopt;
    const std::optional<std::string> mask = is_identity ? std::nullopt : flag;
    const bool view = from == DecodeFrom::Buffer;
    if (!(view && is_identity)) {
        if (auto decoded = runtime_decode(schema, *column, field, recv + "." + column->ident(), row, rows, from, mask,
                                          is_identity))
            return decoded;
    }
    // The general read, bound and handed back; a masked one behind its flag.
    // Its damage names the physical row: the holder's (which a gather's
    // values hold by position), or from a buffer the one `rows` holds.
    std::optional<std::string> damage_row = recv + "." + column->ident() + ".physical_row(" + row + ")";
    if (view) damage_row = always_decodes(schema, *column, field) ? std::nullopt : std::optional(rows + "[" + row + "]");
    const auto read = emit_column_read(schema, columns, field, recv, row, view, is_identity, damage_row);
    if (!read) return std::nullopt;
    std::string value = let_value(read->second).value_or("{ " + read->second + " " + read->first + " }");
    if (!mask) return value;
    if (value.starts_with("{") && value.ends_with("}")) value = value.substr(1, value.size() - 2);
    return fmt::format("if {} {{ {} }} else {{ {} }}", *mask, value, placeholder(field));
}

}  // namespace brintdb::codegen::rust
