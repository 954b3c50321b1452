//! The single-writer lock of a data directory: an exclusive, non-blocking
//! advisory `flock` on `<root>/.brintdb.lock`, held as long as the guard lives.
//! The file's contents carry no meaning. `flock` locks belong to the open file
//! description, so two guards conflict even within one process; the handle is
//! opened close-on-exec so that executed children do not inherit it. A child
//! forked by another thread and not yet executed still holds a copy of the
//! descriptor, so the guard unlocks explicitly when dropped rather than
//! leaving it to the close, which would keep the lock until that child execs.

use crate::files::fs::File;
use std::io;
use std::path::{Path, PathBuf};

pub const LOCK_FILE_NAME: &str = ".brintdb.lock";

#[derive(Debug)]
pub struct DirLock {
    path: PathBuf,
    #[allow(dead_code)]
    file: Option<File>,
}

impl DirLock {
    /// Takes the lock of the data directory `root` (created when missing)
    /// without waiting; an error of kind `WouldBlock` when another holder has it.
    pub fn acquire(root: impl AsRef<Path>) -> io::Result<DirLock> {
        let root = root.as_ref();
        crate::files::fs::create_dir_all(root)?;
        let path = root.join(LOCK_FILE_NAME);
        let file = locked_file(&path)?;
        Ok(DirLock { path, file })
    }

    pub fn path(&self) -> &Path {
        &self.path
    }
}

impl Drop for DirLock {
    fn drop(&mut self) {
        #[cfg(unix)]
        if let Some(file) = &self.file {
            use std::os::fd::AsRawFd;
            // SAFETY: flock on the descriptor this guard owns.
            unsafe { libc::flock(file.as_raw_fd(), libc::LOCK_UN) };
        }
    }
}

#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
fn locked_file(path: &Path) -> io::Result<Option<File>> {
    let file = crate::files::fs::OpenOptions::new().read(true).write(true).create(true).truncate(false).open(path)?;
    lock_exclusive(&file).map_err(|e| {
        if e.kind() == io::ErrorKind::WouldBlock {
            io::Error::new(io::ErrorKind::WouldBlock, format!("data directory is already locked: another writer or a commit coordinator holds {}", path.display()))
        } else {
            e
        }
    })?;
    Ok(Some(file))
}

/// In the browser one worker owns the files: there is nothing to lock, and
/// no lock file is kept among the blobs.
#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
fn locked_file(_path: &Path) -> io::Result<Option<File>> {
    Ok(None)
}

#[cfg(unix)]
fn lock_exclusive(file: &File) -> io::Result<()> {
    use std::os::fd::AsRawFd;
    loop {
        // SAFETY: flock on a descriptor this function's caller owns.
        if unsafe { libc::flock(file.as_raw_fd(), libc::LOCK_EX | libc::LOCK_NB) } == 0 {
            return Ok(());
        }
        let err = io::Error::last_os_error();
        if err.kind() != io::ErrorKind::Interrupted {
            return Err(err);
        }
    }
}

#[cfg(not(any(unix, all(target_arch = "wasm32", target_os = "unknown"))))]
fn lock_exclusive(_file: &File) -> io::Result<()> {
    Ok(())
}
