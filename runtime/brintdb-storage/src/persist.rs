//! Durable dumps of the arena-blob store (`store`) for the browser replica.
//!
//! `hydrate` loads one database's stored dump into the store; `commit` writes
//! the store's blobs of that database as the new dump. A commit copies the
//! blobs before it first waits, so frames applied while it writes stay out of
//! the dump: the columns and the watermark written with them are always one
//! state. Each dump replaces the previous one atomically, so a crash or a
//! second tab never hydrates a mix of two. The layouts are in
//! `runtime/FORMATS.md`.
//!
//! Off the browser both backends are the host test backend: dumps kept in
//! process memory, with the same copy, write and switch steps.

use std::fmt;
use std::path::{Path, PathBuf};

use crate::store;

/// The browser storage a replica persists to.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Backend {
    IndexedDb,
    Opfs,
}

impl Backend {
    /// "opfs" gives OPFS; every other name gives IndexedDB.
    pub fn from_str_lossy(name: &str) -> Backend {
        if name == "opfs" { Backend::Opfs } else { Backend::IndexedDb }
    }
}

/// Why a dump could not be loaded or written.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct PersistError {
    pub message: String,
}

impl PersistError {
    pub(crate) fn new(message: impl Into<String>) -> Self {
        PersistError { message: message.into() }
    }
}

impl fmt::Display for PersistError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl std::error::Error for PersistError {}

/// One database's blobs, keyed by their path below the database's root.
pub(crate) type Dump = Vec<(String, Vec<u8>)>;

/// The store's blobs under `db_name`, copied now.
pub(crate) fn copy_dump(db_name: &str) -> Result<Dump, PersistError> {
    let root = Path::new(db_name);
    store::under(root)
        .into_iter()
        .map(|(path, bytes)| {
            let rel = path.strip_prefix(root).map_err(|_| PersistError::new("blob outside its database"))?;
            let rel = rel.to_str().ok_or_else(|| PersistError::new(format!("blob path {rel:?} is not UTF-8")))?;
            Ok((rel.to_owned(), bytes))
        })
        .collect()
}

/// Replaces the store's blobs under `db_name` by `dump`. A path that would
/// leave the database's root is refused.
pub(crate) fn load_dump(db_name: &str, dump: Dump) -> Result<(), PersistError> {
    let root = PathBuf::from(db_name);
    let mut blobs = Vec::with_capacity(dump.len());
    for (rel, bytes) in dump {
        let rel_path = Path::new(&rel);
        if rel.is_empty() || !rel_path.components().all(|c| matches!(c, std::path::Component::Normal(_))) {
            return Err(PersistError::new(format!("stored blob path {rel:?} is not inside the database")));
        }
        blobs.push((root.join(rel_path), bytes));
    }
    store::remove_under(&root);
    for (path, bytes) in blobs {
        store::put(&path, bytes);
    }
    Ok(())
}

/// Loads the stored dump of `db_name` into the store; a database never
/// committed loads nothing.
pub async fn hydrate(backend: Backend, db_name: &str) -> Result<(), PersistError> {
    let dump = backend_impl::read(backend, db_name).await?;
    match dump {
        Some(dump) => load_dump(db_name, dump),
        None => Ok(()),
    }
}

/// Writes the store's blobs of `db_name` as its new dump, replacing the old
/// one in one step.
pub async fn commit(backend: Backend, db_name: &str) -> Result<(), PersistError> {
    let dump = copy_dump(db_name)?;
    backend_impl::write(backend, db_name, dump).await
}

#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
use host as backend_impl;
#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
use browser as backend_impl;

/// The browser backends are not part of this build yet: every load and write
/// fails with a message that says so, rather than pretending to persist.
#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
mod browser {
    use super::{Backend, Dump, PersistError};

    fn missing(backend: Backend) -> PersistError {
        PersistError::new(format!("the {backend:?} backend is not available in this build of brintdb-storage"))
    }

    pub(crate) async fn read(backend: Backend, _db_name: &str) -> Result<Option<Dump>, PersistError> {
        Err(missing(backend))
    }

    pub(crate) async fn write(backend: Backend, _db_name: &str, _dump: Dump) -> Result<(), PersistError> {
        Err(missing(backend))
    }
}

/// The host test backend: each database's dumps as generations in process
/// memory, with a pointer to the current one, switched after a generation is
/// fully written.
#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
pub mod host {
    use super::{Backend, Dump, PersistError};
    use std::collections::{BTreeMap, HashMap};
    use std::sync::Mutex;
    use std::sync::atomic::{AtomicBool, Ordering};

    #[derive(Default)]
    struct Stored {
        generations: BTreeMap<u64, Dump>,
        current: Option<u64>,
    }

    static DUMPS: Mutex<Option<HashMap<(bool, String), Stored>>> = Mutex::new(None);
    static REFUSE_WRITES: AtomicBool = AtomicBool::new(false);
    static STOP_BEFORE_SWITCH: AtomicBool = AtomicBool::new(false);

    fn key(backend: Backend, db_name: &str) -> (bool, String) {
        (backend == Backend::Opfs, db_name.to_owned())
    }

    /// Makes every later write fail, as a full quota does.
    pub fn refuse_writes(refuse: bool) {
        REFUSE_WRITES.store(refuse, Ordering::SeqCst);
    }

    /// Makes the next commit stop after writing its generation and before
    /// switching to it, as a crash there would.
    pub fn stop_next_commit_before_switch() {
        STOP_BEFORE_SWITCH.store(true, Ordering::SeqCst);
    }

