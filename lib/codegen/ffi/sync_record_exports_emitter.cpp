// `{model}_insert` … `{model}_all_at`: the synchronous record exports of one
// model, each checking its handles and buffers, decoding JSON, running the
// core call under a panic guard and handing results out as JSON buffers.

#include <codegen/ffi/record_exports.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::ffi {

std::string emit_sync_exports(const FfiContext& ctx, const Model& model) {
    const std::string snake = rust::to_snake_case(model.name);
    const std::string sym = ctx.symbol(snake);
    return rust::fill(R"rs(
///Insert a `$Model$` (JSON record → new id JSON) via the integrity wrapper.
///
/// # Safety
/// `db` is a live handle; `record`/`record_len` a readable JSON
/// buffer; `id_out`/`id_len_out`/`err_out`, when non-null,
/// writable.  On success `*id_out` is a buffer freed with
/// `brintdb_free_buffer`.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_insert(
    db: *mut Db,
    record: *const u8,
    record_len: usize,
    id_out: *mut *mut u8,
    id_len_out: *mut usize,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    if !id_out.is_null() {
        unsafe { *id_out = ptr::null_mut() };
    }
    if !id_len_out.is_null() {
        unsafe { *id_len_out = 0 };
    }
    let Some(db) = (unsafe { db.as_mut() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return false;
    };
    let Some(bytes) = (unsafe { read_bytes(record, record_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "record buffer is null".to_string()) };
        return false;
    };
    let record: database::$Model$ = match serde_json::from_slice(bytes) {
        Ok(r) => r,
        Err(e) => {
            unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid record JSON: {e}")) };
            return false;
        }
    };
    match catch_unwind(AssertUnwindSafe(|| db.inner.create_$model$(record))) {
        Ok(Ok(id)) => match serde_json::to_vec(&id) {
            Ok(json) => {
                unsafe { emit_bytes(json, id_out, id_len_out) };
                true
            }
            Err(e) => {
                unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("id serialize: {e}")) };
                false
            }
        },
        Ok(Err(e)) => {
            unsafe { set_error(err_out, BRINTDB_ERR_VALIDATION, e.to_string()) };
            false
        }
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            false
        }
    }
}

///Fetch a `$Model$` by id (JSON → record JSON; `*out` null if absent).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer; `out`/`out_len`/`err_out`, when non-null, writable.
/// On a hit `*out` is a buffer freed with `brintdb_free_buffer`.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_get(
    db: *mut Db,
    id: *const u8,
    id_len: usize,
    out: *mut *mut u8,
    out_len: *mut usize,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    if !out.is_null() {
        unsafe { *out = ptr::null_mut() };
    }
    if !out_len.is_null() {
        unsafe { *out_len = 0 };
    }
    let Some(db) = (unsafe { db.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return false;
    };
    let Some(id_bytes) = (unsafe { read_bytes(id, id_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "id buffer is null".to_string()) };
        return false;
    };
    let id: $Id$ = match serde_json::from_slice(id_bytes) {
        Ok(v) => v,
        Err(e) => {
            unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid id JSON: {e}")) };
            return false;
        }
    };
    match catch_unwind(AssertUnwindSafe(|| db.inner.$model$.get(id))) {
        Ok(Some(record)) => match serde_json::to_vec(&record) {
            Ok(json) => {
                unsafe { emit_bytes(json, out, out_len) };
                true
            }
            Err(e) => {
                unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("record serialize: {e}")) };
                false
            }
        },
        Ok(None) => true,
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            false
        }
    }
}

///Physical `$Model$` row-count watermark (`-1` on error).
///
/// # Safety
/// `db` is a live handle; `err_out`, when non-null, writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_count(db: *mut Db, err_out: *mut *mut BrintError) -> i64 {
    unsafe { clear_err(err_out) };
    let Some(db) = (unsafe { db.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return -1;
    };
    match catch_unwind(AssertUnwindSafe(|| db.inner.$model$.row_count())) {
        Ok(n) => n as i64,
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            -1
        }
    }
}

///Every live `$Model$` as a JSON array.
///
/// # Safety
/// `db` is a live handle; `out`/`out_len`/`err_out`, when
/// non-null, writable.  On success `*out` is a buffer freed
/// with `brintdb_free_buffer`.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_all(
    db: *mut Db,
    out: *mut *mut u8,
    out_len: *mut usize,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    if !out.is_null() {
        unsafe { *out = ptr::null_mut() };
    }
    if !out_len.is_null() {
        unsafe { *out_len = 0 };
    }
    let Some(db) = (unsafe { db.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return false;
    };
    match catch_unwind(AssertUnwindSafe(|| db.inner.$model$.all())) {
        Ok(records) => match serde_json::to_vec(&records) {
            Ok(json) => {
                unsafe { emit_bytes(json, out, out_len) };
                true
            }
            Err(e) => {
                unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("records serialize: {e}")) };
                false
            }
        },
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            false
        }
    }
}

