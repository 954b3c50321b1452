//! One set of value reads over every holder of a column's values: the
//! store's own column, a reader handle on its file, a buffer of gathered
//! rows and a borrowed run. A model's record decode is written once over
//! these traits and serves all of them.
//!
//! Each method forwards to the holder's own read of the same name, so a
//! value reads the same whichever holder it comes from. The reads that
//! stop on damage (the `_at` reads of a holder, the checked `_if` reads of
//! a buffer) take the column's file, relative to the data root, and name
//! the physical row in their damage (see `damage`): a holder's
//! `physical_row` of the row it was asked for, which differs from it only
//! for the values of a gather, read by their position among its rows.

use std::io;

use crate::reads::column_holders::GatheredColumn;
use crate::{
    damage, decode, BufferedFixedColumn, BufferedVariableColumn, FixedColumn, FixedColumnReader, FixedRun, VariableColumn,
    VariableColumnReader,
};

/// Reads of a column the store holds, a failed one stopping the read as
/// damage of row `row` of `file`: such a read fails only on a damaged or
/// vanished file.
macro_rules! value_reads {
    ($($name:ident: $read:ident -> $value:ty),*) => {
        $(
            #[inline]
            #[track_caller]
            fn $name(&self, row: usize, file: &str) -> $value {
                self.$read(row).unwrap_or_else(|e| damage::unreadable(file, self.physical_row(row), e))
            }
        )*
    };
}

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
    /// The physical row of the value this holder reads at `row`, which its
    /// damage names: `row` itself, but for a gather's values.
    #[inline]
    fn physical_row(&self, row: usize) -> usize {
        row
    }

    value_reads!(
        u8_at: read_u8 -> u8,
        u32_at: read_u32 -> u32,
        u64_at: read_u64 -> u64,
        i32_at: read_i32 -> i32,
        i64_at: read_i64 -> i64,
        f64_at: read_f64 -> f64,
        bool_at: read_bool -> bool,
        timestamp_at: read_timestamp -> i64,
        uuid_at: read_uuid -> [u8; 16]
    );

    /// The discriminant byte of an enum `name` of `variants` variants; any
    /// other byte is damage.
    #[inline]
    #[track_caller]
    fn discriminant_at(&self, row: usize, file: &str, name: &str, variants: u8) -> u8 {
        let byte = self.u8_at(row, file);
        if byte < variants {
            return byte;
        }
        damage::bad_discriminant(file, self.physical_row(row), name)
    }

    /// The text of a required bounded-string slot of `K` bytes (a length
    /// prefix of `prefix` bytes, then `capacity` bytes of text), copied out
    /// of a stack copy of the slot.
    #[inline]
    #[track_caller]
    fn inline_string_at<const K: usize>(&self, row: usize, file: &str, prefix: usize, capacity: usize) -> String {
        let slot = self.read_array::<K>(row).unwrap_or_else(|e| damage::unreadable(file, self.physical_row(row), e));
        checked_inline_text(&slot, 0, prefix, capacity, file, || self.physical_row(row)).to_string()
    }

    /// [`FixedReads::inline_string_at`] of an optional slot: a presence byte
    /// of 1, then the value; any other first byte is absent.
    #[inline]
    #[track_caller]
    fn optional_inline_string_at<const K: usize>(&self, row: usize, file: &str, prefix: usize, capacity: usize) -> Option<String> {
        let slot = self.read_array::<K>(row).unwrap_or_else(|e| damage::unreadable(file, self.physical_row(row), e));
        (slot[0] == 1u8).then(|| checked_inline_text(&slot, 1, prefix, capacity, file, || self.physical_row(row)).to_string())
    }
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
    /// The physical row of the value read at `row`; see [`FixedReads::physical_row`].
    #[inline]
    fn physical_row(&self, row: usize) -> usize {
        row
    }

    /// The text at `row`; a failed read is damage, as in `value_reads!`.
    #[inline]
    #[track_caller]
    fn string_at(&self, row: usize, file: &str) -> String {
        self.read_string(row).unwrap_or_else(|e| damage::unreadable(file, self.physical_row(row), e))
    }

    /// The optional text at `row` as its column stores it ([`decode::optional_string`]).
    #[inline]
    #[track_caller]
    fn optional_string_at(&self, row: usize, file: &str) -> Option<String> {
        decode::optional_string(self.string_at(row, file))
    }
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

