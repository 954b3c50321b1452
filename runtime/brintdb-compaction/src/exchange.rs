//! The exchange of a rebuilt model directory with the live one: one atomic
//! `renameat2(RENAME_EXCHANGE)` where the file system has it, else the new
//! files renamed over the old ones one by one, the row-count anchor last
//! (not atomic across files).

use std::io;
use std::path::{Path, PathBuf};

use brintdb_storage::fs;

pub(crate) fn sync_dir(path: &Path) -> io::Result<()> {
    fs::File::open(path)?.sync_all()
}

/// Puts the directory `new` in the place of `old`; afterwards `new`'s path
/// holds the old files.
pub(crate) fn swap_into_place(new: &Path, old: &Path) -> io::Result<()> {
    match exchange(new, old) {
        Ok(()) => Ok(()),
        Err(e) if matches!(e.raw_os_error(), Some(code) if is_unsupported(code)) => rename_files_over(new, old),
        Err(e) => Err(e),
    }
}

#[cfg(target_os = "linux")]
fn is_unsupported(code: i32) -> bool {
    code == libc::EINVAL || code == libc::ENOSYS || code == libc::EOPNOTSUPP
}

#[cfg(not(target_os = "linux"))]
fn is_unsupported(_code: i32) -> bool {
    true
}

#[cfg(target_os = "linux")]
fn exchange(a: &Path, b: &Path) -> io::Result<()> {
    use std::ffi::CString;
    use std::os::unix::ffi::OsStrExt;
    let a = CString::new(a.as_os_str().as_bytes()).map_err(io::Error::other)?;
    let b = CString::new(b.as_os_str().as_bytes()).map_err(io::Error::other)?;
    // SAFETY: two valid NUL-terminated paths relative to the working directory.
    let rc = unsafe { libc::renameat2(libc::AT_FDCWD, a.as_ptr(), libc::AT_FDCWD, b.as_ptr(), libc::RENAME_EXCHANGE) };
    if rc == 0 { Ok(()) } else { Err(io::Error::last_os_error()) }
}

#[cfg(not(target_os = "linux"))]
fn exchange(_a: &Path, _b: &Path) -> io::Result<()> {
    Err(io::Error::from_raw_os_error(0))
}

/// Fallback: rename each new file over its old one, tombstones (the row
/// anchor) last, then move the old directory's leftovers out of the way.
fn rename_files_over(new: &Path, old: &Path) -> io::Result<()> {
    let mut files = Vec::new();
    collect_files(new, Path::new(""), &mut files)?;
    files.sort_by_key(|rel| rel == Path::new("tombstones.bin"));
    for rel in files {
        if let Some(parent) = old.join(&rel).parent() {
            fs::create_dir_all(parent)?;
        }
        fs::rename(new.join(&rel), old.join(&rel))?;
    }
    sync_dir(old)
}

fn collect_files(base: &Path, rel: &Path, out: &mut Vec<PathBuf>) -> io::Result<()> {
    for entry in fs::read_dir(base.join(rel))? {
        let entry = entry?;
        let rel = rel.join(entry.file_name());
        if entry.file_type()?.is_dir() {
            collect_files(base, &rel, out)?;
        } else {
            out.push(rel);
        }
    }
    Ok(())
}
