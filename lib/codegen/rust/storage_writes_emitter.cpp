// `{Model}Storage::insert`, `update` and `delete`: every write appends one
// whole row version (log record first, then the columns, the tombstone byte
// last) and then brings the identity maps and the indexes up to date.

#include <codegen/rust/gen_config_slot.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/model_storage_emitter.hpp>
#include <codegen/rust/neighbour_emitters.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

namespace {

// Refuses a value of a unique field that another identity holds; an
// identity's own entry never refuses it.
std::string emit_unique_checks(const Schema& schema, const Model& model) {
    std::string out;
    for (const Field* field : indexed_fields(model)) {
        if (!field->unique) continue;
        out += fmt::format(
            "{{ let __uk: String = {{ {} }}; if let Some(__ids) = self.{}_index.get(&__uk) {{ if __ids.iter().any(|__i| "
            "*__i != id) {{ return Err(ValidationError::Unique {{ model: {}, field: {} }}); }} }} }}\n",
            index_key_expr(schema, field->field_type,
                           normalized_key_expr(field->field_type, "record." + field->name)),
            field->name, rust_string_literal(model.name), rust_string_literal(field->name));
    }
    return out;
}

std::string emit_wal_append(const Model& model, const char* flag) {
    return fmt::format(R"rs(
let mut __wal_payload = Vec::new();
__wal_payload.extend_from_slice(&(self.row_count as u64).to_le_bytes());
__wal_payload.push({});
__wal_payload.extend_from_slice(&__record_json);
self.wal.write(&brintdb_wal::WalEntry::raw({}, __wal_payload)).expect("Failed to write WAL record");
)rs",
                       flag, rust_string_literal(model.name));
}

// A failing broker never fails the write, but leaves a trace on standard
// error; the lock is released before anything is printed.
std::string emit_broker_record(const Model& model, const char* kind) {
    return fill(R"rs(
if let Some(__broker) = &self.broker {
    let __failure = match __broker.lock() {
        Ok(mut __b) => __b.record($Model$, row_index as u64, brintdb_changefeed::ChangeKind::$kind$, __record_json, ).err().map(|e| e.to_string()),
        Err(_) => Some(String::from("broker lock poisoned")),
    };
    if let Some(__e) = __failure {
        use std::io::Write as _;
        let _ = writeln!(std::io::stderr(), "brintdb: replication broker did not record a {} change: {}", $Model$, __e);
    }
}
)rs",
                {{"Model", rust_string_literal(model.name)}, {"kind", kind}});
}

const char* kCheckpointTrigger = R"rs(
self.writes_since_checkpoint += 1;
if self.writes_since_checkpoint >= WAL_CHECKPOINT_INTERVAL {
    if self.in_transaction { self.checkpoint_deferred = true; } else { self.checkpoint(); }
}
)rs";

std::string emit_compaction_trigger() {
    if (!GEN_CONFIG.compaction) return "self.dead_since_compaction += 1;\n";
    return R"rs(
self.dead_since_compaction += 1;
if self.dead_since_compaction >= COMPACTION_DEAD_THRESHOLD {
    if self.in_transaction {
        self.compact_deferred = true;
    } else if self.dead_since_compaction >= COMPACTION_DEAD_THRESHOLD * COMPACTION_DEAD_CEILING_FACTOR {
        self.compaction_due = false;
        self.compact();
    } else {
        self.compaction_due = true;
    }
}
)rs";
}

std::string emit_feed(const Model& model, const char* row, const char* kind) {
    return fmt::format(
        "if let Some(feed) = &self.changefeed {{ feed.emit({}, {}, brintdb_changefeed::ChangeKind::{}); }}\n",
        rust_string_literal(model.name), row, kind);
}

const char* kRecordJson =
    "let __record_json = serde_json::to_vec(&record).expect(\"Failed to serialize record\");\n";

}  // namespace

