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

use crate::files::store;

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
#[derive(Clone, PartialEq, Eq)]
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

/// The message alone, as `Display` gives it: callers put `{e:?}` into the
/// texts they show.
impl fmt::Debug for PersistError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl std::error::Error for PersistError {}

/// One database's blobs, keyed by their path below the database's root.
pub(crate) type Dump = Vec<(String, Vec<u8>)>;

/// The first bytes of a dump file.
const DUMP_MAGIC: &[u8; 8] = b"BRINTDMP";
const DUMP_VERSION: u32 = 1;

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

/// A dump as one byte string, the form every backend stores (layout in
/// `runtime/FORMATS.md`).
pub(crate) fn encode_dump(dump: &Dump) -> Result<Vec<u8>, PersistError> {
    let too_big = || PersistError::new("dump too large to store");
    let size = dump.iter().map(|(p, b)| 12 + p.len() + b.len()).sum::<usize>() + 20;
    let mut out = Vec::with_capacity(size);
    out.extend_from_slice(DUMP_MAGIC);
    out.extend_from_slice(&DUMP_VERSION.to_le_bytes());
    out.extend_from_slice(&u32::try_from(dump.len()).map_err(|_| too_big())?.to_le_bytes());
    for (path, bytes) in dump {
        out.extend_from_slice(&u32::try_from(path.len()).map_err(|_| too_big())?.to_le_bytes());
        out.extend_from_slice(path.as_bytes());
        out.extend_from_slice(&(bytes.len() as u64).to_le_bytes());
        out.extend_from_slice(bytes);
    }
    let crc = crc32fast::hash(&out);
    out.extend_from_slice(&crc.to_le_bytes());
    Ok(out)
}

