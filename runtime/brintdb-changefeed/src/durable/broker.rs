//! `DurableBroker`: an append-only log of change records (`_replication.log`)
//! with a live broadcast of each record as it is appended.
//!
//! Format: broker frames back to back, no header, as `runtime/FORMATS.md`
//! specifies. Sequence numbers are consecutive from 1 and continue across
//! restarts from the last whole frame.
//!
//! Crash safety: each record is one frame written whole at the end of the
//! valid log, synced under `FsyncPolicy::Always`. `open` cuts a torn tail (an
//! incomplete last frame, or a tail of zero bytes left by a crash) and fails,
//! changing nothing, on a damaged whole frame. A record whose write or sync
//! fails is cut again, so it consumes no sequence number and leaves no
//! partial frame. Pruning writes the kept frames to a file beside the log,
//! syncs it and renames it over the log, and always keeps the newest record,
//! so the sequence continues after a restart.

use brintdb_storage::fs::{File, OpenOptions};
use std::io;
use std::path::{Path, PathBuf};

use tokio::sync::broadcast;

use super::frame::{PersistedEvent, decode_frame, encode_frame};
use crate::ChangeKind;

/// The broker's own per-record sync policy.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum FsyncPolicy {
    /// Sync the log at the end of every `record`.
    Always,
    /// Never sync inside `record`; the owner calls `flush`.
    Never,
}

/// What a follower needs to start: the retained events after its offset, the
/// highest offset they account for, and a subscription taken at the same time.
pub struct CatchUp {
    pub replayed: Vec<PersistedEvent>,
    pub boundary: u64,
    pub receiver: broadcast::Receiver<PersistedEvent>,
}

pub struct DurableBroker {
    path: PathBuf,
    file: File,
    next_seq: u64,
    first_seq: u64,
    fsync_policy: FsyncPolicy,
    sender: broadcast::Sender<PersistedEvent>,
    /// (sequence number, byte offset) of every frame in the log.
    index: Vec<(u64, u64)>,
    /// End of the last whole frame; the next frame goes here.
    len: u64,
}

/// The walk of a log's whole frames from its start.
struct Walk {
    index: Vec<(u64, u64)>,
    valid_len: u64,
}

fn walk(bytes: &[u8]) -> io::Result<Walk> {
    let mut index = Vec::new();
    let mut at = 0usize;
    while at < bytes.len() {
        let rest = &bytes[at..];
        // Zero bytes past the last frame are what a crash leaves when the file
        // grew but its data never reached the disk; no frame starts with them.
        if rest.iter().all(|&b| b == 0) {
            break;
        }
        match decode_frame(rest)? {
            Some((ev, used)) => {
                index.push((ev.offset, at as u64));
                at += used;
            }
            None => break,
        }
    }
    Ok(Walk { index, valid_len: at as u64 })
}

fn read_file(path: &Path) -> io::Result<Option<Vec<u8>>> {
    match brintdb_storage::fs::read(path) {
        Ok(bytes) => Ok(Some(bytes)),
        Err(e) if e.kind() == io::ErrorKind::NotFound => Ok(None),
        Err(e) => Err(e),
    }
}

fn full_sync(file: &File) -> io::Result<()> {
    #[cfg(target_os = "macos")]
    {
        use std::os::fd::AsRawFd;
        // SAFETY: fcntl on a descriptor the caller owns.
        if unsafe { libc_fullfsync(file.as_raw_fd()) } {
            return Ok(());
        }
    }
    file.sync_all()
}

#[cfg(target_os = "macos")]
unsafe fn libc_fullfsync(fd: i32) -> bool {
    unsafe extern "C" {
        fn fcntl(fd: i32, cmd: i32, ...) -> i32;
    }
    const F_FULLFSYNC: i32 = 51;
    unsafe { fcntl(fd, F_FULLFSYNC) == 0 }
}

#[cfg(unix)]
fn write_all_at(file: &File, buf: &[u8], offset: u64) -> io::Result<()> {
    std::os::unix::fs::FileExt::write_all_at(file, buf, offset)
}

#[cfg(unix)]
fn read_exact_at(file: &File, buf: &mut [u8], offset: u64) -> io::Result<()> {
    std::os::unix::fs::FileExt::read_exact_at(file, buf, offset)
}

