//! The turn fence: `<root>/.brintdb.turn`, which a coordinated writer locks
//! (`flock`) exclusively while it writes the shared files in its turn, and
//! shared while it opens the files another writer's compaction put in place.
//!
//! The coordinator reclaims a turn that outlived its timeout and grants the
//! next one, possibly while the first holder is still writing (or
//! compacting); the fence makes the next holder wait until the first is
//! done, and the kernel releases it the moment a holder dies. Locks belong
//! to the open file, so each writer handle opens the file itself; the
//! threads of one handle are kept apart by its own lock, not by this one.
//!
//! The file also carries the record of the apply under way: written before
//! the apply's first write, cleared after its last, so that the next holder
//! knows what a writer killed in between left (see `brintdb_txn::coordinated`).
//! Layout: byte 0 is 1 while a record is pending, else 0; bytes 1..9 the
//! record's length L (u64, little-endian); then L bytes of record. The
//! record is written before its flag, so a holder killed between the two
//! leaves none. Nothing is synced: a crash of the machine is repaired by the
//! open of the next writer that joins, which also clears the record.

use std::fs::{File, OpenOptions};
use std::io;
use std::os::fd::AsRawFd;
use std::os::unix::fs::FileExt;
use std::path::{Path, PathBuf};
use std::sync::Arc;
use std::time::{Duration, Instant};

/// The fence's file name in the data directory.
pub const FENCE_FILE: &str = ".brintdb.turn";

/// How long a writer waits for another that holds the fence before it gives
/// up its turn: far longer than any write, so only a holder that hangs.
const WAIT: Duration = Duration::from_secs(30);

const HEADER: usize = 9;

/// The fence file of one writer handle.
#[derive(Debug)]
pub struct TurnFence {
    file: Arc<File>,
    path: PathBuf,
}

/// The fence, held until dropped.
#[derive(Debug)]
pub struct FenceGuard {
    file: Arc<File>,
}

impl TurnFence {
    /// Opens (or creates) the fence of the data directory `root`.
    pub fn open(root: &Path) -> io::Result<TurnFence> {
        let path = root.join(FENCE_FILE);
        let file = OpenOptions::new().read(true).write(true).create(true).truncate(false).open(&path)?;
        Ok(TurnFence { file: Arc::new(file), path })
    }

    /// Takes the fence, exclusively or shared, waiting for a holder of the
    /// other kind; a holder that keeps it past the wait is an error.
    pub fn lock(&self, exclusive: bool) -> io::Result<FenceGuard> {
        let op = if exclusive { libc::LOCK_EX } else { libc::LOCK_SH };
        let deadline = Instant::now() + WAIT;
        let mut pause = Duration::from_micros(200);
        loop {
            // SAFETY: flock on a descriptor this value owns.
            if unsafe { libc::flock(self.file.as_raw_fd(), op | libc::LOCK_NB) } == 0 {
                return Ok(FenceGuard { file: Arc::clone(&self.file) });
            }
            let e = io::Error::last_os_error();
            if e.kind() != io::ErrorKind::WouldBlock && e.raw_os_error() != Some(libc::EINTR) {
                return Err(e);
            }
            if Instant::now() >= deadline {
                return Err(io::Error::new(
                    io::ErrorKind::TimedOut,
                    format!("another writer has held {} for {} s", self.path.display(), WAIT.as_secs()),
                ));
            }
            std::thread::sleep(pause);
            pause = (pause * 2).min(Duration::from_millis(5));
        }
    }
}

impl FenceGuard {
    /// The record a holder left pending, if any.
    pub fn pending(&self) -> io::Result<Option<Vec<u8>>> {
        let mut header = [0u8; HEADER];
        match self.file.read_exact_at(&mut header, 0) {
            Ok(()) => {}
            Err(e) if e.kind() == io::ErrorKind::UnexpectedEof => return Ok(None),
            Err(e) => return Err(e),
        }
        if header[0] != 1 {
            return Ok(None);
        }
        let len = u64::from_le_bytes(header[1..].try_into().expect("eight bytes"));
        let mut record = vec![0u8; usize::try_from(len).map_err(io::Error::other)?];
        self.file.read_exact_at(&mut record, HEADER as u64)?;
        Ok(Some(record))
    }

    /// Leaves `record` pending: the record first, then its flag.
    pub fn set_pending(&self, record: &[u8]) -> io::Result<()> {
        let mut bytes = Vec::with_capacity(HEADER - 1 + record.len());
        bytes.extend_from_slice(&(record.len() as u64).to_le_bytes());
        bytes.extend_from_slice(record);
        self.file.write_all_at(&bytes, 1)?;
        self.file.write_all_at(&[1], 0)
    }

    /// Clears the pending record.
    pub fn clear_pending(&self) -> io::Result<()> {
        self.file.write_all_at(&[0], 0)
    }
}

impl Drop for FenceGuard {
    fn drop(&mut self) {
        // SAFETY: flock on a descriptor the fence keeps open.
        unsafe { libc::flock(self.file.as_raw_fd(), libc::LOCK_UN) };
    }
}