/// `fn physical_row` of a holder that reads through `$to`, or, for a
/// gather's values, the row at the position asked for.
macro_rules! physical_row {
    (forward $to:ty) => {
        #[inline]
        fn physical_row(&self, row: usize) -> usize {
            <$to>::physical_row(self, row)
        }
    };
    (gathered) => {
        #[inline]
        fn physical_row(&self, pos: usize) -> usize {
            self.rows().get(pos).copied().unwrap_or(pos)
        }
    };
}

/// `FixedReads` for `$t` (with the impl's generics in brackets), each read
/// the one of `$to`, the listed hints too, and `physical_row` as `$row` says.
macro_rules! fixed_reads {
    ([$($generics:tt)*] $t:ty => $to:ty $(, $hint:ident)* $(; $($row:tt)+)?) => {
        impl<$($generics)*> FixedReads for $t {
            forward_reads!($to; read_u8 -> u8, read_u32 -> u32, read_u64 -> u64, read_i32 -> i32, read_i64 -> i64,
                read_f64 -> f64, read_bool -> bool, read_timestamp -> i64, read_uuid -> [u8; 16], read_bytes -> Vec<u8>);
            forward_hints!($to; $($hint),*);
            #[inline]
            fn read_array<const K: usize>(&self, row: usize) -> io::Result<[u8; K]> {
                <$to>::read_array::<K>(self, row)
            }
            $(physical_row!($($row)+);)?
        }
    };
}

