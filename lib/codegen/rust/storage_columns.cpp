#include <codegen/rust/storage_columns.hpp>

#include <algorithm>
#include <functional>

#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/value_codec.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

std::vector<StoredColumn> stored_columns(const Schema& schema, const Model& model) {
    std::vector<StoredColumn> out;
    const std::string snake = to_snake_case(model.name);
    std::size_t index = 0;
    for (const auto& field : model.fields) {
        StoredColumn column;
        column.field = &field;
        if (is_fixed_width(schema, field.field_type)) {
            column.fixed = true;
            column.kind = field_storage_type_name(schema, field.field_type);
            column.path = fmt::format("{}/fixed/{}_{}.bin", snake, column.kind, index);
            column.width = fixed_value_width(schema, field.field_type, field.has_constraint("utf8"));
        } else if (is_variable_width(schema, field.field_type)) {
            column.data_path = fmt::format("{}/variable/string_data_{}.bin", snake, index);
            column.offsets_path = fmt::format("{}/variable/string_offsets_{}.bin", snake, index);
        } else {
            continue;
        }
        column.index = index++;
        out.push_back(std::move(column));
    }
    return out;
}

// Columns follow their fields' order, so a model's field addresses sort them.
const StoredColumn* find_column(const std::vector<StoredColumn>& columns, const Field& field) {
    const auto at = std::lower_bound(columns.begin(), columns.end(), &field, [](const StoredColumn& c, const Field* f) {
        return std::less<const Field*>()(c.field, f);
    });
    return at != columns.end() && at->field == &field ? &*at : nullptr;
}

std::string emit_inline_str_decode(std::uint8_t chars, bool exact, bool utf8, bool presence, const std::string& slot) {
    const InlineSlot layout = inline_slot(chars, exact, utf8);
    const std::size_t start = presence ? 1 : 0;
    if (layout.prefix == 0) {
        // Exact ASCII: the whole window, without the zero padding of a short value.
        return fmt::format(
            "{{ let __w = &{0}[{1}..{2}]; &__w[..__w.iter().position(|__b| *__b == 0).unwrap_or(__w.len())] }}",
            slot, start, start + layout.capacity);
    }
    return fmt::format(
        "{{ let __n = __brintdb_inline_len(&{0}[{1}..], {2}).min({3}); &{0}[{4}..{4} + __n] }}", slot, start,
        layout.prefix, layout.capacity, start + layout.prefix);
}

