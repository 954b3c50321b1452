//! One set of value reads over every holder of a column's values: the
//! store's own column, a reader handle on its file, a buffer of gathered
//! rows and a borrowed run. A model's record decode is written once over
//! these traits and serves all of them.
//!
//! Each method forwards to the holder's own read of the same name, so a
//! value reads the same whichever holder it comes from.

use std::io;

use crate::{
    BufferedFixedColumn, BufferedVariableColumn, FixedColumn, FixedColumnReader, FixedRun, VariableColumn,
    VariableColumnReader,
};

/// The owned reads of a fixed-width column's values.
pub trait FixedReads {
    fn read_u8(&self, row: usize) -> io::Result<u8>;
    fn read_u32(&self, row: usize) -> io::Result<u32>;
    fn read_u64(&self, row: usize) -> io::Result<u64>;
    fn read_i32(&self, row: usize) -> io::Result<i32>;
    fn read_i64(&self, row: usize) -> io::Result<i64>;
    fn read_f64(&self, row: usize) -> io::Result<f64>;
    fn read_bool(&self, row: usize) -> io::Result<bool>;
    fn read_timestamp(&self, row: usize) -> io::Result<i64>;
    fn read_uuid(&self, row: usize) -> io::Result<[u8; 16]>;
    /// The first `K` bytes of the value, without a heap buffer.
    fn read_array<const K: usize>(&self, row: usize) -> io::Result<[u8; K]>;
    fn read_bytes(&self, row: usize) -> io::Result<Vec<u8>>;
    /// Starts loading the value at `row` for a read that follows shortly; a
    /// holder without a cache to warm does nothing.
    #[inline]
    fn prefetch(&self, _row: usize) {}
}

/// The owned reads of a variable-width column's values.
pub trait VariableReads {
    fn read_string(&self, row: usize) -> io::Result<String>;
    fn read_bytes(&self, row: usize) -> io::Result<Vec<u8>>;
    /// Starts loading the entry of `row`; see [`FixedReads::prefetch`].
    #[inline]
    fn prefetch(&self, _row: usize) {}
    /// Starts loading the value of `row` itself, once its entry is on its way.
    #[inline]
    fn prefetch_value(&self, _row: usize) {}
}

/// Methods that forward a read of `row` to the same-named one of `$to`.
macro_rules! forward_reads {
    ($to:ty; $($name:ident -> $value:ty),*) => {
        $(
            #[inline]
            fn $name(&self, row: usize) -> io::Result<$value> {
                <$to>::$name(self, row)
            }
        )*
    };
}

/// Methods that forward a hint about `row` to the same-named one of `$to`.
macro_rules! forward_hints {
    ($to:ty; $($hint:ident),*) => {
        $(
            #[inline]
            fn $hint(&self, row: usize) {
                <$to>::$hint(self, row)
            }
        )*
    };
}

/// `FixedReads` for `$t` (with the impl's generics in brackets), each read
/// the one of `$to`, and the listed hints too.
macro_rules! fixed_reads {
    ([$($generics:tt)*] $t:ty => $to:ty $(, $hint:ident)*) => {
        impl<$($generics)*> FixedReads for $t {
            forward_reads!($to; read_u8 -> u8, read_u32 -> u32, read_u64 -> u64, read_i32 -> i32, read_i64 -> i64,
                read_f64 -> f64, read_bool -> bool, read_timestamp -> i64, read_uuid -> [u8; 16], read_bytes -> Vec<u8>);
            forward_hints!($to; $($hint),*);
            #[inline]
            fn read_array<const K: usize>(&self, row: usize) -> io::Result<[u8; K]> {
                <$to>::read_array::<K>(self, row)
            }
        }
    };
}

fixed_reads!([] FixedColumn => FixedColumn, prefetch);
fixed_reads!([] FixedColumnReader => FixedColumnReader);
fixed_reads!([] BufferedFixedColumn => BufferedFixedColumn);
fixed_reads!([] FixedRun<'_> => FixedRun<'_>);
fixed_reads!([T: FixedReads + ?Sized] &T => T, prefetch);

