//! Files as blobs of `store`: the part of `std::fs` the runtime packages use,
//! with the same names and the same errors, for the browser, where `std::fs`
//! compiles but fails at run time.
//!
//! A handle holds its blob as an open file holds its inode (see `store`), and
//! a cursor of its own. Syncs do nothing: the store is memory, and `persist`
//! makes it durable as a whole. Nothing here calls the clock, threads or the
//! operating system.

use std::ffi::OsString;
use std::fmt;
use std::io::{self, Read, Seek, SeekFrom, Write};
use std::path::{Component, Path, PathBuf};
use std::sync::atomic::{AtomicU64, Ordering};

use crate::files::store::{self, Blob, Tree};

fn not_found(path: &Path) -> io::Error {
    io::Error::new(io::ErrorKind::NotFound, format!("{}: no such file or directory", path.display()))
}

fn is_a_directory(path: &Path) -> io::Error {
    io::Error::new(io::ErrorKind::IsADirectory, format!("{}: is a directory", path.display()))
}

fn not_a_directory(path: &Path) -> io::Error {
    io::Error::new(io::ErrorKind::NotADirectory, format!("{}: not a directory", path.display()))
}

/// The form a path is stored under: `.` components and a trailing `/`
/// dropped, so that `a/./b` and `a/b/` name what `a/b` names.
fn key(path: &Path) -> PathBuf {
    path.components().filter(|c| !matches!(c, Component::CurDir)).collect()
}

impl Tree {
    fn is_dir(&self, path: &Path) -> bool {
        if path.as_os_str().is_empty() || self.dirs.contains(path) {
            return true;
        }
        // Paths order by components, so a directory's blobs follow it.
        self.blobs.range(path.to_path_buf()..).next().is_some_and(|(p, _)| p != path && p.starts_with(path))
    }

    fn parent_is_dir(&self, path: &Path) -> io::Result<()> {
        let parent = path.parent().unwrap_or(Path::new(""));
        if self.is_dir(parent) {
            Ok(())
        } else if self.blobs.contains_key(parent) {
            Err(not_a_directory(parent))
        } else {
            Err(not_found(parent))
        }
    }
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct FileType {
    dir: bool,
}

impl FileType {
    pub fn is_dir(&self) -> bool {
        self.dir
    }

    pub fn is_file(&self) -> bool {
        !self.dir
    }

    pub fn is_symlink(&self) -> bool {
        false
    }
}

#[derive(Clone, Debug)]
pub struct Metadata {
    file_type: FileType,
    len: u64,
}

impl Metadata {
    pub fn len(&self) -> u64 {
        self.len
    }

    pub fn is_empty(&self) -> bool {
        self.len == 0
    }

    pub fn is_dir(&self) -> bool {
        self.file_type.dir
    }

    pub fn is_file(&self) -> bool {
        !self.file_type.dir
    }

    pub fn file_type(&self) -> FileType {
        self.file_type
    }
}

/// An open blob, or an open directory (which only syncs).
pub struct File {
    path: PathBuf,
    blob: Option<Blob>,
    pos: AtomicU64,
    write: bool,
    append: bool,
}

impl fmt::Debug for File {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("File").field("path", &self.path).field("write", &self.write).finish()
    }
}

impl File {
    pub fn open(path: impl AsRef<Path>) -> io::Result<File> {
        OpenOptions::new().read(true).open(path)
    }

    pub fn create(path: impl AsRef<Path>) -> io::Result<File> {
        OpenOptions::new().write(true).create(true).truncate(true).open(path)
    }

    fn blob(&self) -> io::Result<&Blob> {
        self.blob.as_ref().ok_or_else(|| is_a_directory(&self.path))
    }

    fn writable(&self) -> io::Result<&Blob> {
        if !self.write {
            return Err(io::Error::new(io::ErrorKind::PermissionDenied, format!("{}: not opened for writing", self.path.display())));
        }
        self.blob()
    }

    pub fn metadata(&self) -> io::Result<Metadata> {
        Ok(match &self.blob {
            Some(blob) => Metadata { file_type: FileType { dir: false }, len: store::bytes(blob).len() as u64 },
            None => Metadata { file_type: FileType { dir: true }, len: 0 },
        })
    }

    pub fn set_len(&self, len: u64) -> io::Result<()> {
        let len = usize::try_from(len).map_err(|_| io::Error::from(io::ErrorKind::InvalidInput))?;
        store::bytes(self.writable()?).resize(len, 0);
        Ok(())
    }

