/*
 * Generates the Rust fragments that transactions need for each model: upkeep of the auto-sequence
 * counters, the marks and rollback arms, the staging and commit arms, and the composite index
 * updates. The rollback arm relies on what the mark method saved in `marks` and `wal_marks`, and
 * clears the `in_transaction` flag which that method set. Staging decodes buffered records into
 * versions that the commit arm then makes final. The per-model emitters return one text per model,
 * in the order of the list they are given.
 */
#include <codegen/rust/transaction_arms_emitter.hpp>

#include <codegen/rust/record_json.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// Picks the auto-increment fields that are neither unique nor the identity.
// `emit_sequence_claim_insert` stages a claim for exactly these.
std::vector<const Field*> claimed_sequence_fields(const Model& model) {
    std::vector<const Field*> out;
    const Field* identity = model.identity_field();
    for (const Field* field : auto_increment_fields(model.fields))
        if (!field->unique && (!identity || identity->name != field->name)) out.push_back(field);
    return out;
}

std::vector<std::string> sequence_counter_idents(const Model& model) {
    std::vector<std::string> out;
    for (const Field* field : auto_sequence_fields(model.fields)) out.push_back("__autoseq_" + field->name);
    return out;
}

static bool is_identity(const Model& model, const Field& field) {
    const Field* identity = model.identity_field();
    return identity && identity->name == field.name;
}

// Raises each counter to the highest value found in storage. The identity's counter looks at the
// keys of `id_to_row`. Any other field scans its column over rows `0..n`, superseded versions
// included, and skips a row that cannot be read. The splice point must have `n` in scope.
std::string emit_sequence_recompute(const Schema& schema, const Model& model, const std::string& r,
                                    bool with_identity) {
    std::string out;
    for (const Field* field : auto_sequence_fields(model.fields)) {
        if (is_identity(model, *field)) {
            // Lets a caller that already deals with the identity's counter elsewhere leave out the
            // walk over all keys.
            if (!with_identity) continue;
            out += fmt::format(
                "brintdb_storage::sequence::raise_to_max(&{0}.__autoseq_{2}, {0}.id_to_row.keys(&brintdb_storage::IdsOf(|__r| {0}.id_of_row(__r))).map(|__k| {1}));\n",
                r, sequence_value_expr(*field, "__k"), field->name);
        } else {
            out += fmt::format(
                "brintdb_storage::sequence::raise_to_max(&{0}.__autoseq_{1}, (0..n).filter_map(|__r| "
                "{0}.{1}_col.{2}(__r).ok()).map(|__v| __v as u64));\n",
                r, field->name, column_read_method(schema, field->field_type));
        }
    }
    return out;
}

// The single-row counterpart of `emit_sequence_recompute`, for code that has `id` and `__r` in
// scope. `fetch_max` never lowers a counter, so the rows may be visited in any order and more than
// once.
std::string emit_reindex_sequence_raise(const Schema& schema, const Model& model) {
    std::string out;
    for (const Field* field : auto_sequence_fields(model.fields)) {
        if (is_identity(model, *field)) {
            out += fmt::format("self.__autoseq_{}.fetch_max({}, std::sync::atomic::Ordering::SeqCst);\n", field->name,
                               sequence_value_expr(*field, "id"));
        } else {
            out += fmt::format(
                "if let Ok(__v) = self.{0}_col.{1}(__r) {{ self.__autoseq_{0}.fetch_max({2}, "
                "std::sync::atomic::Ordering::SeqCst); }}\n",
                field->name, column_read_method(schema, field->field_type), sequence_value_expr(*field, "__v"));
        }
    }
    return out;
}

// A claim is the triple of model, field and value, so equal numbers in different models or fields
// do not clash. It reads `record`, so that binding must already hold its final sequence value.
std::string emit_sequence_claim_insert(const Model& model) {
    std::string out;
    for (const Field* field : claimed_sequence_fields(model))
        out += fmt::format("self.staged_sequence_keys.insert(({}, {}, record.{} as u64));\n",
                           rust_string_literal(model.name), rust_string_literal(field->name), field->name);
    return out;
}

std::string emit_sequence_floor_merge(const Model& model) {
    std::string out;
    for (const Field* field : auto_sequence_fields(model.fields)) {
        // Keeps the larger of the two numbers: a slot of 7 with a live counter at 5 stays 7, while
        // a live 9 replaces it. A field not yet in the map starts from 0.
        out += fmt::format(
            "{{ let __live = self.__autoseq_{}.load(std::sync::atomic::Ordering::SeqCst); let __slot = "
            "__auto_sequences.entry({}.to_string()).or_insert(0); if __live > *__slot {{ *__slot = __live; }} }}\n",
            field->name, rust_string_literal(field->name));
    }
    return out;
}

// The pointers refer to elements of `schema.models`, so the schema must outlive the list and its
// models must not be added to or moved meanwhile.
std::vector<const Model*> transactional_models(const Schema& schema) {
    std::vector<const Model*> out;
    for (const auto& model : schema.models)
        if (model.has_identity()) out.push_back(&model);
    return out;
}

namespace {

SharedVars model_vars(const Model& model) {
    return {{"tag", rust_string_literal(model.name)}, {"m", to_snake_case(model.name)}, {"M", model.name}};
}

template <class F>
std::vector<std::string> per_model(const std::vector<const Model*>& models, F&& body) {
    std::vector<std::string> out;
    for (const Model* model : models) out.push_back(body(*model));
    return out;
}

}  // namespace

