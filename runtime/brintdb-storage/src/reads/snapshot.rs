//! A read snapshot of one collection: the committed row count at the time it
//! was taken. Rows are append-only, so the rows below it never change.

use std::hash::Hash;

use crate::{IdMap, RowIds, Versions};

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
    /// the identity's newest rows and its version lists.
    #[inline]
    pub fn version_of<Id: Clone + Eq + std::hash::Hash + 'static>(
        &self,
        newest: &IdMap<Id, usize>,
        versions: &IdMap<Id, Versions>,
        id: &Id,
        ids: &(impl RowIds<Id> + ?Sized),
    ) -> Option<usize> {
        visible_version(newest, versions, id, ids, self.watermark)
    }

    /// [`visible_rows`] as of this snapshot.
    pub fn visible_rows<Id: Clone + Eq + std::hash::Hash + 'static>(
        &self,
        newest: &IdMap<Id, usize>,
        versions: &IdMap<Id, Versions>,
    ) -> Vec<usize> {
        visible_rows(newest, versions, self.watermark)
    }
}

/// The rows of one id, ascending: its version list, or its newest row
/// alone, which the identity map gives by value.
#[derive(Clone, Copy, Debug)]
pub enum IdRows<'a> {
    One([usize; 1]),
    Listed(&'a [usize]),
}

impl std::ops::Deref for IdRows<'_> {
    type Target = [usize];

    #[inline]
    fn deref(&self) -> &[usize] {
        match self {
            IdRows::One(row) => row,
            IdRows::Listed(rows) => rows,
        }
    }
}

/// Every row of `id`, ascending: its version list if it has more than one
/// version (only those ids have a list), else its newest row alone.
#[inline]
pub fn versions_of<'a, Id: Clone + Eq + Hash + 'static>(
    newest: &'a IdMap<Id, usize>,
    versions: &'a IdMap<Id, Versions>,
    id: &Id,
    ids: &(impl RowIds<Id> + ?Sized),
) -> Option<IdRows<'a>> {
    if !versions.is_empty()
        && let Some(list) = versions.get(id)
    {
        return Some(IdRows::Listed(list.as_slice()));
    }
    newest.get(id, ids).map(|row| IdRows::One([row]))
}

/// The newest row of `id` below `watermark`, from its ascending versions.
#[inline]
pub fn visible_version<Id: Clone + Eq + Hash + 'static>(
    newest: &IdMap<Id, usize>,
    versions: &IdMap<Id, Versions>,
    id: &Id,
    ids: &(impl RowIds<Id> + ?Sized),
    watermark: usize,
) -> Option<usize> {
    let versions = versions_of(newest, versions, id, ids)?;
    let versions = &*versions;
    // Nearly every id has one version, and it is nearly always visible.
    if let [row] = versions {
        return (*row < watermark).then_some(*row);
    }
    let pos = versions.partition_point(|&r| r < watermark);
    pos.checked_sub(1).map(|p| versions[p])
}

/// The newest row below `watermark` of every id that has one, in ascending
/// row order: the hashed ids' iteration order is seeded per process, and
/// without the sort every process would list another permutation.
pub fn visible_rows<Id: Clone + Eq + Hash + 'static>(
    newest: &IdMap<Id, usize>,
    versions: &IdMap<Id, Versions>,
    watermark: usize,
) -> Vec<usize> {
    // An id of one version is its newest row; an id of more has a list,
    // whose newest row the map holds too, so a newest row past the mark is
    // looked for among the lists.
    let mut rows: Vec<usize> = newest.values().filter(|&row| row < watermark).collect();
    if !versions.is_empty() {
        rows.extend(versions.values().filter(|list| list.last().is_some_and(|&r| r >= watermark)).filter_map(|list| {
            let pos = list.partition_point(|&r| r < watermark);
            pos.checked_sub(1).map(|p| list[p])
        }));
    }
    rows.sort_unstable();
    rows
}