    /// A second handle on the same blob. Its cursor starts where this one's
    /// is but moves on its own; the engine clones handles only to sync them.
    pub fn try_clone(&self) -> io::Result<File> {
        Ok(File {
            path: self.path.clone(),
            blob: self.blob.clone(),
            pos: AtomicU64::new(self.pos.load(Ordering::Relaxed)),
            write: self.write,
            append: self.append,
        })
    }

    /// Nothing to flush: the blob is the file's only copy until `persist`.
    pub fn sync_all(&self) -> io::Result<()> {
        Ok(())
    }

    pub fn sync_data(&self) -> io::Result<()> {
        Ok(())
    }

    fn read_at(&self, buf: &mut [u8], offset: u64) -> io::Result<usize> {
        let bytes = store::bytes(self.blob()?);
        let start = usize::try_from(offset).unwrap_or(usize::MAX).min(bytes.len());
        let n = buf.len().min(bytes.len() - start);
        buf[..n].copy_from_slice(&bytes[start..start + n]);
        Ok(n)
    }

    /// Writes at `offset` (past the end, the gap reads as zeros) and returns
    /// the offset after the written bytes.
    fn write_at(&self, buf: &[u8], offset: Option<u64>) -> io::Result<u64> {
        let mut bytes = store::bytes(self.writable()?);
        let start = match offset {
            Some(at) => usize::try_from(at).map_err(|_| io::Error::from(io::ErrorKind::InvalidInput))?,
            None => bytes.len(),
        };
        let end = start.checked_add(buf.len()).ok_or_else(|| io::Error::from(io::ErrorKind::InvalidInput))?;
        if bytes.len() < end {
            bytes.resize(end, 0);
        }
        bytes[start..end].copy_from_slice(buf);
        Ok(end as u64)
    }
}

impl Read for &File {
    fn read(&mut self, buf: &mut [u8]) -> io::Result<usize> {
        let n = self.read_at(buf, self.pos.load(Ordering::Relaxed))?;
        self.pos.fetch_add(n as u64, Ordering::Relaxed);
        Ok(n)
    }
}

impl Write for &File {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        let at = if self.append { None } else { Some(self.pos.load(Ordering::Relaxed)) };
        let end = self.write_at(buf, at)?;
        self.pos.store(end, Ordering::Relaxed);
        Ok(buf.len())
    }

    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Seek for &File {
    fn seek(&mut self, pos: SeekFrom) -> io::Result<u64> {
        let base = match pos {
            SeekFrom::Start(at) => {
                self.pos.store(at, Ordering::Relaxed);
                return Ok(at);
            }
            SeekFrom::End(delta) => (self.metadata()?.len(), delta),
            SeekFrom::Current(delta) => (self.pos.load(Ordering::Relaxed), delta),
        };
        let at = base.0.checked_add_signed(base.1).ok_or_else(|| io::Error::new(io::ErrorKind::InvalidInput, "seek before the start of the file"))?;
        self.pos.store(at, Ordering::Relaxed);
        Ok(at)
    }
}

impl Read for File {
    fn read(&mut self, buf: &mut [u8]) -> io::Result<usize> {
        (&*self).read(buf)
    }
}

impl Write for File {
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        (&*self).write(buf)
    }

    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Seek for File {
    fn seek(&mut self, pos: SeekFrom) -> io::Result<u64> {
        (&*self).seek(pos)
    }
}

#[derive(Clone, Debug, Default)]
pub struct OpenOptions {
    write: bool,
    append: bool,
    truncate: bool,
    create: bool,
    create_new: bool,
}

impl OpenOptions {
    pub fn new() -> OpenOptions {
        OpenOptions::default()
    }

    /// Every handle can read; kept for the same call chains as `std::fs`.
    pub fn read(&mut self, _read: bool) -> &mut OpenOptions {
        self
    }

    pub fn write(&mut self, write: bool) -> &mut OpenOptions {
        self.write = write;
        self
    }

    pub fn append(&mut self, append: bool) -> &mut OpenOptions {
        self.append = append;
        self
    }

    pub fn truncate(&mut self, truncate: bool) -> &mut OpenOptions {
        self.truncate = truncate;
        self
    }

    pub fn create(&mut self, create: bool) -> &mut OpenOptions {
        self.create = create;
        self
    }

    pub fn create_new(&mut self, create_new: bool) -> &mut OpenOptions {
        self.create_new = create_new;
        self
    }

