//! The files of a junction (the link table of a many-to-many relation),
//! written once for every junction: its open, its row append and its
//! checkpoint.
//!
//! Format (`runtime/FORMATS.md`, "Junctions"): `fixed/left.bin` and
//! `fixed/right.bin` hold one key per link row, `tombstones.bin` one flag
//! per row (1: the row retracts its pair), and `wal.log` the link rows
//! written since the last checkpoint, one raw entry each: `u64` row index,
//! `u8` flag, the left key, the right key.
//!
//! Crash safety: a row goes to the log first (synced under
//! `FsyncPolicy::Always`: the one sync of a link), then to left.bin,
//! right.bin and the flags, none of them synced. A checkpoint syncs the
//! three files, then empties the log. So after a power loss each file holds
//! any prefix of its unsynced rows, and the open takes the rows all three
//! hold, then redoes from the log every row past them.

use std::io;
use std::path::Path;

use crate::engine::{CutUnit, Recovered, RecoveryCut, damaged, split_log_payload, warn};
use crate::engine::maintain::StoreLog;
use crate::{FixedColumn, Manifest, Tombstones};

/// The parts of a junction its functions work on, borrowed together.
pub struct JunctionFiles<'a> {
    /// The junction's directory tag, under which its log entries are written.
    pub name: &'static str,
    pub left: &'a mut FixedColumn,
    pub right: &'a mut FixedColumn,
    pub tombstones: &'a mut Tombstones,
    pub log: &'a mut dyn StoreLog,
}

/// A link row of the log: its index, its flag and its two keys.
fn split_row(payload: &[u8], left: usize, right: usize) -> Option<(usize, bool, &[u8], &[u8])> {
    let (row, retracted, keys) = split_log_payload(payload)?;
    (keys.len() == left + right).then(|| (row, retracted, &keys[..left], &keys[left..]))
}

impl JunctionFiles<'_> {
    /// Brings the three files to one length at open and returns the row
    /// count: the rows all three hold, then every row of the log past them.
    /// A row the manifest counted (the last open's or checkpoint's) that
    /// neither the files nor the log hold any more, when the log syncs, was
    /// made durable and lost: that is damage, an `InvalidData` error naming
    /// the file, with nothing cut. So is a flag other than 0 or 1, or a log entry that is
    /// not a link row. The files cut shorter than found, and the log's torn
    /// last write, are reported.
    pub fn recover(&mut self, dir: &Path) -> io::Result<Recovered> {
        let tombstones_path = self.tombstones.path().to_path_buf();
        if let Some((row, byte)) = self.tombstones.first_damaged() {
            return Err(damaged(&tombstones_path, format_args!("row {row}: the flag {byte} is neither 0 (linked) nor 1 (retracted)")));
        }
        let (lw, rw) = (self.left.width(), self.right.width());
        let payloads = self.log.payloads()?;
        let mut rows_of_log = Vec::with_capacity(payloads.len());
        for (k, payload) in payloads.iter().enumerate() {
            let Some(row) = split_row(payload, lw, rw) else {
                let log = dir.join("wal.log");
                return Err(damaged(&log, format_args!("entry {k} is not a link row ({} bytes)", payload.len())));
            };
            rows_of_log.push(row);
        }
        let files = [self.left.path().to_path_buf(), self.right.path().to_path_buf(), tombstones_path];
        let found = [self.left.len(), self.right.len(), self.tombstones.len()];
        let whole = found.into_iter().min().unwrap_or(0);
        let mut end = whole;
        for &(row, ..) in &rows_of_log {
            if row == end {
                end += 1;
            }
        }
        let committed = if self.log.syncs() {
            Manifest::load_from(dir.join("manifest.json")).map(|m| m.row_count).unwrap_or(0)
        } else {
            0
        };
        if end < committed {
            let shortest = found.iter().position(|&n| n == whole).unwrap_or(0);
            return Err(damaged(
                &files[shortest],
                format_args!(
                    "holds {whole} link rows, but {committed} were committed and the log restores only {end}; \
                     nothing was changed"
                ),
            ));
        }
        self.cut(whole)?;
        let mut rows = whole;
        for (row, retracted, left, right) in rows_of_log {
            if row == rows {
                self.append_files(left, right, retracted)?;
                rows += 1;
            }
        }
        let mut cuts: Vec<RecoveryCut> = self.log.recovery_cut().into_iter().collect();
        cuts.extend(
            found
                .into_iter()
                .zip(files)
                .filter(|&(before, _)| before > rows)
                .map(|(rows_before, file)| RecoveryCut { file, rows_before, rows_after: rows, unit: CutUnit::Rows }),
        );
        for cut in cuts.iter().filter(|c| c.unit == CutUnit::Rows) {
            warn(format_args!("brintdb: recovery: {cut} (link rows that not every file holds and no log record restores)"));
        }
        Ok(Recovered { rows, cuts, ..Recovered::default() })
    }

    /// Appends link row `row`: its log record first (synced under the log's
    /// policy when `sync`; else it waits in the log's buffer for the next
    /// synced write or checkpoint), then its keys and its flag last. A
    /// failure cuts the files and the log back, so the row is not there at
    /// all.
    pub fn append(&mut self, row: usize, left: &[u8], right: &[u8], retracted: bool, sync: bool) -> io::Result<()> {
        let mark = self.log.log_len()?;
        let written = (|| {
            let head = crate::engine::log_payload(row, retracted, &[]);
            self.log.log_buffer(self.name, &[&head, left, right])?;
            if sync {
                self.log.log_flush()?;
            }
            self.append_files(left, right, retracted)
        })();
        if let Err(e) = written {
            let _ = self.cut(row);
            let _ = self.log.log_cut(mark);
            return Err(e);
        }
        Ok(())
    }

    fn append_files(&mut self, left: &[u8], right: &[u8], retracted: bool) -> io::Result<()> {
        self.left.append_bytes(left)?;
        self.right.append_bytes(right)?;
        self.tombstones.append(retracted)
    }

    fn cut(&mut self, rows: usize) -> io::Result<()> {
        self.left.truncate_to_rows(rows)?;
        self.right.truncate_to_rows(rows)?;
        self.tombstones.truncate_to_rows(rows)
    }

    /// Makes every link row written so far durable in the three files, then
    /// empties the log, which no longer holds anything they lack. A failed
    /// sync is returned with the log left whole.
    /// Under `FsyncPolicy::Never` the files are left to the kernel.
    pub fn checkpoint(&mut self) -> io::Result<()> {
        if self.log.syncs() {
            self.left.sync_to_drive()?;
            self.right.sync_to_drive()?;
            self.tombstones.sync_to_drive()?;
            self.tombstones.barrier()?;
        }
        self.log.truncate()
    }
}
