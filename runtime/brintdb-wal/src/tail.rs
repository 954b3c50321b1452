//! The end of a log as it is on disk: its file, its length, the space
//! preallocated behind it and its salt, shared between the log's owner and
//! the leader of its sync group (`group`), which writes the frames the owner
//! queued and syncs them. Both take the tail's lock only to write or cut: a
//! sync runs on a handle of the file's own, with no lock held.

use std::collections::VecDeque;
use std::io;
use std::path::PathBuf;
use std::sync::{Arc, Mutex, MutexGuard};

use brintdb_storage::fs::File;

use crate::{frames, grown, write_all_at};

pub(crate) struct Tail {
    pub(crate) path: PathBuf,
    pub(crate) file: Arc<File>,
    /// The end of the valid log on disk.
    pub(crate) len: u64,
    /// The file's length as this handle made it: `len`, or more when the
    /// space behind `len` is preallocated (zero bytes).
    pub(crate) alloc: u64,
    /// The file grows ahead of its frames (`preallocates`).
    pub(crate) prealloc: bool,
    /// The salt of this log's writes (`frames`).
    pub(crate) salt: u32,
    /// A failed write may have left bytes behind `len` that a cut has not
    /// removed yet.
    pub(crate) torn: bool,
    /// Entry frames queued for the group's next sync, in order: they belong
    /// behind `len`, in one write.
    pub(crate) queued: Vec<u8>,
    /// For each queued write, its number in the group and where its frames
    /// end in `queued`.
    pub(crate) marks: VecDeque<(u64, usize)>,
    /// Bytes of frames queued since the log opened, written or not: the
    /// marks a cut goes back to count these, which a leader's writes (and
    /// the headers they add) leave as they are.
    pub(crate) queued_total: u64,
    /// Of those, the bytes a leader has written (and not taken off again).
    pub(crate) written_total: u64,
}

pub(crate) type TailRef = Arc<Mutex<Tail>>;

pub(crate) fn lock(tail: &TailRef) -> MutexGuard<'_, Tail> {
    tail.lock().unwrap_or_else(|e| e.into_inner())
}

impl Tail {
    /// Writes `write` (space for its header, then its entry frames) at the
    /// end of the valid log in one positional write, the header filled in.
    /// On a failure nothing of it is left in the valid log.
    pub(crate) fn write(&mut self, write: &mut Vec<u8>) -> io::Result<()> {
        if self.torn {
            self.cut(self.len, true)?;
        }
        if write.len() <= frames::HEADER {
            return Ok(());
        }
        if self.len == 0 {
            // The log starts again from empty: records of its earlier life
            // that a lost cut brings back must not read as this one's.
            self.salt = frames::fresh_salt();
        }
        let header = frames::write_header(self.salt, &write[frames::HEADER..]);
        write[..frames::HEADER].copy_from_slice(&header);
        let (at, size) = (self.len, write.len());
        let end = at + size as u64;
        // Frames that outgrow the preallocated space carry the next stretch
        // of zero bytes with them: the same write grows the file once.
        let grow_to = (self.prealloc && end > self.alloc).then(|| grown(self.alloc, end));
        if let Some(to) = grow_to {
            write.resize((to - at) as usize, 0);
        }
        let written = write_all_at(&self.file, write, at);
        write.truncate(size);
        if let Err(e) = written {
            // Leave no partial frame for the next write to land behind; if
            // even that fails, the next write or cut tries again first.
            match self.file.set_len(at) {
                Ok(()) => self.alloc = at,
                Err(_) => self.torn = true,
            }
            return Err(e);
        }
        self.len = end;
        self.alloc = self.alloc.max(grow_to.unwrap_or(end));
        Ok(())
    }

    /// Writes the frames queued up to write number `seq` as one write; the
    /// rest stay queued. `false` when none were queued.
    pub(crate) fn write_queued_through(&mut self, seq: u64) -> io::Result<bool> {
        let mut end = 0;
        while let Some(&(number, at)) = self.marks.front() {
            if number > seq {
                break;
            }
            end = at;
            self.marks.pop_front();
        }
        if end == 0 {
            return Ok(false);
        }
        let mut write = Vec::with_capacity(frames::HEADER + end);
        write.resize(frames::HEADER, 0);
        write.extend_from_slice(&self.queued[..end]);
        self.queued.drain(..end);
        for mark in &mut self.marks {
            mark.1 -= end;
        }
        self.written_total += end as u64;
        self.write(&mut write)?;
        Ok(true)
    }

    /// Takes off the file again what a failed batch wrote since the log was
    /// `len` bytes long with `written_total` bytes of frames written: the
    /// file is cut there (the cut synced) and those frames are forgotten, so
    /// that a mark taken before them finds nothing of them to cut.
    pub(crate) fn take_back(&mut self, len: u64, written_total: u64) {
        if self.len > len || self.torn {
            let _ = self.cut(len, true);
        }
        let forgotten = self.written_total.saturating_sub(written_total);
        self.written_total = written_total;
        self.queued_total = self.queued_total.saturating_sub(forgotten);
    }

    /// Cuts the file to `len` bytes, preallocated space included: a cut is
    /// rare (a checkpoint, a rollback of written frames, a failed write),
    /// and the next write that needs the space takes it again.
    pub(crate) fn cut(&mut self, len: u64, sync: bool) -> io::Result<()> {
        self.file.set_len(len)?;
        self.alloc = len;
        if sync {
            // A cut undone by a crash would replay stale records.
            self.file.sync_data()?;
        }
        self.len = len;
        self.torn = false;
        Ok(())
    }
}
