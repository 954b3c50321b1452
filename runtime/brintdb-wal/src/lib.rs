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
pub mod group;
pub mod journal;
#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
mod syncer;
mod tail;

use brintdb_storage::engine::{CutUnit, RecoveryCut};
use brintdb_storage::fs::{File, OpenOptions};
use std::io;
use std::path::{Path, PathBuf};
use std::sync::{Arc, Mutex};

pub use group::{Durable, SyncGroup, SyncStats, Task};
use tail::{Tail, TailRef};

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
    policy: FsyncPolicy,
    /// Other processes append to the file in turns (`share`): its end is its
    /// length, so nothing is preallocated.
    shared: bool,
    /// The log's end on disk and the frames queued for its group's sync.
    tail: TailRef,
    /// The write that `write_buffered` builds: empty, or space for its
    /// header (filled in when it is written) and then its entry frames, in
    /// order; it belongs behind the tail.
    pending: Vec<u8>,
    /// The torn last write that `open` cut off, as a recovery cut in bytes.
    torn_cut: Option<RecoveryCut>,
    /// The group whose syncs this log's writes share (`join`): its writes
    /// are queued, and its group writes and syncs them.
    group: Option<Arc<SyncGroup>>,
    /// The number of this log's last write queued in its group.
    last_queued: u64,
    /// The thread of `flush_async` of a log in no group, started by its first call.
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
        let tail = Tail {
            path: path.clone(),
            file: Arc::new(file),
            len,
            alloc,
            prealloc: preallocates(policy, false),
            salt: found.salt.unwrap_or_else(frames::fresh_salt),
            torn: false,
            queued: Vec::new(),
            marks: Default::default(),
            queued_total: 0,
            written_total: 0,
        };
        Ok(WalManager {
            path,
            policy,
            shared: false,
            tail: Arc::new(Mutex::new(tail)),
            pending: Vec::new(),
            torn_cut,
            group: None,
            last_queued: 0,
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

    fn tail(&self) -> std::sync::MutexGuard<'_, Tail> {
        tail::lock(&self.tail)
    }

    /// Makes this log's writes share the syncs of `group` (see `group`):
    /// only a log whose writes are synced, that no other process appends
    /// to, on a file system of the operating system's, joins one.
    pub fn join(&mut self, group: &Arc<SyncGroup>) {
        let native = cfg!(not(all(target_arch = "wasm32", target_os = "unknown")));
        if native && self.policy == FsyncPolicy::Always && !self.shared {
            self.group = Some(Arc::clone(group));
        }
    }

    /// The group this log's writes are synced by, if it joined one.
    pub fn group(&self) -> Option<&Arc<SyncGroup>> {
        self.group.as_ref()
    }

    /// Whether a write now leaves the wait for its sync to its caller: the
    /// log's group defers (`SyncGroup::defer`), so `flush` returns with the
    /// write queued, not durable.
    pub fn deferred(&self) -> bool {
        self.group().is_some_and(|g| g.deferring())
    }

    /// Opens the log at its path again with its policy, dropping this
    /// handle: a compaction put a new file in its place. Nothing of it may
    /// wait for its group's sync.
    pub fn reopen(&mut self) -> io::Result<()> {
        let shared = self.shared;
        let group = self.group.take();
        *self = WalManager::open(&self.path, self.policy)?;
        if shared {
            self.share()?;
        }
        if let Some(group) = group {
            self.join(&group);
        }
        Ok(())
    }

    /// Makes this handle one of several, in several processes, that append
    /// to the log in turns: preallocated space is given back and none is
    /// taken again, so the file's length stays the end of the log that
    /// every handle adopts (`sync_from_disk`) before it appends. Such a log
    /// syncs each write itself, in its writer's turn, in no group.
    pub fn share(&mut self) -> io::Result<()> {
        self.shared = true;
        self.group = None;
        let mut tail = self.tail();
        tail.prealloc = false;
        if tail.alloc > tail.len {
            let len = tail.len;
            tail.file.set_len(len)?;
            tail.file.sync_data()?;
            tail.alloc = len;
        }
        Ok(())
    }

    pub fn path(&self) -> &Path {
        &self.path
    }

    /// Appends one entry, behind any buffered ones; under `Always` all of
    /// them are durable when this returns (queued for the group's sync, when
    /// the group defers: see `flush`).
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
    ///
    /// In a group, the entries are queued for the group's next sync, which
    /// writes them; this waits for it, unless the group defers, when the
    /// caller waits for its ticket instead. A stopped group refuses them,
    /// and a failed sync fails the wait.
    pub fn flush(&mut self) -> io::Result<()> {
        if let Some(group) = self.group.clone() {
            self.queue_pending(&group)?;
            if !group.deferring() {
                return group.wait(self.last_queued);
            }
            return Ok(());
        }
        self.write_pending()?;
        match self.policy {
            // The acknowledged records must survive a crash.
            FsyncPolicy::Always => self.tail().file.sync_data(),
            FsyncPolicy::Never => Ok(()),
        }
    }

    /// Moves the buffered entries into the tail's queue as one write of the
    /// group's; a stopped group keeps them buffered and says why.
    fn queue_pending(&mut self, group: &SyncGroup) -> io::Result<()> {
        let Some(frames) = self.pending.get(frames::HEADER..).filter(|f| !f.is_empty()) else {
            self.pending.clear();
            return Ok(());
        };
        let mut tail = tail::lock(&self.tail);
        let seq = group.queue_log(&self.tail)?;
        tail.queued.extend_from_slice(frames);
        tail.queued_total += frames.len() as u64;
        let end = tail.queued.len();
        tail.marks.push_back((seq, end));
        drop(tail);
        self.last_queued = seq;
        self.pending.clear();
        Ok(())
    }

    /// `flush` whose sync runs on a thread of the log's own (in a group, its
    /// group's) while the caller goes on: the entries are written (queued)
    /// when this returns, and durable once `wait_synced` has returned `Ok`.
    /// Whatever must not reach the disk ahead of them waits for that. A
    /// failed sync is returned by the next `wait_synced`.
    pub fn flush_async(&mut self) -> io::Result<()> {
        if let Some(group) = self.group.clone() {
            self.queue_pending(&group)?;
            if !group.deferring() {
                group.kick();
            }
            return Ok(());
        }
        #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
        if self.policy == FsyncPolicy::Always {
            self.write_pending()?;
            if self.syncer.is_none() {
                let file = Arc::clone(&self.tail().file);
                self.syncer = Some(syncer::Syncer::start(&file)?);
            }
            if let Some(syncer) = &self.syncer {
                syncer.request();
            }
            return Ok(());
        }
        self.flush()
    }

    /// Waits for every sync `flush_async` began; the first that failed since
    /// the last wait is returned. Returns at once when none is running, and
    /// when the log's group defers: the caller waits for its ticket then.
    pub fn wait_synced(&mut self) -> io::Result<()> {
        if let Some(group) = &self.group {
            if group.deferring() {
                return group.check();
            }
            return group.wait(self.last_queued);
        }
        #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
        if let Some(syncer) = &self.syncer {
            return syncer.wait();
        }
        Ok(())
    }

    /// Waits until every write of this log's group queued so far is on the
    /// drive: what must follow them (a checkpoint that syncs the rows they
    /// hold into other files, a cut of the log) may go on then. Without a
    /// group every write was synced before it returned.
    pub fn wait_group(&self) -> io::Result<()> {
        match self.group() {
            Some(group) => group.wait_all(),
            None => Ok(()),
        }
    }

    /// Whether every write of this log (and of its group) is on the drive.
    pub fn settled(&self) -> bool {
        self.group().is_none_or(|g| g.settled())
    }

    fn write_pending(&mut self) -> io::Result<()> {
        let mut tail = tail::lock(&self.tail);
        let written = tail.write(&mut self.pending);
        drop(tail);
        written?;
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
        let mut tail = self.tail();
        let size = tail.file.metadata()?.len();
        if preallocates(self.policy, self.shared) {
            let found = frames::scan(&read_all(&tail.file)?);
            tail.len = if found.damage.is_some() { size } else { found.valid_len };
            tail.salt = found.salt.unwrap_or(tail.salt);
        } else {
            tail.len = size;
            let mut first = vec![0u8; frames::HEADER.min(size as usize)];
            read_exact_at(&tail.file, &mut first, 0)?;
            tail.salt = match frames::salt_of_header(&first) {
                Some(salt) => salt,
                None if size > 0 => frames::scan(&read_all(&tail.file)?).salt.unwrap_or(tail.salt),
                None => tail.salt,
            };
        }
        tail.alloc = size;
        Ok(())
    }

    /// The log's length in bytes, its queued and buffered entries included.
    pub fn size(&self) -> io::Result<u64> {
        let tail = self.tail();
        Ok(tail.len + tail.queued.len() as u64 + self.pending.len() as u64)
    }

    /// A mark that `cut_to_mark` goes back to: the log's length, or in a
    /// group, where a sync writes queued entries whenever it runs, the bytes
    /// queued so far and those buffered.
    pub fn mark(&self) -> io::Result<u64> {
        if self.group().is_none() {
            return self.size();
        }
        Ok(self.tail().queued_total + self.pending.len() as u64)
    }

    /// Cuts the log back to `mark` (a mark `mark` gave): `truncate_to` of a
    /// log in no group. In a group, entries buffered or still queued are
    /// dropped in memory; those a sync has taken may be on the drive
    /// already, and are refused.
    pub fn cut_to_mark(&mut self, mark: u64) -> io::Result<()> {
        if self.group().is_none() {
            return self.truncate_to(mark);
        }
        let mut tail = tail::lock(&self.tail);
        if mark >= tail.queued_total {
            let keep = usize::try_from(mark - tail.queued_total).unwrap_or(usize::MAX);
            self.pending.truncate(keep);
            // Marks lie between entries: a write with none left is no write.
            if self.pending.len() <= frames::HEADER {
                self.pending.clear();
            }
            return Ok(());
        }
        self.pending.clear();
        let drop_bytes = tail.queued_total - mark;
        if drop_bytes > tail.queued.len() as u64 {
            return Err(io::Error::other(format!(
                "{}: the write to undo is on its way to the drive already, and cannot be cut",
                self.path.display()
            )));
        }
        let keep = tail.queued.len() - drop_bytes as usize;
        tail.queued.truncate(keep);
        tail.marks.retain(|&(_, end)| end <= keep);
        tail.queued_total = mark;
        Ok(())
    }

    /// Every entry in write order, the queued and buffered ones last, each
    /// also passed to `callback`. A torn last write is dropped; damage
    /// before it is an `InvalidData` error.
    pub fn replay<F>(&self, mut callback: F) -> io::Result<Vec<WalEntry>>
    where
        F: FnMut(&WalEntry) -> io::Result<()>,
    {
        let tail = self.tail();
        let mut bytes = read_all(&tail.file)?;
        bytes.truncate(tail.len as usize);
        let mut found = frames::scan(&bytes);
        if let Some((offset, why)) = found.damage {
            return Err(damaged(&self.path, offset, why));
        }
        found.entries.extend(frames::entries_of(&tail.queued));
        drop(tail);
        if let Some(buffered) = self.pending.get(frames::HEADER..) {
            found.entries.extend(frames::entries_of(buffered));
        }
        for entry in &found.entries {
            callback(entry)?;
        }
        Ok(found.entries)
    }

    /// Empties the log; synced under `Always` only (see the crate's doc).
    /// In a group, every write queued must have been synced first
    /// (`wait_group`): the cut is made at once.
    pub fn truncate(&mut self) -> io::Result<()> {
        self.empty(self.policy == FsyncPolicy::Always)
    }

    /// Empties the log once a checkpoint has synced every row its records
    /// hold into the store's files: `truncate`. The cut is synced in a group
    /// too: the group's next write lands at the start of the file, and were
    /// the cut lost with it unsynced, its pages could mix with the earlier
    /// life's, which then reads as a damaged log, not a torn last write.
    pub fn truncate_checkpointed(&mut self) -> io::Result<()> {
        self.truncate()
    }

    /// Queues with the log's group a task that runs `sync` (a checkpoint's
    /// syncs of the files whose rows the log holds), then empties the log of
    /// what is on disk, the cut synced as `truncate_checkpointed`'s: the
    /// frames queued after it stay queued, and the log's next write puts
    /// them at its start. Refused in no group, or with frames buffered,
    /// which are written behind it once flushed.
    pub fn queue_emptying_after(&mut self, sync: Task) -> io::Result<()> {
        let Some(group) = self.group() else {
            return Err(io::Error::other(format!("{}: the log is in no sync group", self.path.display())));
        };
        if !self.pending.is_empty() {
            return Err(io::Error::other(format!("{}: a cut of a log with buffered writes", self.path.display())));
        }
        let tail = Arc::clone(&self.tail);
        group.queue_task(Box::new(move || {
            sync()?;
            tail::lock(&tail).cut(0, true)
        }))?;
        Ok(())
    }

    fn empty(&mut self, sync: bool) -> io::Result<()> {
        self.pending.clear();
        let mut tail = self.tail();
        if !tail.queued.is_empty() {
            return Err(io::Error::other(format!("{}: a cut of a log whose writes wait for their sync", self.path.display())));
        }
        tail.cut(0, sync)
    }

    /// Cuts the log back to `len` bytes (a length `size` gave); a longer
    /// length changes nothing.
    /// Buffered entries behind `len` are dropped in memory; only a cut into
    /// what is on disk (or a tail a failed write left) touches the file.
    /// A cut into what is on disk undoes a write that failed after it was
    /// written: it is synced under either policy, so that the failure the
    /// caller was told of cannot come back after a crash.
    pub fn truncate_to(&mut self, len: u64) -> io::Result<()> {
        let mut tail = tail::lock(&self.tail);
        let end = tail.len + tail.queued.len() as u64;
        if len >= end {
            let keep = usize::try_from(len - end).unwrap_or(usize::MAX);
            self.pending.truncate(keep);
            // Marks lie between entries: a write with none left is no write.
            if self.pending.len() <= frames::HEADER {
                self.pending.clear();
            }
            let at = tail.len;
            return if tail.torn { tail.cut(at, true) } else { Ok(()) };
        }
        self.pending.clear();
        if !tail.queued.is_empty() {
            return Err(io::Error::other(format!("{}: a cut of a log whose writes wait for their sync", self.path.display())));
        }
        tail.cut(len, true)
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
        self.mark()
    }
    fn log_cut(&mut self, mark: u64) -> io::Result<()> {
        self.cut_to_mark(mark)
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
    fn log_settled(&self) -> bool {
        self.settled()
    }
}

/// The log as a model store's checkpoint, compaction and recovery use it.
impl brintdb_storage::maintain::StoreLog for WalManager {
    fn truncate(&mut self) -> io::Result<()> {
        WalManager::truncate(self)
    }
    fn empty_checkpointed(&mut self) -> io::Result<()> {
        self.truncate_checkpointed()
    }
    fn holds_records(&self) -> io::Result<bool> {
        Ok(self.size()? > 0)
    }
    fn wait_all_synced(&mut self) -> io::Result<()> {
        self.wait_group()
    }
    fn in_group(&self) -> bool {
        self.group().is_some()
    }
    fn queue_emptying(&mut self, sync: brintdb_storage::maintain::SyncJob) -> io::Result<()> {
        self.queue_emptying_after(sync)
    }
    fn queue_sync(&mut self, sync: brintdb_storage::maintain::SyncJob) -> io::Result<()> {
        match self.group() {
            Some(group) => group.queue_task(sync).map(drop),
            None => Err(io::Error::other(format!("{}: the log is in no sync group", self.path.display()))),
        }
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