    /// The number of generations kept for a database (the current one, plus
    /// one left by a commit that stopped before its switch).
    pub fn generations(backend: Backend, db_name: &str) -> usize {
        let dumps = DUMPS.lock().unwrap_or_else(|e| e.into_inner());
        dumps.as_ref().and_then(|d| d.get(&key(backend, db_name))).map_or(0, |s| s.generations.len())
    }

    pub(crate) async fn read(backend: Backend, db_name: &str) -> Result<Option<Dump>, PersistError> {
        let dumps = DUMPS.lock().unwrap_or_else(|e| e.into_inner());
        let Some(stored) = dumps.as_ref().and_then(|d| d.get(&key(backend, db_name))) else { return Ok(None) };
        Ok(stored.current.and_then(|g| stored.generations.get(&g)).cloned())
    }

    pub(crate) async fn write(backend: Backend, db_name: &str, dump: Dump) -> Result<(), PersistError> {
        if REFUSE_WRITES.load(Ordering::SeqCst) {
            return Err(PersistError::new("quota exceeded"));
        }
        let mut dumps = DUMPS.lock().unwrap_or_else(|e| e.into_inner());
        let stored = dumps.get_or_insert_with(HashMap::new).entry(key(backend, db_name)).or_default();
        let generation = stored.generations.keys().next_back().map_or(1, |g| g + 1);
        stored.generations.insert(generation, dump);
        if STOP_BEFORE_SWITCH.swap(false, Ordering::SeqCst) {
            return Err(PersistError::new("stopped before the switch"));
        }
        stored.current = Some(generation);
        // Older generations, a stopped commit's included, are no longer reachable.
        stored.generations.retain(|g, _| *g == generation);
        Ok(())
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::future::Future;
    use std::pin::pin;
    use std::task::{Context, Poll, Waker};

    fn block_on<F: Future>(future: F) -> F::Output {
        let mut future = pin!(future);
        let mut cx = Context::from_waker(Waker::noop());
        loop {
            if let Poll::Ready(out) = future.as_mut().poll(&mut cx) {
                return out;
            }
        }
    }

    fn blob(db: &str, rel: &str) -> Option<Vec<u8>> {
        store::get(&Path::new(db).join(rel))
    }

    #[test]
    fn backend_names() {
        for (name, backend) in
            [("opfs", Backend::Opfs), ("indexeddb", Backend::IndexedDb), ("OPFS", Backend::IndexedDb), ("", Backend::IndexedDb)]
        {
            assert_eq!(Backend::from_str_lossy(name), backend, "{name:?}");
        }
    }

    #[test]
    fn commit_then_hydrate_and_interrupted_or_refused_commits() {
        let _guard = store::TEST_LOCK.lock().unwrap_or_else(|e| e.into_inner());
        for backend in [Backend::IndexedDb, Backend::Opfs] {
            let db = format!("persist-test-{backend:?}");
            store::put(&Path::new(&db).join("user/id.col"), vec![1, 2, 3]);
            store::put(&Path::new(&db).join("_watermark"), 7u64.to_le_bytes().to_vec());
            store::put(Path::new("persist-test-elsewhere/x"), vec![0]);
            block_on(commit(backend, &db)).expect("commit");

            // A commit that stops between its copy and its switch leaves the
            // previous dump current.
            store::put(&Path::new(&db).join("user/id.col"), vec![9]);
            host::stop_next_commit_before_switch();
            assert!(block_on(commit(backend, &db)).is_err());
            store::remove_under(Path::new(&db));
            block_on(hydrate(backend, &db)).expect("hydrate");
            assert_eq!(blob(&db, "user/id.col"), Some(vec![1, 2, 3]));
            assert_eq!(blob(&db, "_watermark"), Some(7u64.to_le_bytes().to_vec()));

            // A refused write fails and keeps the previous dump.
            store::put(&Path::new(&db).join("user/id.col"), vec![8]);
            host::refuse_writes(true);
            let refused = block_on(commit(backend, &db));
            host::refuse_writes(false);
            assert_eq!(refused, Err(PersistError::new("quota exceeded")));
            block_on(hydrate(backend, &db)).expect("hydrate");
            assert_eq!(blob(&db, "user/id.col"), Some(vec![1, 2, 3]));

            // The next commit replaces the dump and drops the stale generations.
            store::put(&Path::new(&db).join("extra"), vec![5]);
            block_on(commit(backend, &db)).expect("commit");
            assert_eq!(host::generations(backend, &db), 1);
            store::remove_under(Path::new(&db));
            block_on(hydrate(backend, &db)).expect("hydrate");
            assert_eq!(blob(&db, "extra"), Some(vec![5]));
            assert!(store::under(Path::new(&db)).iter().all(|(p, _)| p.starts_with(&db)));
        }
        // A database never committed hydrates to nothing, leaving others alone.
        block_on(hydrate(Backend::Opfs, "persist-test-never")).expect("hydrate");
        assert!(store::under(Path::new("persist-test-never")).is_empty());
        assert!(store::contains(Path::new("persist-test-elsewhere/x")));
    }

    #[test]
    fn dumps_cannot_name_paths_outside_their_database() {
        for rel in ["../escape", "/abs", "", "a/../../b"] {
            assert!(load_dump("persist-test-paths", vec![(rel.to_owned(), vec![1])]).is_err(), "{rel:?}");
        }
    }
}
