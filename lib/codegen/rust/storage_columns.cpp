/*
 * Decides which column files a model's fields are stored in and generates the Rust statements that
 * read and append those columns. stored_columns computes the layout, and the read and append
 * emitters look a field up in it by address, then branch on its type. Both sides have to choose
 * the same encoding for a type, so a change to a branch on one side needs its counterpart on the
 * other. The overloads that take only a field or a field list first find the owning model in the
 * schema, again by address, so they need the schema's own objects and not copies.
 */
#include <codegen/rust/storage_columns.hpp>

#include <algorithm>
#include <functional>

#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/value_codec.hpp>

#include <fmt/format.h>

#include <string_view>

namespace brintdb::codegen::rust {

// Lays out the columns in field order. For a model User with a u32 field, a field without a column
// and a String field, the files are user/fixed/u32_0.bin, then user/variable/string_data_1.bin and
// string_offsets_1.bin. The entries point into model.fields, so they must not outlive the model or
// a change to that vector.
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
            // The utf8 constraint also goes to inline_slot when a bounded string is read or
            // appended, and the width computed here has to agree with that slot layout.
            column.width = fixed_value_width(schema, field.field_type, field.has_constraint("utf8"));
        } else if (is_variable_width(schema, field.field_type)) {
            column.data_path = fmt::format("{}/variable/string_data_{}.bin", snake, index);
            column.offsets_path = fmt::format("{}/variable/string_offsets_{}.bin", snake, index);
        } else {
            // A field that is neither fixed nor variable width takes no index. Later lookups
            // return null for it, so it gets no read and an empty append.
            continue;
        }
        // The index is part of the file name, so adding or removing a stored field renames the
        // files of the stored fields after it.
        column.index = index++;
        out.push_back(std::move(column));
    }
    return out;
}

// Columns follow their fields' order, so a model's field addresses sort them.
const StoredColumn* find_column(const std::vector<StoredColumn>& columns, const Field& field) {
    // The binary search relies on the columns being sorted by field address. std::less is used
    // because a plain < on pointers into different arrays has no guaranteed order.
    const auto at = std::lower_bound(columns.begin(), columns.end(), &field, [](const StoredColumn& c, const Field* f) {
        return std::less<const Field*>()(c.field, f);
    });
    // For a field without a column the search stops at the next stored field's column or at the
    // end, so the address must be compared before the result is used.
    return at != columns.end() && at->field == &field ? &*at : nullptr;
}

namespace {

// The text of a bounded-string slot bound as `slot`, borrowed from it.
std::string inline_text(std::uint8_t chars, bool exact, bool utf8, bool presence, const std::string& slot) {
    // The second argument is the number of presence bytes before the text: 1 for an optional slot,
    // 0 for a required one. Prefix and capacity come from the same inline_slot call that the
    // append side makes.
    const InlineSlot layout = inline_slot(chars, exact, utf8);
    return fmt::format("brintdb_storage::decode::inline_str({}, {}, {}, {})", slot, presence ? 1 : 0, layout.prefix,
                       layout.capacity);
}

// `inline_text` whose text that is not UTF-8 is damage of row `row` of `file`.
std::string checked_inline_text(std::uint8_t chars, bool exact, bool utf8, bool presence, const std::string& slot,
                                const std::string& file, const std::string& row) {
    // file must already be a quoted Rust literal and row a Rust expression, since both are pasted
    // in as arguments.
    const InlineSlot layout = inline_slot(chars, exact, utf8);
    return fmt::format("brintdb_storage::damage::inline_text({}, {}, {}, {}, {}, {})", slot, presence ? 1 : 0,
                       layout.prefix, layout.capacity, file, row);
}

}  // namespace

// Computes the whole layout anew on each call; a caller that goes through many fields should build
// the columns once and use the overload that takes them.
std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema, const Model& model,
                                                                    const Field& field, const std::string& recv,
                                                                    const std::string& row, bool borrowed,
                                                                    bool is_identity) {
    return emit_column_read(schema, stored_columns(schema, model), field, recv, row, borrowed, is_identity);
}