    pub fn open(&self, path: impl AsRef<Path>) -> io::Result<File> {
        let path = key(path.as_ref());
        let write = self.write || self.append;
        let mut tree = store::tree();
        let blob = match tree.blobs.get(&path) {
            Some(_) if self.create_new => {
                return Err(io::Error::new(io::ErrorKind::AlreadyExists, format!("{}: file exists", path.display())));
            }
            Some(blob) => {
                if self.truncate && write {
                    store::bytes(blob).clear();
                }
                Some(blob.clone())
            }
            None if tree.is_dir(&path) => {
                if write {
                    return Err(is_a_directory(&path));
                }
                None
            }
            None if (self.create || self.create_new) && write => {
                tree.parent_is_dir(&path)?;
                let blob = Blob::default();
                tree.blobs.insert(path.clone(), blob.clone());
                Some(blob)
            }
            None => return Err(not_found(&path)),
        };
        Ok(File { path, blob, pos: AtomicU64::new(0), write, append: self.append })
    }
}

pub struct DirEntry {
    path: PathBuf,
    file_type: FileType,
    len: u64,
}

impl DirEntry {
    pub fn path(&self) -> PathBuf {
        self.path.clone()
    }

    pub fn file_name(&self) -> OsString {
        self.path.file_name().map(|n| n.to_os_string()).unwrap_or_default()
    }

    pub fn file_type(&self) -> io::Result<FileType> {
        Ok(self.file_type)
    }

    pub fn metadata(&self) -> io::Result<Metadata> {
        Ok(Metadata { file_type: self.file_type, len: self.len })
    }
}

/// The entries of a directory, as they were when it was read.
pub struct ReadDir {
    entries: std::vec::IntoIter<DirEntry>,
}

impl Iterator for ReadDir {
    type Item = io::Result<DirEntry>;

    fn next(&mut self) -> Option<io::Result<DirEntry>> {
        self.entries.next().map(Ok)
    }
}

pub fn read_dir(path: impl AsRef<Path>) -> io::Result<ReadDir> {
    let path = key(path.as_ref());
    let tree = store::tree();
    if !tree.is_dir(&path) {
        return Err(if tree.blobs.contains_key(&path) { not_a_directory(&path) } else { not_found(&path) });
    }
    let mut entries: std::collections::BTreeMap<PathBuf, DirEntry> = std::collections::BTreeMap::new();
    let children = tree.blobs.iter().map(|(p, b)| (p, Some(b))).chain(tree.dirs.iter().map(|p| (p, None)));
    for (p, blob) in children {
        let Ok(rel) = p.strip_prefix(&path) else { continue };
        let mut parts = rel.components();
        let Some(first) = parts.next() else { continue };
        let child = path.join(first);
        let nested = parts.next().is_some();
        let len = match blob {
            Some(b) if !nested => store::bytes(b).len() as u64,
            _ => 0,
        };
        let dir = nested || blob.is_none();
        entries.entry(child.clone()).or_insert(DirEntry { path: child, file_type: FileType { dir }, len });
    }
    Ok(ReadDir { entries: entries.into_values().collect::<Vec<_>>().into_iter() })
}

pub fn create_dir_all(path: impl AsRef<Path>) -> io::Result<()> {
    let path = key(path.as_ref());
    let mut tree = store::tree();
    for dir in path.ancestors().filter(|p| !p.as_os_str().is_empty()) {
        if tree.blobs.contains_key(dir) {
            return Err(io::Error::new(io::ErrorKind::AlreadyExists, format!("{}: file exists", dir.display())));
        }
    }
    for dir in path.ancestors().filter(|p| !p.as_os_str().is_empty()) {
        tree.dirs.insert(dir.to_path_buf());
    }
    Ok(())
}

pub fn metadata(path: impl AsRef<Path>) -> io::Result<Metadata> {
    let path = key(path.as_ref());
    let tree = store::tree();
    match tree.blobs.get(&path) {
        Some(blob) => Ok(Metadata { file_type: FileType { dir: false }, len: store::bytes(blob).len() as u64 }),
        None if tree.is_dir(&path) => Ok(Metadata { file_type: FileType { dir: true }, len: 0 }),
        None => Err(not_found(&path)),
    }
}

pub fn exists(path: impl AsRef<Path>) -> io::Result<bool> {
    match metadata(path) {
        Ok(_) => Ok(true),
        Err(e) if e.kind() == io::ErrorKind::NotFound => Ok(false),
        Err(e) => Err(e),
    }
}

