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
//! Crash safety: a link row goes to the log first (synced under
//! `FsyncPolicy::Always`: the one sync of a link), then to left.bin,
//! right.bin and the flags, none of them synced; the retractions a delete
//! writes wait in the log's buffer, unsynced, for its next synced write. A
//! checkpoint syncs the three files, records their row count in the
//! manifest, and only then empties the log. So after a power loss the rows
//! the manifest counts are in the files, every later row that was linked or
//! unlinked is in the log, and the files hold any of the versions of each of
//! their unsynced pages: the open takes the counted rows from the files, the
//! logged ones from the log, and keeps of the rest (a delete's retractions)
//! those that still read as retractions.

use std::io;
use std::path::Path;

/// Syncs the three files of the junction in `dir`, as they stand on disk
/// (a missing one has nothing to sync): what a compaction asks before it
/// drops deleted records whose retractions a delete did not sync.
pub fn sync_files_at(dir: &Path) -> io::Result<()> {
    for file in ["fixed/left.bin", "fixed/right.bin", "tombstones.bin"] {
        match crate::files::fs::File::open(dir.join(file)) {
            Ok(f) => f.sync_data()?,
            Err(e) if e.kind() == io::ErrorKind::NotFound => {}
            Err(e) => return Err(e),
        }
    }
    Ok(())
}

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
    /// count. The rows all three hold are taken from the files up to the
    /// first row the log holds; from there every row of the log is written
    /// again, its bytes in the files being unsynced; the rows past the log's
    /// that the files hold (under `FsyncPolicy::Always`: only a delete's
    /// retractions, written without a sync) are kept up to the first that
    /// does not read as a retraction, since a row of them that does not
    /// never reached the disk whole and the open's sweep retracts a deleted
    /// record's links again. A row the manifest counted (the last open's or
    /// checkpoint's) that neither the files nor the log hold any more, when
    /// the log syncs, was made durable and lost: that is damage, an
    /// `InvalidData` error naming the file, with nothing cut. So is a flag
    /// other than 0 or 1, or a log entry that is not a link row. The files
    /// cut shorter than found, and the log's torn last write, are reported.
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
        let syncs = self.log.syncs();
        let committed = if syncs { Manifest::load_from(dir.join("manifest.json")).map(|m| m.row_count).unwrap_or(0) } else { 0 };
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
        // The log holds the rows from its first on, one after the other as
        // it wrote them; the rows past them (or past the count) that the
        // files hold are a delete's retractions.
        let first_logged = rows_of_log.first().map(|&(first, ..)| first);
        let in_order = rows_of_log.iter().zip(first_logged.unwrap_or(0)..).all(|(&(row, ..), k)| row == k);
        let logged_end = match first_logged {
            None => 0,
            Some(first) if in_order => first + rows_of_log.len(),
            Some(_) => whole,
        };
        let mut keep = whole;
        if syncs {
            for row in logged_end.max(committed)..whole {
                if !self.tombstones.is_deleted(row)? {
                    keep = row;
                    break;
                }
            }
        }
        let redo_from = first_logged.filter(|&first| in_order && first <= keep).unwrap_or(keep);
        // The rows behind the log's, written again after them.
        let behind_from = logged_end.max(redo_from);
        let mut behind = Vec::new();
        for row in behind_from..keep {
            behind.push((self.left.read_bytes(row)?, self.right.read_bytes(row)?, self.tombstones.is_deleted(row)?));
        }
        // Written again over their own bytes: the files never shrink beneath
        // a peer process that reads them while it joins a coordinated
        // directory.
        self.left.rewind_to(redo_from)?;
        self.right.rewind_to(redo_from)?;
        self.tombstones.rewind_to(redo_from)?;
        let mut rows = redo_from;
        for (row, retracted, left, right) in rows_of_log {
            if row == rows {
                self.append_files(left, right, retracted)?;
                rows += 1;
            }
        }
        if rows == behind_from {
            for (left, right, retracted) in &behind {
                self.append_files(left, right, *retracted)?;
                rows += 1;
            }
        }
        self.left.trim()?;
        self.right.trim()?;
        self.tombstones.trim()?;
        let mut cuts: Vec<RecoveryCut> = self.log.recovery_cut().into_iter().collect();
        cuts.extend(
            found
                .into_iter()
                .zip(files)
                .filter(|&(before, _)| before > rows)
                .map(|(rows_before, file)| RecoveryCut { file, rows_before, rows_after: rows, unit: CutUnit::Rows }),
        );
        for cut in cuts.iter().filter(|c| c.unit == CutUnit::Rows) {
            warn(format_args!("brintdb: recovery: {cut} (link rows that not every file holds whole and no log record restores)"));
        }
        Ok(Recovered { rows, cuts, ..Recovered::default() })
    }

    /// Appends link row `row`: its log record (synced under the log's
    /// policy when `sync`; else it waits in the log's buffer for the next
    /// synced write or checkpoint) and its keys and its flag last. A failure
    /// cuts the files and the log back, so the row is not there at all.
    ///
    /// The record goes first where other processes read the files; else the
    /// files go first, since a record queued for its group's sync may be
    /// written by the sync at any moment after: a row the files hold and
    /// no record does is cut at open. A retraction is the exception: an open
    /// keeps one the files hold (a delete's, whose record is its model's),
    /// so under a syncing policy it reaches the files only once its record
    /// and every write before it are on the drive (a sync under the writer,
    /// the price of an unlink or a delete with links), or it could outlive
    /// an earlier write a power loss took.
    pub fn append(&mut self, row: usize, left: &[u8], right: &[u8], retracted: bool, sync: bool) -> io::Result<()> {
        let mark = self.log.log_len()?;
        let shared = self.log.log_shared();
        // A delete's retractions wait too, for its model's record.
        let durable_first = !shared && retracted && self.log.syncs();
        let record_first = shared || durable_first;
        let written = (|| {
            let head = crate::engine::log_payload(row, retracted, &[]);
            self.log.log_buffer(self.name, &[&head, left, right])?;
            if durable_first {
                self.log.log_flush()?;
                self.log.wait_all_synced()?;
            } else if sync && record_first {
                self.log.log_flush()?;
            }
            self.append_files(left, right, retracted)?;
            if sync && !record_first {
                self.log.log_flush()?;
            }
            Ok(())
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

    /// Makes every link row written so far durable in the three files
    /// (under `FsyncPolicy::Never`, leaves them to the kernel). A failed sync
    /// is returned; the caller then keeps the log whole.
    pub fn sync(&mut self) -> io::Result<()> {
        if !self.log.syncs() {
            return Ok(());
        }
        // Every write queued before these rows reaches the drive first.
        self.log.wait_all_synced()?;
        let mut handles = Vec::new();
        self.left.sync_handles(&mut handles)?;
        self.right.sync_handles(&mut handles)?;
        let mut jobs: Vec<crate::files::file_io::SyncJob> =
            handles.into_iter().map(|file| Box::new(move || file.sync_data()) as crate::files::file_io::SyncJob).collect();
        jobs.extend(self.tombstones.barrier_jobs()?);
        crate::files::file_io::sync_side_by_side(jobs)
    }

    /// Empties the log, once `sync` made the files hold its rows and the
    /// manifest counts them: an open then finds every row past the count
    /// in the log, or a retraction.
    pub fn empty_log(&mut self) -> io::Result<()> {
        self.log.truncate()
    }
}