// Returns the name of a Rust local and the let statement that binds it, so a field age gives
// age_value and its statement, or nothing when the field has no column. The branches run from
// special encodings to plain scalars, and their order matters because a later test may also match
// a type that an earlier branch has to handle.
std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema,
                                                                    const std::vector<StoredColumn>& columns,
                                                                    const Field& field, const std::string& recv,
                                                                    const std::string& row, bool borrowed,
                                                                    bool is_identity,
                                                                    const std::optional<std::string>& damage_row) {
    const StoredColumn* column = find_column(columns, field);
    if (!column) return std::nullopt;
    const std::string value = field.name + "_value";
    // No receiver: the column is a local of its own name.
    const std::string col = recv.empty() ? column->ident() : recv + "." + column->ident();
    const std::string& file = column->file();
    const std::string file_lit = rust_string_literal(file);
    const FieldType& declared = field.field_type;
    const FieldType resolved = resolve_field_type(schema, declared);
    // Only nullable layers are removed here, so a reference stays a reference in inner while
    // resolved holds its key type. Tests on inner therefore see the declared kind, and tests on
    // resolved treat a reference like the key it stores.
    const FieldType& inner = strip_nullable(declared);
    const bool optional = is_optional_type(declared);
    // How a failed column read ends: with `expect` and `message`, or, where
    // the caller names the physical row, as damage of that row of the file.
    const auto fail = [&](std::string_view message) {
        if (!damage_row) return fmt::format(".expect(\"{}\")", message);
        return fmt::format(".unwrap_or_else(|__e| brintdb_storage::damage::unreadable({}, {}, __e))", file_lit,
                           *damage_row);
    };
    // How a stored value that does not decode as `what` ends.
    const auto undecodable = [&](std::string_view message, std::string_view what) {
        // This message is escaped because one caller builds it from the file path; the messages
        // given to fail are fixed text that needs no escaping.
        if (!damage_row) return fmt::format(".expect({})", rust_string_literal(std::string(message)));
        return fmt::format(".unwrap_or_else(|_| brintdb_storage::damage::corrupt({}, \"{}\", {}))", file_lit, what,
                           *damage_row);
    };
    const std::string read_failed = fail("Failed to read from column");
    const std::string string_failed = fail("Failed to read string");
    const std::string json_failed = undecodable("Failed to deserialize json", "json");
    // `let {field}_value = <expr>;`, the expression a template over the column
    // `$col$` and the row `$row$`.
    const auto bind = [&](const std::string& expr, TemplateVars vars = {}) {
        // The expression is itself a template, so it may use the caller's placeholders along with
        // the value, column and row added here.
        vars.emplace_back("value", value);
        vars.emplace_back("col", col);
        vars.emplace_back("row", row);
        return std::make_pair(value, fill("let $value$ = " + expr + ";", vars));
    };
    // For an expression that already contains the real column and row text, which must not go
    // through placeholder filling again.
    const auto bind_text = [&](std::string expr) { return std::make_pair(value, "let " + value + " = " + expr + ";"); };

    // Optional enums and every other composite value go through the codec; a
    // borrowed read decodes the slot in place, without a copy on the heap.
    if (uses_value_codec(schema, declared)) {
        // The leading & of an owned read covers the whole call with its failure suffix, so the
        // decoder gets a borrow of the bytes, as it does from read_slice. Without a damage row,
        // the row being read is reported in its place.
        return std::make_pair(
            value, fill("let $value$: $type$ = __brintdb_decode_slot::<$type$>($slot$$failed$, $file$, $damage_row$);",
                        {{"value", value},
                         {"slot", borrowed ? col + ".read_slice(" + row + ")" : "&" + col + ".read_bytes(" + row + ")"},
                         {"failed", read_failed},
                         {"type", emit_optional_type(schema, declared, optional)},
                         {"damage_row", damage_row.value_or(row)},
                         {"file", file_lit}}));
    }
    if (const auto enum_name = declared.enum_name(); inner.is<FieldType::Enum>() && enum_name) {
        const auto* def = schema.find_enum(*enum_name);
        if (damage_row && def) {
            // The variant count, 3 for an enum of three variants, goes along with the stored byte
            // so that the byte is checked before it becomes an enum value. This needs the enum's
            // definition as well as a damage row.
            return bind("$Enum$::__from_u8(brintdb_storage::damage::discriminant($col$.read_u8($row$)" + read_failed +
                            ", $file$, $damage_row$, $Enum_lit$, $variants$))",
                        {{"Enum", *enum_name},
                         {"Enum_lit", rust_string_literal(*enum_name)},
                         {"file", file_lit},
                         {"damage_row", *damage_row},
                         {"variants", std::to_string(def->variants.size())}});
        }
        return bind("$Enum$::__from_u8($col$.read_u8($row$)" + read_failed + ")", {{"Enum", *enum_name}});
    }
    // Text columns keep an absent value as any first byte other than 1, which
    // is also what a backfilled empty value reads as.
    if (inner.is<FieldType::Json>() || is_json_struct(schema, declared)) {
        // An optional value carries a tag byte before its JSON, so the tag is taken off first and
        // only a present text is parsed.
        if (optional)
            return bind("brintdb_storage::decode::optional_str(&$col$.read_string($row$)" + string_failed +
                        ").map(|__t| serde_json::from_str(__t)" + json_failed + ")");
        // A required value has no tag and the whole stored string is parsed. The block keeps the
        // string alive until parsing is done.
        return bind("{ let raw = $col$.read_string($row$)" + string_failed + "; serde_json::from_str(&raw)" + json_failed +
                    " }");
    }
    // Only borrowed plain strings are taken here; owned ones fall through to the String branch
    // after the bounded strings.
    if (inner.is<FieldType::String>() && borrowed) {
        if (optional) return bind("brintdb_storage::decode::optional_str($col$.read_str($row$)" + string_failed + ")");
        return bind("$col$.read_str($row$)" + string_failed);
    }
    // The spec comes from the resolved type, so a reference to a model with a bounded string key
    // is read with the same slot layout as that key.
    if (const auto spec = parser::ast::inline_string_spec(resolved)) {
        const bool utf8 = field.has_constraint("utf8");
        // Keys are bound as InlineStr and other bounded strings as text. The caller has to pass
        // is_identity, because the field's type alone does not show that it is the identity.
        const bool key = is_identity || resolve_fk_key_type(schema, declared, kForeignKeyDepth).has_value();
        const std::string inline_failed = fail("Failed to read inline string");
        const std::string key_failed = undecodable("invalid inline string key in column " + file, "inline string key");
        const std::string key_type = "<InlineStr<" + std::to_string(spec->chars) + "usize>>";
        // A required, exact-length string without utf8 is read as text straight from its slot,
        // with no presence byte or layout arguments.
        if (borrowed && !optional && spec->exact && !utf8) {
            const std::string direct = "$col$.read_str($row$)" + inline_failed;
            if (key) return bind(key_type + "::try_from(" + direct + ")" + key_failed);
            return bind(direct);
        }
        // A slot of a few hundred bytes is copied onto the stack, not the heap.
        const std::string method = borrowed                ? std::string{"read_slice"}
                                   : column->width <= 256 ? "read_array::<" + std::to_string(column->width) + ">"
                                                          : std::string{"read_bytes"};
        // An owned slot 40 bytes wide uses read_array::<40>, while one of 300 bytes uses
        // read_bytes.
        const std::string read = col + "." + method + "(" + row + ")" + inline_failed;
        // A present value's text; a required one is read straight into it.
        const std::string slot = optional ? "&__slot_bytes" : (borrowed ? read : "&" + read);
        // For an optional field this text refers to __slot_bytes, a local that exists only inside
        // the block built at the end of this branch. The two names must stay the same.
        const std::string text = damage_row ? checked_inline_text(spec->chars, spec->exact, utf8, optional, slot,
                                                                  file_lit, *damage_row)
                                            : inline_text(spec->chars, spec->exact, utf8, optional, slot);
        std::string v;
        if (key) {
            v = key_type + "::try_from(" + text + ")" + key_failed;
        } else {
            // An owned value is copied because the text borrows from a slot that is a temporary of
            // the let statement and is gone after it.
            v = borrowed ? text : text + ".to_string()";
        }
        if (optional) {
            // The presence byte is tested before the text is decoded, so the remaining bytes of an
            // absent value are never interpreted. Any first byte other than 1 reads as None.
            return bind_text("{ let __slot_bytes = " + read + "; if __slot_bytes[0] == 1u8 { Some(" + v +
                             ") } else { None } }");
        }
        return bind_text(v);
    }
    if (inner.is<FieldType::String>()) {
        if (optional)
            return bind("brintdb_storage::decode::optional_string($col$.read_string($row$)" + string_failed + ")");
        return bind("$col$.read_string($row$)" + string_failed);
    }
    // Only fixed-width columns may reach the switch, since its read methods take a single value at
    // a row. A variable column that no text branch handled gets no read.
    if (!column->fixed) return std::nullopt;
    // Switching on the resolved kind lets a reference to a uuid-keyed model read as a Uuid.
    // Decimal shares the uuid accessor because its serialized form is also 16 bytes.
    switch (resolved.kind()) {
        case FieldType::Kind::Decimal:
            return bind("rust_decimal::Decimal::deserialize($col$.read_uuid($row$)" + read_failed + ")");
        case FieldType::Kind::Uuid: return bind("Uuid::from_bytes($col$.read_uuid($row$)" + read_failed + ")");
        case FieldType::Kind::Timestamp:
            return bind("Timestamp::from_micros($col$.read_timestamp($row$)" + read_failed + ")");
        default:
            return bind("$col$.$method$($row$)" + read_failed, {{"method", column_read_method(schema, declared)}});
    }
}

