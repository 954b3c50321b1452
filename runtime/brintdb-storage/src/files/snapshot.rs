//! A read snapshot of one collection: the committed row count at the time it
//! was taken. Rows are append-only, so the rows below it never change.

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
        versions: &crate::IdMap<Id, crate::Versions>,
        id: &Id,
    ) -> Option<usize> {
        crate::engine::visible_version(versions, id, self.watermark)
    }
}
