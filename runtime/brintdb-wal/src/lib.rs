//! The per-model write-ahead log (`wal.log`), also used for the transaction
//! journal (`_txn_journal.log`).
//!
//! Format (`frames`): every write is a header frame carrying its salt, its
//! length and a checksum over its entry frames, then those frames; no file
//! header. Zero bytes after the last write are not part of the log: they end
//! it. Logs written before writes had headers hold entry frames of the
//! earlier form, which are read as before.
//!
//! Preallocation: under `FsyncPolicy::Always` (native targets, a log no
//! other process appends to) the file is grown ahead of the frames with
//! zero bytes, written in the same positional write as the frames that
//! outgrow it, so that most appends overwrite space the file already has
//! and their sync carries no change of the file's size. The end of the log
//! is the end of its last whole write, found by reading it at open; a cut
//! (`truncate`, `truncate_to`) gives the space back. Logs written before
//! preallocation have no zero tail and open as they are.
//!
//! Crash safety: each write lands whole at the end of the valid log in one
//! positional write; under `FsyncPolicy::Always` it is synced before `write`
//! or `flush` returns (after `flush_async`, before `wait_synced` returns), and a
//! log that `open` creates has its directory entry synced too. Every write is
//! synced before the next one is made, so a crash can leave only the last
//! write incomplete, in any of its pages, with the space behind it as it was.
//! `write_buffered` only keeps the frame in memory, so a transaction's
//! records reach the file together, in one write at its commit, and a
//! rollback before that has nothing on disk to cut. A failed write is cut
//! back at once; when that cut fails too, the next write or cut retries it
//! first. `open` drops a torn last write (its header, a frame or the sum
//! failing, with no later write behind it), cuts it off the file and says so
//! on standard error and through `recovery_cut`; a zero tail it keeps, as
//! preallocated space. Bad bytes with a later write behind them cannot come
//! from a crash under `FsyncPolicy::Always`: they are reported as damage,
//! never skipped. Under `Never` no write is synced before the next, so a
//! power loss can tear several: the log ends at the first bad bytes, and the
//! open drops and cuts every write from there as it does a torn last one.
//! Under
//! `FsyncPolicy::Always` a cut (`truncate`, `truncate_to`) is synced at once,
//! so that stale records can never be replayed over rows that a checkpoint
//! or compaction has since rewritten; under `Never` only a cut into written
//! frames is (the undo of a write that failed), and an emptied log draws a
//! new salt, so that records a lost cut brings back read as an earlier life
//! of the file.

mod frames;
pub mod journal;
#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
mod syncer;

use brintdb_storage::engine::{CutUnit, RecoveryCut};
use brintdb_storage::fs::{File, OpenOptions};
use std::io;
use std::path::{Path, PathBuf};

/// When appended records reach stable storage.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum FsyncPolicy {
    /// Every `write` is synced before it returns; `flush` syncs.
    Always,
    /// The operating system writes back on its own schedule; nothing syncs
    /// but the cuts that undo a failed write or drop torn writes at open. A
    /// power loss can tear several writes, and the open ends the log at the
    /// first.
    Never,
}

#[derive(Clone, Debug, PartialEq, Eq)]
#[non_exhaustive]
pub enum WalOperation {
    /// Opaque bytes the owner encodes and decodes itself.
    Raw { payload: Vec<u8> },
}

#[derive(Clone, Debug, PartialEq, Eq)]
pub struct WalEntry {
    /// The name the entry was written under (a model's name, or `_txn`).
    pub name: String,
    pub operation: WalOperation,
}

impl WalEntry {
    pub fn raw(name: impl Into<String>, payload: Vec<u8>) -> Self {
        WalEntry { name: name.into(), operation: WalOperation::Raw { payload } }
    }

    /// The payload of a raw entry.
    pub fn raw_payload(&self) -> Option<&[u8]> {
        match &self.operation {
            WalOperation::Raw { payload } => Some(payload),
        }
    }
}

fn damaged(path: &Path, offset: u64, why: &str) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, format!("write-ahead log {} is damaged at byte {offset}: {why}", path.display()))
}

/// The first preallocation of a log, and the least it grows by.
const GROW_MIN: u64 = 64 << 10;
/// The most a log grows by at once: a larger log grows by this much.
const GROW_MAX: u64 = 4 << 20;

/// The length a preallocated log of `alloc` bytes grows to so that `need`
/// bytes fit: by its own length (at least `GROW_MIN`, at most `GROW_MAX`),
/// rounded up to whole 4 KiB pages.
fn grown(alloc: u64, need: u64) -> u64 {
    let step = alloc.clamp(GROW_MIN, GROW_MAX);
    need.max(alloc + step).div_ceil(4096) * 4096
}