pub fn read(path: impl AsRef<Path>) -> io::Result<Vec<u8>> {
    let path = key(path.as_ref());
    let tree = store::tree();
    match tree.blobs.get(&path) {
        Some(blob) => Ok(store::bytes(blob).clone()),
        None if tree.is_dir(&path) => Err(is_a_directory(&path)),
        None => Err(not_found(&path)),
    }
}

pub fn write(path: impl AsRef<Path>, contents: impl AsRef<[u8]>) -> io::Result<()> {
    let file = File::create(path)?;
    (&file).write_all(contents.as_ref())
}

pub fn remove_file(path: impl AsRef<Path>) -> io::Result<()> {
    let path = key(path.as_ref());
    let mut tree = store::tree();
    if tree.blobs.remove(&path).is_some() {
        return Ok(());
    }
    Err(if tree.is_dir(&path) { is_a_directory(&path) } else { not_found(&path) })
}

pub fn remove_dir_all(path: impl AsRef<Path>) -> io::Result<()> {
    let path = key(path.as_ref());
    let mut tree = store::tree();
    if tree.blobs.contains_key(&path) {
        return Err(not_a_directory(&path));
    }
    if path.as_os_str().is_empty() || !tree.is_dir(&path) {
        return Err(not_found(&path));
    }
    tree.blobs.retain(|p, _| !p.starts_with(&path));
    tree.dirs.retain(|p| !p.starts_with(&path));
    Ok(())
}

/// Renames a file (replacing a file at `to`) or a directory (to a path that
/// is free or an empty directory), as `rename(2)` does.
pub fn rename(from: impl AsRef<Path>, to: impl AsRef<Path>) -> io::Result<()> {
    let (from, to) = (key(from.as_ref()), key(to.as_ref()));
    let mut tree = store::tree();
    if from == to {
        return if tree.blobs.contains_key(&from) || tree.is_dir(&from) { Ok(()) } else { Err(not_found(&from)) };
    }
    tree.parent_is_dir(&to)?;
    if let Some(blob) = tree.blobs.get(&from).cloned() {
        if tree.is_dir(&to) {
            return Err(is_a_directory(&to));
        }
        tree.blobs.remove(&from);
        tree.blobs.insert(to, blob);
        return Ok(());
    }
    if from.as_os_str().is_empty() || !tree.is_dir(&from) {
        return Err(not_found(&from));
    }
    if tree.blobs.contains_key(&to) {
        return Err(not_a_directory(&to));
    }
    if to.starts_with(&from) {
        return Err(io::Error::new(io::ErrorKind::InvalidInput, format!("{}: cannot move a directory into itself", to.display())));
    }
    if tree.blobs.keys().chain(tree.dirs.iter()).any(|p| p != &to && p.starts_with(&to)) {
        return Err(io::Error::new(io::ErrorKind::DirectoryNotEmpty, format!("{}: directory not empty", to.display())));
    }
    let moved = |p: &Path| to.join(p.strip_prefix(&from).expect("the path lies under the renamed directory"));
    let blobs: Vec<(PathBuf, Blob)> = tree.blobs.iter().filter(|(p, _)| p.starts_with(&from)).map(|(p, b)| (moved(p), b.clone())).collect();
    let dirs: Vec<PathBuf> = tree.dirs.iter().filter(|p| p.starts_with(&from)).map(|p| moved(p)).collect();
    tree.blobs.retain(|p, _| !p.starts_with(&from));
    tree.dirs.retain(|p| !p.starts_with(&from));
    tree.blobs.extend(blobs);
    tree.dirs.extend(dirs);
    tree.dirs.insert(to);
    Ok(())
}

#[cfg(test)]
mod tests {
    use super::*;

    fn kind(r: io::Result<impl Sized>) -> io::ErrorKind {
        r.err().map_or(io::ErrorKind::Other, |e| e.kind())
    }

