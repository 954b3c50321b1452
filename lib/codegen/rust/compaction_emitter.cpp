// `compact` and `maintain` of a model store, forwards to the runtime's
// compaction, and the store's parts as that maintenance borrows them (its
// `ModelUpkeep` impl), with the file's one maintenance policy.

#include <codegen/rust/compaction_emitter.hpp>

#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::rust {

// The text is the same for every model, which is why both parameters are unused: what differs
// between stores reaches the runtime through the `ModelUpkeep` impl. Both methods pass `self` to
// the runtime, so a store given them also needs the impl from `emit_model_upkeep_impl`.
std::string emit_model_compaction(const EmitContext& /*ctx*/, const Model& /*model*/) {
    return R"rs(
/// Checkpoints, rewrites this model's files without the dead rows (superseded
/// and deleted versions), reopens the handles on the rewritten files and
/// renumbers the identity map and version lists in place; the indexes, which
/// hold ids rather than rows, carry over. Inside a transaction the work is
/// owed to the end of the transaction, and while a registered snapshot lives
/// it is due once the snapshot is gone. A rewrite under way beside the writer
/// is called off for this one.
pub fn compact(&mut self) {
    brintdb_storage::maintain::compact(self);
}

/// Runs the compaction that is due: the one whose rewrite is being built
/// beside the writer (waited for, caught up and exchanged), or one that the
/// write path put off or that the dead versions call for; does nothing when
/// none is, when a transaction holds the model, or while a failed compaction
/// waits for another threshold's worth of dead versions.
pub fn maintain(&mut self) {
    brintdb_storage::maintain::maintain(self);
}
)rs";
}

// `state` borrows each field directly in one struct literal, which lets Rust accept several
// mutable borrows beside the shared one of `root`; getters taking `&mut self` would conflict. A
// model without an identity has no version lists or staged writes to lend, so both become `None`,
// and the parameter of `reopened` gets an underscore because its body no longer uses it.
// `reopened` recovers first and reindexes afterwards, so the maps are built from the reopened
// files, and a failed recovery panics. `floors` is true when the model has at least one
// auto-sequence field.
std::string emit_model_upkeep_impl(const Schema& schema, const Model& model) {
    const bool identity = model.has_identity();
    const std::string id = identity_type(schema, model);
    return fill(R"rs(
impl brintdb_storage::maintain::ModelUpkeep<$Id$> for $Model$Storage {
    fn state(&mut self) -> brintdb_storage::maintain::StoreState<'_, $Id$> {
        brintdb_storage::maintain::StoreState {
            policy: &__BRINTDB_UPKEEP,
            dir: $dir$,
            floors: $floors$,
            root: &self.root,
            id_to_row: &mut self.id_to_row,
            id_versions: $versions$,
            live_rows: &mut self.live_rows,
            row_count: &mut self.row_count,
            staged: $staged$,
            tombstones: &mut self.tombstones,
            upkeep: &mut self.__upkeep,
            log: &mut self.wal,
            // The sequencer as a compaction asks it about live snapshots.
            sequencer: self.sequencer.as_deref().map(|__s| __s as _),
        }
    }
    fn save_manifest(&self) -> std::io::Result<()> {
        self.write_manifest(&self.root)
    }
    fn wait_manifest_saves(&self) {
        self.__manifest_saves.wait();
    }
    fn reopened(&mut self, $rebuild$: bool) {
        // The store cut or rewrote these files itself: nothing to refuse.
        self.recover_from_wal(brintdb_storage::engine::FromJournal { durable_below: Some(0), rows: &[] })
            .expect("Failed to reopen the model's files");
        $rebuild_maps$
    }
}
)rs",
                {{"Model", model.name},
                 {"Id", id},
                 {"dir", rust_string_literal(to_snake_case(model.name))},
                 {"floors", auto_sequence_fields(model.fields).empty() ? "false" : "true"},
                 {"versions", identity ? "Some(&mut self.id_versions)" : "None"},
                 {"staged", identity ? "Some(&mut self.__staged)" : "None"},
                 {"rebuild", identity ? "rebuild" : "_rebuild"},
                 {"rebuild_maps", identity ? "if rebuild {\n    self.__reindex_committed();\n}" : ""}});
}

// The result belongs once in a generated file, next to the stores whose `state` refers to
// `__BRINTDB_UPKEEP`. It names `WAL_CHECKPOINT_INTERVAL` and both `COMPACTION_` constants even
// when automatic compaction is off, so these must be defined in either case. Turning it off sets
// `retry_step` to 0 and `auto_compact` to false, while the rewrite and the link sync stay in the
// policy.
std::string emit_upkeep_policy(const EmitContext& ctx) {
    // A compaction drops deleted records, whose links a delete retracts
    // without a sync of its own: every junction's rows are synced first.
    std::string junction_syncs;
    // Each relation adds one statement ending in `?`, so the first junction that fails to sync
    // stops the function and its error goes back to the caller. The directory name comes from
    // `junction_field_ident` and has to match the one the junction is stored under.
    for (const auto& relation : collect_relation_targets(ctx.schema))
        junction_syncs += fill("brintdb_storage::junction::sync_files_at(&root.join($dir$))?;\n",
                               {{"dir", rust_string_literal(junction_field_ident(relation))}});
    // Whether `junction_syncs` is empty decides both this function and the policy's `sync_links`
    // entry below. The two tests must agree: with no many-to-many relation the function is left
    // out and the policy names the runtime's `no_links`, otherwise it would refer to a function
    // that does not exist.
    const std::string sync_links = junction_syncs.empty() ? std::string() : fill(R"rs(
/// Makes every junction's link rows durable in its files: a compaction is
/// about to drop deleted records, and the open retracts a deleted record's
/// links again only while the record is there.
fn __brintdb_sync_links(root: &std::path::Path) -> std::io::Result<()> {
    $syncs$
    Ok(())
}
)rs", {{"syncs", junction_syncs}});
    // After a failed compaction the next automatic attempt waits for another
    // threshold's worth of dead versions; without automatic compaction there
    // is nothing to wait for.
    return fill(R"rs(
/// How every store of this file checkpoints and compacts itself.
const __BRINTDB_UPKEEP: brintdb_storage::maintain::Policy = brintdb_storage::maintain::Policy {
    retry_step: $step$,
    checkpoint_interval: WAL_CHECKPOINT_INTERVAL,
    auto_compact: $compacts$,
    dead_threshold: COMPACTION_DEAD_THRESHOLD,
    dead_ceiling_factor: COMPACTION_DEAD_CEILING_FACTOR,
    rewrite: brintdb_compaction::plan_rewrite,
    sync_links: $sync_links_fn$,
};
$sync_links$
// The names every model's column table is written with.
#[allow(dead_code)]
type __C = brintdb_storage::engine::ColumnSpec;
#[allow(dead_code)]
type __T = brintdb_storage::ColumnType;
)rs",
                {{"step", ctx.settings.compaction ? "COMPACTION_DEAD_THRESHOLD" : "0"},
                 {"compacts", ctx.settings.compaction ? "true" : "false"},
                 {"sync_links_fn", junction_syncs.empty() ? "brintdb_storage::maintain::no_links" : "__brintdb_sync_links"},
                 {"sync_links", sync_links}});
}

}  // namespace brintdb::codegen::rust