std::string emit_storage_writes(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    const std::string snake = to_snake_case(model.name);
    const std::string id_type = identity_type(schema, model);
    const std::string prelude = emit_record_prelude(schema, model);
    const std::string appends = emit_column_appends(schema, model);
    const std::string additions = emit_index_additions(schema, model, "record", "self", "id.clone()");

    TemplateVars vars{{"Model", model.name},
                      {"model", snake},
                      {"Id", id_type},
                      {"prelude", prelude},
                      {"unique", identity ? emit_unique_checks(schema, model) : ""},
                      {"record_json", kRecordJson},
                      {"wal_live", emit_wal_append(model, "0u8")},
                      {"wal_deleted", emit_wal_append(model, "1u8")},
                      {"appends", appends},
                      {"additions", additions},
                      {"old_removals", emit_index_removals(schema, model, "__old_rec", "self", "id.clone()")},
                      {"removals", emit_index_removals(schema, model, "record", "self", "id.clone()")},
                      {"feed_inserted", emit_feed(model, "row_index", "Inserted")},
                      {"feed_updated", emit_feed(model, "row_index", "Updated")},
                      {"feed_deleted", emit_feed(model, "deleted_row", "Deleted")},
                      {"broker_inserted", emit_broker_record(model, "Inserted")},
                      {"broker_updated", emit_broker_record(model, "Updated")},
                      {"broker_deleted", emit_broker_record(model, "Deleted")},
                      {"checkpoint", kCheckpointTrigger},
                      {"compaction", emit_compaction_trigger()}};

    if (!identity) {
        // Without an identity field each row is keyed by its row index.
        vars.emplace_back("row_key", row_key_expr("row_index"));
        return fill(R"rs(
/// Validates the field constraints first, so a rejected insert commits
/// nothing and returns the error; returns the new row's key on success.
pub fn insert(&mut self, record: $Model$) -> Result<$Id$, ValidationError> {
    $prelude$
    validate_$model$(&record)?;
    let row_index = self.row_count;
    let id = $row_key$;
    $record_json$
    $wal_live$
    $appends$
    self.tombstones.append(false).expect("Failed to append tombstone");
    std::sync::Arc::make_mut(&mut self.id_to_row).insert(id, row_index);
    self.row_count += 1;
    $feed_inserted$
    $broker_inserted$
    $checkpoint$
    Ok(id)
}
)rs",
                    vars);
    }
    vars.emplace_back("idf", identity->name);
    return fill(R"rs(
/// Validates the field constraints and the `&unique` fields first, so a
/// rejected insert commits nothing and returns the error; returns the new
/// record's id. Foreign-key existence is checked by `Database::create_$model$`,
/// which sees the other collections. A record whose id is already live
/// supersedes that version: its index entries are removed and it counts as dead.
pub fn insert(&mut self, record: $Model$) -> Result<$Id$, ValidationError> {
    $prelude$
    validate_$model$(&record)?;
    let id = record.$idf$.clone();
    $unique$
    let __old = self.get(id.clone());
    let row_index = self.row_count;
    $record_json$
    $wal_live$
    $appends$
    self.tombstones.append(false).expect("Failed to append tombstone");
    std::sync::Arc::make_mut(&mut self.id_to_row).insert(id.clone(), row_index);
    std::sync::Arc::make_mut(&mut self.id_versions).entry(id.clone()).or_default().push(row_index);
    self.row_count += 1;
    if let Some(__old_rec) = &__old {
        $old_removals$
        self.dead_since_compaction += 1;
    }
    $additions$
    $feed_inserted$
    $broker_inserted$
    $checkpoint$
    Ok(id)
}

/// Appends a superseding version of an existing record; reads resolve
/// newest-version-wins and the prior version's bytes never change, so the
/// data files stay append-only (backups and snapshots stay valid). Validates
/// field constraints and `&unique` first; a rejected update commits nothing.
/// `Ok(false)` when `id` is absent, `Ok(true)` on success. The record's
/// identity is set from `id`. Storage grows with every update until
/// compaction reclaims versions; foreign keys are checked by
/// `Database::update_$model$`.
pub fn update(&mut self, id: $Id$, record: $Model$) -> Result<bool, ValidationError> {
    if !self.id_to_row.contains_key(&id) {
        return Ok(false);
    }
    let mut record = record;
    record.$idf$ = id.clone();
    $prelude$
    validate_$model$(&record)?;
    $unique$
    let __old = self.get(id.clone());
    let row_index = self.row_count;
    $record_json$
    $wal_live$
    $appends$
    self.tombstones.append(false).expect("Failed to append tombstone");
    std::sync::Arc::make_mut(&mut self.id_to_row).insert(id.clone(), row_index);
    std::sync::Arc::make_mut(&mut self.id_versions).entry(id.clone()).or_default().push(row_index);
    self.row_count += 1;
    if let Some(__old_rec) = &__old {
        $old_removals$
    }
    $additions$
    $feed_updated$
    $broker_updated$
    $checkpoint$
    $compaction$
    Ok(true)
}

/// Logically deletes a record by appending a tombstoned superseding version,
/// after which `get` reads it as absent; `false` when `id` is already absent.
/// Prior versions stay committed until compaction reclaims them.
pub fn delete(&mut self, id: $Id$) -> bool {
    let record = match self.get(id.clone()) {
        Some(r) => r,
        None => return false,
    };
    let deleted_row = *self.id_to_row.get(&id).expect("id present: get succeeded above");
    let row_index = self.row_count;
    $record_json$
    $wal_deleted$
    $appends$
    self.tombstones.append(true).expect("Failed to append tombstone");
    std::sync::Arc::make_mut(&mut self.id_to_row).insert(id.clone(), row_index);
    std::sync::Arc::make_mut(&mut self.id_versions).entry(id.clone()).or_default().push(row_index);
    self.row_count += 1;
    $removals$
    $feed_deleted$
    $broker_deleted$
    $checkpoint$
    $compaction$
    true
}
)rs",
                vars);
}

}  // namespace brintdb::codegen::rust
