// `error_code`, `error_message`, `error_free`, `free_buffer`, `snapshot` and
// `snapshot_free`: reading and releasing what the other entry points hand
// out, and point-in-time snapshots.

#include <codegen/ffi/error_exports_emitter.hpp>

#include <codegen/ffi/entry_fragments.hpp>

namespace brintdb::codegen::ffi {

// `borrow_db` and `lock_db` go in as two steps instead of one `open_db`, because `owner` has to be
// read between them: the first leaves `db` as the handle, which carries the `id`, and the second
// rebinds `db` as the database under the lock. The id is kept in the snapshot's `db` field, which
// `borrow_snapshot` compares with the handle passed later: a snapshot taken on handle 1 and used
// with handle 2 is refused. Both steps fail with `ptr::null_mut()`, to match the pointer this
// export returns. The lock is the shared one, so a capture does not need exclusive access.
std::string emit_error_buffer_snapshot_exports(const FfiContext& ctx) {
    // The releasing exports rebuild the owner that gave the pointer away and drop it, so the way
    // back has to match the way out: `Box::into_raw` pairs with `Box::from_raw`, and `free_buffer`
    // needs a `Vec` whose capacity equals its length. A buffer of 40 bytes in an allocation of 64
    // would be released with the wrong size, which is undefined behaviour. Null is tested first
    // because neither `Box` nor `Vec` may be built from it. `error_message` lends the string
    // stored inside the error, so freeing the error ends the pointer. A panic in `db.snapshot()`
    // becomes an error and a null result.
    return rust::fill(R"rs(
/// The numeric code of an error, one of the `BRINTDB_ERR_*` constants; 0 for
/// a null pointer.
///
/// # Safety
/// A non-null `err` must be an error not yet freed.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $error_code$(err: *const BrintError) -> i32 {
    match unsafe { err.as_ref() } {
        Some(err) => err.code,
        None => 0,
    }
}

/// The message of an error as a borrowed NUL-terminated C string, valid until
/// the error is freed; null for a null pointer.
///
/// # Safety
/// A non-null `err` must be an error not yet freed.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $error_message$(err: *const BrintError) -> *const c_char {
    match unsafe { err.as_ref() } {
        Some(err) => err.message.as_ptr(),
        None => ptr::null(),
    }
}

/// Frees an error produced by the library; a null pointer is a no-op.
///
/// # Safety
/// `err` must come from an entry point's error out-parameter and be freed
/// once.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $error_free$(err: *mut BrintError) {
    if err.is_null() {
        return;
    }
    drop(unsafe { Box::from_raw(err) });
}

/// Frees a byte buffer that the library handed out: a JSON record, id or
/// array buffer, or a completion payload. An Arrow export is released through
/// its own release callback, never here. A null pointer is a no-op.
///
/// # Safety
/// `ptr` and `len` must describe a buffer whose contract names
/// `brintdb_free_buffer` as its releaser (length equal to capacity), freed
/// once.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $free_buffer$(ptr: *mut u8, len: usize) {
    if ptr.is_null() {
        return;
    }
    drop(unsafe { Vec::from_raw_parts(ptr, len, len) });
}

/// Captures a cross-model-consistent read snapshot: a row-count watermark
/// for every model and junction, taken together under the handle's lock, so
/// the view is atomic as of one commit boundary. While the snapshot lives,
/// compaction holds off. Returns an owned handle that the caller frees with
/// `brintdb_snapshot_free`, or null with `*err_out` set; pass it, with the
/// same database handle, to a model's `brintdb_<m>_get_at` or `_all_at`, or to
/// a many-to-many `_at` traversal: another handle refuses it. The handle is
/// an opaque token: the caller never sees a watermark.
///
/// # Safety
/// `db` must be a live handle from `brintdb_open`; a non-null `err_out` must
/// point to writable storage for one error pointer.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $snapshot$(db: *mut Db, err_out: *mut *mut BrintError) -> *mut Snapshot {
    unsafe { clear_err(err_out) };
    $db_ref$
    let owner = db.id;
    $lock$
    match catch_engine(|| db.snapshot()) {
        Ok(inner) => Box::into_raw(Box::new(Snapshot { inner, db: owner })),
        Err(payload) => {
            let (code, message) = panic_error(payload);
            unsafe { set_error(err_out, code, message) };
            ptr::null_mut()
        }
    }
}

/// Frees a snapshot captured by `brintdb_snapshot`, which lets compaction run
/// again; a null pointer is a no-op, and freeing after `brintdb_close` is
/// safe. The handle is invalid afterwards.
///
/// # Safety
/// `snap` must come from `brintdb_snapshot` and be freed once.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $snapshot_free$(snap: *mut Snapshot) {
    if snap.is_null() {
        return;
    }
    drop(unsafe { Box::from_raw(snap) });
}
)rs",
                      {{"db_ref", borrow_db("ptr::null_mut()")},
                       {"lock", lock_db(false, "ptr::null_mut()")},
                       {"error_code", ctx.symbol("error_code")},
                       {"error_message", ctx.symbol("error_message")},
                       {"error_free", ctx.symbol("error_free")},
                       {"free_buffer", ctx.symbol("free_buffer")},
                       {"snapshot", ctx.symbol("snapshot")},
                       {"snapshot_free", ctx.symbol("snapshot_free")}});
}

}  // namespace brintdb::codegen::ffi
