// `compact` and `maintain` of a model store: the rewrite of the model's files
// without dead versions, the reopen, and the renumbering of the identity map.

#include <codegen/rust/compaction_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

std::string emit_model_compaction(const EmitContext& ctx, const Model& model) {
    const bool identity = model.has_identity();
    const auto sequences = auto_sequence_fields(model.fields);
    // What a reopen must carry over: the indexes, which hold ids rather than
    // rows, and the sequence counters.
    std::vector<std::string> carried = identity ? compaction_index_idents(model) : std::vector<std::string>{};
    for (const Field* field : sequences) carried.push_back("__autoseq_" + field->name);
    const std::string save = emit_compaction_save(carried);
    const std::string restore = emit_compaction_restore(carried);
    const std::string dir = rust_string_literal(to_snake_case(model.name));
    // After a failed compaction the next automatic attempt waits for another
    // threshold's worth of dead versions; without automatic compaction there
    // is nothing to wait for.
    const std::string step = ctx.settings.compaction ? "COMPACTION_DEAD_THRESHOLD" : "0";

    std::string floor_before, floor_after;
    if (!sequences.empty()) {
        floor_before = fill(R"rs(
if let Err(__e) = self.write_manifest(&self.root) {
    brintdb_storage::compact::refuse_without_floor($dir$, &__e);
    self.__upkeep.back_off($step$);
    return;
}
)rs",
                            {{"dir", dir}, {"step", step}});
        floor_after = fill(R"rs(
if let Err(__e) = self.write_manifest(&self.root) {
    brintdb_storage::compact::warn_floor_not_repersisted($dir$, &__e);
}
)rs",
                           {{"dir", dir}});
    }

    return fill(R"rs(
/// Checkpoints, rewrites this model's files without the dead rows (superseded
/// and deleted versions), reopens the handles on the rewritten files and
/// renumbers the identity map and version lists in place; the indexes, which
/// hold ids rather than rows, carry over. Inside a transaction the work is
/// owed to the end of the transaction, and while a registered snapshot lives
/// it is due once the snapshot is gone.
pub fn compact(&mut self) {
    // A live snapshot still reads these rows by their numbers.
    if !self.__upkeep.may_compact(|| brintdb_txn::snapshot_live(self.sequencer.as_deref())) {
        return;
    }
    // A store whose files cannot be synced is not rewritten either.
    if let Err(__e) = self.checkpoint() {
        self.__upkeep.compaction_failed($dir$, &__e, $step$);
        return;
    }
    let __keep = brintdb_storage::engine::rows_to_keep(&self.id_to_row, &self.tombstones);
    $floor_before$
    let __compactor = brintdb_compaction::Compactor::new(&self.root, brintdb_compaction::CompactionConfig::default());
    if let Err(__e) = __compactor.compact_model_keeping($dir$, &__keep) {
        // Nothing was rewritten: the store stays as it was and retries only
        // after another threshold's worth of dead versions.
        self.__upkeep.compaction_failed($dir$, &__e, $step$);
        return;
    }
    let __old_id_to_row = std::sync::Arc::clone(&self.id_to_row);
    $save$
    self.__reopen(false);
    $restore$
    $floor_after$
    brintdb_storage::compact::renumber_store(&__old_id_to_row, __keep, &mut self.id_to_row, $versions$, &mut self.live_rows, &self.tombstones);
    self.bump_compaction_epoch(&self.root);
    self.__upkeep.compacted();
}

/// Reopens the store on its files, keeping its change feed, broker and
/// sequencer; without `rehydrate` the maps stay empty for the caller to fill.
fn __reopen(&mut self, rehydrate: bool) {
    let __root = self.root.clone();
    let __feed = self.changefeed.take();
    let __broker = self.broker.take();
    let __sequencer = self.sequencer.take();
    *self = if rehydrate { Self::new_at(&__root) } else { Self::new_at_no_rehydrate(&__root) };
    self.changefeed = __feed;
    self.broker = __broker;
    self.sequencer = __sequencer;
}

/// Runs a compaction that the write path put off; does nothing when none is
/// due, when a transaction holds the model, or while a failed compaction
/// waits for another threshold's worth of dead versions.
pub fn maintain(&mut self) {
    if self.__upkeep.take_due() {
        self.compact();
    }
}
)rs",
                {{"step", step},
                 {"floor_before", floor_before},
                 {"dir", dir},
                 {"save", save},
                 {"restore", restore},
                 {"floor_after", floor_after},
                 {"versions", identity ? "Some(&mut self.id_versions)" : "None"}});
}

}  // namespace brintdb::codegen::rust