std::string emit_column_append(const Schema& schema, const Model& model, const Field& field) {
    return emit_column_append(schema, stored_columns(schema, model), field);
}

// Returns one Rust statement ending in a newline, or an empty string for a field without a column.
std::string emit_column_append(const Schema& schema, const std::vector<StoredColumn>& columns, const Field& field) {
    const StoredColumn* column = find_column(columns, field);
    if (!column) return {};
    const FieldType& declared = field.field_type;
    const FieldType resolved = resolve_field_type(schema, declared);
    const FieldType& inner = strip_nullable(declared);
    const bool optional = is_optional_type(declared);
    // One statement over the column `$col$` and the record's value `$value$`.
    const auto append = [&](std::string_view statement, TemplateVars vars = {}) {
        // The receiver and source are fixed, unlike in the read emitter: the statement works only
        // where self owns the columns and the row to write is named record.
        vars.emplace_back("col", "self." + column->ident());
        vars.emplace_back("value", "record." + field.name);
        return fill(std::string(statement) + "\n", vars);
    };

    // This test has to come first, as it does when reading: an optional enum would otherwise reach
    // the one-byte enum branch, which has no room for absence. The column width is passed so that
    // the encoded slot fills exactly one row.
    if (uses_value_codec(schema, declared)) {
        return append("$col$.append_bytes(&__brintdb_encode_slot(&$value$, $width$)).expect(\"Failed to append to "
                      "column\");",
                      {{"width", std::to_string(column->width)}});
    }
    if (inner.is<FieldType::Enum>())
        return append("$col$.append_bytes(&[$value$.__to_u8()]).expect(\"Failed to append to column\");");
    if (inner.is<FieldType::Json>() || is_json_struct(schema, declared)) {
        if (optional) {
            // Some(5) is stored as tag 1 followed by the text 5, and None as tag 0 with no text.
            return append("match &$value$ { Some(__v) => $col$.append_tagged(1u8, &serde_json::to_string(__v)"
                          ".expect(\"Failed to serialize json\")), None => $col$.append_tagged(0u8, \"\"), }"
                          ".expect(\"Failed to append string\");");
        }
        // No tag is written here, so making a stored field optional or required changes the format
        // of its existing rows.
        return append("$col$.append_string(&serde_json::to_string(&$value$).expect(\"Failed to serialize json\"))"
                      ".expect(\"Failed to append string\");");
    }
    if (const auto spec = parser::ast::inline_string_spec(resolved)) {
        const InlineSlot slot = inline_slot(spec->chars, spec->exact, field.has_constraint("utf8"));
        const TemplateVars vars{{"capacity", std::to_string(slot.capacity)},
                                {"prefix", std::to_string(slot.prefix)}};
        // The slot is built on the stack by the runtime, as wide as the column.
        if (optional) {
            // as_deref hands over the text as a borrow and leaves the record's value in place.
            return append("brintdb_storage::writes::append_inline_opt(&mut $col$, $value$.as_deref(), $capacity$, "
                          "$prefix$).expect(\"Failed to append to column\");",
                          vars);
        }
        return append("brintdb_storage::writes::append_inline(&mut $col$, &$value$, $capacity$, $prefix$)"
                      ".expect(\"Failed to append to column\");",
                      vars);
    }
    if (inner.is<FieldType::String>()) {
        if (optional) {
            // The tag keeps Some of an empty string, stored as tag 1 with no text, apart from
            // None, stored as tag 0.
            return append("match &$value$ { Some(__s) => $col$.append_tagged(1u8, __s), None => "
                          "$col$.append_tagged(0u8, \"\"), }.expect(\"Failed to append string\");");
        }
        return append("$col$.append_string(&$value$).expect(\"Failed to append string\");");
    }
    // Each conversion here is the inverse of the one in the read switch, for example as_micros
    // against from_micros.
    switch (resolved.kind()) {
        case FieldType::Kind::Decimal:
            return append("$col$.append_uuid($value$.serialize()).expect(\"Failed to append to column\");");
        case FieldType::Kind::Uuid:
            return append("$col$.append_uuid(*$value$.as_bytes()).expect(\"Failed to append to column\");");
        case FieldType::Kind::Timestamp:
            return append("$col$.append_timestamp($value$.as_micros()).expect(\"Failed to append to column\");");
        default:
            return append("$col$.$method$($value$).expect(\"Failed to append to column\");",
                          {{"method", append_method_ident(schema, declared)}});
    }
}

