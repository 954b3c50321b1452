//! The arena-blob store: whole files held in memory, keyed by path.
//!
//! In a browser there is no file system the engine may use. There every file
//! the database opens (columns, tombstones, manifests, logs, the journal) is
//! a blob here, and `persist` moves the blobs of one database to and from the
//! browser's durable storage. Elsewhere the store is an ordinary map that the
//! replica's logic and its tests use as they would in the browser.
//!
//! One worker owns the store; the lock only keeps the map sound.

use std::collections::BTreeMap;
use std::path::{Path, PathBuf};
use std::sync::Mutex;

static BLOBS: Mutex<BTreeMap<PathBuf, Vec<u8>>> = Mutex::new(BTreeMap::new());

fn blobs() -> std::sync::MutexGuard<'static, BTreeMap<PathBuf, Vec<u8>>> {
    BLOBS.lock().unwrap_or_else(|e| e.into_inner())
}

/// Drops every blob.
pub fn clear() {
    blobs().clear();
}

/// A copy of the blob at `path`, or none.
pub fn get(path: &Path) -> Option<Vec<u8>> {
    blobs().get(path).cloned()
}

/// Stores `bytes` under `path`, replacing what was there.
pub fn put(path: &Path, bytes: Vec<u8>) {
    blobs().insert(path.to_path_buf(), bytes);
}

/// Removes the blob at `path`; true when there was one.
pub fn remove(path: &Path) -> bool {
    blobs().remove(path).is_some()
}

/// Whether a blob is stored at `path`.
pub fn contains(path: &Path) -> bool {
    blobs().contains_key(path)
}

/// The length of the blob at `path`, or none.
pub fn len(path: &Path) -> Option<u64> {
    blobs().get(path).map(|b| b.len() as u64)
}

/// Copies of every blob whose path lies under `root`, in path order.
pub fn under(root: &Path) -> Vec<(PathBuf, Vec<u8>)> {
    blobs().iter().filter(|(p, _)| p.starts_with(root)).map(|(p, b)| (p.clone(), b.clone())).collect()
}

/// Removes every blob under `root`.
pub fn remove_under(root: &Path) {
    blobs().retain(|p, _| !p.starts_with(root));
}

/// Moves the blob at `from` to `to`, replacing `to`; false when `from` is missing.
pub fn rename(from: &Path, to: &Path) -> bool {
    let mut map = blobs();
    match map.remove(from) {
        Some(bytes) => {
            map.insert(to.to_path_buf(), bytes);
            true
        }
        None => false,
    }
}

/// Runs `f` on the blob at `path`, created empty when missing.
pub fn with_mut<R>(path: &Path, f: impl FnOnce(&mut Vec<u8>) -> R) -> R {
    f(blobs().entry(path.to_path_buf()).or_default())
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
