/*
 * Produces Rust source by filling text templates, once per model and then once per projection.
 * `emit_projections` chooses the pair of snapshot resolvers that suits the model, then walks the
 * fields of each projection a single time and collects two parallel sets of fragments: one decodes
 * from the store's columns at a row, the other from bulk-loaded buffers at a slot. In the
 * generated code the by-id and snapshot reads end in `read_{p}_at`, while `all_{p}` takes the
 * buffered path.
 */
#include <codegen/rust/projection_emitter.hpp>

// The projection record types of a model and the read methods of its store
// that fill them: a point read at a row, live reads by id and in bulk, and
// snapshot-scoped reads. Every read touches the projected columns only.

#include <codegen/rust/common_items_emitter.hpp>
#include <codegen/rust/record_attributes.hpp>
#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::codegen::rust {

// Names are matched by a linear search through the model's fields. The pointers lead into `model`,
// so the result must not outlive it.
std::vector<const Field*> projection_fields(const Model& model, const parser::ast::Projection& projection) {
    std::vector<const Field*> out;
    if (const Field* identity = model.identity_field()) out.push_back(identity);
    for (const auto& name : projection.fields) {
        // The search covers what is already in `out`, the identity included: with identity `id`,
        // the list `name, id, name` gives `id, name`.
        if (std::any_of(out.begin(), out.end(), [&](const Field* f) { return f->name == name; })) continue;
        for (const auto& field : model.fields) {
            if (field.name == name) {
                out.push_back(&field);
                break;
            }
        }
    }
    return out;
}

// Works on ASCII letters. An underscore is dropped and raises the next character if it is a
// lowercase letter; a digit there passes unchanged and ends the raised state, so `top_10x` becomes
// `Top10x`.
std::string to_pascal_case(std::string_view name) {
    std::string out;
    bool start = true;
    for (char c : name) {
        if (c == '_') {
            start = true;
            continue;
        }
        out.push_back(start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        start = false;
    }
    return out;
}

namespace {

// A projection record's field: public, without the serde default an
// auto-generated field of the model's own record carries.
std::string projection_field_decl(const EmitContext& ctx, const Model& model, const Field& field) {
    // Passing false for `is_public` is what leaves the defaults out, but it drops the `pub ` as
    // well, which is put back below.
    std::string decl = emit_record_field_decl(ctx, field, false, is_inline_str_key(ctx.schema, model, field));
    // The search runs from the end because the attributes stand before the declaration and could
    // contain the same text; the last match is the one to prefix.
    const auto at = decl.rfind(field.name + ": ");
    if (at != std::string::npos) decl.insert(at, "pub ");
    return decl;
}

// For models with an identity field, where one id can have several row versions. Both resolver
// pairs declare the same two names and signatures, so `kMethods` calls them without knowing which
// pair was emitted.
const char* kVersionedResolvers = R"rs(
/// Resolve the newest committed row of `id` as of `snap`
/// (same logic as `get_at`): a binary search of the id's versions,
/// not an O(watermark) scan.
fn __proj_resolve_at(&self, snap: &brintdb_storage::Snapshot, id: $Id$) -> Option<usize> {
    snap.version_of(&self.id_to_row, &self.id_versions, &id, $ids$)
}

/// Row indices of every live record as of `snap` — the newest
/// version per id (same logic as `all_at`), resolved through
/// each id's versions instead of two O(watermark) passes.
fn __proj_live_rows_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<usize> {
    snap.visible_rows(&self.id_to_row, &self.id_versions)
}
)rs";

// For models without an identity field: one lookup and a visibility test replace the version
// search. The live-rows helper returns the whole range below the watermark, deleted rows included;
// `read_{p}_at` drops those afterwards.
const char* kStableResolvers = R"rs(
/// Resolve `id`'s row clamped to `snap` (no-mutation model).
fn __proj_resolve_at(&self, snap: &brintdb_storage::Snapshot, id: $Id$) -> Option<usize> {
    let row_index = self.id_to_row.get(&id, $ids$)?;
    if !snap.visible(row_index) { return None; }
    Some(row_index)
}

/// Every visible row as of `snap` (no-mutation model).
fn __proj_live_rows_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<usize> {
    (0..snap.watermark()).collect()
}
)rs";

// The point read tests the tombstone before decoding and treats a failed liveness check as
// deleted, whereas the bulk scan panics on one. In `all_{p}` the row list is sorted and filtered
// before the buffers are filled, and it must not change after that, because slot and row are tied
// by position: with live rows 3, 7 and 9, slot 1 holds the values of row 7.
const char* kMethods = R"rs(
/// Read the projection at a physical row index (subset decode —
/// only the projected columns are touched).
pub fn read_$p$_at(&self, row_index: usize) -> Option<$Rec$> {
    if self.tombstones.is_deleted(row_index).unwrap_or(true) { return None; }
    $point_reads$
    Some($Rec$ { $point_fields$ })
}

/// Fetch the projection for `id` from the live newest version.
pub fn get_$p$(&self, id: $Id$) -> Option<$Rec$> {
    let row_index = self.id_to_row.get(&id, $ids$)?;
    self.read_$p$_at(row_index)
}

#[doc = $all_doc$]
pub fn all_$p$(&self) -> Vec<$Rec$> {
    let mut __rows: Vec<usize> = self.id_to_row.values().collect();
    __rows.sort_unstable();
    let __rows = self.tombstones.live_indices(&__rows).expect("Failed to read tombstone liveness");
    let __n = __rows.len();
    #[allow(non_camel_case_types)]
    struct $Bufs$ { $buf_fields$ }
    let __bufs = $Bufs$ { $buf_inits$ };
    let mut rows = Vec::with_capacity(__n);
    for __slot in 0..__n {
        $slot_reads$
        rows.push($Rec$ { $slot_fields$ });
    }
    rows
}

