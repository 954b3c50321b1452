//! What a generated store's `__columns` turns each of its columns into: the
//! column borrowed for a point read, a reader handle for a read-only store
//! handle, or a buffer of gathered rows for a read of many records. The
//! store lists its columns once; each use names only the kind of holder.
//!
//! Invariant: whatever the holder, the damage a read meets names the
//! physical row, not the position a gathered buffer holds it at.

use crate::{
    BufferedFixedColumn, BufferedVariableColumn, FixedColumn, FixedColumnReader, FixedReads, VariableColumn,
    VariableColumnReader, VariableReads,
};

/// The holder of each kind of column that a store's bundle is made of.
pub trait ColumnHolders<'a> {
    type Fixed: FixedReads;
    type Variable: VariableReads;
    fn fixed(&self, column: &'a FixedColumn) -> Self::Fixed;
    fn variable(&self, column: &'a VariableColumn) -> Self::Variable;
}

/// The store's own columns, borrowed.
pub struct Borrowed;

impl<'a> ColumnHolders<'a> for Borrowed {
    type Fixed = &'a FixedColumn;
    type Variable = &'a VariableColumn;

    #[inline(always)]
    fn fixed(&self, column: &'a FixedColumn) -> &'a FixedColumn {
        column
    }

    #[inline(always)]
    fn variable(&self, column: &'a VariableColumn) -> &'a VariableColumn {
        column
    }
}

/// A reader handle on each column's file, through descriptors of its own.
pub struct Readers;

impl<'a> ColumnHolders<'a> for Readers {
    type Fixed = FixedColumnReader;
    type Variable = VariableColumnReader;

    #[inline]
    fn fixed(&self, column: &'a FixedColumn) -> FixedColumnReader {
        column.reader().expect("Failed to open column reader")
    }

    #[inline]
    fn variable(&self, column: &'a VariableColumn) -> VariableColumnReader {
        column.reader().expect("Failed to open column reader")
    }
}

/// The values at the given rows, each column read once for all of them; the
/// bundle's row `i` is the `i`-th row given.
pub struct Gathered<'r>(pub &'r [usize]);

impl<'a, 'r> ColumnHolders<'a> for Gathered<'r> {
    type Fixed = GatheredColumn<'r, BufferedFixedColumn>;
    type Variable = GatheredColumn<'r, BufferedVariableColumn>;

    #[inline]
    fn fixed(&self, column: &'a FixedColumn) -> Self::Fixed {
        GatheredColumn { values: column.gather_buffered(self.0).expect("Failed to bulk-load rows"), rows: self.0 }
    }

    #[inline]
    fn variable(&self, column: &'a VariableColumn) -> Self::Variable {
        GatheredColumn { values: column.gather_buffered(self.0).expect("Failed to bulk-load rows"), rows: self.0 }
    }
}

/// A column's values gathered for `rows`, read by position (position `i`
/// holds `rows[i]`), with the rows kept for the damage a read names.
pub struct GatheredColumn<'r, B> {
    values: B,
    rows: &'r [usize],
}

impl<B> GatheredColumn<'_, B> {
    /// The physical rows, by position.
    #[inline]
    pub(crate) fn rows(&self) -> &[usize] {
        self.rows
    }
}

impl<B> std::ops::Deref for GatheredColumn<'_, B> {
    type Target = B;

    #[inline(always)]
    fn deref(&self) -> &B {
        &self.values
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    // A bundle as a store writes it: one fixed and one variable column.
    fn values<'a, H: ColumnHolders<'a>>(h: H, f: &'a FixedColumn, v: &'a VariableColumn, rows: &[usize]) -> Vec<(u64, String)> {
        let (f, v) = (h.fixed(f), h.variable(v));
        rows.iter().map(|&r| (f.read_u64(r).unwrap(), v.read_string(r).unwrap())).collect()
    }

    #[test]
    fn every_holder_reads_the_store_columns_values() {
        let dir = tempfile::tempdir().unwrap();
        let mut fixed = FixedColumn::new(dir.path().join("f.bin"), 8).unwrap();
        let mut variable = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
        for (n, text) in [(5u64, "five"), (6, ""), (7, "seven")] {
            fixed.append_u64(n).unwrap();
            variable.append_string(text).unwrap();
        }
        fixed.flush_staged().unwrap();
        variable.flush_staged().unwrap();
        let want = vec![(7, "seven".to_string()), (5, "five".to_string())];
        assert_eq!(values(Borrowed, &fixed, &variable, &[2, 0]), want);
        assert_eq!(values(Readers, &fixed, &variable, &[2, 0]), want);
        assert_eq!(values(Gathered(&[2, 0]), &fixed, &variable, &[0, 1]), want);
    }
}