// Compares addresses and not names, since two models may have fields of the same name. A copied
// Field matches nothing and gives null.
const Model* owning_model(const Schema& schema, const Field& field) {
    for (const auto& model : schema.models)
        for (const auto& f : model.fields)
            if (&f == &field) return &model;
    return nullptr;
}

// The vector itself must be the model's own; another vector with equal fields is not recognised.
static const Model* model_of_fields(const Schema& schema, const std::vector<Field>& fields) {
    for (const auto& model : schema.models)
        if (&model.fields == &fields) return &model;
    return nullptr;
}

// A field that belongs to no model of the schema gives no read, the same answer as a field without
// a column.
std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema, const Field& field,
                                                                    const std::string& recv, const std::string& row,
                                                                    bool borrowed, bool is_identity) {
    const Model* model = owning_model(schema, field);
    if (!model) return std::nullopt;
    return emit_column_read(schema, *model, field, recv, row, borrowed, is_identity);
}

// Unlike the overloads for one field, this emits the appends of the whole model. An unrecognised
// list gives an empty string, not an error.
std::string emit_column_append(const Schema& schema, const std::vector<Field>& fields) {
    const Model* model = model_of_fields(schema, fields);
    return model ? emit_column_appends(schema, *model) : std::string{};
}

std::vector<std::string> collect_column_idents(const Schema& schema, const std::vector<Field>& fields) {
    const Model* model = model_of_fields(schema, fields);
    return model ? collect_column_idents(schema, *model) : std::vector<std::string>{};
}

// The layout is built once and shared by all fields, and the statements follow declaration order.
std::string emit_column_appends(const Schema& schema, const Model& model) {
    std::string out;
    const auto columns = stored_columns(schema, model);
    for (const auto& field : model.fields) out += emit_column_append(schema, columns, field);
    return out;
}

// The names come in column order and leave out fields without a column, so positions here need not
// match positions in model.fields.
std::vector<std::string> collect_column_idents(const Schema& schema, const Model& model) {
    std::vector<std::string> out;
    for (const auto& column : stored_columns(schema, model)) out.push_back(column.ident());
    return out;
}

}  // namespace brintdb::codegen::rust
