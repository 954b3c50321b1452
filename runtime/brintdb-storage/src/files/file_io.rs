//! Small file helpers shared by the column, tombstone and manifest code:
//! positional reads and writes (so reader handles on other threads need no
//! shared cursor), durable syncs and directory creation.

use crate::files::fs::{File, OpenOptions};
use std::io;
use std::path::Path;

/// Opens `path` for reading and writing, creating it and its parent
/// directories when missing, keeping existing contents.
pub(crate) fn open_rw(path: &Path) -> io::Result<File> {
    if let Some(parent) = path.parent().filter(|p| !p.as_os_str().is_empty()) {
        crate::files::fs::create_dir_all(parent)?;
    }
    // std opens every file with O_CLOEXEC on Unix.
    OpenOptions::new().read(true).write(true).create(true).truncate(false).open(path)
}

pub(crate) fn open_read(path: &Path) -> io::Result<File> {
    File::open(path)
}

#[cfg(unix)]
pub(crate) fn read_exact_at(file: &File, buf: &mut [u8], offset: u64) -> io::Result<()> {
    std::os::unix::fs::FileExt::read_exact_at(file, buf, offset)
}

#[cfg(unix)]
pub(crate) fn write_all_at(file: &File, buf: &[u8], offset: u64) -> io::Result<()> {
    std::os::unix::fs::FileExt::write_all_at(file, buf, offset)
}

#[cfg(not(unix))]
pub(crate) fn read_exact_at(mut file: &File, buf: &mut [u8], offset: u64) -> io::Result<()> {
    use std::io::{Read, Seek, SeekFrom};
    file.seek(SeekFrom::Start(offset))?;
    file.read_exact(buf)
}

#[cfg(not(unix))]
pub(crate) fn write_all_at(mut file: &File, buf: &[u8], offset: u64) -> io::Result<()> {
    use std::io::{Seek, SeekFrom, Write};
    file.seek(SeekFrom::Start(offset))?;
    file.write_all(buf)
}

pub(crate) fn file_len(file: &File) -> io::Result<u64> {
    Ok(file.metadata()?.len())
}

/// Flushes the directory entry of `path` (its creation or a rename into it).
#[cfg(unix)]
pub fn sync_parent_dir(path: &Path) -> io::Result<()> {
    let parent = match path.parent() {
        Some(p) if !p.as_os_str().is_empty() => p,
        _ => Path::new("."),
    };
    File::open(parent)?.sync_all()
}

#[cfg(not(unix))]
pub fn sync_parent_dir(_path: &Path) -> io::Result<()> {
    Ok(())
}

/// A sync that may run beside others.
pub type SyncJob = Box<dyn FnOnce() -> io::Result<()> + Send>;

/// Runs every job, side by side on threads of their own where the platform
/// has them, and returns the first failure: a drive takes several syncs of
/// different files at once in about the time of one.
pub fn sync_side_by_side(jobs: Vec<SyncJob>) -> io::Result<()> {
    #[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
    if jobs.len() > 1 {
        return std::thread::scope(|scope| {
            let running: Vec<_> = jobs.into_iter().map(|job| scope.spawn(job)).collect();
            let mut first = Ok(());
            for job in running {
                let outcome = job.join().unwrap_or_else(|_| Err(io::Error::other("a sync panicked")));
                if first.is_ok() {
                    first = outcome;
                }
            }
            first
        });
    }
    jobs.into_iter().try_for_each(|job| job())
}

/// A full flush of the file to stable storage, through the drive's write
/// cache where the platform separates the two (F_FULLFSYNC on macOS).
pub(crate) fn full_sync(file: &File) -> io::Result<()> {
    #[cfg(target_os = "macos")]
    {
        use std::os::fd::AsRawFd;
        if unsafe { libc::fcntl(file.as_raw_fd(), libc::F_FULLFSYNC) } == 0 {
            return Ok(());
        }
    }
    file.sync_all()
}

pub(crate) fn invalid_input(msg: impl Into<String>) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidInput, msg.into())
}

pub(crate) fn invalid_data(msg: impl Into<String>) -> io::Error {
    io::Error::new(io::ErrorKind::InvalidData, msg.into())
}

/// Reads of rows at or past the end of a column.
pub(crate) fn out_of_range(what: &str, row: usize, len: usize) -> io::Error {
    io::Error::new(io::ErrorKind::UnexpectedEof, format!("{what}: row {row} is past the end ({len} rows)"))
}