pub struct WalManager {
    path: PathBuf,
    file: File,
    policy: FsyncPolicy,
    /// The end of the valid log on disk.
    len: u64,
    /// The file's length as this handle made it: `len`, or more when the
    /// space behind `len` is preallocated (zero bytes).
    alloc: u64,
    /// Other processes append to the file in turns (`share`): its end is its
    /// length, so nothing is preallocated.
    shared: bool,
    /// The write that `write_buffered` builds: empty, or space for its
    /// header (filled in when it is written) and then its entry frames, in
    /// order; it belongs behind `len`.
    pending: Vec<u8>,
    /// The salt of this log's writes (`frames`).
    salt: u32,
    /// The torn last write that `open` cut off, as a recovery cut in bytes.
    torn_cut: Option<RecoveryCut>,
    /// A failed write may have left bytes behind `len` that a cut has not
    /// removed yet.
    torn: bool,
    /// The thread of `flush_async`, started by its first call.
    #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
    syncer: Option<syncer::Syncer>,
}

impl WalManager {
    /// Opens or creates the log (and its directories) and cuts a torn last
    /// write, which it reports on standard error and in `recovery_cut`. A
    /// log damaged before its last write opens as it is; `replay` reports
    /// the damage. Under `Never` the log ends at its first torn write
    /// instead, and the open cuts and reports every write from there.
    pub fn open(path: impl AsRef<Path>, policy: FsyncPolicy) -> io::Result<Self> {
        let path = path.as_ref().to_path_buf();
        let parent = path.parent().filter(|p| !p.as_os_str().is_empty()).map(Path::to_path_buf);
        let new_dir = parent.as_ref().is_some_and(|p| !brintdb_storage::fs::exists(p).unwrap_or(true));
        if let Some(parent) = &parent {
            brintdb_storage::fs::create_dir_all(parent)?;
        }
        let created = !brintdb_storage::fs::exists(&path).unwrap_or(true);
        let file = OpenOptions::new().read(true).write(true).create(true).truncate(false).open(&path)?;
        if created && policy == FsyncPolicy::Always {
            // Commits sync the log's data, not its directory entry: a log
            // that a power loss could unlink would take its records with it.
            brintdb_storage::fs::sync_parent_dir(&path)?;
            if new_dir && let Some(parent) = &parent {
                brintdb_storage::fs::sync_parent_dir(parent)?;
            }
        }
        let bytes = read_all(&file)?;
        let mut found = frames::scan(&bytes);
        // Under `Never` no write is synced before the next is made, so a
        // power loss can tear several, each in any of its pages: bad bytes
        // with later writes behind them are that, not damage, and the log
        // ends at the first of them. The writes dropped were never promised
        // durable.
        let torn_writes = policy == FsyncPolicy::Never && found.damage.take().is_some();
        let size = bytes.len() as u64;
        let zero_tail = found.filled_end == found.valid_len;
        let (len, alloc) = match found.damage {
            Some(_) => (size, size),
            // Zero bytes behind the frames are space to write the next ones into.
            None if zero_tail && preallocates(policy, false) => (found.valid_len, size),
            None => {
                if found.valid_len < size {
                    file.set_len(found.valid_len)?;
                    // The cut must hold before new frames land behind it.
                    file.sync_data()?;
                }
                (found.valid_len, found.valid_len)
            }
        };
        let torn_cut = (found.damage.is_none() && !zero_tail).then(|| RecoveryCut {
            file: path.clone(),
            rows_before: found.filled_end as usize,
            rows_after: found.valid_len as usize,
            unit: CutUnit::Bytes,
        });
        match &torn_cut {
            Some(cut) if torn_writes => brintdb_storage::engine::warn(format_args!(
                "brintdb: recovery: {cut} (its writes from the first that a power loss tore under fsync = \"never\" on)"
            )),
            Some(cut) => brintdb_storage::engine::warn(format_args!("brintdb: recovery: {cut} (its last write, which a crash tore)")),
            None => {}
        }
        Ok(WalManager {
            path,
            file,
            policy,
            len,
            alloc,
            shared: false,
            pending: Vec::new(),
            salt: found.salt.unwrap_or_else(frames::fresh_salt),
            torn_cut,
            torn: false,
            #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
            syncer: None,
        })
    }

    pub fn policy(&self) -> FsyncPolicy {
        self.policy
    }

