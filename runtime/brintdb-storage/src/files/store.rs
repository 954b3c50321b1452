//! The arena-blob store: whole files held in memory, keyed by path.
//!
//! In a browser there is no file system the engine may use. There every file
//! the database opens (columns, tombstones, manifests, logs, the journal) is
//! a blob here, opened through `fs`, and `persist` moves the blobs of one
//! database to and from the browser's durable storage. Elsewhere the store is
//! an ordinary map that the replica's logic and its tests use as they would
//! in the browser.
//!
//! A blob is shared by the path that names it and by every open handle, as a
//! file's inode is: a rename moves it, and a handle keeps a removed or
//! replaced blob alive. Directories are the ones made by `create_dir_all` and
//! every proper ancestor of a blob; they hold no bytes and are not persisted.
//!
//! One worker owns the store; the locks only keep it sound. The map's lock is
//! always taken before a blob's, never the other way round.

use std::collections::{BTreeMap, BTreeSet};
use std::path::{Path, PathBuf};
use std::sync::{Arc, Mutex, MutexGuard};

pub(crate) type Blob = Arc<Mutex<Vec<u8>>>;

#[derive(Default)]
pub(crate) struct Tree {
    pub(crate) blobs: BTreeMap<PathBuf, Blob>,
    pub(crate) dirs: BTreeSet<PathBuf>,
}

static TREE: Mutex<Tree> = Mutex::new(Tree { blobs: BTreeMap::new(), dirs: BTreeSet::new() });

pub(crate) fn tree() -> MutexGuard<'static, Tree> {
    TREE.lock().unwrap_or_else(|e| e.into_inner())
}

pub(crate) fn bytes(blob: &Blob) -> MutexGuard<'_, Vec<u8>> {
    blob.lock().unwrap_or_else(|e| e.into_inner())
}

/// Drops every blob and directory.
pub fn clear() {
    let mut tree = tree();
    tree.blobs.clear();
    tree.dirs.clear();
}

/// A copy of the blob at `path`, or none.
pub fn get(path: &Path) -> Option<Vec<u8>> {
    tree().blobs.get(path).map(|b| bytes(b).clone())
}

/// Stores `bytes` under `path` as a new blob, replacing what was there.
pub fn put(path: &Path, bytes: Vec<u8>) {
    tree().blobs.insert(path.to_path_buf(), Arc::new(Mutex::new(bytes)));
}

/// Removes the blob at `path`; true when there was one.
pub fn remove(path: &Path) -> bool {
    tree().blobs.remove(path).is_some()
}

/// Whether a blob is stored at `path`.
pub fn contains(path: &Path) -> bool {
    tree().blobs.contains_key(path)
}

/// The length of the blob at `path`, or none.
pub fn len(path: &Path) -> Option<u64> {
    tree().blobs.get(path).map(|b| bytes(b).len() as u64)
}

/// Copies of every blob whose path lies under `root`, in path order, all
/// taken in one step.
pub fn under(root: &Path) -> Vec<(PathBuf, Vec<u8>)> {
    tree().blobs.iter().filter(|(p, _)| p.starts_with(root)).map(|(p, b)| (p.clone(), bytes(b).clone())).collect()
}

/// Removes every blob and directory under `root`.
pub fn remove_under(root: &Path) {
    let mut tree = tree();
    tree.blobs.retain(|p, _| !p.starts_with(root));
    tree.dirs.retain(|p| !p.starts_with(root));
}

/// Moves the blob at `from` to `to`, replacing `to`; false when `from` is missing.
pub fn rename(from: &Path, to: &Path) -> bool {
    let mut tree = tree();
    match tree.blobs.remove(from) {
        Some(blob) => {
            tree.blobs.insert(to.to_path_buf(), blob);
            true
        }
        None => false,
    }
}

/// Runs `f` on the blob at `path`, created empty when missing.
pub fn with_mut<R>(path: &Path, f: impl FnOnce(&mut Vec<u8>) -> R) -> R {
    let blob = tree().blobs.entry(path.to_path_buf()).or_default().clone();
    f(&mut bytes(&blob))
}

/// Serializes the tests that use the process-wide store.
#[cfg(test)]
pub(crate) static TEST_LOCK: Mutex<()> = Mutex::new(());

#[cfg(test)]
mod tests {
    use super::*;

    // One test: the store is process-wide, and tests run on several threads.
    #[test]
    fn blobs_by_path() {
        let _guard = TEST_LOCK.lock().unwrap_or_else(|e| e.into_inner());
        let root = Path::new("store-test");
        put(&root.join("a"), vec![1, 2]);
        put(&root.join("b/c"), vec![3]);
        put(Path::new("store-test-other/x"), vec![9]);
        assert_eq!(get(&root.join("a")), Some(vec![1, 2]));
        assert_eq!(len(&root.join("b/c")), Some(1));
        let keys: Vec<PathBuf> = under(root).into_iter().map(|(p, _)| p).collect();
        assert_eq!(keys, vec![root.join("a"), root.join("b/c")], "a sibling with the same prefix is not under it");
        assert!(rename(&root.join("a"), &root.join("d")));
        assert!(!contains(&root.join("a")));
        with_mut(&root.join("d"), |b| b.push(7));
        assert_eq!(get(&root.join("d")), Some(vec![1, 2, 7]));
        remove_under(root);
        assert!(under(root).is_empty());
        assert!(remove(Path::new("store-test-other/x")));
    }
}