#[cfg(not(unix))]
fn write_all_at(mut file: &File, buf: &[u8], offset: u64) -> io::Result<()> {
    use std::io::{Seek, SeekFrom, Write};
    file.seek(SeekFrom::Start(offset))?;
    file.write_all(buf)
}

#[cfg(not(unix))]
fn read_exact_at(mut file: &File, buf: &mut [u8], offset: u64) -> io::Result<()> {
    use std::io::{Read, Seek, SeekFrom};
    file.seek(SeekFrom::Start(offset))?;
    file.read_exact(buf)
}

fn sync_dir_of(path: &Path) -> io::Result<()> {
    #[cfg(unix)]
    {
        let dir = path.parent().filter(|p| !p.as_os_str().is_empty()).unwrap_or(Path::new("."));
        File::open(dir)?.sync_all()?;
    }
    let _ = path;
    Ok(())
}

impl DurableBroker {
    /// Opens or creates the log (and its directories), cuts a torn tail and
    /// finds the bounds. A damaged whole frame fails the open and leaves the
    /// file untouched. A capacity of 0 counts as 1.
    pub fn open(path: impl AsRef<Path>, fsync_policy: FsyncPolicy, capacity: usize) -> io::Result<Self> {
        let path = path.as_ref().to_path_buf();
        if let Some(parent) = path.parent().filter(|p| !p.as_os_str().is_empty()) {
            brintdb_storage::fs::create_dir_all(parent)?;
        }
        let existing = read_file(&path)?;
        let found = walk(existing.as_deref().unwrap_or_default())?;
        let file = OpenOptions::new().read(true).write(true).create(true).truncate(false).open(&path)?;
        if existing.as_ref().is_some_and(|b| b.len() as u64 > found.valid_len) {
            file.set_len(found.valid_len)?;
            // The cut must hold before new frames are written behind it.
            file.sync_all()?;
        }
        let next_seq = found.index.last().map_or(1, |&(seq, _)| seq + 1);
        let first_seq = match (&existing, found.index.first()) {
            (None, _) => 0,
            (Some(_), Some(&(seq, _))) => seq,
            (Some(_), None) => next_seq,
        };
        let (sender, _) = broadcast::channel(capacity.max(1));
        Ok(DurableBroker { path, file, next_seq, first_seq, fsync_policy, sender, index: found.index, len: found.valid_len })
    }

    /// Appends one record and broadcasts it; returns its sequence number. A
    /// failed write or sync returns the error and consumes no number.
    pub fn record(&mut self, model_tag: &str, row_index: u64, kind: ChangeKind, row_bytes: Vec<u8>) -> io::Result<u64> {
        let ev = PersistedEvent { offset: self.next_seq, row_index, kind, model: model_tag.to_string(), bytes: row_bytes };
        let frame = encode_frame(&ev)?;
        let at = self.len;
        let written = write_all_at(&self.file, &frame, at).and_then(|()| match self.fsync_policy {
            // The record is acknowledged only once it is on disk.
            FsyncPolicy::Always => full_sync(&self.file),
            FsyncPolicy::Never => Ok(()),
        });
        if let Err(e) = written {
            // No partial or unsynced frame may stay for the next one to follow.
            let _ = self.file.set_len(at);
            return Err(e);
        }
        self.len += frame.len() as u64;
        self.index.push((ev.offset, at));
        self.next_seq += 1;
        if self.first_seq == 0 {
            self.first_seq = ev.offset;
        }
        let seq = ev.offset;
        let _ = self.sender.send(ev);
        Ok(seq)
    }

    /// A full sync of the log to stable storage.
    pub fn flush(&self) -> io::Result<()> {
        full_sync(&self.file)
    }

    /// The sequence number of the last record, 0 for a log without records.
    pub fn watermark(&self) -> u64 {
        self.next_seq - 1
    }

    pub fn first_seq(&self) -> u64 {
        self.first_seq
    }

    pub fn next_seq(&self) -> u64 {
        self.next_seq
    }

    pub fn path(&self) -> &Path {
        &self.path
    }

    pub fn subscribe(&self) -> broadcast::Receiver<PersistedEvent> {
        self.sender.subscribe()
    }