namespace {

// Text columns keep an absent value as any first byte other than 1, which is
// also what a backfilled empty value reads as.
std::string optional_text_read(const std::string& col, const std::string& row, const std::string& method,
                               const std::string& present) {
    return fmt::format(
        "{{ let raw = {0}.{1}({2}).expect(\"Failed to read string\"); if raw.as_bytes().first() == Some(&1u8) {{ "
        "Some({3}) }} else {{ None }} }}",
        col, method, row, present);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema, const Model& model,
                                                                    const Field& field, const std::string& recv,
                                                                    const std::string& row, bool borrowed,
                                                                    bool is_identity) {
    return emit_column_read(schema, stored_columns(schema, model), field, recv, row, borrowed, is_identity);
}

std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema,
                                                                    const std::vector<StoredColumn>& columns,
                                                                    const Field& field, const std::string& recv,
                                                                    const std::string& row, bool borrowed,
                                                                    bool is_identity) {
    const StoredColumn* column = find_column(columns, field);
    if (!column) return std::nullopt;
    const std::string value = field.name + "_value";
    const std::string col = recv + "." + column->ident();
    const std::string& file = column->file();
    const FieldType& declared = field.field_type;
    const FieldType resolved = resolve_field_type(schema, declared);
    const FieldType& inner = strip_nullable(declared);
    const bool optional = is_optional_type(declared);
    auto bind = [&](std::string expr) { return std::make_pair(value, fmt::format("let {} = {};", value, expr)); };

    // Optional enums and every other composite value go through the codec.
    if (uses_value_codec(schema, declared)) {
        const std::string type = emit_optional_type(schema, declared, optional);
        return std::make_pair(
            value, fmt::format("let {0}: {1} = {{ let bytes = {2}.read_bytes({3}).expect(\"Failed to read from "
                               "column\"); __brintdb_decode_slot::<{1}>(&bytes, {4}, {3}) }};",
                               value, type, col, row, rust_string_literal(file)));
    }
    if (const auto enum_name = declared.enum_name(); inner.is<FieldType::Enum>() && enum_name) {
        return bind(fmt::format("{}::__from_u8({}.read_u8({}).expect(\"Failed to read from column\"))", *enum_name,
                                col, row));
    }
    if (inner.is<FieldType::Json>() || is_json_struct(schema, declared)) {
        if (optional)
            return bind(optional_text_read(
                col, row, "read_string", "serde_json::from_str(&raw[1..]).expect(\"Failed to deserialize json\")"));
        return bind(fmt::format("{{ let raw = {}.read_string({}).expect(\"Failed to read string\"); "
                                "serde_json::from_str(&raw).expect(\"Failed to deserialize json\") }}",
                                col, row));
    }
    if (inner.is<FieldType::String>() && borrowed) {
        if (optional) return bind(optional_text_read(col, row, "read_str", "&raw[1..]"));
        return bind(fmt::format("{}.read_str({}).expect(\"Failed to read string\")", col, row));
    }
    if (const auto spec = parser::ast::inline_string_spec(resolved)) {
        const bool utf8 = field.has_constraint("utf8");
        const bool key = is_identity || resolve_fk_key_type(schema, declared, kForeignKeyDepth).has_value();
        const std::string key_type = fmt::format("InlineStr<{}usize>", spec->chars);
        const std::string key_expect = fmt::format("invalid inline string key in column {}", file);
        const std::string text =
            fmt::format("std::str::from_utf8({}).expect(\"inline string column holds UTF-8\")",
                        emit_inline_str_decode(spec->chars, spec->exact, utf8, optional, "__slot_bytes"));
        if (borrowed && !optional && spec->exact && !utf8) {
            const std::string direct =
                fmt::format("{}.read_str({}).expect(\"Failed to read inline string\")", col, row);
            if (key) return bind(fmt::format("<{}>::try_from({}).expect({})", key_type, direct,
                                             rust_string_literal(key_expect)));
            return bind(direct);
        }
        std::string v;
        if (key) {
            v = fmt::format("<{}>::try_from({}).expect({})", key_type, text, rust_string_literal(key_expect));
        } else {
            v = borrowed ? text : text + ".to_string()";
        }
        // A slot of a few hundred bytes is copied onto the stack, not the heap.
        const std::string method = borrowed                ? std::string{"read_slice"}
                                   : column->width <= 256 ? fmt::format("read_array::<{}>", column->width)
                                                          : std::string{"read_bytes"};
        if (optional) {
            return bind(fmt::format(
                "{{ let __slot_bytes = {}.{}({}).expect(\"Failed to read inline string\"); if __slot_bytes[0] == 1u8 "
                "{{ Some({}) }} else {{ None }} }}",
                col, method, row, v));
        }
        return bind(fmt::format("{{ let __slot_bytes = {}.{}({}).expect(\"Failed to read inline string\"); {} }}",
                                col, method, row, v));
    }
    if (inner.is<FieldType::String>()) {
        if (optional) return bind(optional_text_read(col, row, "read_string", "raw[1..].to_string()"));
        return bind(fmt::format("{}.read_string({}).expect(\"Failed to read string\")", col, row));
    }
    if (!column->fixed) return std::nullopt;
    switch (resolved.kind()) {
        case FieldType::Kind::Decimal:
            return bind(fmt::format("{{ let bytes = {}.read_uuid({}).expect(\"Failed to read from column\"); "
                                    "rust_decimal::Decimal::deserialize(bytes) }}",
                                    col, row));
        case FieldType::Kind::Uuid:
            return bind(fmt::format(
                "{{ let bytes = {}.read_uuid({}).expect(\"Failed to read from column\"); Uuid::from_bytes(bytes) }}",
                col, row));
        case FieldType::Kind::Timestamp:
            return bind(fmt::format(
                "Timestamp::from_micros({}.read_timestamp({}).expect(\"Failed to read from column\"))", col, row));
        default:
            return bind(fmt::format("{}.{}({}).expect(\"Failed to read from column\")", col,
                                    column_read_method(schema, declared), row));
    }
}

std::string emit_column_append(const Schema& schema, const Model& model, const Field& field) {
    return emit_column_append(schema, stored_columns(schema, model), field);
}