    // One test: the store is process-wide, and tests run on several threads.
    #[test]
    fn files_and_directories_behave_as_on_disk() {
        let _guard = store::TEST_LOCK.lock().unwrap_or_else(|e| e.into_inner());
        let root = Path::new("blob-fs-test");
        store::remove_under(root);

        // Creating needs the parent directory; opening a missing file fails.
        assert_eq!(kind(OpenOptions::new().write(true).create(true).open(root.join("m/a"))), io::ErrorKind::NotFound);
        assert_eq!(kind(File::open(root.join("missing"))), io::ErrorKind::NotFound);
        create_dir_all(root.join("m")).expect("mkdir");
        let file = OpenOptions::new().read(true).write(true).create(true).truncate(false).open(root.join("m/a")).expect("open");

        // Positional writes through the cursor, a gap reading as zeros.
        let mut h = &file;
        h.seek(SeekFrom::Start(2)).expect("seek");
        h.write_all(b"xy").expect("write");
        assert_eq!(read(root.join("m/a")).expect("read"), b"\0\0xy");
        h.seek(SeekFrom::Start(1)).expect("seek");
        let mut buf = [0u8; 3];
        h.read_exact(&mut buf).expect("read");
        assert_eq!(&buf, b"\0xy");
        assert_eq!(kind(h.read_exact(&mut buf)), io::ErrorKind::UnexpectedEof, "a read past the end fails");
        file.set_len(3).expect("cut");
        assert_eq!(file.metadata().expect("meta").len(), 3);
        file.sync_data().expect("sync is a no-op");

        // A read-only handle refuses writes; `create` truncates.
        let reader = File::open(root.join("m/a")).expect("open");
        assert_eq!(kind((&reader).write_all(b"z")), io::ErrorKind::PermissionDenied);
        write(root.join("m/b"), b"hello").expect("write");
        write(root.join("m/b"), b"hi").expect("rewrite");
        assert_eq!(read(root.join("m/b")).expect("read"), b"hi");
        assert_eq!(kind(OpenOptions::new().write(true).create_new(true).open(root.join("m/b"))), io::ErrorKind::AlreadyExists);
        let mut log = OpenOptions::new().append(true).open(root.join("m/b")).expect("open");
        log.seek(SeekFrom::Start(0)).expect("seek");
        log.write_all(b"!").expect("an append writes at the end");
        assert_eq!(read(root.join("m/b")).expect("read"), b"hi!");
        write(root.join("m/b"), b"hi").expect("rewrite");

        // A handle follows its blob through a rename and keeps a replaced one.
        write(root.join("m/b.tmp"), b"new").expect("write");
        let old = File::open(root.join("m/b")).expect("open");
        rename(root.join("m/b.tmp"), root.join("m/b")).expect("rename");
        assert_eq!(read(root.join("m/b")).expect("read"), b"new");
        let mut kept = Vec::new();
        (&old).read_to_end(&mut kept).expect("read");
        assert_eq!(kept, b"hi");
        assert!(!exists(root.join("m/b.tmp")).expect("exists"));

        // Directories: listing, metadata, opening one to sync it, renaming
        // and removing a tree.
        write(root.join("m/sub/c"), b"c").expect_err("the parent directory is missing");
        create_dir_all(root.join("m/sub/deeper")).expect("mkdir");
        write(root.join("m/sub/c"), b"c").expect("write");
        let names: Vec<(OsString, bool)> =
            read_dir(root.join("m")).expect("ls").map(|e| e.expect("entry")).map(|e| (e.file_name(), e.file_type().expect("type").is_dir())).collect();
        assert_eq!(names, [("a".into(), false), ("b".into(), false), ("sub".into(), true)]);
        let b_entry = read_dir(root.join("m")).expect("ls").nth(1).expect("b").expect("entry");
        assert_eq!((b_entry.path(), b_entry.metadata().expect("meta").len()), (root.join("m/b"), 3));
        assert!(metadata(root.join("m/sub/deeper")).expect("meta").is_dir());
        File::open(root.join("m/sub")).expect("open a directory").sync_all().expect("sync");
        assert_eq!(kind(OpenOptions::new().write(true).open(root.join("m/sub"))), io::ErrorKind::IsADirectory);
        assert_eq!(kind(create_dir_all(root.join("m/a/x"))), io::ErrorKind::AlreadyExists);
        rename(root.join("m/sub"), root.join("n")).expect("rename a directory");
        assert_eq!(read(root.join("n/c")).expect("read"), b"c");
        assert!(metadata(root.join("n/deeper")).expect("meta").is_dir());
        assert!(!exists(root.join("m/sub")).expect("exists"));
        create_dir_all(root.join("full/x")).expect("mkdir");
        assert_eq!(kind(rename(root.join("n"), root.join("full"))), io::ErrorKind::DirectoryNotEmpty);
        assert!(exists(root.join("./m/a")).expect("a `.` names the same path"));
        remove_file(root.join("m/a")).expect("rm");
        assert_eq!(kind(remove_file(root.join("m/a"))), io::ErrorKind::NotFound);
        remove_dir_all(root).expect("rm -r");
        assert!(store::under(root).is_empty());
        assert_eq!(kind(read_dir(root)), io::ErrorKind::NotFound);
    }
}