    /// The torn last write the open cut off, in bytes of the file, if any.
    pub fn recovery_cut(&self) -> Option<&RecoveryCut> {
        self.torn_cut.as_ref()
    }

    /// Opens the log at its path again with its policy, dropping this
    /// handle: a compaction put a new file in its place.
    pub fn reopen(&mut self) -> io::Result<()> {
        let shared = self.shared;
        *self = WalManager::open(&self.path, self.policy)?;
        if shared {
            self.share()?;
        }
        Ok(())
    }

    /// Makes this handle one of several, in several processes, that append
    /// to the log in turns: preallocated space is given back and none is
    /// taken again, so the file's length stays the end of the log that
    /// every handle adopts (`sync_from_disk`) before it appends.
    pub fn share(&mut self) -> io::Result<()> {
        self.shared = true;
        if self.alloc > self.len {
            self.file.set_len(self.len)?;
            self.file.sync_data()?;
            self.alloc = self.len;
        }
        Ok(())
    }

    pub fn path(&self) -> &Path {
        &self.path
    }

    /// Appends one entry, behind any buffered ones; under `Always` all of
    /// them are durable when this returns.
    pub fn write(&mut self, entry: &WalEntry) -> io::Result<()> {
        self.write_buffered(entry)?;
        self.flush()
    }

    /// Keeps one entry in memory; a later `flush` (or `write`) writes it with
    /// the others in one write and makes them durable. Until then a process
    /// that ends loses it, and `truncate_to` drops it without a system call.
    pub fn write_buffered(&mut self, entry: &WalEntry) -> io::Result<()> {
        let WalOperation::Raw { payload } = &entry.operation;
        self.write_buffered_raw(&entry.name, &[payload])
    }

    /// `write_buffered` of a raw entry named `name` whose payload is `parts`
    /// joined, encoded straight into the buffer: the same frame, without an
    /// entry or a payload of its own to allocate.
    pub fn write_buffered_raw(&mut self, name: &str, parts: &[&[u8]]) -> io::Result<()> {
        let size = parts.iter().map(|part| part.len()).sum::<usize>();
        self.buffer_with(name, size, &mut |out| parts.iter().for_each(|part| out.extend_from_slice(part)))
    }

    /// Keeps the entry whose payload `fill` appends to the buffer.
    fn buffer_with(&mut self, name: &str, size: usize, fill: &mut dyn FnMut(&mut Vec<u8>)) -> io::Result<()> {
        let started = self.pending.is_empty();
        if started {
            self.pending.resize(frames::HEADER, 0);
        }
        let encoded = frames::encode_entry(&mut self.pending, name, size, fill);
        if encoded.is_err() && started {
            self.pending.clear();
        }
        encoded
    }

    /// The buffered write, taken out of the buffer: another log writes its
    /// entries (`write_buffered_frames`). Its bytes are this crate's own.
    pub fn take_buffered(&mut self) -> Vec<u8> {
        std::mem::take(&mut self.pending)
    }

    /// Keeps the entries of a write that another log buffered
    /// (`take_buffered`) behind the buffered entries, as `write_buffered`
    /// keeps one.
    pub fn write_buffered_frames(&mut self, write: &[u8]) {
        let Some(frames) = write.get(frames::HEADER..).filter(|f| !f.is_empty()) else { return };
        if self.pending.is_empty() {
            self.pending.resize(frames::HEADER, 0);
        }
        self.pending.extend_from_slice(frames);
    }

    /// Writes the buffered entries and makes every entry durable (the sync is
    /// a no-op under `Never`). After a failure the buffered entries are still
    /// held, and nothing of them is left in the valid log.
    pub fn flush(&mut self) -> io::Result<()> {
        self.write_pending()?;
        match self.policy {
            // The acknowledged records must survive a crash.
            FsyncPolicy::Always => self.file.sync_data(),
            FsyncPolicy::Never => Ok(()),
        }
    }

    /// `flush` whose sync runs on a thread of the log's own while the caller
    /// goes on: the entries are written when this returns, and durable once
    /// `wait_synced` has returned `Ok`. Whatever must not reach the disk
    /// ahead of them waits for that. A failed sync is returned by the next
    /// `wait_synced`.
    pub fn flush_async(&mut self) -> io::Result<()> {
        #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
        if self.policy == FsyncPolicy::Always {
            self.write_pending()?;
            if self.syncer.is_none() {
                self.syncer = Some(syncer::Syncer::start(&self.file)?);
            }
            if let Some(syncer) = &self.syncer {
                syncer.request();
            }
            return Ok(());
        }
        self.flush()
    }

