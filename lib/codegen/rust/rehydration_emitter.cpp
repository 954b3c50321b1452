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

// A borrowed value as the argument of its index's key function: text by
// reference (the key functions take `&str`, `Option<&str>`), anything else
// by value.
std::string key_arg(const Schema& schema, const Field& field, const std::string& value) {
    const FieldType resolved = resolve_field_type(schema, field.field_type);
    const FieldType& inner = strip_nullable(resolved);
    if (!inner.is<FieldType::String>() && !inner.is<FieldType::StringN>()) return value;
    return resolved.is<FieldType::Nullable>() ? value + ".as_deref()" : "&" + value;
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
            "{{ let __rows = std::sync::Arc::make_mut(&mut {}.id_to_row); for __i in 0..n {{ __rows.insert({}, __i); "
            "}} }}\n",
            r, row_key_expr("__i"));
        out += live_rows_rebuild(r);
        return out + emit_sequence_recompute(schema, model, r);
    }
    const auto columns = stored_columns(schema, model);
    // The passes below read their columns through `__c`: every value of a
    // fixed column borrowed at once (no lock per value, and several threads
    // can read one column), a variable column by reference.
    const auto read_of = [&](const Field& field, const std::string& row, bool borrowed, bool is_identity) {
        return emit_column_read(schema, columns, field, "__c", row, borrowed, is_identity);
    };
    auto read = read_of(*identity, "__row", false, true);
    if (!read) return out;
    // Index maps from the newest live version of every identity.
    std::vector<const Field*> needed = indexed_fields(model);
    for (const auto& index : composite_indexes(model))
        for (const Field* field : index.fields)
            if (std::find(needed.begin(), needed.end(), field) == needed.end()) needed.push_back(field);
    std::string members, inits;
    for (const auto& column : columns) {
        if (column.field != identity &&
            std::find(needed.begin(), needed.end(), column.field) == needed.end())
            continue;
        members += fmt::format("{}: {}, ", column.ident(),
                               column.fixed ? "brintdb_storage::FixedRun<'a>" : "&'a VariableColumn");
        inits += column.fixed
                     ? fmt::format("{0}: {1}.{0}.run().expect(\"Failed to read from column\"), ", column.ident(), r)
                     : fmt::format("{0}: &{1}.{0}, ", column.ident(), r);
    }
    // The identity at a row, for the identity pass and every index pass.
    out += fmt::format("struct __Columns<'a> {{ {1}}}\nlet __c = &__Columns {{ {2}}};\n"
                       "let __id_at = |__row: usize| {{ {3} {4} }};\n",
                       r, members, inits, read->second, read->first);
    // The maps are made unique once for the whole pass, not once per row; the
    // rows and the versions fill on threads of their own.
    out += fmt::format(
        "{0}.live_rows = brintdb_storage::rebuild_identity_live(n, std::sync::Arc::make_mut(&mut {0}.id_to_row), "
        "std::sync::Arc::make_mut(&mut {0}.id_versions), &{0}.tombstones, __id_at);\n",
        r);
    if (needed.empty()) return out + emit_sequence_recompute(schema, model, r);

    // Each index fills on a thread of its own, from the live rows (the newest
    // version of every id, unless deleted) in file order, reading each of its
    // columns front to back. A row's entry is its key, from the index's own
    // key function, and its id.
    const auto entry = [&](const std::vector<const Field*>& fields, const std::string& key_fn) {
        // The values are read borrowed: a text value only goes into its key,
        // so an owned copy per row would be one allocation per row of the open.
        std::string reads, args;
        for (const Field* field : fields) {
            if (auto value = read_of(*field, "__row", true, false)) reads += value->second;
            args += (args.empty() ? "" : ", ") + key_arg(schema, *field, field->name + "_value");
        }
        return fmt::format("move |__row| {{ {} (Self::{}({}), __id_at(__row)) }}", reads, key_fn, args);
    };
    std::string maps, tasks;
    const auto map_of = [&](const std::string& ident) {
        maps += fmt::format("let __{0} = std::sync::Arc::make_mut(&mut {1}.{0}); ", ident, r);
        return "__" + ident;
    };
    for (const Field* field : hash_indexed_fields(model)) {
        const std::string ident = field->name + "_index";
        tasks += fmt::format("brintdb_storage::hash_index_pass(__live, {}, {}, {}), ", map_of(ident),
                             field->unique ? "true" : "false", entry({field}, "__" + ident + "_key"));
    }
    for (const Field* field : ordered_indexed_fields(model)) {
        const std::string ident = field->name + "_ordered";
        tasks += fmt::format("brintdb_storage::ordered_index_pass(__live, {}, {}), ", map_of(ident),
                             entry({field}, "__" + ident + "_key"));
    }
    for (const auto& index : composite_indexes(model))
        tasks += fmt::format("brintdb_storage::hash_index_pass(__live, {}, false, {}), ", map_of(index.ident),
                             entry(index.fields, "__" + index.ident + "_key"));
    out += fmt::format("{{ let __live = &{}.live_rows; {}brintdb_storage::run_rebuild(n, vec![ {}]); }}\n", r, maps,
                       tasks);
    return out + emit_sequence_recompute(schema, model, r);
}

}  // namespace brintdb::codegen::rust
