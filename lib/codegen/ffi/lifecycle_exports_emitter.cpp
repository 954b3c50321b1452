// `fingerprint`, `version`, `open`, `close`, `commit`, `checkpoint` and
// `compact`: the identity strings and the life of a database handle.

#include <codegen/ffi/lifecycle_exports_emitter.hpp>

#include <codegen/ffi/entry_fragments.hpp>

namespace brintdb::codegen::ffi {

namespace {

// An export that runs one fallible durability step of the core (`call`, an
// `io::Result<()>`): `true`, or `false` with an I/O error or a caught panic.
std::string durability_export(std::string_view doc, std::string_view symbol, std::string_view call) {
    // `call` is a bare method name: "commit" becomes `db.commit()`. The result is nested, the
    // outer layer from `catch_engine` and the inner one from the core, so `Ok(Ok(()))` is success,
    // `Ok(Err(e))` an I/O failure and the outer `Err` a caught panic. An inner error is reported
    // as `BRINTDB_ERR_IO` whatever its kind, unlike `refused_arm`, which asks `refusal_code`.
    // `open_db(true, ...)` takes the exclusive lock, so the step does not overlap calls that hold
    // the shared one. The template adds the `# Safety` section, so `doc` must come without it.
    return rust::fill(R"rs($doc$
///
/// # Safety
/// `db` must be a live handle; `err_out`, when not null, writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $symbol$(db: *mut Db, err_out: *mut *mut BrintError) -> bool {
    if !err_out.is_null() {
        unsafe { *err_out = ptr::null_mut() };
    }
    $db_mut$
    match catch_engine(|| db.$call$()) {
        Ok(Ok(())) => true,
        Ok(Err(e)) => {
            unsafe { set_error(err_out, BRINTDB_ERR_IO, e.to_string()) };
            false
        }
        $panic_false$
    }
})rs",
                      {{"doc", std::string(doc)},
                       {"symbol", std::string(symbol)},
                       {"call", std::string(call)},
                       {"db_mut", open_db(true, "false")},
                       {"panic_false", panic_arm("false")}});
}

}  // namespace

// `commit` and `checkpoint` come whole from `durability_export` and go into the template as
// finished text. `compact` is written out because `db.compact()` gives no `io::Result`: its match
// has one `Ok(())` arm and the panic arm, and would not compile with the `Ok(Ok(()))` pattern.
// `db_mut` and `panic_false` therefore serve `compact` alone. `open` has no handle to borrow or
// lock yet, and `close` must accept a null or closed handle as success, so neither can use
// `open_db`, which would turn both cases into an error.
std::string emit_lifecycle_exports(const FfiContext& ctx) {
    // In `close`, waiting on the worker thread would block the thread that runs the queued jobs,
    // hence the `ON_WORKER` test. The wait is a loop because a condition variable may wake early:
    // with two jobs left, a wake at 1 waits again and 0 goes on. The `jobs` guard is dropped with
    // its block, before `Db::retire`. A poisoned mutex is still used, so an earlier panic does not
    // stop the close. In `open`, null is tested before `CStr::from_ptr`, which reads through the
    // pointer. The `OnceLock` statics keep the returned strings at one address for the life of the
    // process.
    return rust::fill(R"rs(
/// The fingerprint of the generated source this library was compiled from,
/// as a stable NUL-terminated C string owned by the process; do not free it.
/// It is not a version: an upgrade of BrintDB that changes nothing in the
/// emitted source leaves it unchanged, so a mismatch always means different
/// source.
#[unsafe(no_mangle)]
pub extern "C" fn $fingerprint$() -> *const c_char {
    static FINGERPRINT: OnceLock<CString> = OnceLock::new();
    FINGERPRINT.get_or_init(|| CString::new(fingerprint::FINGERPRINT).unwrap_or_default()).as_ptr()
}

/// The version of this generated engine package, as a stable NUL-terminated
/// C string owned by the process; do not free it.
#[unsafe(no_mangle)]
pub extern "C" fn $version$() -> *const c_char {
    static VERSION: OnceLock<CString> = OnceLock::new();
    VERSION.get_or_init(|| CString::new(env!("CARGO_PKG_VERSION")).unwrap_or_default()).as_ptr()
}

/// Opens, or creates, the database at `root`. Returns an owned handle that
/// the caller gives back once with `brintdb_close`, or null with `*err_out`
/// set. `flags` is reserved and must be 0. A data directory that another
/// writer holds is refused with `BRINTDB_ERR_LOCKED`, one whose files cannot
/// be opened or were written for another schema with `BRINTDB_ERR_IO`, each
/// with the refusal's text.
///
/// # Safety
/// `root` must be a valid NUL-terminated C string; `err_out`, when not null,
/// must point to writable storage for one error pointer.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $open$(root: *const c_char, _flags: u32, err_out: *mut *mut BrintError) -> *mut Db {
    if !err_out.is_null() {
        unsafe { *err_out = ptr::null_mut() };
    }
    if root.is_null() {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "root path is null".to_string()) };
        return ptr::null_mut();
    }
    let Ok(root) = unsafe { CStr::from_ptr(root) }.to_str() else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "root path is not valid UTF-8".to_string()) };
        return ptr::null_mut();
    };
    let root = PathBuf::from(root);
    match catch_engine(|| Database::try_open_at(root)) {
        Ok(Ok(database)) => Db::into_raw(database),
        Ok(Err(e)) => {
            unsafe { set_error(err_out, open_refusal_code(&e), e.to_string()) };
            ptr::null_mut()
        }
        Err(payload) => {
            let (code, message) = panic_error(payload);
            unsafe { set_error(err_out, code, message) };
            ptr::null_mut()
        }
    }
}

