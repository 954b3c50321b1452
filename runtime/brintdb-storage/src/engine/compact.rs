//! The parts of a model store's compaction that do not depend on its columns:
//! the renumbering of the identity map, version lists and live-row bits after
//! the files were rewritten, and the reports of a floor that could not be
//! persisted.

use crate::engine::{renumber, warn};
use crate::{IdMap, LiveRows, Tombstones, Versions};
use std::hash::Hash;
use std::sync::Arc;

/// Moves every row the rewrite kept (`keep`, in any order) to its rank among
/// the kept rows: the identity map of the store as it was before its reopen
/// (`old_id_to_row`) becomes `id_to_row`, each id's version list (when the
/// model keeps them) its one kept row, and the live-row bits follow.
pub fn renumber_store<Id: Clone + Eq + Hash + 'static>(
    old_id_to_row: &IdMap<Id, usize>,
    mut keep: Vec<usize>,
    id_to_row: &mut Arc<IdMap<Id, usize>>,
    id_versions: Option<&mut Arc<IdMap<Id, Versions>>>,
    live_rows: &mut LiveRows,
    tombstones: &Tombstones,
) {
    keep.sort_unstable();
    let (new_id_to_row, new_id_versions) = renumber(old_id_to_row, &keep);
    *id_to_row = Arc::new(new_id_to_row);
    *live_rows = LiveRows::from_current(id_to_row.values().copied(), tombstones);
    if let Some(id_versions) = id_versions {
        *id_versions = Arc::new(new_id_versions);
    }
}

/// Reports a compaction refused because the auto-increment floor of the model
/// in `model_dir` could not be written first.
pub fn refuse_without_floor(model_dir: &str, error: &dyn std::fmt::Display) {
    warn(format_args!(
        "brintdb: refusing to compact '{model_dir}' \u{2014} the auto-increment floor could not be persisted first ({error}). Compaction would drop the rows that are the only other record of the values already issued, so a crash could re-issue them."
    ));
}

/// Reports a floor that could not be written again after the compaction.
pub fn warn_floor_not_repersisted(model_dir: &str, error: &dyn std::fmt::Display) {
    warn(format_args!(
        "brintdb: could not re-persist the auto-increment floor for '{model_dir}' after compaction ({error}); the pre-compaction floor still covers every value issued before this call."
    ));
}
