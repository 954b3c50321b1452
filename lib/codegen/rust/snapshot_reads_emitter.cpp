// `get_at` and `all_at`: the one snapshot read path of a model store and of
// its reader handle.

#include <codegen/rust/snapshot_reads_emitter.hpp>

#include <codegen/rust/rehydration_emitter.hpp>
#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::rust {

// Chooses between two Rust templates by has_identity and fills in the placeholders. The id and
// record types and ids go into both, while start and read_found are used only with an identity and
// are ignored otherwise. The result is a pair of methods for an impl whose self offers id_to_row
// and read_at, plus id_versions in the identity form.
std::string emit_snapshot_reads(const std::string& id_type, const std::string& record_type, bool has_identity,
                                const std::string& ids, const std::string& start, const std::string& read_found) {
    if (!has_identity) {
        // The visibility test has to follow the index lookup, because the index may already hold a
        // row newer than the snapshot. With a watermark of 5, all_at tries rows 0 to 4.
        return fill(R"rs(
/// Snapshot-scoped point read. The model has no id field and so is never
/// mutated: a row's index is stable and unique, and the live-index lookup
/// clamped to the watermark is a consistent point-in-time answer.
pub fn get_at(&self, snap: &brintdb_storage::Snapshot, id: $Id$) -> Option<$Model$> {
    let row_index = self.id_to_row.get(&id, $ids$)?;
    if !snap.visible(row_index) {
        return None;
    }
    self.read_at(row_index)
}

/// Every live record committed as of `snap`. With no mutation there are no
/// superseding versions, so the prefix scan `0..watermark` is already a
/// consistent point-in-time view.
pub fn all_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<$Model$> {
    let mut records = Vec::new();
    for row_index in 0..snap.watermark() {
        if let Some(record) = self.read_at(row_index) {
            records.push(record);
        }
    }
    records
}
)rs",
                    {{"Id", id_type}, {"Model", record_type}, {"ids", ids}});
    }
    // The start text is placed before the version lookup, so whatever it loads is there when the
    // lookup runs. The read text is the method's tail expression: it must yield an Option of the
    // record and may use row_index. all_at calls self.read_at whatever read_found says.
    return fill(R"rs(
/// Snapshot-scoped point read: the newest version of `id` committed as of
/// `snap`. A snapshot captured before a later update or delete still resolves
/// the version live at capture, and a tombstoned newest reads as `None`
/// (deleted as of the snapshot). The id's version list is ascending, so one
/// binary search finds the newest row below the watermark.
pub fn get_at(&self, snap: &brintdb_storage::Snapshot, id: $Id$) -> Option<$Model$> {
    $start$
    let row_index = snap.version_of(&self.id_to_row, &self.id_versions, &id, $ids$)?;
    $read$
}

/// Every live record committed as of `snap`, each once as its newest visible
/// version, deleted ones left out. Rows come back in ascending physical row
/// order: the id map's iteration order is seeded per process, and without the
/// sort every process (or replica) would return another permutation, so
/// paging would skip and repeat rows.
pub fn all_at(&self, snap: &brintdb_storage::Snapshot) -> Vec<$Model$> {
    let rows = snap.visible_rows(&self.id_to_row, &self.id_versions);
    rows.into_iter().filter_map(|row| self.read_at(row)).collect()
}
)rs",
                {{"Id", id_type}, {"Model", record_type}, {"ids", ids}, {"start", start}, {"read", read_found}});
}

}  // namespace brintdb::codegen::rust
