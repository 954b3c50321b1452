#include <codegen/rust/rehydration_emitter.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>
#include <codegen/rust/validator_emitter.hpp>
#include <codegen/rust/value_codec.hpp>
#include <fmt/format.h>
#include <algorithm>
namespace brintdb::codegen::rust {

// Rows of a model without an identity field are keyed by their row index, so
// the key survives a reopen.
std::string row_key_expr(const std::string& row) {
    return fmt::format("Uuid::from_bytes(({} as u128).to_le_bytes())", row);
}

std::string row_id_reader(const Model& model, const std::string& owner, bool storage) {
    if (!model.has_identity()) return "&brintdb_storage::IdsOf(|__r| " + row_key_expr("__r") + ")";
    return storage ? owner : "&" + owner + ".columns";
}

namespace {

// The live-row bits from the identity map just filled.
std::string live_rows_rebuild(const std::string& r) {
    return fmt::format("{0}.live_rows = brintdb_storage::LiveRows::from_current({0}.id_to_row.values(), &{0}.tombstones);\n", r);
}

// A borrowed value as the argument of its index's key function: text by
// reference (the key functions take `&str`, `Option<&str>`), anything else
// by value.
std::string key_arg(const Schema& schema, const Field& field, const std::string& value) {
    const FieldType resolved = resolve_field_type(schema, field.field_type);
    const FieldType& inner = strip_nullable(resolved);
    if (!inner.is<FieldType::String>() && !inner.is<FieldType::StringN>()) return value;
    return resolved.is<FieldType::Nullable>() ? value + ".as_deref()" : "&" + value;
}

// A column read `let {field}_value[: T] = EXPR;` as the expression EXPR,
// or as a block ending in the value where it is more than one binding.
std::string read_expression(const std::pair<std::string, std::string>& read) {
    const auto& [value, statement] = read;
    const std::size_t bound = statement.find(" = ");
    const bool single = statement.starts_with("let " + value) && statement.ends_with(';') &&
                        bound != std::string::npos &&
                        statement.find(';') == statement.size() - 1;
    if (!single) return fmt::format("{{ {} {} }}", statement, value);
    return statement.substr(bound + 3, statement.size() - bound - 4);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// `call(` at the head of the read `let … = call(…);` as `call(wrap(`, the
// wrap closed before the `;`: a check of the whole call's value or argument.
void wrap_call(std::string& statement, std::string_view call, std::string_view wrapped) {
    const std::size_t at = statement.find(call);
    if (at == std::string::npos || !statement.ends_with(");")) return;
    statement.replace(at, call.size(), wrapped);
    statement.insert(statement.size() - 1, ")");
}

// A read of the open's rebuild whose damage the open returns instead of
// stopping on it: text that is not UTF-8, a key its type refuses, a bool or
// enum byte out of range and a damaged codec slot are noted in `__damage`
// with the column's file and the row, in the text the reads at query time
// stop with on the same value.
std::string checked_open_read(const Schema& schema, const StoredColumn& column, std::string read) {
    const std::string file = rust_string_literal(column.file());
    replace_all(read, "brintdb_storage::decode::inline_str(", "__damage.inline_str(" + file + ", __row, ");
    replace_all(read, ".expect(" + rust_string_literal("invalid inline string key in column " + column.file()) + ")",
                ".unwrap_or_else(|_| __damage.key(" + file + ", __row))");
    const FieldType& declared = column.field->field_type;
    // Any other fixed-width read fails only past the rows the recovery
    // left, which the rebuild never reads.
    const bool plain_bool = resolve_field_type(schema, declared).is<FieldType::Bool>();
    for (const std::string what : {"Failed to read string", "Failed to read inline string", "Failed to read from column"}) {
        if (what == "Failed to read from column" && !plain_bool) continue;
        replace_all(read, ".expect(\"" + what + "\")", ".unwrap_or_else(|__e| __damage.note_at(" + file + ", __row, __e))");
    }
    if (uses_value_codec(schema, declared)) {
        wrap_call(read, "__brintdb_decode_slot::<", "__damage.slot(__brintdb_try_decode_slot::<");
    } else if (const auto name = declared.enum_name(); name && strip_nullable(declared).is<FieldType::Enum>()) {
        if (const auto* def = schema.find_enum(*name)) {
            const std::string call = std::string(*name) + "::__from_u8(";
            wrap_call(read, call,
                      fmt::format("{}__damage.discriminant({}, __row, {}, {}, ", call, file, rust_string_literal(*name),
                                  def->variants.size()));
        }
    }
    return read;
}

}  // namespace

std::string emit_identity_map_rehydration(const Schema& schema, const Model& model, const std::string& r) {
    const Field* identity = model.identity_field();
    std::string out = emit_pattern_warmup(model);
    out += fmt::format("let n = {0}.tombstones.len();\n{0}.row_count = n;\n", r);
    if (!identity) {
        // The row count is known before the map is filled: reserving it up
        // front spares the open a rehash at every doubling.
        out += fmt::format("std::sync::Arc::make_mut(&mut {}.id_to_row).reserve(n);\n", r);
        out += fmt::format(
            "{{ let __rows = std::sync::Arc::make_mut(&mut {}.id_to_row); for __i in 0..n {{ __rows.insert({}, __i, {}); "
            "}} }}\n",
            r, row_key_expr("__i"), row_id_reader(model, r, true));
        out += live_rows_rebuild(r);
        return out + emit_sequence_recompute(schema, model, r);
    }
    const auto columns = stored_columns(schema, model);
    // The passes below read each column through a local of its own name:
    // every value of a fixed column borrowed at once (no lock per value, and
    // several threads can read one column), a variable column by reference.
    const auto read_of = [&](const Field& field, bool borrowed,
                             bool is_identity) -> std::optional<std::pair<std::string, std::string>> {
        auto read = emit_column_read(schema, columns, field, "", "__row", borrowed, is_identity);
        if (!read) return read;
        read->second = checked_open_read(schema, *find_column(columns, field), std::move(read->second));
        return read;
    };
    auto read = read_of(*identity, false, true);
    if (!read) return out;
    std::vector<const Field*> needed = indexed_fields(model);
    for (const auto& index : composite_indexes(model))
        for (const Field* field : index.fields)
            if (std::find(needed.begin(), needed.end(), field) == needed.end()) needed.push_back(field);
    for (const auto& column : columns) {
        if (column.field != identity &&
            std::find(needed.begin(), needed.end(), column.field) == needed.end())
            continue;
        out += column.fixed ? fmt::format("let {0} = {1}.{0}.run().expect(\"Failed to read from column\");\n",
                                          column.ident(), r)
                            : fmt::format("let {0} = &{1}.{0};\n", column.ident(), r);
    }
    // The identity at a row, for the identity pass and every index pass.
    out += fmt::format("let __id_at = |__row: usize| {};\n", read_expression(*read));
    // An identity that is its own sequence raises its counter from the ids
    // the rebuild fills; any other sequence field is read from its column.
    std::string raise;
    for (const Field* field : auto_sequence_fields(model.fields))
        if (field == identity)
            raise = fmt::format("__r.sequence(&{}.__autoseq_{}, |__k| {});\n", r, field->name,
                                sequence_value_expr(*field, "__k"));
    const std::string run = fmt::format("{0}.live_rows = __r.run(&mut {0}.id_to_row, &mut {0}.id_versions);\n", r) +
                            emit_sequence_recompute(schema, model, r, false);
    out += fmt::format("let {}__r = brintdb_storage::StoreRebuild::new(&{}.tombstones, __id_at);\n",
                       needed.empty() && raise.empty() ? "" : "mut ", r);
    out += raise;
    if (needed.empty()) return out + run;

    // Each index fills from the live rows (the newest version of every id,
    // unless deleted) in file order, reading each of its columns front to
    // back; a row's key comes from the index's own key function.
    const auto add = [&](const char* kind, const std::string& ident, const std::vector<const Field*>& fields,
                         const std::string& key_fn) {
        // The values are read borrowed: a text value only goes into its key,
        // so an owned copy per row would be one allocation per row of the open.
        std::string reads, args;
        for (const Field* field : fields) {
            if (auto value = read_of(*field, true, false)) reads += value->second;
            args += (args.empty() ? "" : ", ") + key_arg(schema, *field, field->name + "_value");
        }
        out += fmt::format("__r.{}(&mut {}.{}, move |__row| {{ {} {}({}) }});\n", kind, r, ident, reads, key_fn,
                           args);
    };
    for (const Field* field : hash_indexed_fields(model))
        add(field->unique ? "unique" : "index", field->name + "_index", {field}, index_key_fn(model, *field, "Self"));
    for (const Field* field : ordered_indexed_fields(model))
        add("ordered", field->name + "_ordered", {field}, index_key_fn(model, *field, "Self"));
    for (const auto& index : composite_indexes(model))
        add("index", index.ident, index.fields, "Self::__" + index.ident + "_key");
    return out + run;
}

}  // namespace brintdb::codegen::rust