    /// Waits for every sync `flush_async` began; the first that failed since
    /// the last wait is returned. Returns at once when none is running.
    pub fn wait_synced(&mut self) -> io::Result<()> {
        #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
        if let Some(syncer) = &self.syncer {
            return syncer.wait();
        }
        Ok(())
    }

    fn write_pending(&mut self) -> io::Result<()> {
        if self.torn {
            self.cut_file(self.len, true)?;
        }
        if self.pending.is_empty() {
            return Ok(());
        }
        if self.len == 0 {
            // The log starts again from empty: records of its earlier life
            // that a lost cut brings back must not read as this one's.
            self.salt = frames::fresh_salt();
        }
        let header = frames::write_header(self.salt, &self.pending[frames::HEADER..]);
        self.pending[..frames::HEADER].copy_from_slice(&header);
        let (at, frames) = (self.len, self.pending.len());
        let end = at + frames as u64;
        // Frames that outgrow the preallocated space carry the next stretch
        // of zero bytes with them: the same write grows the file once.
        let grow_to = (preallocates(self.policy, self.shared) && end > self.alloc).then(|| grown(self.alloc, end));
        if let Some(to) = grow_to {
            self.pending.resize((to - at) as usize, 0);
        }
        if let Err(e) = write_all_at(&self.file, &self.pending, at) {
            self.pending.truncate(frames);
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
        self.pending.clear();
        Ok(())
    }

    /// Adopts the end of the log on disk, for a log that other processes
    /// append to (or empty) in turns: without it the next frame would land
    /// at this handle's old end, over theirs. A shared log ends at the
    /// file's length; a preallocated one at its last whole frame.
    /// The writes of every handle carry the salt the file's first write
    /// has, which this one adopts too.
    pub fn sync_from_disk(&mut self) -> io::Result<()> {
        let size = self.file.metadata()?.len();
        if preallocates(self.policy, self.shared) {
            let found = frames::scan(&read_all(&self.file)?);
            self.len = if found.damage.is_some() { size } else { found.valid_len };
            self.salt = found.salt.unwrap_or(self.salt);
        } else {
            self.len = size;
            let mut first = vec![0u8; frames::HEADER.min(size as usize)];
            read_exact_at(&self.file, &mut first, 0)?;
            self.salt = match frames::salt_of_header(&first) {
                Some(salt) => salt,
                None if size > 0 => frames::scan(&read_all(&self.file)?).salt.unwrap_or(self.salt),
                None => self.salt,
            };
        }
        self.alloc = size;
        Ok(())
    }

    /// The log's length in bytes, buffered entries included.
    pub fn size(&self) -> io::Result<u64> {
        Ok(self.len + self.pending.len() as u64)
    }

    /// Every entry in write order, the buffered ones last, each also passed
    /// to `callback`. A torn last write is dropped; damage before it is an
    /// `InvalidData` error.
    pub fn replay<F>(&self, mut callback: F) -> io::Result<Vec<WalEntry>>
    where
        F: FnMut(&WalEntry) -> io::Result<()>,
    {
        let mut bytes = read_all(&self.file)?;
        bytes.truncate(self.len as usize);
        let mut found = frames::scan(&bytes);
        if let Some((offset, why)) = found.damage {
            return Err(damaged(&self.path, offset, why));
        }
        if let Some(buffered) = self.pending.get(frames::HEADER..) {
            found.entries.extend(frames::entries_of(buffered));
        }
        for entry in &found.entries {
            callback(entry)?;
        }
        Ok(found.entries)
    }

    /// Empties the log; synced under `Always` only (see the crate's doc).
    pub fn truncate(&mut self) -> io::Result<()> {
        self.pending.clear();
        self.cut_file(0, self.policy == FsyncPolicy::Always)
    }

    /// Cuts the log back to `len` bytes (a length `size` gave); a longer
    /// length changes nothing.
    /// Buffered entries behind `len` are dropped in memory; only a cut into
    /// what is on disk (or a tail a failed write left) touches the file.
    /// A cut into what is on disk undoes a write that failed after it was
    /// written: it is synced under either policy, so that the failure the
    /// caller was told of cannot come back after a crash.
    pub fn truncate_to(&mut self, len: u64) -> io::Result<()> {
        if len >= self.len {
            let keep = usize::try_from(len - self.len).unwrap_or(usize::MAX);
            self.pending.truncate(keep);
            // Marks lie between entries: a write with none left is no write.
            if self.pending.len() <= frames::HEADER {
                self.pending.clear();
            }
            return if self.torn { self.cut_file(self.len, true) } else { Ok(()) };
        }
        self.pending.clear();
        self.cut_file(len, true)
    }

    /// Cuts the file to `len` bytes, preallocated space included: a cut is
    /// rare (a checkpoint, a rollback of written frames, a failed write),
    /// and the next write that needs the space takes it again.
    fn cut_file(&mut self, len: u64, sync: bool) -> io::Result<()> {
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

/// Whether a log of `policy` grows its file ahead of its frames: only where
/// its appends are synced (elsewhere a growing file costs nothing more), on
/// a file system of the operating system's, and when no other process
/// appends to it.
fn preallocates(policy: FsyncPolicy, shared: bool) -> bool {
    policy == FsyncPolicy::Always && !shared && cfg!(not(all(target_arch = "wasm32", target_os = "unknown")))
}

fn read_all(file: &File) -> io::Result<Vec<u8>> {
    let len = file.metadata()?.len() as usize;
    let mut bytes = vec![0u8; len];
    read_exact_at(file, &mut bytes, 0)?;
    Ok(bytes)
}

#[cfg(unix)]
fn read_exact_at(file: &File, buf: &mut [u8], offset: u64) -> io::Result<()> {
    std::os::unix::fs::FileExt::read_exact_at(file, buf, offset)
}

#[cfg(unix)]
fn write_all_at(file: &File, buf: &[u8], offset: u64) -> io::Result<()> {
    std::os::unix::fs::FileExt::write_all_at(file, buf, offset)
}

#[cfg(not(unix))]
fn read_exact_at(mut file: &File, buf: &mut [u8], offset: u64) -> io::Result<()> {
    use std::io::{Read, Seek, SeekFrom};
    file.seek(SeekFrom::Start(offset))?;
    file.read_exact(buf)
}

#[cfg(not(unix))]
fn write_all_at(mut file: &File, buf: &[u8], offset: u64) -> io::Result<()> {
    use std::io::{Seek, SeekFrom, Write};
    file.seek(SeekFrom::Start(offset))?;
    file.write_all(buf)
}

/// The log as a model store's write paths append to it.
impl brintdb_storage::writes::RowLog for WalManager {
    fn log_len(&self) -> io::Result<u64> {
        self.size()
    }
    fn log_cut(&mut self, mark: u64) -> io::Result<()> {
        self.truncate_to(mark)
    }
    fn log_buffer(&mut self, name: &str, parts: &[&[u8]]) -> io::Result<()> {
        self.write_buffered_raw(name, parts)
    }
    fn log_buffer_with(&mut self, name: &str, size: usize, fill: &mut dyn FnMut(&mut Vec<u8>)) -> io::Result<()> {
        self.buffer_with(name, size, fill)
    }
    fn log_flush(&mut self) -> io::Result<()> {
        self.flush()
    }
    fn log_take(&mut self) -> Vec<u8> {
        self.take_buffered()
    }
    fn log_shared(&self) -> bool {
        self.shared
    }
}

/// The log as a model store's checkpoint, compaction and recovery use it.
impl brintdb_storage::maintain::StoreLog for WalManager {
    fn truncate(&mut self) -> io::Result<()> {
        WalManager::truncate(self)
    }
    fn reopen(&mut self) -> io::Result<()> {
        WalManager::reopen(self)
    }
    fn payloads(&mut self) -> io::Result<Vec<Vec<u8>>> {
        let entries = self.replay(|_| Ok(()))?;
        Ok(entries.into_iter().map(|e| match e.operation { WalOperation::Raw { payload } => payload }).collect())
    }
    fn syncs(&self) -> bool {
        self.policy == FsyncPolicy::Always
    }
    fn shared(&self) -> bool {
        self.shared
    }
    fn recovery_cut(&self) -> Option<RecoveryCut> {
        self.torn_cut.clone()
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn a_raw_entry_in_parts_is_the_entry_of_the_joined_payload() {
        let dir = tempfile::tempdir().unwrap();
        let mut log = WalManager::open(dir.path().join("wal.log"), FsyncPolicy::Never).unwrap();
        log.write_buffered_raw("User", &[&[9], &[], &[8, 6]]).unwrap();
        let parts = log.take_buffered();
        log.write_buffered(&WalEntry::raw("User", vec![9, 8, 6])).unwrap();
        assert_eq!(parts, log.take_buffered());
        let long = "n".repeat(70_000);
        assert!(log.write_buffered_raw(&long, &[&[1]]).is_err());
        assert_eq!(log.size().unwrap(), 0, "a refused entry buffers nothing");
    }
}
