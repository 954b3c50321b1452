//! The rows a scan of a model visits.

use crate::files::tombstones::Tombstones;

/// The current rows (`current`: one per id, in any order) that are not
/// deleted, in ascending physical order: the rows a scan of every live
/// record reads. They are marked in a table of `row_count` flags rather than
/// sorted, since every unfiltered scan and page pays for this.
pub fn current_rows(current: impl IntoIterator<Item = usize>, tombstones: &Tombstones, row_count: usize) -> Vec<usize> {
    let mut marked = vec![false; row_count];
    for row in current {
        if row >= marked.len() {
            marked.resize(row + 1, false);
        }
        marked[row] = true;
    }
    undeleted(&marked, tombstones)
}

/// The marked rows whose flag says live; rows past the flags are not
/// committed, so not live either.
fn undeleted(marked: &[bool], tombstones: &Tombstones) -> Vec<usize> {
    // Every row is written and only the kept ones counted: after updates the
    // live rows are scattered, and a branch per row would be mispredicted.
    let mut rows = vec![0usize; marked.len() + 1];
    let mut kept = 0;
    for (row, (&m, &flag)) in marked.iter().zip(tombstones.flags()).enumerate() {
        rows[kept] = row;
        kept += usize::from(m & (flag == 0));
    }
    rows.truncate(kept);
    rows
}

/// How many of the current rows (one per id) are not deleted: the total of
/// an unfiltered list, without listing the rows.
pub fn live_count(current: impl IntoIterator<Item = usize>, tombstones: &Tombstones) -> usize {
    let flags = tombstones.flags();
    current.into_iter().filter(|&row| flags.get(row) == Some(&0)).count()
}