fixed_reads!([] FixedColumn => FixedColumn, prefetch);
fixed_reads!([] FixedColumnReader => FixedColumnReader);
fixed_reads!([] BufferedFixedColumn => BufferedFixedColumn);
fixed_reads!([] GatheredColumn<'_, BufferedFixedColumn> => BufferedFixedColumn; gathered);
fixed_reads!([] FixedRun<'_> => FixedRun<'_>);
fixed_reads!([T: FixedReads + ?Sized] &T => T, prefetch; forward T);

/// `VariableReads` for `$t`, as `fixed_reads!` writes `FixedReads`.
macro_rules! variable_reads {
    ([$($generics:tt)*] $t:ty => $to:ty $(, $hint:ident)* $(; $($row:tt)+)?) => {
        impl<$($generics)*> VariableReads for $t {
            forward_reads!($to; read_string -> String, read_bytes -> Vec<u8>);
            forward_hints!($to; $($hint),*);
            $(physical_row!($($row)+);)?
        }
    };
}

variable_reads!([] VariableColumn => VariableColumn, prefetch, prefetch_value);
variable_reads!([] VariableColumnReader => VariableColumnReader);
variable_reads!([] BufferedVariableColumn => BufferedVariableColumn);
variable_reads!([] GatheredColumn<'_, BufferedVariableColumn> => BufferedVariableColumn; gathered);
variable_reads!([T: VariableReads + ?Sized] &T => T, prefetch, prefetch_value; forward T);

/// Reads of a scan's gathered buffer where `on` says whether the read asked
/// for the column at all: a column left out is not gathered, and its value
/// reads as the placeholder the zeroed slot would decode to. A value of
/// these types always decodes, and a gathered buffer holds every position
/// read, so a failed read is a fault of the caller.
macro_rules! masked_reads {
    ($($name:ident: $read:ident -> $value:ty),*) => {
        $(
            #[inline(always)]
            #[track_caller]
            pub fn $name(&self, on: bool, pos: usize) -> $value {
                if on { self.$read(pos).expect("Failed to read from column") } else { Default::default() }
            }
        )*
    };
}

impl BufferedFixedColumn {
    masked_reads!(
        u8_if: read_u8 -> u8,
        u32_if: read_u32 -> u32,
        u64_if: read_u64 -> u64,
        i32_if: read_i32 -> i32,
        i64_if: read_i64 -> i64,
        f64_if: read_f64 -> f64,
        timestamp_if: read_timestamp -> i64,
        uuid_if: read_uuid -> [u8; 16]
    );

    /// The reads below decode what they read: a value that does not decode
    /// is damage of the physical row the buffer holds at `pos`, `rows[pos]`
    /// (the rows it was gathered for), of the column in `file`. The row is
    /// looked up only then: a scan hands every view the same `rows`.
    #[inline(always)]
    #[track_caller]
    pub fn bool_if(&self, on: bool, pos: usize, rows: &[usize], file: &str) -> bool {
        on && self.read_bool(pos).unwrap_or_else(|e| damage::unreadable(file, rows[pos], e))
    }

    /// An enum's value at `pos`, turned into the enum by `decode` on both
    /// arms: the placeholder is `decode` of the zero byte, which folds to a
    /// constant where the read was left out instead of being decoded per row.
    /// A byte past `variants` is damage.
    #[inline(always)]
    #[track_caller]
    #[allow(clippy::too_many_arguments)]
    pub fn discriminant_then<T>(
        &self,
        on: bool,
        pos: usize,
        rows: &[usize],
        file: &str,
        name: &str,
        variants: u8,
        decode: impl FnOnce(u8) -> T,
    ) -> T {
        if !on {
            return decode(0);
        }
        let byte = self.read_u8(pos).expect("Failed to read from column");
        if byte >= variants {
            damage::bad_discriminant(file, rows[pos], name);
        }
        decode(byte)
    }

    /// The whole slot as text (an exact-width bounded string), borrowed.
    #[inline(always)]
    #[track_caller]
    pub fn str_if(&self, on: bool, pos: usize, rows: &[usize], file: &str) -> &str {
        if on { self.read_str(pos).unwrap_or_else(|e| damage::unreadable(file, rows[pos], e)) } else { "" }
    }

    /// The text of a required bounded-string slot, borrowed (see
    /// [`decode::inline_str`]).
    #[inline(always)]
    #[track_caller]
    #[allow(clippy::too_many_arguments)]
    pub fn inline_str_if(&self, on: bool, pos: usize, rows: &[usize], file: &str, prefix: usize, capacity: usize) -> &str {
        if !on {
            return "";
        }
        let slot = self.read_slice(pos).expect("Failed to read inline string");
        checked_inline_text(slot, 0, prefix, capacity, file, || rows[pos])
    }

    /// [`BufferedFixedColumn::inline_str_if`] of an optional slot: a
    /// presence byte of 1, then the value; any other first byte is absent.
    #[inline(always)]
    #[track_caller]
    #[allow(clippy::too_many_arguments)]
    pub fn optional_inline_str_if(
        &self,
        on: bool,
        pos: usize,
        rows: &[usize],
        file: &str,
        prefix: usize,
        capacity: usize,
    ) -> Option<&str> {
        if !on {
            return None;
        }
        let slot = self.read_slice(pos).expect("Failed to read inline string");
        (slot[0] == 1u8).then(|| checked_inline_text(slot, 1, prefix, capacity, file, || rows[pos]))
    }
}

/// The text of a bounded-string slot ([`decode::try_inline_str`]); text that
/// is not UTF-8 is damage of the physical row `row` gives, asked only then.
#[inline(always)]
#[track_caller]
fn checked_inline_text<'a>(
    slot: &'a [u8],
    start: usize,
    prefix: usize,
    capacity: usize,
    file: &str,
    row: impl FnOnce() -> usize,
) -> &'a str {
    decode::try_inline_str(slot, start, prefix, capacity).unwrap_or_else(|_| damage::corrupt(file, "string text", row()))
}

