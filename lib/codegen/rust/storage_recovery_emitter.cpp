// `recover_from_wal` and `checkpoint`. The tombstone file's length is the
// number of committed rows: recovery brings every column to it and redoes the
// log's versions beyond it; a checkpoint makes the columns and tombstones
// durable (columns first) and only then empties the log.

#include <codegen/rust/record_json.hpp>
#include <codegen/rust/model_storage_emitter.hpp>
#include <codegen/rust/record_json.hpp>
#include <codegen/rust/neighbour_emitters.hpp>
#include <codegen/rust/record_json.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/record_json.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <set>

namespace brintdb::codegen::rust {

namespace {

// The JSON of a field's default value, as a `serde_json::Value` expression:
// what a log record written before the field existed is read with.
std::string default_json_expr(const Schema& schema, const FieldType& type, int depth = 0) {
    using Kind = FieldType::Kind;
    if (depth > 16) return "serde_json::Value::Null";
    switch (type.kind()) {
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64: return "serde_json::json!(0)";
        case Kind::F64: return "serde_json::json!(0.0)";
        case Kind::Bool: return "serde_json::json!(false)";
        case Kind::String:
        case Kind::StringN:
        case Kind::Component: return "serde_json::json!(\"\")";
        case Kind::Uuid: return "serde_json::to_value(Uuid::nil()).unwrap_or_default()";
        case Kind::Timestamp: return "serde_json::to_value(Timestamp::from_micros(0)).unwrap_or_default()";
        case Kind::Decimal: return "serde_json::json!(\"0\")";
        case Kind::Json:
        case Kind::Nullable:
        case Kind::OptionalStructType: return "serde_json::Value::Null";
        case Kind::Enum: {
            const auto* def = schema.find_enum(type.get<FieldType::Enum>()->name);
            if (!def || def->variants.empty()) return "serde_json::Value::Null";
            return "serde_json::json!(" + rust_string_literal(def->variants.front()) + ")";
        }
        case Kind::Bytes:
            return fmt::format("serde_json::Value::Array(vec![serde_json::json!(0); {}])",
                               type.get<FieldType::Bytes>()->size);
        case Kind::FixedArray: {
            const auto* a = type.get<FieldType::FixedArray>();
            return fmt::format("serde_json::Value::Array(vec![{}; {}])", default_json_expr(schema, *a->element, depth + 1),
                               a->count);
        }
        case Kind::StructType: {
            const std::string& name = type.get<FieldType::StructType>()->name;
            if (const auto* e = schema.find_enum(name)) {
                if (e->variants.empty()) return "serde_json::Value::Null";
                return "serde_json::json!(" + rust_string_literal(e->variants.front()) + ")";
            }
            const auto* def = schema.find_struct(name);
            if (!def) return "serde_json::Value::Null";
            std::string members;
            for (const auto& field : def->fields)
                members += fmt::format("{}: {}, ", rust_string_literal(field.name),
                                       default_json_expr(schema, field.field_type, depth + 1));
            return "serde_json::json!({ " + members + "})";
        }
        case Kind::Relation: {
            if (!is_reference(type)) return "serde_json::Value::Null";
            if (is_optional_reference(type)) return "serde_json::Value::Null";
            return default_json_expr(schema, resolve_field_type(schema, type), depth + 1);
        }
    }
    return "serde_json::Value::Null";
}

std::string emit_log_record_decoder(const Schema& schema, const Model& model) {
    std::string defaults;
    for (const auto& field : model.fields)
        defaults += fmt::format("({}, {}),\n", rust_string_literal(field.name),
                                default_json_expr(schema, field.field_type));
    return fill(R"rs(
/// The record of a log entry. A record written before the schema gained a
/// field lacks it and is read with that field's default.
fn __decode_log_record(bytes: &[u8]) -> Option<$Model$> {
    if let Ok(record) = $from_json$ {
        return Some(record);
    }
    let mut __value: serde_json::Value = serde_json::from_slice(bytes).ok()?;
    let __object = __value.as_object_mut()?;
    let __defaults: Vec<(&str, serde_json::Value)> = vec![
        $defaults$
    ];
    for (__name, __default) in __defaults {
        __object.entry(__name.to_string()).or_insert(__default);
    }
    serde_json::from_value(__value).ok()
}
)rs",
                {{"Model", model.name}, {"defaults", defaults}, {"from_json", record_from_json(model, "bytes")}});
}

}  // namespace