// A log size that cannot be read marks the current size as unknown; the
// rollback then leaves the log as it is (its records past the anchor are cut
// by the row truncation and skipped as duplicates at the next open).
std::vector<std::string> emit_tx_mark_method(const std::vector<const Model*>& models) {
    return per_model(models, [](const Model& model) {
        // The `contains_key` guard keeps the first marks. If a transaction begins at 10 rows and
        // writes three, marking again would record 13, and a rollback would keep rows it should
        // drop.
        return fill(R"rs(
/// Record `#tag`'s pre-txn rollback marks on first touch and set
/// its transaction guard (so auto-checkpoint/compaction defer).
fn __mark_$m$(&mut self) {
    if !self.marks.contains_key($tag$) {
        let __rc = self.db.$m$.row_count;
        let __wb = self.db.$m$.wal.size().unwrap_or(u64::MAX);
        self.marks.insert($tag$, __rc);
        self.wal_marks.insert($tag$, __wb);
        self.db.$m$.__upkeep.in_transaction = true;
    }
}
)rs",
                    model_vars(model));
    });
}

std::vector<std::string> emit_tx_rollback_arm(const std::vector<const Model*>& models) {
    return per_model(models, [](const Model& model) {
        // A failed truncation does not stop the arm: the log is still cut, `row_count` still
        // returns to the mark, and the model is listed in `__unrolled`. `get_or_insert` keeps the
        // first error, so later ones do not hide it. The transaction flag is cleared before the
        // deferred maintenance runs, since that flag is what holds maintenance back.
        return fill(R"rs(
$tag$ => {
    let __mark = *__mark;
    let mut __failed = None;
    if let Err(e) = self.db.$m$.__truncate_all_to(__mark) {
        __failed = Some(e.to_string());
    }
    self.db.$m$.row_count = __mark;
    if let Some(__wm) = self.wal_marks.get($tag$) {
        if *__wm != u64::MAX {
            if let Err(e) = self.db.$m$.wal.truncate_to(*__wm) {
                __failed.get_or_insert(e.to_string());
            }
        }
    }
    if let Some(e) = __failed {
        __rollback_failure.get_or_insert(TxError::Io(e));
        __unrolled.push(($tag$.to_string(), __mark as u64));
    }
    self.db.$m$.__upkeep.in_transaction = false;
    self.db.$m$.run_deferred_maintenance();
}
)rs",
                    model_vars(model));
    });
}

std::vector<std::string> emit_buffer_stage_arm(const std::vector<const Model*>& models) {
    return per_model(models, [](const Model& model) {
        // The record is decoded before anything is staged, so bytes that do not parse return an
        // error without a new version for that entry. The event is queued only after staging
        // succeeded, because it carries the row that staging returned.
        return fill(R"rs(
$tag$ => {
    let __record: $M$ = $from_json$.map_err(|e| TxError::Io(e.to_string()))?;
    // The bytes the record was decoded from are its log record as they are.
    let __row = self.$m$.__stage_version(__record, *__deleted, &__bytes[..], brintdb_storage::engine::Prior::Unknown)
        .map_err(|e| TxError::Io(e.to_string()))?;
    __staged_events.push((*__model_tag, *__kind, __row, __bytes.clone()));
}
)rs",
                    [&] {
                        SharedVars v = model_vars(model);
                        v.emplace_back("from_json", record_from_json(model, "__bytes"));
                        return v;
                    }());
    });
}

std::vector<std::string> emit_buffer_commit_arm(const std::vector<const Model*>& models) {
    return per_model(models, [](const Model& model) {
        // The journal entry comes last, so a model whose commit or flush failed is never listed
        // there. The row count is read after the commit for the same reason.
        return fill(R"rs(
$tag$ => {
    self.$m$.__commit_staged().map_err(|e| TxError::Io(e.to_string()))?;
    self.$m$.wal.flush().map_err(|e| TxError::Io(e.to_string()))?;
    __journal.push(($tag$.to_string(), self.$m$.row_count as u64));
}
)rs",
                    model_vars(model));
    });
}

std::string emit_composite_index_updates(const Schema& schema, const Model& model, const std::string& record,
                                         bool removal) {
    // The `rem` or `add` tag tells the removal's bindings from the addition's, so both texts can
    // be made for one update.
    const KeyBindings bindings = emit_index_key_bindings(schema, model, record, removal ? "rem" : "add");
    std::string out;
    for (const auto& index : composite_indexes(model)) {
        std::vector<std::string> parts;
        for (const Field* field : index.fields) parts.push_back(record_field_key(schema, *field, record, bindings));
        const std::string key = emit_composite_key(parts);
        if (removal) {
            // A key whose set becomes empty is removed, so the map does not gather dead keys. The
            // flag carries that finding out of the borrow of the set, after which the map itself
            // can be changed. `Arc::make_mut` copies a map that is still shared, so other holders
            // keep seeing the old one.
            out += fmt::format(
                "{{ let __k: brintdb_storage::IndexKey = {}; let mut __empty = false; let __map = std::sync::Arc::make_mut(&mut "
                "self.{}); if let Some(__set) = __map.get_mut(&__k) {{ __set.remove(&(id)); __empty = "
                "__set.is_empty(); }} if __empty {{ __map.remove(&__k); }} }}\n",
                key, index.ident);
        } else {
            // Inserting an id that is already in the set changes nothing, and a new key starts
            // with an empty set. Both texts expect `id` in scope.
            out += fmt::format(
                "{{ let __k: brintdb_storage::IndexKey = {}; std::sync::Arc::make_mut(&mut self.{}).entry(__k).or_default().insert(id); "
                "}}\n",
                key, index.ident);
        }
    }
    return out;
}

}  // namespace brintdb::codegen::rust
