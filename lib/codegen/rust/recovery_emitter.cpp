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
/// Folds the rows from `from` on into the maps, as `__reindex_committed` would.
pub fn __reindex_delta(&mut self, from: usize) {
    brintdb_storage::engine::reindex_delta(self, from);
}
)rs";

}  // namespace

std::string emit_reindex_and_recovery(const Schema& /*schema*/, const Model& model) {
    if (!model.has_identity()) return {};
    return fill(R"rs(
/// Rebuilds the maps and the indexes from every row, as an open does.
pub fn __reindex_committed(&mut self) {
    $clears$
    self.__rehydrate().expect("Failed to read the rows to index");
}

$delta$

/// Adopts the rows another writer made visible (see `refresh_from_disk`).
pub fn __sync_columns_from_disk(&mut self) {
    self.row_count = brintdb_storage::engine::refresh_from_disk(self);
}

/// Cuts the files back to `rows`: a rollback's cut.
pub fn __truncate_all_to(&mut self, rows: usize) -> std::io::Result<()> {
    brintdb_storage::maintain::truncate_all_to(self, rows)
}

/// Cuts back at open the rows of a transaction whose commit never landed.
pub fn __recover_to_committed(&mut self, committed_len: usize) {
    brintdb_storage::maintain::recover_to_committed(self, committed_len);
}

/// Stages one row for a transaction and returns its index.
pub fn __stage_append(&mut self, record: $Model$, deleted: bool) -> std::io::Result<usize> {
    self.__stage_version(record, deleted, &[], brintdb_storage::engine::Prior::Unknown)
}

/// `__stage_append` with the log bytes (empty: not yet made) and the replaced version.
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
