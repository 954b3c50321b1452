//! Staged appends: a batch kept in memory, readable before it is written,
//! written with one flush, dropped by a cut before the flush, and read back
//! the same after a reopen, also when the last value on disk is torn.

mod collection;
use collection::{Collection, open};
use std::path::Path;

fn text_of(i: u64) -> String {
    "v".repeat((i % 5) as usize) + &i.to_string()
}

impl Collection {
    fn stage(&mut self, rows: std::ops::Range<u64>) {
        self.fixed.stage_appends();
        self.text.stage_appends();
        self.tombstones.stage_appends();
        for i in rows {
            self.fixed.append_u64(i * 10).unwrap();
            self.text.append_string(&text_of(i)).unwrap();
            self.tombstones.append(i % 4 == 3).unwrap();
        }
    }

    /// Columns first, the anchor last: the order a commit writes in.
    fn flush(&mut self) {
        self.fixed.flush_staged().unwrap();
        self.text.flush_staged().unwrap();
        self.tombstones.flush_staged().unwrap();
    }

    fn cut(&mut self, rows: usize) {
        self.fixed.truncate_to_rows(rows).unwrap();
        self.text.truncate_to_rows(rows).unwrap();
        self.tombstones.truncate_to_rows(rows).unwrap();
    }

    fn assert_rows(&self, n: u64) {
        assert_eq!((self.fixed.len(), self.text.len(), self.tombstones.len()), (n as usize, n as usize, n as usize));
        for i in 0..n {
            let row = i as usize;
            assert_eq!(self.fixed.read_u64(row).unwrap(), i * 10, "fixed row {i}");
            assert_eq!(self.fixed.read_slice(row).unwrap(), (i * 10).to_le_bytes(), "borrowed fixed row {i}");
            assert_eq!(self.text.read_string(row).unwrap(), text_of(i), "text row {i}");
            assert_eq!(self.text.read_str(row).unwrap(), text_of(i), "borrowed text row {i}");
            assert_eq!(self.tombstones.is_deleted(row).unwrap(), i % 4 == 3, "flag of row {i}");
        }
        let all: Vec<usize> = (0..n as usize).rev().collect();
        let fixed = self.fixed.gather_buffered(&all).unwrap();
        let text = self.text.gather_buffered(&all).unwrap();
        for (pos, &row) in all.iter().enumerate() {
            assert_eq!(fixed.read_u64(pos).unwrap(), row as u64 * 10);
            assert_eq!(text.read_string(pos).unwrap(), text_of(row as u64));
        }
        // A reader handle takes the staged rows with it, the rest from the files.
        let (fixed, text, flags) = (self.fixed.reader().unwrap(), self.text.reader().unwrap(), self.tombstones.reader().unwrap());
        assert_eq!((fixed.len(), text.len(), flags.len()), (n as usize, n as usize, n as usize));
        let (gathered, gathered_text) = (fixed.gather_buffered(&all).unwrap(), text.gather_buffered(&all).unwrap());
        for (pos, &row) in all.iter().enumerate() {
            assert_eq!(fixed.read_u64(row).unwrap(), row as u64 * 10, "reader, fixed row {row}");
            assert_eq!(text.read_string(row).unwrap(), text_of(row as u64), "reader, text row {row}");
            assert_eq!(flags.is_deleted(row).unwrap(), row % 4 == 3, "reader, flag of row {row}");
            assert_eq!(gathered.read_u64(pos).unwrap(), row as u64 * 10, "reader's gather, fixed row {row}");
            assert_eq!(gathered_text.read_string(pos).unwrap(), text_of(row as u64), "reader's gather, text row {row}");
        }
        assert!(fixed.read_u64(n as usize).is_err() && text.read_string(n as usize).is_err() && flags.is_deleted(n as usize).is_err());
    }
}

fn file_len(path: &Path) -> u64 {
    std::fs::metadata(path).unwrap().len()
}

#[test]
fn a_staged_batch_reads_back_before_and_after_its_flush_and_after_a_reopen() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = open(dir.path());
    c.stage(0..3);
    c.flush();
    c.stage(3..40);
    // Staged rows are readable, mixed with written ones, and not yet on disk.
    c.assert_rows(40);
    assert_eq!(file_len(&dir.path().join("m/fixed/u64_0.bin")), 3 * 8);
    assert_eq!(file_len(&dir.path().join("m/tombstones.bin")), 3);
    c.flush();
    c.assert_rows(40);
    assert_eq!(file_len(&dir.path().join("m/fixed/u64_0.bin")), 40 * 8);
    // After the flush, appends go straight to the files again.
    c.fixed.append_u64(400).unwrap();
    c.text.append_string(&text_of(40)).unwrap();
    c.tombstones.append(false).unwrap();
    assert_eq!(file_len(&dir.path().join("m/fixed/u64_0.bin")), 41 * 8);
    drop(c);
    open(dir.path()).assert_rows(41);
}

#[test]
fn a_cut_before_the_flush_drops_staged_rows_and_leaves_the_files_alone() {
    // (rows written first, rows staged after them, rows kept by the cut)
    for (written, staged, keep) in [(0, 10, 0), (5, 10, 5), (5, 10, 9), (5, 10, 2)] {
        let dir = tempfile::tempdir().unwrap();
        let mut c = open(dir.path());
        c.stage(0..written);
        c.flush();
        c.stage(written..written + staged);
        c.cut(keep as usize);
        c.assert_rows(keep);
        // The staged rows the cut keeps stay in memory, and so does the next.
        let column = dir.path().join("m/fixed/u64_0.bin");
        assert_eq!(file_len(&column), keep.min(written) * 8, "case {written}/{staged}/{keep}");
        c.fixed.append_u64(keep * 10).unwrap();
        c.text.append_string(&text_of(keep)).unwrap();
        c.tombstones.append(keep % 4 == 3).unwrap();
        c.assert_rows(keep + 1);
        c.flush();
        assert_eq!(file_len(&column), (keep + 1) * 8, "case {written}/{staged}/{keep}");
        drop(c);
        open(dir.path()).assert_rows(keep + 1);
    }
}

#[test]
fn a_torn_last_value_of_a_partial_flush_is_ignored_at_reopen() {
    let dir = tempfile::tempdir().unwrap();
    let mut c = open(dir.path());
    c.stage(0..20);
    c.flush();
    c.stage(20..30);
    // A crash during the flush: the columns got part of the batch, the
    // anchor none of it.
    c.fixed.flush_staged().unwrap();
    c.text.flush_staged().unwrap();
    drop(c);
    for (name, keep) in [("m/fixed/u64_0.bin", 25 * 8 + 3), ("m/variable/string_data_1.bin", 0), ("m/variable/string_offsets_1.bin", 26 * 16 + 7)] {
        let path = dir.path().join(name);
        if keep > 0 {
            std::fs::OpenOptions::new().write(true).open(&path).unwrap().set_len(keep).unwrap();
        }
    }
    let mut c = open(dir.path());
    c.assert_rows(20);
    c.stage(20..30);
    c.flush();
    drop(c);
    open(dir.path()).assert_rows(30);
}
