//! A read snapshot of one collection: the committed row count at the time it
//! was taken. Rows are append-only, so the rows below it never change.

use std::hash::Hash;

use crate::{IdMap, Versions};

#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Snapshot {
    watermark: usize,
}

impl Snapshot {
    pub const fn new(row_count: usize) -> Self {
        Snapshot { watermark: row_count }
    }

    pub const fn watermark(&self) -> usize {
        self.watermark
    }

    pub const fn visible(&self, row: usize) -> bool {
        row < self.watermark
    }

    /// The row of `id`'s newest version committed as of this snapshot, given
    /// every id's versions in ascending row order.
    #[inline]
    pub fn version_of<Id: Clone + Eq + std::hash::Hash + 'static>(
        &self,
        versions: &IdMap<Id, Versions>,
        id: &Id,
    ) -> Option<usize> {
        visible_version(versions, id, self.watermark)
    }
}

/// The newest row of `id` below `watermark`, from its ascending version list.
#[inline]
pub fn visible_version<Id: Clone + Eq + Hash + 'static>(
    versions: &IdMap<Id, Versions>,
    id: &Id,
    watermark: usize,
) -> Option<usize> {
    let versions = versions.get(id)?;
    // Nearly every id has one version, and it is nearly always visible.
    if let [row] = versions.as_slice() {
        return (*row < watermark).then_some(*row);
    }
    let pos = versions.partition_point(|&r| r < watermark);
    pos.checked_sub(1).map(|p| versions[p])
}

/// The newest row below `watermark` of every id that has one, in ascending
/// row order: the hashed ids' iteration order is seeded per process, and
/// without the sort every process would list another permutation.
pub fn visible_rows<Id: Clone + Eq + Hash + 'static>(versions: &IdMap<Id, Versions>, watermark: usize) -> Vec<usize> {
    let mut rows: Vec<usize> = versions
        .values()
        .filter_map(|v| {
            let pos = v.partition_point(|&r| r < watermark);
            pos.checked_sub(1).map(|p| v[p])
        })
        .collect();
    rows.sort_unstable();
    rows
}
