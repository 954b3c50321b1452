#include <codegen/rust/rehydration_emitter.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>
#include <codegen/rust/validator_emitter.hpp>
#include <fmt/format.h>
#include <algorithm>
namespace brintdb::codegen::rust {

// Rows of a model without an identity field are keyed by their row index, so
// the key survives a reopen.
std::string row_key_expr(const std::string& row) {
    return fmt::format("Uuid::from_bytes(({} as u128).to_le_bytes())", row);
}

namespace {

// The live-row bits from the identity map just filled.
std::string live_rows_rebuild(const std::string& r) {
    return fmt::format("{0}.live_rows = brintdb_storage::LiveRows::from_current({0}.id_to_row.values().copied(), &{0}.tombstones);\n", r);
}

}  // namespace

std::string emit_identity_map_rehydration(const Schema& schema, const Model& model, const std::string& r) {
    const Field* identity = model.identity_field();
    std::string out = emit_pattern_warmup(model);
    // The row count is known before the maps are filled: reserving it up front
    // spares the open a rehash at every doubling.
    out += fmt::format("let n = {0}.tombstones.len();\n{0}.row_count = n;\n"
                       "std::sync::Arc::make_mut(&mut {0}.id_to_row).reserve(n);\n",
                       r);
    if (!identity) {
        out += fmt::format(
            "{{ let __rows = std::sync::Arc::make_mut(&mut {}.id_to_row); for __i in 0..n {{ __rows.insert({}, __i); "
            "}} }}\n",
            r, row_key_expr("__i"));
        out += live_rows_rebuild(r);
        return out + emit_sequence_recompute(schema, model, r);
    }
    auto read = emit_column_read(schema, model, *identity, r, "__i", false, true);
    if (!read) return out;
    // Index maps from the newest live version of every identity.
    std::vector<const Field*> needed = indexed_fields(model);
    for (const auto& index : composite_indexes(model))
        for (const Field* field : index.fields)
            if (std::find(needed.begin(), needed.end(), field) == needed.end()) needed.push_back(field);
    // A row whose id comes again further on is an older version: marked here,
    // so that the index pass below can walk the rows in file order (reading
    // each column front to back) and skip them without a probe.
    const bool indexes = !needed.empty();
    out += fmt::format("std::sync::Arc::make_mut(&mut {}.id_versions).reserve(n);\n{}", r,
                       indexes ? "let mut __superseded = vec![false; n];\n" : "");
    // The maps are made unique once for the whole pass, not once per row.
    out += fmt::format(
        "{{ let __rows = std::sync::Arc::make_mut(&mut {1}.id_to_row); let __versions = "
        "std::sync::Arc::make_mut(&mut {1}.id_versions); for __i in 0..n {{ {0} {3}__rows.insert({2}.clone(), __i){4} "
        "__versions.entry({2}).or_default().push(__i); }} }}\n",
        read->second, r, read->first, indexes ? "if let Some(__older) = " : "",
        indexes ? " { __superseded[__older] = true; }" : ";");
    out += live_rows_rebuild(r);
    const auto id_at_row = emit_column_read(schema, model, *identity, r, "__row", false, true);

    if (!needed.empty()) {
        // The values are read borrowed: a text value only goes into its key,
        // so an owned copy per row would be one allocation per row of the open.
        std::string reads;
        const auto columns = stored_columns(schema, model);
        for (const auto& field : model.fields) {
            if (std::find(needed.begin(), needed.end(), &field) == needed.end()) continue;
            if (auto value = emit_column_read(schema, columns, field, r, "__row", true, false)) reads += value->second;
        }
        // A unique field has at most one key per identity. Other indexes are
        // left to grow: their key count can be far below the row count.
        std::string inserts;
        for (const Field* field : hash_indexed_fields(model))
            if (field->unique)
                out += fmt::format("std::sync::Arc::make_mut(&mut {}.{}_index).reserve({}.id_to_row.len());\n", r,
                                   field->name, r);
        for (const Field* field : hash_indexed_fields(model)) {
            const std::string value = field->name + "_value";
            inserts += emit_index_insert(
                index_key_expr(schema, field->field_type, normalized_key_expr(field->field_type, value)), r,
                field->name + "_index", "__id.clone()");
        }
        // The ordered indexes take their pairs after the pass, sorted, in one
        // build: random inserts into a large B-tree miss the cache at every
        // level.
        std::string ordered_pairs, ordered_builds;
        for (const Field* field : ordered_indexed_fields(model)) {
            ordered_pairs += fmt::format("let mut __ordered_{} = Vec::with_capacity(n);\n", field->name);
            inserts += fmt::format("__ordered_{}.push(({}, __id.clone()));\n", field->name,
                                   ordered_key_expr(field->field_type, field->name + "_value"));
            ordered_builds += fmt::format(
                "brintdb_storage::extend_ordered_index(std::sync::Arc::make_mut(&mut {}.{}_ordered), "
                "__ordered_{});\n",
                r, field->name, field->name);
        }
        for (const auto& index : composite_indexes(model)) {
            std::vector<std::string> parts;
            for (const Field* field : index.fields)
                parts.push_back(index_key_expr(schema, field->field_type,
                                               normalized_key_expr(field->field_type, field->name + "_value")));
            inserts += fmt::format(
                "{{ let __k: brintdb_storage::IndexKey = {}; std::sync::Arc::make_mut(&mut {}.{}).entry(__k).or_default()"
                ".insert(__id.clone()); }}\n",
                emit_composite_key(parts), r, index.ident);
        }
        out += ordered_pairs;
        out += fmt::format(
            "for (__row, &__older) in __superseded.iter().enumerate() {{ "
            "if __older || {0}.tombstones.is_deleted(__row).unwrap_or(true) {{ "
            "continue; }} {1} let __id = {2}; {3} {4} }}\n",
            r, id_at_row->second, id_at_row->first, reads, inserts);
        out += ordered_builds;
    }
    return out + emit_sequence_recompute(schema, model, r);
}

}  // namespace brintdb::codegen::rust
