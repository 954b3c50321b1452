//! Bulk reads of many values of a column: the scans' and the page reads'
//! gathers.
//!
//! The values come either from a mapping of the file (no system call at all)
//! or from positional reads in large blocks: neighbouring wanted values are
//! read together with the unwanted ones between them, and picked out in
//! memory. After updates the live rows of a table lie scattered among dead
//! versions, and a read per run of consecutive rows would cost one system
//! call for every few rows; a block read costs one per `BLOCK` bytes.

use crate::files::fs::File;
use std::io;

use crate::files::file_io::{self, invalid_data, out_of_range};
use crate::files::scratch;

/// The most bytes one positional read of a gather takes.
const BLOCK: usize = 1 << 20;
/// Unwanted bytes between two wanted values that are read through rather
/// than skipped: copying this much costs about what another system call does.
const GAP: u64 = 32 << 10;

/// Gathered values back to back, and where each one lies among them.
pub(crate) type Values = (Vec<u8>, Vec<(usize, usize)>);

/// Where a gather's bytes come from.
#[derive(Clone, Copy)]
pub(crate) enum Source<'a> {
    /// The file's bytes from offset 0, all of them readable.
    Mapped(&'a [u8]),
    /// The file, read in blocks; `len` is how far its values reach.
    File { file: &'a File, len: u64 },
}

impl Source<'_> {
    /// The `width`-byte values of `rows` (any order), back to back.
    pub(crate) fn fixed(self, what: &str, width: usize, rows: &[usize]) -> io::Result<Vec<u8>> {
        let len = match self {
            Source::Mapped(bytes) => bytes.len() as u64,
            Source::File { len, .. } => len,
        } / width as u64;
        let past_end = || {
            let past = rows.iter().copied().find(|&r| r as u64 >= len).unwrap_or(len as usize);
            out_of_range(what, past, len as usize)
        };
        if let Source::Mapped(bytes) = self {
            return pick_fixed(bytes, width, rows).ok_or_else(past_end);
        }
        if rows.iter().any(|&r| r as u64 >= len) {
            return Err(past_end());
        }
        let ranges = rows.iter().map(|&r| ((r * width) as u64, width));
        let mut data = Vec::with_capacity(rows.len() * width);
        self.copy_ranges(ranges, |bytes| data.extend_from_slice(bytes))?;
        Ok(data)
    }

    /// The bytes of each `(offset, length)` range, back to back, and where
    /// each one lies in the result.
    pub(crate) fn ranges(self, ranges: &[(u64, usize)]) -> io::Result<Values> {
        let total = ranges.iter().try_fold(0usize, |acc, &(_, n)| acc.checked_add(n));
        let mut data = Vec::with_capacity(total.ok_or_else(|| invalid_data("variable column values too large to gather"))?);
        let mut bounds = Vec::with_capacity(ranges.len());
        self.copy_ranges(ranges.iter().copied(), |bytes| {
            bounds.push((data.len(), data.len() + bytes.len()));
            data.extend_from_slice(bytes);
        })?;
        Ok((data, bounds))
    }

    /// Hands `each` the bytes of every range, in the given order.
    fn copy_ranges(self, ranges: impl Iterator<Item = (u64, usize)> + Clone, mut each: impl FnMut(&[u8])) -> io::Result<()> {
        match self {
            Source::Mapped(bytes) => {
                for (at, n) in ranges {
                    let value = usize::try_from(at)
                        .ok()
                        .and_then(|at| bytes.get(at..at.checked_add(n)?))
                        .ok_or_else(|| io::Error::new(io::ErrorKind::UnexpectedEof, "column value past the end of its file"))?;
                    each(value);
                }
                Ok(())
            }
            Source::File { file, .. } => copy_in_blocks(file, ranges, each),
        }
    }
}

/// The values of `rows` within `bytes`, copied out one value at a time with
/// a copy of the width's own size where the width is a common one: a call
/// to `memcpy` per value would cost more than the copy. `None` when a row
/// lies past `bytes`. The rows are bounded by one pass for their largest,
/// which vectorizes, and the values are then written into a vector sized
/// up front (a scan's kept allocation when one fits), with no capacity
/// check per value.
pub(crate) fn pick_fixed(bytes: &[u8], width: usize, rows: &[usize]) -> Option<Vec<u8>> {
    let Some(&last) = rows.iter().max() else { return Some(Vec::new()) };
    if last.checked_add(1)?.checked_mul(width)? > bytes.len() {
        return None;
    }
    let mut data = scratch::vec::<u8>(rows.len() * width);
    fn pick<const W: usize>(bytes: &[u8], rows: &[usize], data: &mut Vec<u8>) {
        let out = &mut data.spare_capacity_mut()[..rows.len() * W];
        for (slot, &r) in out.chunks_exact_mut(W).zip(rows) {
            let value: &[u8; W] = bytes[r * W..r * W + W].try_into().expect("a value of the column's width");
            // SAFETY: `slot` is `W` bytes of the vector's spare capacity and
            // `value` is `W` readable bytes of another buffer.
            unsafe { std::ptr::copy_nonoverlapping(value.as_ptr(), slot.as_mut_ptr().cast::<u8>(), W) };
        }
        // SAFETY: the loop above wrote every one of these bytes.
        unsafe { data.set_len(rows.len() * W) };
    }
    match width {
        1 => pick::<1>(bytes, rows, &mut data),
        4 => pick::<4>(bytes, rows, &mut data),
        8 => pick::<8>(bytes, rows, &mut data),
        16 => pick::<16>(bytes, rows, &mut data),
        _ => {
            for &r in rows {
                data.extend_from_slice(&bytes[r * width..(r + 1) * width]);
            }
        }
    }
    Some(data)
}

/// Reads the ranges through a block buffer: a block starts at a range and
/// takes the ranges after it while they ascend, lie within `GAP` of the one
/// before and end within `BLOCK` of its start.
fn copy_in_blocks(file: &File, ranges: impl Iterator<Item = (u64, usize)> + Clone, mut each: impl FnMut(&[u8])) -> io::Result<()> {
    let mut block = Vec::new();
    let mut pending = ranges.clone().peekable();
    let mut rest = ranges;
    let end_of = |at: u64, n: usize| at.checked_add(n as u64).ok_or_else(|| invalid_data("column value past any file's end"));
    while let Some((start, n)) = pending.next() {
        let mut end = end_of(start, n)?;
        let mut count = 1;
        while let Some(&(at, m)) = pending.peek() {
            let next_end = end_of(at, m)?;
            if at < end || at - end > GAP || next_end - start > BLOCK as u64 {
                break;
            }
            end = next_end;
            count += 1;
            pending.next();
        }
        let span = (end - start) as usize;
        if block.len() < span {
            block.resize(span, 0);
        }
        file_io::read_exact_at(file, &mut block[..span], start)?;
        for (at, m) in rest.by_ref().take(count) {
            let from = (at - start) as usize;
            each(&block[from..from + m]);
        }
    }
    Ok(())
}