std::string emit_recovery_and_checkpoint(const Schema& schema, const Model& model) {
    const auto columns = stored_columns(schema, model);
    const std::string snake = to_snake_case(model.name);

    // A column shorter than the anchor whose rows are still in the log (its
    // values never reached the disk) is redone from the log; only a column the
    // manifest does not know yet (a field added to the schema) is backfilled.
    std::string redo;
    std::string lower;
    for (const auto& column : columns) {
        redo += fmt::format("if self.{}.len() == __row_index {{ {} }}\n", column.ident(),
                            emit_column_append(schema, columns, *column.field));
        lower += fmt::format(
            "if __known({}) && self.{}.len() < __anchor {{ __anchor = self.{}.len(); }}\n",
            rust_string_literal(column.field->name), column.ident(), column.ident());
    }

    std::string backfill;
    std::set<std::string> backfilled;
    for (const auto& [ident, statement] : emit_column_default_backfill(schema, model.fields)) {
        backfilled.insert(ident);
        std::string field_name = ident.substr(0, ident.size() - 4);
        backfill += fmt::format("if !__known({}) {{ while self.{}.len() < __anchor {{ {} }} }}\n",
                                rust_string_literal(field_name), ident, statement);
    }


    return emit_log_record_decoder(schema, model) + fill(R"rs(
fn recover_from_wal(&mut self) {
    let mut __anchor = self.tombstones.len();
    // A damaged frame before the end of the log stops the open here, naming
    // the log and the offset; a torn last frame is dropped by the log itself.
    let __entries = self.wal.replay(|_| -> std::io::Result<()> { Ok(()) }).expect("Failed to replay WAL on recovery");
    let __manifest_columns = brintdb_storage::engine::manifest_column_names(&self.root.join($manifest$));
    // Without a manifest nothing says a column is new, so none is backfilled.
    let __known = |name: &str| __manifest_columns.as_ref().is_none_or(|c| c.iter().any(|n| n == name));
    for __entry in &__entries {
        let brintdb_wal::WalOperation::Raw { payload } = &__entry.operation else { continue; };
        let Some((__row_index, _, __bytes)) = brintdb_storage::engine::split_log_payload(payload) else { continue; };
        if __row_index >= __anchor {
            continue;
        }
        let Some(record) = Self::__decode_log_record(__bytes) else {
            continue;
        };
        $redo$
    }
    // Rows whose values are in neither a known column nor the log are not
    // committed after all: the anchor comes down to them, and their versions
    // still in the log are redone in full below.
    $lower$
    if __anchor < self.tombstones.len() {
        self.tombstones.truncate_to_rows(__anchor).expect("Failed to truncate tombstones on recovery");
    }
    $backfill$
    brintdb_storage::engine::cut_columns(self, __anchor).expect("Failed to truncate column on recovery");
    self.row_count = __anchor;
    for __entry in &__entries {
        let brintdb_wal::WalOperation::Raw { payload } = &__entry.operation else { continue; };
        let Some((__row_index, __deleted, __bytes)) = brintdb_storage::engine::split_log_payload(payload) else { continue; };
        if __row_index < self.row_count {
            continue;
        }
        let Some(record) = Self::__decode_log_record(__bytes) else {
            continue;
        };
        self.__append_columns(&record).expect("Failed to append to column on recovery");
        self.tombstones.append(__deleted).expect("Failed to append tombstone on recovery");
        self.row_count += 1;
    }
}

/// Forces a log checkpoint: syncs this model's columns, then truncates its
/// log. It bounds the log and shortens reopening; correctness never depends
/// on it, because recovery reads the column lengths. A failed sync is
/// returned with the log left whole, so nothing it holds is lost.
pub fn checkpoint(&mut self) -> std::io::Result<()> {
    brintdb_storage::engine::sync_files(self)?;
    self.wal.truncate()?;
    self.writes_since_checkpoint = 0;
    Ok(())
}
)rs",
                {{"Model", model.name},
                 {"manifest", rust_string_literal(snake + "/manifest.json")},
                 {"redo", redo},
                 {"lower", lower},
                 {"backfill", backfill},
                });
}

}  // namespace brintdb::codegen::rust