///Update a `$Model$` by id (1 updated / 0 absent / -1 error).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` + `record`/`record_len`
/// readable JSON buffers; `err_out`, when non-null, writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_update(
    db: *mut Db,
    id: *const u8,
    id_len: usize,
    record: *const u8,
    record_len: usize,
    err_out: *mut *mut BrintError,
) -> i32 {
    unsafe { clear_err(err_out) };
    let Some(db) = (unsafe { db.as_mut() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return -1;
    };
    let Some(id_bytes) = (unsafe { read_bytes(id, id_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "id buffer is null".to_string()) };
        return -1;
    };
    let id: $Id$ = match serde_json::from_slice(id_bytes) {
        Ok(v) => v,
        Err(e) => {
            unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid id JSON: {e}")) };
            return -1;
        }
    };
    let Some(rec_bytes) = (unsafe { read_bytes(record, record_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "record buffer is null".to_string()) };
        return -1;
    };
    let record: database::$Model$ = match serde_json::from_slice(rec_bytes) {
        Ok(r) => r,
        Err(e) => {
            unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid record JSON: {e}")) };
            return -1;
        }
    };
    match catch_unwind(AssertUnwindSafe(|| db.inner.update_$model$(id, record))) {
        Ok(Ok(true)) => 1,
        Ok(Ok(false)) => 0,
        Ok(Err(e)) => {
            unsafe { set_error(err_out, BRINTDB_ERR_VALIDATION, e.to_string()) };
            -1
        }
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            -1
        }
    }
}

///Delete a `$Model$` by id with referential integrity (1 / 0 / -1).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer; `err_out`, when non-null, writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_delete(db: *mut Db, id: *const u8, id_len: usize, err_out: *mut *mut BrintError) -> i32 {
    unsafe { clear_err(err_out) };
    let Some(db) = (unsafe { db.as_mut() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return -1;
    };
    let Some(id_bytes) = (unsafe { read_bytes(id, id_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "id buffer is null".to_string()) };
        return -1;
    };
    let id: $Id$ = match serde_json::from_slice(id_bytes) {
        Ok(v) => v,
        Err(e) => {
            unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid id JSON: {e}")) };
            return -1;
        }
    };
    match catch_unwind(AssertUnwindSafe(|| db.inner.delete_$model$(id))) {
        Ok(Ok(true)) => 1,
        Ok(Ok(false)) => 0,
        Ok(Err(e)) => {
            unsafe { set_error(err_out, BRINTDB_ERR_VALIDATION, e.to_string()) };
            -1
        }
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            -1
        }
    }
}

///Fetch a `$Model$` by id as of a snapshot (JSON → record JSON; `*out` null if absent then).
///
/// # Safety
/// `db`/`snap` are live handles; `id`/`id_len` a readable JSON
/// id buffer; `out`/`out_len`/`err_out`, when non-null,
/// writable.  On a hit `*out` is a buffer freed with
/// `brintdb_free_buffer`.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_get_at(
    db: *mut Db,
    snap: *const Snapshot,
    id: *const u8,
    id_len: usize,
    out: *mut *mut u8,
    out_len: *mut usize,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    if !out.is_null() {
        unsafe { *out = ptr::null_mut() };
    }
    if !out_len.is_null() {
        unsafe { *out_len = 0 };
    }
    let Some(db) = (unsafe { db.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return false;
    };
    let Some(snap) = (unsafe { snap.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "snapshot handle is null".to_string()) };
        return false;
    };
    let Some(id_bytes) = (unsafe { read_bytes(id, id_len) }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "id buffer is null".to_string()) };
        return false;
    };
    let id: $Id$ = match serde_json::from_slice(id_bytes) {
        Ok(v) => v,
        Err(e) => {
            unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, format!("invalid id JSON: {e}")) };
            return false;
        }
    };
    match catch_unwind(AssertUnwindSafe(|| { db.inner.$model$.get_at(&snap.inner.$model$, id) })) {
        Ok(Some(record)) => match serde_json::to_vec(&record) {
            Ok(json) => {
                unsafe { emit_bytes(json, out, out_len) };
                true
            }
            Err(e) => {
                unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("record serialize: {e}")) };
                false
            }
        },
        Ok(None) => true,
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            false
        }
    }
}

///Every live `$Model$` as of a snapshot, as a JSON array.
///
/// # Safety
/// `db`/`snap` are live handles; `out`/`out_len`/`err_out`,
/// when non-null, writable.  On success `*out` is a buffer
/// freed with `brintdb_free_buffer`.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_all_at(
    db: *mut Db,
    snap: *const Snapshot,
    out: *mut *mut u8,
    out_len: *mut usize,
    err_out: *mut *mut BrintError,
) -> bool {
    unsafe { clear_err(err_out) };
    if !out.is_null() {
        unsafe { *out = ptr::null_mut() };
    }
    if !out_len.is_null() {
        unsafe { *out_len = 0 };
    }
    let Some(db) = (unsafe { db.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string()) };
        return false;
    };
    let Some(snap) = (unsafe { snap.as_ref() }) else {
        unsafe { set_error(err_out, BRINTDB_ERR_INVALID_ARG, "snapshot handle is null".to_string()) };
        return false;
    };
    match catch_unwind(AssertUnwindSafe(|| { db.inner.$model$.all_at(&snap.inner.$model$) })) {
        Ok(records) => match serde_json::to_vec(&records) {
            Ok(json) => {
                unsafe { emit_bytes(json, out, out_len) };
                true
            }
            Err(e) => {
                unsafe { set_error(err_out, BRINTDB_ERR_IO, format!("records serialize: {e}")) };
                false
            }
        },
        Err(payload) => {
            unsafe { set_error(err_out, BRINTDB_ERR_PANIC, panic_message(payload)) };
            false
        }
    }
}
)rs",
                      {{"Model", model.name},
                       {"model", snake},
                       {"sym", sym},
                       {"Id", rust::column_type_tokens(ctx.schema, model.identity_field()->field_type)}});
}

}  // namespace brintdb::codegen::ffi