    /// At most `limit` retained records with an offset above `after`, in
    /// increasing offset order.
    pub fn read_from(&self, after: u64, limit: usize) -> io::Result<Vec<PersistedEvent>> {
        let start = self.index.partition_point(|&(seq, _)| seq <= after);
        let end = start.saturating_add(limit).min(self.index.len());
        if start >= end {
            return Ok(Vec::new());
        }
        let from = self.index[start].1;
        let to = self.index.get(end).map_or(self.len, |&(_, off)| off);
        let mut bytes = vec![0u8; (to - from) as usize];
        read_exact_at(&self.file, &mut bytes, from)?;
        let mut events = Vec::with_capacity(end - start);
        let mut at = 0;
        while at < bytes.len() {
            let (ev, used) = decode_frame(&bytes[at..])?
                .ok_or_else(|| io::Error::new(io::ErrorKind::UnexpectedEof, "broker log shrank under the broker"))?;
            events.push(ev);
            at += used;
        }
        Ok(events)
    }

    /// The retained records after `after` (at most `limit`) and a live
    /// subscription taken first, so no record falls between the two.
    /// `boundary` is the last replayed offset when the limit cut the replay
    /// short, else the larger of `after` and the watermark; the receiver may
    /// also yield records at or below it.
    pub fn catch_up_from(&self, after: u64, limit: usize) -> io::Result<CatchUp> {
        let receiver = self.sender.subscribe();
        let replayed = self.read_from(after, limit)?;
        let cut_short = replayed.len() == limit && replayed.last().is_some_and(|e| e.offset < self.watermark());
        let boundary = if cut_short { replayed.last().map_or(after, |e| e.offset) } else { after.max(self.watermark()) };
        Ok(CatchUp { replayed, boundary, receiver })
    }

    /// Drops the records with offsets up to and including `offset`, always
    /// keeping the newest one so that numbering continues after a restart.
    pub fn prune_through(&mut self, offset: u64) -> io::Result<()> {
        let through = offset.min(self.watermark().saturating_sub(1));
        let cut = self.index.partition_point(|&(seq, _)| seq <= through);
        if cut == 0 {
            return Ok(());
        }
        let from = self.index[cut].1;
        let mut kept = vec![0u8; (self.len - from) as usize];
        read_exact_at(&self.file, &mut kept, from)?;
        let mut tmp_name = self.path.file_name().map(|n| n.to_os_string()).unwrap_or_default();
        tmp_name.push(".prune.tmp");
        let tmp = self.path.with_file_name(tmp_name);
        let replaced = (|| {
            let out = OpenOptions::new().read(true).write(true).create(true).truncate(true).open(&tmp)?;
            write_all_at(&out, &kept, 0)?;
            // The kept frames must be on disk before they replace the log.
            full_sync(&out)?;
            brintdb_storage::fs::rename(&tmp, &self.path)?;
            // Makes the replacement itself survive a crash.
            sync_dir_of(&self.path)?;
            Ok::<File, io::Error>(out)
        })();
        match replaced {
            Ok(out) => {
                self.file = out;
                self.index.drain(..cut);
                for entry in &mut self.index {
                    entry.1 -= from;
                }
                self.len -= from;
                self.first_seq = self.index[0].0;
                Ok(())
            }
            Err(e) => {
                let _ = brintdb_storage::fs::remove_file(&tmp);
                Err(e)
            }
        }
    }

    /// (first, next) sequence numbers of the log at `path`: (0, 1) for a
    /// missing log, (1, 1) for an empty one.
    pub fn scan_bounds(path: impl AsRef<Path>) -> io::Result<(u64, u64)> {
        let Some(bytes) = read_file(path.as_ref())? else { return Ok((0, 1)) };
        let found = walk(&bytes)?;
        let next = found.index.last().map_or(1, |&(seq, _)| seq + 1);
        Ok((found.index.first().map_or(next, |&(seq, _)| seq), next))
    }

    /// The length of the log's prefix made of whole, valid frames.
    pub fn valid_prefix_len(path: impl AsRef<Path>) -> io::Result<u64> {
        let Some(bytes) = read_file(path.as_ref())? else { return Ok(0) };
        Ok(walk(&bytes)?.valid_len)
    }
}