std::string emit_column_append(const Schema& schema, const std::vector<StoredColumn>& columns, const Field& field) {
    const StoredColumn* column = find_column(columns, field);
    if (!column) return {};
    const std::string col = "self." + column->ident();
    const std::string value = "record." + field.name;
    const FieldType& declared = field.field_type;
    const FieldType resolved = resolve_field_type(schema, declared);
    const FieldType& inner = strip_nullable(declared);
    const bool optional = is_optional_type(declared);

    if (uses_value_codec(schema, declared)) {
        return fmt::format("{}.append_bytes(&__brintdb_encode_slot(&{}, {})).expect(\"Failed to append to column\");\n",
                           col, value, column->width);
    }
    if (inner.is<FieldType::Enum>()) {
        return fmt::format("{}.append_bytes(&[{}.__to_u8()]).expect(\"Failed to append to column\");\n", col, value);
    }
    if (inner.is<FieldType::Json>() || is_json_struct(schema, declared)) {
        if (optional) {
            return fmt::format(
                "match &{1} {{ Some(__v) => {0}.append_tagged(1u8, &serde_json::to_string(__v).expect(\"Failed to "
                "serialize json\")), None => {0}.append_tagged(0u8, \"\"), }}.expect(\"Failed to append string\");\n",
                col, value);
        }
        return fmt::format(
            "{}.append_string(&serde_json::to_string(&{}).expect(\"Failed to serialize json\")).expect(\"Failed to "
            "append string\");\n",
            col, value);
    }
    if (const auto spec = parser::ast::inline_string_spec(resolved)) {
        const InlineSlot slot = inline_slot(spec->chars, spec->exact, field.has_constraint("utf8"));
        const std::size_t width = column->width;
        if (optional) {
            return fmt::format(
                "{{ let mut __slot = Vec::with_capacity({0}); match &{1} {{ Some(__s) => {{ __slot.push(1u8); "
                "__brintdb_put_inline(&mut __slot, __s, {2}, {3}); }} None => __slot.resize({0}, 0u8), }} "
                "{4}.append_bytes(&__slot).expect(\"Failed to append to column\"); }}\n",
                width, value, slot.capacity, slot.prefix, col);
        }
        return fmt::format(
            "{{ let mut __slot = Vec::with_capacity({0}); __brintdb_put_inline(&mut __slot, &{1}, {2}, {3}); "
            "{4}.append_bytes(&__slot).expect(\"Failed to append to column\"); }}\n",
            width, value, slot.capacity, slot.prefix, col);
    }
    if (inner.is<FieldType::String>()) {
        if (optional) {
            return fmt::format(
                "match &{1} {{ Some(__s) => {0}.append_tagged(1u8, __s), None => {0}.append_tagged(0u8, \"\"), }}"
                ".expect(\"Failed to append string\");\n",
                col, value);
        }
        return fmt::format("{}.append_string(&{}).expect(\"Failed to append string\");\n", col, value);
    }
    switch (resolved.kind()) {
        case FieldType::Kind::Decimal:
            return fmt::format("{}.append_uuid({}.serialize()).expect(\"Failed to append to column\");\n", col, value);
        case FieldType::Kind::Uuid:
            return fmt::format("{}.append_uuid(*{}.as_bytes()).expect(\"Failed to append to column\");\n", col, value);
        case FieldType::Kind::Timestamp:
            return fmt::format("{}.append_timestamp({}.as_micros()).expect(\"Failed to append to column\");\n", col,
                               value);
        default:
            return fmt::format("{}.{}({}).expect(\"Failed to append to column\");\n", col,
                               append_method_ident(schema, declared), value);
    }
}

const Model* owning_model(const Schema& schema, const Field& field) {
    for (const auto& model : schema.models)
        for (const auto& f : model.fields)
            if (&f == &field) return &model;
    return nullptr;
}

static const Model* model_of_fields(const Schema& schema, const std::vector<Field>& fields) {
    for (const auto& model : schema.models)
        if (&model.fields == &fields) return &model;
    return nullptr;
}

std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema, const Field& field,
                                                                    const std::string& recv, const std::string& row,
                                                                    bool borrowed, bool is_identity) {
    const Model* model = owning_model(schema, field);
    if (!model) return std::nullopt;
    return emit_column_read(schema, *model, field, recv, row, borrowed, is_identity);
}

std::string emit_column_append(const Schema& schema, const std::vector<Field>& fields) {
    const Model* model = model_of_fields(schema, fields);
    return model ? emit_column_appends(schema, *model) : std::string{};
}

std::vector<std::string> collect_column_idents(const Schema& schema, const std::vector<Field>& fields) {
    const Model* model = model_of_fields(schema, fields);
    return model ? collect_column_idents(schema, *model) : std::vector<std::string>{};
}

std::string emit_column_appends(const Schema& schema, const Model& model) {
    std::string out;
    const auto columns = stored_columns(schema, model);
    for (const auto& field : model.fields) out += emit_column_append(schema, columns, field);
    return out;
}

std::vector<std::string> collect_column_idents(const Schema& schema, const Model& model) {
    std::vector<std::string> out;
    for (const auto& column : stored_columns(schema, model)) out.push_back(column.ident());
    return out;
}

}  // namespace brintdb::codegen::rust
