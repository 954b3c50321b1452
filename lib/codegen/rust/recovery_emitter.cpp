// The store methods a transaction rests on: the rebuild of the in-memory maps
// after a commit, the fold of rows another writer appended, staging, the
// rollback truncation, journal recovery and the maintenance a transaction
// postponed.

#include <codegen/rust/recovery_emitter.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::rust {

namespace {

// The identity map, the version lists, the staged versions and the indexes
// (the model's own list of them) are the runtime's to empty.
std::string emit_map_clears(const Model& /*model*/) {
    return "brintdb_storage::engine::clear_maps(self);\n";
}

const char* kReindexDelta = R"rs(
/// Folds only the rows in `[from..row_count)` into the in-memory maps, with
/// the same per-row remove-old, insert-new maintenance as update and delete,
/// so the maps end as `__reindex_committed` would build them in time
/// proportional to the new rows. A no-op when `from >= row_count`.
pub fn __reindex_delta(&mut self, from: usize) {
    brintdb_storage::engine::reindex_delta(self, from);
}
)rs";

}  // namespace

std::string emit_reindex_and_recovery(const Schema& /*schema*/, const Model& model) {
    if (!model.has_identity()) return {};
    return fill(R"rs(
/// Rebuilds `id_to_row`, the version lists and the secondary indexes from
/// every row, after a transaction's commit made its staged rows part of the
/// committed prefix. It clears the maps and re-runs the reopen rehydration
/// (last write wins per id, index keys only for live rows), so the maps end
/// exactly as a fresh open would build them, with no incremental bookkeeping
/// that could drift.
pub fn __reindex_committed(&mut self) {
    $clears$
    self.__rehydrate().expect("Failed to read the rows to index");
}

$delta$

/// Re-derives every column's and the tombstones' row bound from the file
/// lengths on disk, then adopts the row count another writer made visible.
/// The tombstone count is taken first: a writer appends a row's values to
/// every column before its tombstone byte, so every column bound refreshed
/// afterwards covers it. Writes nothing; the caller folds the new rows with
/// `__reindex_delta`.
pub fn __sync_columns_from_disk(&mut self) {
    self.row_count = brintdb_storage::engine::refresh_from_disk(self);
}

/// Cuts every column and the tombstones back to `rows`: the rollback
/// primitive that erases a transaction's staged rows. A no-op past the
/// current length; `row_count`, the log and the maps are the caller's.
pub fn __truncate_all_to(&mut self, rows: usize) -> std::io::Result<()> {
    brintdb_storage::maintain::truncate_all_to(self, rows)
}

/// Journal-driven recovery at open: a transaction staged rows past
/// `committed_len` but its commit record never landed. Cuts every column and
/// the tombstones back, empties the log (the committed prefix is durable in
/// the columns, and the aborted staged records must not replay), then reopens
/// to rebuild the maps from what remains. A no-op when `committed_len >=
/// row_count`.
pub fn __recover_to_committed(&mut self, committed_len: usize) {
    brintdb_storage::maintain::recover_to_committed(self, committed_len);
}

/// Stages one physically appended row for a transaction: logs it (buffered;
/// the commit flushes), appends every column and the tombstone (kept in
/// memory; the commit writes each file once) and returns the row's index,
/// leaving the maps, the change feed, the broker and the checkpoint counter
/// alone. Commit publishes it; rollback truncates it away. A failure to write
/// the files cuts the row back and is returned.
pub fn __stage_append(&mut self, record: $Model$, deleted: bool) -> std::io::Result<usize> {
    self.__stage_version(record, deleted, &[], brintdb_storage::engine::Prior::Unknown)
}

/// `__stage_append` with the record's log bytes already made (empty: not
/// yet, and encoded here) and what the transaction read of the version it
/// replaces, which the commit's fold then neither encodes nor reads again.
pub fn __stage_version(
    &mut self,
    record: $Model$,
    deleted: bool,
    record_json: &[u8],
    prior: brintdb_storage::engine::Prior<$Model$>,
) -> std::io::Result<usize> {
    brintdb_storage::writes::stage_version(self, record, deleted, record_json, prior)
}

/// Runs the checkpoint or compaction that a write postponed while a
/// transaction was open, now that its rollback marks are gone. Compaction
/// begins with a checkpoint, so when both are due only compaction runs.
pub fn run_deferred_maintenance(&mut self) {
    brintdb_storage::maintain::run_deferred(self);
}
)rs",
                {{"Model", model.name},
                 {"clears", emit_map_clears(model)},
                 {"delta", kReindexDelta}});
}

}  // namespace brintdb::codegen::rust