/// Closes a database opened by `brintdb_open`. It first waits until every
/// asynchronous job queued on the handle has run and delivered its
/// completion, and for the calls running on other threads, then checkpoints
/// the database (a compaction's rewrite built beside the writer is
/// exchanged first), so its files hold every write acknowledged and the
/// next open replays nothing, and releases the directory's lock, so the
/// directory can be opened again as soon as it returns. Called from a
/// completion callback, where the jobs behind the running one cannot be
/// waited for, it closes at once and those jobs complete with
/// `BRINTDB_ERR_INVALID_ARG` and "db handle is closed". Every later call on
/// the handle fails the same way, and closing it again does nothing.
/// `true` once closed; `false` with `*err_out` set when the checkpoint
/// failed (`BRINTDB_ERR_IO`) or panicked: the handle is closed all the same,
/// and the logs keep the rows its files lack for the next open to replay.
/// A null handle, or one closed already, gives `true`.
///
/// # Safety
/// The handle must come from `brintdb_open`; `err_out`, when not null,
/// writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $close$(db: *mut Db, err_out: *mut *mut BrintError) -> bool {
    if !err_out.is_null() {
        unsafe { *err_out = ptr::null_mut() };
    }
    let Some(handle) = (unsafe { db.as_ref() }) else {
        return true;
    };
    if !ON_WORKER.with(Cell::get) {
        let mut jobs = handle.jobs.lock().unwrap_or_else(PoisonError::into_inner);
        while *jobs > 0 {
            jobs = handle.idle.wait(jobs).unwrap_or_else(PoisonError::into_inner);
        }
    }
    match unsafe { Db::retire(db) } {
        Ok(()) => true,
        Err((code, message)) => {
            unsafe { set_error(err_out, code, message) };
            false
        }
    }
}

$commit_export$

$checkpoint_export$

/// Compacts the database explicitly, reclaiming dead row versions; nothing
/// else in this library compacts. While a snapshot is live the pass is
/// skipped and the call still returns `true`. `false` with `*err_out` set on
/// a panic.
///
/// # Safety
/// `db` must be a live handle; `err_out`, when not null, writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $compact$(db: *mut Db, err_out: *mut *mut BrintError) -> bool {
    if !err_out.is_null() {
        unsafe { *err_out = ptr::null_mut() };
    }
    $db_mut$
    match catch_engine(|| db.compact()) {
        Ok(()) => true,
        $panic_false$
    }
}
)rs",
                      {{"db_mut", open_db(true, "false")},
                       {"panic_false", panic_arm("false")},
                       {"fingerprint", ctx.symbol("fingerprint")},
                       {"version", ctx.symbol("version")},
                       {"open", ctx.symbol("open")},
                       {"close", ctx.symbol("close")},
                       {"commit_export",
                        durability_export("/// Flushes every column to durable storage (fsync): `true` on success,\n"
                                          "/// `false` with `*err_out` set on failure.",
                                          ctx.symbol("commit"), "commit")},
                       {"checkpoint_export",
                        durability_export("/// Forces a write-ahead-log checkpoint (fsync the columns, then truncate the\n"
                                          "/// log): `true` on success, `false` with `*err_out` set on an I/O failure or\n"
                                          "/// a panic.",
                                          ctx.symbol("checkpoint"), "checkpoint")},
                       {"compact", ctx.symbol("compact")}});
}

}  // namespace brintdb::codegen::ffi
