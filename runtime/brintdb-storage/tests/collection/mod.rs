//! A collection of one fixed column, one variable column and the tombstone
//! anchor, laid out as a generated store lays out one model.

use brintdb_storage::{FixedColumn, Tombstones, VariableColumn};
use std::path::Path;

pub struct Collection {
    pub fixed: FixedColumn,
    pub text: VariableColumn,
    pub tombstones: Tombstones,
}

/// The files as they are, every column at its own length.
pub fn raw(root: &Path) -> Collection {
    Collection {
        fixed: FixedColumn::new(root.join("m/fixed/u64_0.bin"), 8).unwrap(),
        text: VariableColumn::new(root.join("m/variable/string_data_1.bin"), root.join("m/variable/string_offsets_1.bin")).unwrap(),
        tombstones: Tombstones::new(root.join("m/tombstones.bin")).unwrap(),
    }
}

pub fn open(root: &Path) -> Collection {
    let mut c = raw(root);
    // What a generated store does at open: cut every column to the anchor.
    let anchor = c.tombstones.len();
    c.fixed.truncate_to_rows(anchor).unwrap();
    c.text.truncate_to_rows(anchor).unwrap();
    c
}
