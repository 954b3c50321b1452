// `recover_from_wal` and `checkpoint`. The tombstone file's length is the
// number of committed rows: recovery brings every column to it and redoes the
// log's versions beyond it; a checkpoint makes the columns and tombstones
// durable (columns first) and only then empties the log.

#include <codegen/rust/model_storage_emitter.hpp>
#include <codegen/rust/neighbour_emitters.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <set>

namespace brintdb::codegen::rust {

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
                            emit_column_append(schema, model, *column.field));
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

    std::string truncate, syncs;
    for (const auto& column : columns) {
        truncate += fmt::format("self.{}.truncate_to_rows(__anchor).expect(\"Failed to truncate column on recovery\");\n",
                                column.ident());
        syncs += fmt::format("self.{}.sync_to_drive().expect(\"Failed to sync column to drive on checkpoint\");\n",
                             column.ident());
    }

    return fill(R"rs(
fn recover_from_wal(&mut self) {
    let mut __anchor = self.tombstones.len();
    // A damaged frame before the end of the log stops the open here, naming
    // the log and the offset; a torn last frame is dropped by the log itself.
    let __entries = self.wal.replay(|_| -> std::io::Result<()> { Ok(()) }).expect("Failed to replay WAL on recovery");
    let __manifest_columns: Option<Vec<String>> = brintdb_storage::Manifest::load_from(self.root.join($manifest$))
        .ok()
        .map(|m| m.columns.into_iter().map(|c| c.name).collect());
    let __known = |name: &str| __manifest_columns.as_ref().is_some_and(|c| c.iter().any(|n| n == name));
    for __entry in &__entries {
        let brintdb_wal::WalOperation::Raw { payload } = &__entry.operation else { continue; };
        if payload.len() < 9 {
            continue;
        }
        let mut __ri = [0u8; 8];
        __ri.copy_from_slice(&payload[..8]);
        let __row_index = u64::from_le_bytes(__ri) as usize;
        if __row_index >= __anchor {
            continue;
        }
        let record: $Model$ = match serde_json::from_slice(&payload[9..]) {
            Ok(r) => r,
            Err(_) => continue,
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
    $truncate$
    self.row_count = __anchor;
    for __entry in &__entries {
        let brintdb_wal::WalOperation::Raw { payload } = &__entry.operation else { continue; };
        if payload.len() < 9 {
            continue;
        }
        let mut __ri = [0u8; 8];
        __ri.copy_from_slice(&payload[..8]);
        let __row_index = u64::from_le_bytes(__ri) as usize;
        if __row_index < self.row_count {
            continue;
        }
        let __deleted = payload[8] != 0;
        let record: $Model$ = match serde_json::from_slice(&payload[9..]) {
            Ok(r) => r,
            Err(_) => continue,
        };
        $appends$
        self.tombstones.append(__deleted).expect("Failed to append tombstone on recovery");
        self.row_count += 1;
    }
}

/// Forces a log checkpoint: syncs this model's columns, then truncates its
/// log. It bounds the log and shortens reopening; correctness never depends
/// on it, because recovery reads the column lengths.
pub fn checkpoint(&mut self) {
    $syncs$
    self.tombstones.sync_to_drive().expect("Failed to sync tombstones to drive on checkpoint");
    self.tombstones.barrier().expect("Failed to issue checkpoint device barrier");
    self.wal.truncate().expect("Failed to truncate WAL on checkpoint");
    self.writes_since_checkpoint = 0;
}
)rs",
                {{"Model", model.name},
                 {"manifest", rust_string_literal(snake + "/manifest.json")},
                 {"redo", redo},
                 {"lower", lower},
                 {"backfill", backfill},
                 {"truncate", truncate},
                 {"appends", emit_column_appends(schema, model)},
                 {"syncs", syncs}});
}

}  // namespace brintdb::codegen::rust