/// `VariableReads` for `$t`, as `fixed_reads!` writes `FixedReads`.
macro_rules! variable_reads {
    ([$($generics:tt)*] $t:ty => $to:ty $(, $hint:ident)*) => {
        impl<$($generics)*> VariableReads for $t {
            forward_reads!($to; read_string -> String, read_bytes -> Vec<u8>);
            forward_hints!($to; $($hint),*);
        }
    };
}

variable_reads!([] VariableColumn => VariableColumn, prefetch, prefetch_value);
variable_reads!([] VariableColumnReader => VariableColumnReader);
variable_reads!([] BufferedVariableColumn => BufferedVariableColumn);
variable_reads!([T: VariableReads + ?Sized] &T => T, prefetch, prefetch_value);

#[cfg(test)]
mod tests {
    use super::*;

    type Values = (u8, u32, u64, i32, i64, [u8; 16], [u8; 3], Vec<u8>);

    fn fixed_values<C: FixedReads>(c: &C, row: usize) -> Values {
        (
            c.read_u8(row).unwrap(),
            c.read_u32(row).unwrap(),
            c.read_u64(row).unwrap(),
            c.read_i32(row).unwrap(),
            c.read_i64(row).unwrap(),
            c.read_uuid(row).unwrap(),
            c.read_array::<3>(row).unwrap(),
            c.read_bytes(row).unwrap(),
        )
    }

    fn variable_values<C: VariableReads>(c: &C, row: usize) -> (String, Vec<u8>) {
        c.prefetch(row);
        c.prefetch_value(row);
        (c.read_string(row).unwrap(), c.read_bytes(row).unwrap())
    }

    #[test]
    fn every_holder_reads_what_the_column_holds() {
        let dir = tempfile::tempdir().unwrap();
        let mut fixed = FixedColumn::new(dir.path().join("f.bin"), 16).unwrap();
        let mut variable = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
        let slots: Vec<[u8; 16]> = (0..3u8).map(|i| std::array::from_fn(|b| i * 31 + b as u8)).collect();
        let texts = ["", "one", "zwei drei"];
        for (slot, text) in slots.iter().zip(texts) {
            fixed.append_bytes(slot).unwrap();
            variable.append_string(text).unwrap();
        }
        // A staged row reads from memory through the same calls.
        fixed.stage_appends();
        variable.stage_appends();
        fixed.append_bytes(&[9u8; 16]).unwrap();
        variable.append_string("staged").unwrap();
        let rows = [0usize, 1, 2, 3];
        let want_fixed: Vec<_> = rows.iter().map(|&r| fixed_values(&fixed, r)).collect();
        let want_text: Vec<_> = rows.iter().map(|&r| variable_values(&variable, r)).collect();
        assert_eq!(want_text[1].0, "one");
        assert_eq!(want_fixed[3].7, vec![9u8; 16]);
        let run = fixed.run().unwrap();
        let gathered = fixed.gather_buffered(&rows).unwrap();
        let gathered_text = variable.gather_buffered(&rows).unwrap();
        for (pos, &row) in rows.iter().enumerate() {
            assert_eq!(fixed_values(&&fixed, row), want_fixed[pos], "row {row} through a reference");
            assert_eq!(fixed_values(&run, row), want_fixed[pos], "row {row} of the run");
            assert_eq!(fixed_values(&gathered, pos), want_fixed[pos], "row {row} gathered");
            assert_eq!(variable_values(&gathered_text, pos), want_text[pos], "row {row} gathered");
        }
        // The reader handles see what reached the file.
        fixed.flush_staged().unwrap();
        variable.flush_staged().unwrap();
        let (fixed_reader, variable_reader) = (fixed.reader().unwrap(), variable.reader().unwrap());
        for (pos, &row) in rows.iter().enumerate() {
            assert_eq!(fixed_values(&fixed_reader, row), want_fixed[pos], "row {row} of the reader");
            assert_eq!(variable_values(&variable_reader, row), want_text[pos], "row {row} of the reader");
        }
        assert!(FixedReads::read_u64(&fixed_reader, 4).is_err(), "a row past the end is an error");
        assert!(VariableReads::read_string(&variable_reader, 4).is_err(), "a row past the end is an error");
    }
}