impl BufferedVariableColumn {
    /// The text at `pos`, borrowed; `""` when `on` is false. Text that is not
    /// UTF-8 is damage of the physical row `rows[pos]` of the column in `file`.
    #[inline(always)]
    #[track_caller]
    pub fn str_if(&self, on: bool, pos: usize, rows: &[usize], file: &str) -> &str {
        if on { self.read_str(pos).unwrap_or_else(|e| damage::unreadable(file, rows[pos], e)) } else { "" }
    }

    /// The optional text at `pos` as its column stores it
    /// ([`decode::optional_str`]); `None` when `on` is false.
    #[inline(always)]
    #[track_caller]
    pub fn optional_str_if(&self, on: bool, pos: usize, rows: &[usize], file: &str) -> Option<&str> {
        decode::optional_str(self.str_if(on, pos, rows, file))
    }
}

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

    #[test]
    fn a_prefetch_of_any_row_loads_nothing_past_the_end() {
        // A read by id asks for the row the id map guesses, which may lie
        // anywhere, before the map answers: in an empty table, past the
        // written rows, among staged ones.
        let guesses = [0, 1, 63, 64, 65, 1 << 40, usize::MAX / 16 + 1, usize::MAX - 1, usize::MAX];
        for (written, staged) in [(0usize, 0usize), (0, 3), (1, 0), (130, 2)] {
            let dir = tempfile::tempdir().unwrap();
            let mut fixed = FixedColumn::new(dir.path().join("f.bin"), 8).unwrap();
            let mut variable = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
            let mut tombstones = crate::Tombstones::new(dir.path().join("t.bin")).unwrap();
            for row in 0..written + staged {
                if row == written {
                    fixed.stage_appends();
                    variable.stage_appends();
                }
                fixed.append_u64(row as u64).unwrap();
                variable.append_string(&"v".repeat(row % 5 + 1)).unwrap();
                tombstones.append(false).unwrap();
            }
            // Mapped by a first read, so that the hints reach the mapping.
            let values = |f: &FixedColumn, v: &VariableColumn| -> Vec<(u64, String)> {
                (0..written + staged).map(|r| (f.u64_at(r, "f.bin"), v.string_at(r, "d.bin"))).collect()
            };
            let before = values(&fixed, &variable);
            for &row in &guesses {
                fixed.prefetch(row);
                variable.prefetch(row);
                variable.prefetch_value(row);
                tombstones.prefetch(row);
            }
            assert_eq!(values(&fixed, &variable), before, "{written} written, {staged} staged");
            assert!((0..written + staged).all(|r| tombstones.is_live(r)), "{written} written, {staged} staged");
        }
    }

    /// A bounded-string slot: a presence byte, a length byte, 4 bytes of
    /// text, padded to 16 bytes.
    fn optional_slot(text: Option<&str>) -> [u8; 16] {
        let mut slot = [0u8; 16];
        if let Some(text) = text {
            slot[0] = 1;
            slot[1] = text.len() as u8;
            slot[2..2 + text.len()].copy_from_slice(text.as_bytes());
        }
        slot
    }

    #[test]
    fn value_reads_match_the_plain_reads_and_masked_ones_read_placeholders() {
        let dir = tempfile::tempdir().unwrap();
        let mut fixed = FixedColumn::new(dir.path().join("f.bin"), 16).unwrap();
        let mut variable = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
        let cases: [(Option<&str>, &str); 3] = [(Some("abcd"), "\u{1}one"), (None, ""), (Some(""), "two")];
        for (slot, text) in cases {
            fixed.append_bytes(&optional_slot(slot)).unwrap();
            variable.append_string(text).unwrap();
        }
        let rows = [0usize, 1, 2];
        let gathered = fixed.gather_buffered(&rows).unwrap();
        let gathered_text = variable.gather_buffered(&rows).unwrap();
        let unread = fixed.gather_buffered(&[]).unwrap();
        let unread_text = variable.gather_buffered(&[]).unwrap();
        for (pos, (slot, text)) in cases.into_iter().enumerate() {
            assert_eq!(fixed.u64_at(pos, "f.bin"), fixed.read_u64(pos).unwrap());
            assert_eq!(fixed.uuid_at(pos, "f.bin"), optional_slot(slot));
            assert_eq!(fixed.optional_inline_string_at::<16>(pos, "f.bin", 1, 4).as_deref(), slot);
            assert_eq!(gathered.optional_inline_str_if(true, pos, &rows, "f.bin", 1, 4), slot);
            assert_eq!(gathered.u8_if(true, pos), u8::from(slot.is_some()));
            assert_eq!(fixed.discriminant_at(pos, "f.bin", "E", 2), u8::from(slot.is_some()));
            assert_eq!(gathered.discriminant_then(true, pos, &rows, "f.bin", "E", 2, u32::from), u32::from(slot.is_some()));
            assert_eq!(unread.discriminant_then(false, pos, &[], "f.bin", "E", 2, |b| b + 7), 7, "the placeholder is the zero value decoded");
            assert_eq!(variable.string_at(pos, "d.bin"), text);
            assert_eq!(variable.optional_string_at(pos, "d.bin"), decode::optional_string(text.to_string()));
            assert_eq!(gathered_text.str_if(true, pos, &rows, "d.bin"), text);
            assert_eq!(gathered_text.optional_str_if(true, pos, &rows, "d.bin"), decode::optional_str(text));
            // A column the read left out is not gathered and reads as its placeholder.
            assert_eq!((unread.u64_if(false, pos), unread.f64_if(false, pos), unread.bool_if(false, pos, &[], "f.bin")), (0, 0.0, false));
            assert_eq!((unread.uuid_if(false, pos), unread.inline_str_if(false, pos, &[], "f.bin", 1, 4)), ([0u8; 16], ""));
            assert_eq!((unread.str_if(false, pos, &[], "f.bin"), unread.optional_inline_str_if(false, pos, &[], "f.bin", 1, 4)), ("", None));
            assert_eq!((unread_text.str_if(false, pos, &[], "d.bin"), unread_text.optional_str_if(false, pos, &[], "d.bin")), ("", None));
        }
        // A required slot: the length byte first.
        let mut required = FixedColumn::new(dir.path().join("r.bin"), 5).unwrap();
        required.append_bytes(b"\x03abc\0").unwrap();
        assert_eq!(required.inline_string_at::<5>(0, "r.bin", 1, 4), "abc");
        assert_eq!(required.gather_buffered(&[0]).unwrap().inline_str_if(true, 0, &[0], "r.bin", 1, 4), "abc");
        let caught = damage::catch(|| fixed.u64_at(3, "m/fixed/u64_1.bin")).unwrap_err();
        let text = damage::damage_of(&*caught).unwrap().to_string();
        assert!(text.starts_with("Failed to read from column m/fixed/u64_1.bin at row 3: "), "{text}");
    }

    #[test]
    fn a_value_that_does_not_decode_names_the_file_and_the_physical_row() {
        let dir = tempfile::tempdir().unwrap();
        // Rows 0..4 of one-byte flags and of 3-byte bounded strings (a length
        // byte, two bytes of text); row 3 of each is damaged, and so is the
        // text of row 3.
        let mut flags = FixedColumn::new(dir.path().join("f.bin"), 1).unwrap();
        let mut names = FixedColumn::new(dir.path().join("n.bin"), 3).unwrap();
        let mut texts = VariableColumn::new(dir.path().join("d.bin"), dir.path().join("o.bin")).unwrap();
        for row in 0..4u8 {
            flags.append_bytes(&[if row == 3 { 65 } else { row % 2 }]).unwrap();
            names.append_bytes(if row == 3 { b"\x02\xff\xfe" } else { b"\x02ok" }).unwrap();
            texts.append_bytes(if row == 3 { b"\xc3(" } else { b"fine" }).unwrap();
        }
        let rows = [1usize, 3];
        let (flags_at, names_at, texts_at) =
            (flags.gather_buffered(&rows).unwrap(), names.gather_buffered(&rows).unwrap(), texts.gather_buffered(&rows).unwrap());
        // A record decode's holders of the same gather, read by position.
        use crate::ColumnHolders;
        let gathered = crate::Gathered(&rows);
        let (flags_by, names_by, texts_by) = (gathered.fixed(&flags), gathered.fixed(&names), gathered.variable(&texts));
        let bool_at_3 = "corrupt column m/fixed/bool_0.bin: invalid bool at row 3";
        let enum_at_3 = "corrupt column m/fixed/bool_0.bin: invalid enum E at row 3";
        let name_at_3 = "corrupt column m/fixed/inline_string_1.bin: invalid string text at row 3";
        let text_at_3 = "corrupt column m/variable/string_data_2.bin: invalid string text at row 3";
        type Read<'a> = (&'a str, Box<dyn Fn() -> String + 'a>);
        let reads: [Read<'_>; 12] = [
            (bool_at_3, Box::new(|| flags.bool_at(3, "m/fixed/bool_0.bin").to_string())),
            (bool_at_3, Box::new(|| flags_at.bool_if(true, 1, &rows, "m/fixed/bool_0.bin").to_string())),
            (bool_at_3, Box::new(|| flags_by.bool_at(1, "m/fixed/bool_0.bin").to_string())),
            (enum_at_3, Box::new(|| flags.discriminant_at(3, "m/fixed/bool_0.bin", "E", 2).to_string())),
            (enum_at_3, Box::new(|| flags_at.discriminant_then(true, 1, &rows, "m/fixed/bool_0.bin", "E", 2, |b| b).to_string())),
            (enum_at_3, Box::new(|| <&_ as FixedReads>::discriminant_at(&&flags_by, 1, "m/fixed/bool_0.bin", "E", 2).to_string())),
            (name_at_3, Box::new(|| names.inline_string_at::<3>(3, "m/fixed/inline_string_1.bin", 1, 2))),
            (name_at_3, Box::new(|| names_at.inline_str_if(true, 1, &rows, "m/fixed/inline_string_1.bin", 1, 2).to_string())),
            (name_at_3, Box::new(|| names_by.inline_string_at::<3>(1, "m/fixed/inline_string_1.bin", 1, 2))),
            (text_at_3, Box::new(|| texts.string_at(3, "m/variable/string_data_2.bin"))),
            (text_at_3, Box::new(|| texts_at.str_if(true, 1, &rows, "m/variable/string_data_2.bin").to_string())),
            (text_at_3, Box::new(|| <&_ as VariableReads>::string_at(&&texts_by, 1, "m/variable/string_data_2.bin"))),
        ];
        for (want, read) in &reads {
            let caught = damage::catch(read).unwrap_err();
            assert_eq!(damage::damage_of(&*caught).map(|d| d.message()), Some(*want));
        }
        // The rows beside them read as written.
        assert!(flags.bool_at(1, "f") && flags_at.bool_if(true, 0, &rows, "f") && flags_by.bool_at(0, "f"));
        assert_eq!((names_by.inline_string_at::<3>(0, "n", 1, 2), texts_by.string_at(0, "d")), ("ok".to_string(), "fine".to_string()));
        assert_eq!((names.inline_string_at::<3>(1, "n", 1, 2), texts.string_at(1, "d")), ("ok".to_string(), "fine".to_string()));
    }
}