/// The dump a stored byte string holds; a damaged one is an error, never a
/// partial dump.
pub(crate) fn decode_dump(bytes: &[u8]) -> Result<Dump, PersistError> {
    let damaged = |what: &str| PersistError::new(format!("stored dump is damaged: {what}"));
    if bytes.len() < 20 || &bytes[..8] != DUMP_MAGIC {
        return Err(damaged("not a dump"));
    }
    let (body, crc) = bytes.split_at(bytes.len() - 4);
    if crc32fast::hash(body) != u32::from_le_bytes(crc.try_into().expect("four bytes")) {
        return Err(damaged("checksum mismatch"));
    }
    let mut at = 8;
    let mut take = |n: usize| -> Result<&[u8], PersistError> {
        let end = at + n;
        let part = body.get(at..end).ok_or_else(|| damaged("truncated"))?;
        at = end;
        Ok(part)
    };
    let u32_at = |b: &[u8]| u32::from_le_bytes(b.try_into().expect("four bytes"));
    let version = u32_at(take(4)?);
    if version != DUMP_VERSION {
        return Err(PersistError::new(format!("stored dump has version {version}; this build reads version {DUMP_VERSION}")));
    }
    let count = u32_at(take(4)?) as usize;
    let mut dump = Vec::new();
    for _ in 0..count {
        let path_len = u32_at(take(4)?) as usize;
        let path = std::str::from_utf8(take(path_len)?).map_err(|_| damaged("a blob path is not UTF-8"))?.to_owned();
        let len = u64::from_le_bytes(take(8)?.try_into().expect("eight bytes"));
        let len = usize::try_from(len).map_err(|_| damaged("truncated"))?;
        dump.push((path, take(len)?.to_vec()));
    }
    if at != body.len() {
        return Err(damaged("bytes after the last blob"));
    }
    Ok(dump)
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

/// A database name is a relative path of plain components, as the store's
/// keys and the browser's storage names need.
fn check_db_name(db_name: &str) -> Result<(), PersistError> {
    if !db_name.split('/').all(|part| !part.is_empty() && part != "." && part != "..") {
        return Err(PersistError::new(format!("database name {db_name:?} is not a relative path of plain names")));
    }
    Ok(())
}

/// Loads the stored dump of `db_name` into the store; a database never
/// committed loads nothing.
pub async fn hydrate(backend: Backend, db_name: &str) -> Result<(), PersistError> {
    check_db_name(db_name)?;
    match backend_impl::read(backend, db_name).await? {
        Some(bytes) => load_dump(db_name, decode_dump(&bytes)?),
        None => Ok(()),
    }
}

/// Writes the store's blobs of `db_name` as its new dump, replacing the old
/// one in one step.
pub async fn commit(backend: Backend, db_name: &str) -> Result<(), PersistError> {
    check_db_name(db_name)?;
    // Copied before the first await: frames applied while the dump is being
    // written belong to the next commit.
    let bytes = encode_dump(&copy_dump(db_name)?)?;
    backend_impl::write(backend, db_name, bytes).await
}

#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
use host as backend_impl;
#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
use browser as backend_impl;

/// The browser's durable storage, reached from a window or a worker.
///
/// IndexedDB: the database "brintdb-replica" (made at version 1, raised by
/// one when something else made it without its store), object store
/// "dumps", one record per replica database, keyed by its name, holding the
/// encoded dump; a commit is one `put` in one read-write transaction and
/// counts as done when the transaction completes.
///
/// OPFS: the directory `brintdb-replica/<db_name>/` holds `gen-<n>.dump`
/// files and `CURRENT`, the decimal number of the current generation. A
/// commit writes the next generation whole, then rewrites `CURRENT`; a
/// writable stream replaces its file only when it is closed, so that close is
/// the one switch. The previous generation is removed afterwards.
#[cfg(all(target_arch = "wasm32", target_os = "unknown"))]
mod browser {
    use super::{Backend, PersistError};
    use js_sys::{Promise, Reflect, Uint8Array};
    use std::cell::RefCell;
    use wasm_bindgen::{JsCast, JsValue, closure::Closure};
    use wasm_bindgen_futures::JsFuture;
    use web_sys::{
        Blob, DomException, FileSystemDirectoryHandle, FileSystemFileHandle, FileSystemGetDirectoryOptions, FileSystemGetFileOptions,
        FileSystemWritableFileStream, IdbDatabase, IdbFactory, IdbOpenDbRequest, IdbRequest, IdbTransaction, IdbTransactionMode,
        StorageManager,
    };

    const IDB_NAME: &str = "brintdb-replica";
    const IDB_STORE: &str = "dumps";
    const OPFS_DIR: &str = "brintdb-replica";
    const CURRENT: &str = "CURRENT";

    /// The text of a JavaScript error or DOM exception.
    fn describe(what: &str, err: &JsValue) -> PersistError {
        let text = if let Some(e) = err.dyn_ref::<DomException>() {
            format!("{}: {}", e.name(), e.message())
        } else if let Some(e) = err.dyn_ref::<js_sys::Error>() {
            String::from(e.to_string())
        } else if let Some(s) = err.as_string() {
            s
        } else {
            format!("{err:?}")
        };
        PersistError::new(format!("{what}: {text}"))
    }

    fn global_property(name: &str) -> Result<JsValue, PersistError> {
        let value = Reflect::get(&js_sys::global(), &JsValue::from_str(name)).map_err(|e| describe(name, &e))?;
        if value.is_undefined() || value.is_null() {
            return Err(PersistError::new(format!("{name} is not available in this context")));
        }
        Ok(value)
    }

    async fn wait(what: &str, promise: Promise) -> Result<JsValue, PersistError> {
        JsFuture::from(promise).await.map_err(|e| describe(what, &e))
    }

    /// Settles when `request` succeeds (its result) or fails (its error).
    async fn request(what: &str, request: &IdbRequest) -> Result<JsValue, PersistError> {
        let done = Promise::new(&mut |resolve, reject| {
            request.set_onsuccess(Some(&resolve));
            request.set_onerror(Some(&reject));
        });
        let outcome = JsFuture::from(done).await;
        request.set_onsuccess(None);
        request.set_onerror(None);
        match outcome {
            Ok(_) => request.result().map_err(|e| describe(what, &e)),
            Err(_) => Err(match request.error() {
                Ok(Some(e)) => describe(what, &e.into()),
                _ => PersistError::new(format!("{what}: the request failed")),
            }),
        }
    }

    /// Settles when `tx` has committed, or fails with why it aborted.
    async fn completed(what: &str, tx: &IdbTransaction) -> Result<(), PersistError> {
        let done = Promise::new(&mut |resolve, reject| {
            tx.set_oncomplete(Some(&resolve));
            tx.set_onerror(Some(&reject));
            tx.set_onabort(Some(&reject));
        });
        let outcome = JsFuture::from(done).await;
        tx.set_oncomplete(None);
        tx.set_onerror(None);
        tx.set_onabort(None);
        match outcome {
            Ok(_) => Ok(()),
            Err(_) => Err(match tx.error() {
                Some(e) => describe(what, &e.into()),
                None => PersistError::new(format!("{what}: the transaction was aborted")),
            }),
        }
    }

    async fn open_idb() -> Result<IdbDatabase, PersistError> {
        // Whatever version the database is at: a version this code once
        // raised stays raised, and an older number would be refused.
        let db = open_idb_at(None).await?;
        if db.object_store_names().contains(IDB_STORE) {
            return Ok(db);
        }
        // Something else on the page made the database without our store (an
        // open with no version does that); only an upgrade can add it.
        let next = db.version() as u32 + 1;
        db.close();
        let db = open_idb_at(Some(next)).await?;
        if db.object_store_names().contains(IDB_STORE) {
            Ok(db)
        } else {
            db.close();
            Err(PersistError::new(format!("IndexedDB open: the database \"{IDB_NAME}\" has no \"{IDB_STORE}\" store")))
        }
    }

    async fn open_idb_at(version: Option<u32>) -> Result<IdbDatabase, PersistError> {
        let factory: IdbFactory = global_property("indexedDB")?.dyn_into().map_err(|e| describe("indexedDB", &e))?;
        let open: IdbOpenDbRequest = match version {
            Some(version) => factory.open_with_u32(IDB_NAME, version),
            None => factory.open(IDB_NAME),
        }
        .map_err(|e| describe("IndexedDB open", &e))?;
        let upgrading = open.clone();
        let upgrade = Closure::<dyn FnMut(web_sys::Event)>::new(move |_event| {
            if let Some(db) = upgrading.result().ok().and_then(|r| r.dyn_into::<IdbDatabase>().ok()) {
                if !db.object_store_names().contains(IDB_STORE) {
                    // A failure here aborts the upgrade, which fails the open.
                    let _ = db.create_object_store(IDB_STORE);
                }
            }
        });
        open.set_onupgradeneeded(Some(upgrade.as_ref().unchecked_ref()));
        let db = request("IndexedDB open", &open).await;
        open.set_onupgradeneeded(None);
        drop(upgrade);
        db?.dyn_into().map_err(|e| describe("IndexedDB open", &e))
    }

    async fn idb_read(db_name: &str) -> Result<Option<Vec<u8>>, PersistError> {
        let db = open_idb().await?;
        let result = async {
            let tx = db.transaction_with_str_and_mode(IDB_STORE, IdbTransactionMode::Readonly).map_err(|e| describe("IndexedDB read", &e))?;
            let store = tx.object_store(IDB_STORE).map_err(|e| describe("IndexedDB read", &e))?;
            let get = store.get(&JsValue::from_str(db_name)).map_err(|e| describe("IndexedDB read", &e))?;
            let value = request("IndexedDB read", &get).await?;
            if value.is_undefined() {
                return Ok(None);
            }
            let bytes: Uint8Array = value.dyn_into().map_err(|_| PersistError::new("IndexedDB read: the stored dump is not a byte array"))?;
            Ok(Some(bytes.to_vec()))
        }
        .await;
        db.close();
        result
    }

    async fn idb_write(db_name: &str, bytes: Vec<u8>) -> Result<(), PersistError> {
        let db = open_idb().await?;
        let result = async {
            let tx = db.transaction_with_str_and_mode(IDB_STORE, IdbTransactionMode::Readwrite).map_err(|e| describe("IndexedDB write", &e))?;
            let store = tx.object_store(IDB_STORE).map_err(|e| describe("IndexedDB write", &e))?;
            let value = Uint8Array::from(bytes.as_slice());
            drop(bytes);
            store.put_with_key(&value, &JsValue::from_str(db_name)).map_err(|e| describe("IndexedDB write", &e))?;
            completed("IndexedDB write", &tx).await
        }
        .await;
        db.close();
        result
    }

    /// `brintdb-replica/<db_name>/` in the origin's private file system,
    /// created when `create` says so; none when it is missing.
    async fn opfs_dir(db_name: &str, create: bool) -> Result<Option<FileSystemDirectoryHandle>, PersistError> {
        let navigator = global_property("navigator")?;
        let storage = Reflect::get(&navigator, &JsValue::from_str("storage")).map_err(|e| describe("navigator.storage", &e))?;
        let storage: StorageManager = storage.dyn_into().map_err(|_| PersistError::new("navigator.storage is not available in this context"))?;
        let mut dir: FileSystemDirectoryHandle = wait("OPFS", storage.get_directory()).await?.unchecked_into();
        let options = FileSystemGetDirectoryOptions::new();
        options.set_create(create);
        for name in std::iter::once(OPFS_DIR).chain(db_name.split('/')) {
            match JsFuture::from(dir.get_directory_handle_with_options(name, &options)).await {
                Ok(next) => dir = next.unchecked_into(),
                Err(e) if !create && is_not_found(&e) => return Ok(None),
                Err(e) => return Err(describe("OPFS", &e)),
            }
        }
        Ok(Some(dir))
    }

    fn is_not_found(err: &JsValue) -> bool {
        err.dyn_ref::<DomException>().is_some_and(|e| e.name() == "NotFoundError")
    }

    /// The bytes of `name` in `dir`; none when there is no such file.
    async fn opfs_read_file(dir: &FileSystemDirectoryHandle, name: &str) -> Result<Option<Vec<u8>>, PersistError> {
        let handle: FileSystemFileHandle = match JsFuture::from(dir.get_file_handle(name)).await {
            Ok(handle) => handle.unchecked_into(),
            Err(e) if is_not_found(&e) => return Ok(None),
            Err(e) => return Err(describe("OPFS read", &e)),
        };
        let file: Blob = wait("OPFS read", handle.get_file()).await?.unchecked_into();
        let buffer = wait("OPFS read", file.array_buffer()).await?;
        Ok(Some(Uint8Array::new(&buffer).to_vec()))
    }

    /// Replaces `name` in `dir` by `bytes`: the stream writes aside and
    /// swaps the file in when it closes, so readers see the old or the new.
    async fn opfs_write_file(dir: &FileSystemDirectoryHandle, name: &str, bytes: &[u8]) -> Result<(), PersistError> {
        let options = FileSystemGetFileOptions::new();
        options.set_create(true);
        let handle: FileSystemFileHandle = wait("OPFS write", dir.get_file_handle_with_options(name, &options)).await?.unchecked_into();
        let stream: FileSystemWritableFileStream = wait("OPFS write", handle.create_writable()).await?.unchecked_into();
        // A copy the stream owns: a view of the module's memory would be cut
        // loose if the memory grew while the write is pending.
        let owned = Uint8Array::from(bytes);
        let written = match stream.write_with_js_u8_array(&owned) {
            Ok(promise) => wait("OPFS write", promise).await.map(|_| ()),
            Err(e) => Err(describe("OPFS write", &e)),
        };
        if let Err(e) = written {
            // Dropping the stream's changes leaves the file as it was.
            let _ = JsFuture::from(stream.abort()).await;
            return Err(e);
        }
        wait("OPFS write", stream.close()).await.map(|_| ())
    }

    fn generation_file(generation: u64) -> String {
        format!("gen-{generation}.dump")
    }

    async fn current_generation(dir: &FileSystemDirectoryHandle) -> Result<Option<u64>, PersistError> {
        let Some(text) = opfs_read_file(dir, CURRENT).await? else { return Ok(None) };
        let text = String::from_utf8(text).ok();
        match text.as_deref().and_then(|t| t.trim().parse::<u64>().ok()) {
            Some(generation) => Ok(Some(generation)),
            None => Err(PersistError::new("OPFS read: the CURRENT pointer is damaged")),
        }
    }

    async fn opfs_read(db_name: &str) -> Result<Option<Vec<u8>>, PersistError> {
        let Some(dir) = opfs_dir(db_name, false).await? else { return Ok(None) };
        let Some(generation) = current_generation(&dir).await? else { return Ok(None) };
        match opfs_read_file(&dir, &generation_file(generation)).await? {
            Some(bytes) => Ok(Some(bytes)),
            None => Err(PersistError::new(format!("OPFS read: generation {generation} named by CURRENT is missing"))),
        }
    }

    async fn opfs_write(db_name: &str, bytes: Vec<u8>) -> Result<(), PersistError> {
        let dir = opfs_dir(db_name, true).await?.expect("created when missing");
        let current = current_generation(&dir).await?;
        // A generation left by a commit that stopped before its switch is
        // not current, so writing over it is safe.
        let next = current.map_or(1, |g| g + 1);
        opfs_write_file(&dir, &generation_file(next), &bytes).await?;
        drop(bytes);
        opfs_write_file(&dir, CURRENT, next.to_string().as_bytes()).await?;
        if let Some(old) = current {
            // Unreachable now; a failed removal only leaves a stale file.
            let _ = JsFuture::from(dir.remove_entry(&generation_file(old))).await;
        }
        Ok(())
    }

    pub(crate) async fn read(backend: Backend, db_name: &str) -> Result<Option<Vec<u8>>, PersistError> {
        match backend {
            Backend::IndexedDb => idb_read(db_name).await,
            Backend::Opfs => opfs_read(db_name).await,
        }
    }

    thread_local! {
        /// The last write begun; the next one waits for it to settle, so that
        /// dumps are stored in the order they were copied and an older one
        /// never lands after a newer one.
        static LAST_WRITE: RefCell<Option<Promise>> = const { RefCell::new(None) };
    }

    pub(crate) async fn write(backend: Backend, db_name: &str, bytes: Vec<u8>) -> Result<(), PersistError> {
        let previous = LAST_WRITE.with(|last| last.borrow_mut().take());
        let db_name = db_name.to_owned();
        let write = wasm_bindgen_futures::future_to_promise(async move {
            if let Some(previous) = previous {
                // Its outcome is its own commit's to report.
                let _ = JsFuture::from(previous).await;
            }
            let written = match backend {
                Backend::IndexedDb => idb_write(&db_name, bytes).await,
                Backend::Opfs => opfs_write(&db_name, bytes).await,
            };
            written.map(|()| JsValue::UNDEFINED).map_err(|e| JsValue::from_str(&e.message))
        });
        LAST_WRITE.with(|last| *last.borrow_mut() = Some(write.clone()));
        match JsFuture::from(write).await {
            Ok(_) => Ok(()),
            Err(e) => Err(PersistError::new(e.as_string().unwrap_or_else(|| format!("{e:?}")))),
        }
    }
}

/// The host test backend: each database's dumps as generations in process
/// memory, with a pointer to the current one, switched after a generation is
/// fully written.
#[cfg(not(all(target_arch = "wasm32", target_os = "unknown")))]
pub mod host {
    use super::{Backend, PersistError};
    use std::collections::{BTreeMap, HashMap};
    use std::sync::Mutex;
    use std::sync::atomic::{AtomicBool, Ordering};

    #[derive(Default)]
    struct Stored {
        generations: BTreeMap<u64, Vec<u8>>,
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

    /// Runs `f` on the stored bytes of the current dump, as damage to the
    /// browser's storage would change them.
    pub fn with_current_dump(backend: Backend, db_name: &str, f: impl FnOnce(&mut Vec<u8>)) {
        let mut dumps = DUMPS.lock().unwrap_or_else(|e| e.into_inner());
        let stored = dumps.as_mut().and_then(|d| d.get_mut(&key(backend, db_name)));
        if let Some(bytes) = stored.and_then(|s| s.current.and_then(|g| s.generations.get_mut(&g))) {
            f(bytes);
        }
    }

    pub(crate) async fn read(backend: Backend, db_name: &str) -> Result<Option<Vec<u8>>, PersistError> {
        let dumps = DUMPS.lock().unwrap_or_else(|e| e.into_inner());
        let Some(stored) = dumps.as_ref().and_then(|d| d.get(&key(backend, db_name))) else { return Ok(None) };
        Ok(stored.current.and_then(|g| stored.generations.get(&g)).cloned())
    }

    pub(crate) async fn write(backend: Backend, db_name: &str, bytes: Vec<u8>) -> Result<(), PersistError> {
        if REFUSE_WRITES.load(Ordering::SeqCst) {
            return Err(PersistError::new("quota exceeded"));
        }
        let mut dumps = DUMPS.lock().unwrap_or_else(|e| e.into_inner());
        let stored = dumps.get_or_insert_with(HashMap::new).entry(key(backend, db_name)).or_default();
        let generation = stored.generations.keys().next_back().map_or(1, |g| g + 1);
        stored.generations.insert(generation, bytes);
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
    fn errors_show_their_message_alone() {
        let e = PersistError::new("IndexedDB write: QuotaExceededError: quota exceeded");
        assert_eq!(format!("persist failed: {e:?}"), "persist failed: IndexedDB write: QuotaExceededError: quota exceeded");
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
    fn dumps_round_trip_and_damaged_ones_are_refused() {
        let dump: Dump = vec![("_watermark".into(), 7u64.to_le_bytes().to_vec()), ("user/name.var".into(), b"ada".to_vec()), ("empty".into(), vec![])];
        let bytes = encode_dump(&dump).expect("encode");
        assert_eq!(decode_dump(&bytes).expect("decode"), dump);
        assert_eq!(decode_dump(&encode_dump(&Vec::new()).expect("encode")).expect("decode"), Vec::new());
        let mut flipped = bytes.clone();
        flipped[30] ^= 1;
        let mut other_version = bytes[..bytes.len() - 4].to_vec();
        other_version[8] = 2;
        let crc = crc32fast::hash(&other_version);
        other_version.extend_from_slice(&crc.to_le_bytes());
        for (case, bad, message) in [
            ("flipped bit", flipped, "stored dump is damaged: checksum mismatch"),
            ("cut short", bytes[..bytes.len() - 1].to_vec(), "stored dump is damaged: checksum mismatch"),
            ("not a dump", b"hello, this is not a dump".to_vec(), "stored dump is damaged: not a dump"),
            ("empty", Vec::new(), "stored dump is damaged: not a dump"),
            ("newer version", other_version, "stored dump has version 2; this build reads version 1"),
        ] {
            assert_eq!(decode_dump(&bad), Err(PersistError::new(message)), "{case}");
        }

        // Hydrating a damaged dump fails and leaves the store as it was.
        let _guard = store::TEST_LOCK.lock().unwrap_or_else(|e| e.into_inner());
        let db = "persist-test-damaged";
        store::put(&Path::new(db).join("a"), vec![1]);
        block_on(commit(Backend::Opfs, db)).expect("commit");
        host::with_current_dump(Backend::Opfs, db, |b| b[20] ^= 0xff);
        store::put(&Path::new(db).join("a"), vec![2]);
        assert!(block_on(hydrate(Backend::Opfs, db)).is_err());
        assert_eq!(blob(db, "a"), Some(vec![2]));
        store::remove_under(Path::new(db));
    }

    #[test]
    fn database_names_are_plain_relative_paths() {
        for name in ["", "/abs", "../up", "a/./b", "a/../b", "a/", "a//b"] {
            assert!(block_on(commit(Backend::IndexedDb, name)).is_err(), "{name:?}");
            assert!(block_on(hydrate(Backend::IndexedDb, name)).is_err(), "{name:?}");
        }
    }

    #[test]
    fn dumps_cannot_name_paths_outside_their_database() {
        for rel in ["../escape", "/abs", "", "a/../../b"] {
            assert!(load_dump("persist-test-paths", vec![(rel.to_owned(), vec![1])]).is_err(), "{rel:?}");
        }
    }
}
