//! The values a column keeps in memory past its file (its staged rows), as
//! its reads and the reader handles made from it see them: a model store
//! keeps the rows it writes there until its next checkpoint, and a read of
//! many rows takes the written ones from the file in bulk and these from
//! memory.

use std::io;

use crate::files::file_io::invalid_data;
use crate::files::gather::Values;

const ENTRY: usize = 16;

/// The `width`-byte values of the rows from `first` on, back to back.
pub(crate) struct Held<B> {
    pub first: usize,
    pub bytes: B,
}

impl<B: AsRef<[u8]>> Held<B> {
    /// The row after the last one held.
    pub fn end(&self, width: usize) -> usize {
        self.first + self.bytes.as_ref().len() / width
    }

    /// The value of `row`, when it is one of the rows held.
    #[inline]
    pub fn value(&self, row: usize, width: usize) -> Option<&[u8]> {
        let at = row.checked_sub(self.first)?.checked_mul(width)?;
        self.bytes.as_ref().get(at..at.checked_add(width)?)
    }

    /// The values of `rows` (any order), back to back: those held from
    /// memory, every other one through one call of `written` with all of
    /// them, in their order.
    pub fn gather_fixed(
        &self,
        width: usize,
        rows: &[usize],
        written: impl FnOnce(&[usize]) -> io::Result<Vec<u8>>,
    ) -> io::Result<Vec<u8>> {
        let held = |r: usize| self.value(r, width);
        if !rows.iter().any(|&r| held(r).is_some()) {
            return written(rows);
        }
        let others: Vec<usize> = rows.iter().copied().filter(|&r| held(r).is_none()).collect();
        let from_file = if others.is_empty() { Vec::new() } else { written(&others)? };
        let mut from_file = from_file.chunks_exact(width);
        let mut data = Vec::with_capacity(rows.len() * width);
        for &row in rows {
            let value = held(row).or_else(|| from_file.next()).ok_or_else(|| invalid_data("a gather lost a value"))?;
            data.extend_from_slice(value);
        }
        Ok(data)
    }
}

/// The values and the 16-byte entries of a variable column's rows from
/// `first` on; the entries' starts are offsets of the data file, whose
/// bytes from `data_start` on are `data`.
pub(crate) struct HeldValues<B> {
    pub first: usize,
    pub data_start: u64,
    pub entries: B,
    pub data: B,
}

impl<B: AsRef<[u8]>> HeldValues<B> {
    pub fn end(&self) -> usize {
        self.first + self.entries.as_ref().len() / ENTRY
    }

    /// Where the value of `row` lies in the data file, when the row is held.
    #[inline]
    pub fn entry(&self, row: usize) -> Option<(u64, u64)> {
        let at = row.checked_sub(self.first)?.checked_mul(ENTRY)?;
        let e = self.entries.as_ref().get(at..at + ENTRY)?;
        Some((u64::from_le_bytes(e[..8].try_into().unwrap()), u64::from_le_bytes(e[8..].try_into().unwrap())))
    }

    /// The bytes of the value of `row`, when the row is held; an entry
    /// whose range is not inside the held bytes is damage.
    pub fn value(&self, row: usize) -> Option<io::Result<&[u8]>> {
        let (start, len) = self.entry(row)?;
        let bytes = start
            .checked_sub(self.data_start)
            .and_then(|at| usize::try_from(at).ok())
            .and_then(|at| self.data.as_ref().get(at..at.checked_add(usize::try_from(len).ok()?)?));
        Some(bytes.ok_or_else(|| invalid_data("a staged variable column entry lies outside the staged values")))
    }

    /// The values of `rows` (any order), back to back, and where each lies
    /// among them: those held from memory, every other one through one call
    /// of `written` with all of them, in their order.
    pub fn gather(&self, rows: &[usize], written: impl FnOnce(&[usize]) -> io::Result<Values>) -> io::Result<Values> {
        let held = |r: usize| self.entry(r).is_some();
        if !rows.iter().any(|&r| held(r)) {
            return written(rows);
        }
        let others: Vec<usize> = rows.iter().copied().filter(|&r| !held(r)).collect();
        let (file_data, file_bounds) = if others.is_empty() { (Vec::new(), Vec::new()) } else { written(&others)? };
        let mut from_file = file_bounds.iter();
        let mut data = Vec::new();
        let mut bounds = Vec::with_capacity(rows.len());
        for &row in rows {
            let value = match self.value(row) {
                Some(value) => value?,
                None => {
                    let &(start, end) = from_file.next().ok_or_else(|| invalid_data("a gather lost a value"))?;
                    &file_data[start..end]
                }
            };
            bounds.push((data.len(), data.len() + value.len()));
            data.extend_from_slice(value);
        }
        Ok((data, bounds))
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_gather_takes_held_rows_from_memory_and_the_rest_in_one_call_in_order() {
        let held = Held { first: 3, bytes: vec![30u8, 40] };
        let mut asked = Vec::new();
        let data = held
            .gather_fixed(1, &[4, 0, 3, 2, 4], |rows| {
                asked.extend_from_slice(rows);
                Ok(rows.iter().map(|&r| r as u8).collect())
            })
            .unwrap();
        assert_eq!(data, [40, 0, 30, 2, 40]);
        assert_eq!(asked, [0, 2]);
        // No row held: the file's gather alone, refusals included.
        assert!(held.gather_fixed(1, &[9], |_| Err(invalid_data("past the end"))).is_err());

        let mut entries = Vec::new();
        for (start, len) in [(100u64, 2u64), (102, 0), (102, 3)] {
            entries.extend_from_slice(&start.to_le_bytes());
            entries.extend_from_slice(&len.to_le_bytes());
        }
        let values = HeldValues { first: 1, data_start: 100, entries, data: b"abxyz".to_vec() };
        let (data, bounds) = values.gather(&[3, 0, 1, 2], |rows| {
            assert_eq!(rows, [0]);
            Ok((b"zero".to_vec(), vec![(0, 4)]))
        })
        .unwrap();
        let texts: Vec<&[u8]> = bounds.iter().map(|&(s, e)| &data[s..e]).collect();
        assert_eq!(texts, [&b"xyz"[..], b"zero", b"ab", b""]);
        let outside = HeldValues { first: 0, data_start: 101, entries: values.entries.clone(), data: b"x".to_vec() };
        assert!(outside.value(0).unwrap().is_err(), "an entry before the held bytes is damage");
    }
}