/// Snapshot-scoped projection point read.
pub fn get_$p$_at(&self, snap: &brintdb_storage::Snapshot, id: $Id$) -> Option<$Rec$> {
    let row_index = self.__proj_resolve_at(snap, id)?;
    self.read_$p$_at(row_index)
}

/// Snapshot-scoped projection scan.
pub fn all_$p$_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<$Rec$> {
    let mut records = Vec::new();
    for row_index in self.__proj_live_rows_at(snap) {
        if let Some(record) = self.read_$p$_at(row_index) {
            records.push(record);
        }
    }
    records
}
)rs";

}  // namespace

// `id_type` is the Rust type of the id parameter in the generated methods. Both returned strings
// grow in the order the projections are declared.
std::pair<std::string, std::string> emit_projections(const EmitContext& ctx, const Model& model,
                                                     const std::string& id_type) {
    const Schema& schema = ctx.schema;
    // Returning here also leaves out the resolvers, which nothing but projection methods would
    // call.
    if (model.projections.empty()) return {};
    const Field* identity = model.identity_field();
    const auto columns = stored_columns(schema, model);
    std::string items;
    const std::string ids = row_id_reader(model, "self", true);
    // The resolvers stand outside the loop because their names carry no projection name; a second
    // copy in the same `impl` would be a duplicate definition.
    std::string methods =
        fill(model.has_identity() ? kVersionedResolvers : kStableResolvers, {{"Id", id_type}, {"ids", ids}});
    for (const auto& projection : model.projections) {
        // Model `User` with projection `public_profile` gives `UserPublicProfile`, and from it the
        // buffer struct `__UserPublicProfileScanBufs`.
        const std::string rec = model.name + to_pascal_case(projection.name);
        std::string decls, point_reads, point_fields, buf_fields, buf_inits, slot_reads, slot_fields;
        for (const Field* field : projection_fields(model, projection)) {
            decls += projection_field_decl(ctx, model, *field) + ",\n";
            const bool is_identity = identity && identity->name == field->name;
            const StoredColumn* column = find_column(columns, *field);
            // Damage names the physical row: the buffers hold `__rows` by position.
            auto point = emit_column_read(schema, columns, *field, "self", "row_index", false, is_identity, "row_index");
            // Same decoding as the point read with another receiver and index: values come from
            // `__bufs` at `__slot`, while errors still name the row through `__rows[__slot]`.
            auto slot =
                emit_column_read(schema, columns, *field, "__bufs", "__slot", false, is_identity, "__rows[__slot]");
            if (!column || !point || !slot) {
                // Refused before emission; kept total so a caller that skips the
                // checks still gets code that compiles.
                point_fields += field->name + ": Default::default(),\n";
                slot_fields += field->name + ": Default::default(),\n";
                continue;
            }
            // The second part of a read holds its statements and the first the expression for the
            // value. Statements must precede the record literal, so the two are collected apart.
            point_reads += point->second + "\n";
            point_fields += field->name + ": " + point->first + ",\n";
            // The buffer struct reuses the column's own identifier, which lets the read emitter
            // produce the same field access on `__bufs` as on `self`.
            buf_fields += fmt::format("{}: brintdb_storage::{},\n", column->ident(),
                                      column->fixed ? "BufferedFixedColumn" : "BufferedVariableColumn");
            // Loads from `__rows` after the tombstone filter, so a buffer has one entry per live
            // row, in the order of the slots.
            buf_inits += fmt::format(
                "{0}: self.{0}.gather_buffered(&__rows).expect(\"Failed to bulk-load scan column\"),\n",
                column->ident());
            slot_reads += slot->second + "\n";
            slot_fields += field->name + ": " + slot->first + ",\n";
        }
        // The doc text goes in as a quoted literal because `#[doc = ...]` takes a string
        // expression.
        items += fill(R"rs(
#[doc = $doc$]
#[derive(Debug, Clone, Serialize, Deserialize$schema$)]
pub struct $Rec$ {
    $decls$
}
)rs",
                      {{"doc", rust_string_literal(fmt::format("Projection `{}` of `{}`: materializes only PK + "
                                                               "declared columns, leaving unselected columns unread.",
                                                               projection.name, model.name))},
                       {"schema", to_schema_derive(ctx)},
                       {"Rec", rec},
                       {"decls", decls}});
        // The method text is appended once per projection; the projection name in the method names
        // keeps several projections apart within one `impl`.
        methods += fill(kMethods, {{"p", projection.name},
                                   {"ids", ids},
                                   {"Rec", rec},
                                   {"Id", id_type},
                                   {"Bufs", "__" + rec + "ScanBufs"},
                                   {"point_reads", point_reads},
                                   {"point_fields", point_fields},
                                   {"buf_fields", buf_fields},
                                   {"buf_inits", buf_inits},
                                   {"slot_reads", slot_reads},
                                   {"slot_fields", slot_fields},
                                   {"all_doc", rust_string_literal(fmt::format(
                                                   "Every live record as projection `{}`: buffered "
                                                   "narrow scan bulk-loading only the projected columns, skipping "
                                                   "unselected ones entirely.",
                                                   projection.name))}});
    }
    return {items, methods};
}

}  // namespace brintdb::codegen::rust
