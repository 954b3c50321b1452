// `{model}_insert` … `{model}_all_at`: the synchronous record exports of one
// model, each checking its handles and decoding its JSON buffers before it
// takes the handle's lock, running the core call under a panic guard and
// handing results out as JSON buffers.

#include <codegen/ffi/sync_record_exports_emitter.hpp>

#include <codegen/ffi/entry_fragments.hpp>
#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::ffi {

std::string emit_sync_exports(const FfiContext& ctx, const Model& model) {
    const std::string snake = rust::to_snake_case(model.name);
    const std::string id_type = rust::column_type_tokens(ctx.schema, model.identity_field()->field_type);
    const std::string record_type = "database::" + model.name;
    const std::string decode_record_bool =
        decode_buffer("record", "record_len", "bytes", "record", record_type, "record", "r", "false");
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
    $reset_id_out$
    $db_false$
    $decode_record_bool$
    $write_false$
    match catch_unwind(AssertUnwindSafe(|| db.create_$model$(record))) {
        $emit_id$
        $refused_false$
        $panic_false$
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
    $reset_out$
    $db_false$
    $decode_id_false$
    $read_false$
    match catch_unwind(AssertUnwindSafe(|| db.$model$.get(id))) {
        $emit_record$
        Ok(None) => true,
        $panic_false$
    }
}

///Physical `$Model$` row-count watermark (`-1` on error).
///
/// # Safety
/// `db` is a live handle; `err_out`, when non-null, writable.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_count(db: *mut Db, err_out: *mut *mut BrintError) -> i64 {
    unsafe { clear_err(err_out) };
    $open_read_minus$
    match catch_unwind(AssertUnwindSafe(|| db.$model$.row_count())) {
        Ok(n) => n as i64,
        $panic_minus$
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
    $reset_out$
    $open_read_false$
    match catch_unwind(AssertUnwindSafe(|| db.$model$.all())) {
        $emit_records$
        $panic_false$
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
    $db_minus$
    $decode_id_minus$
    $decode_record_minus$
    $write_minus$
    match catch_unwind(AssertUnwindSafe(|| db.update_$model$(id, record))) {
        Ok(Ok(true)) => 1,
        Ok(Ok(false)) => 0,
        $refused_minus$
        $panic_minus$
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
    $db_minus$
    $decode_id_minus$
    $write_minus$
    match catch_unwind(AssertUnwindSafe(|| db.delete_$model$(id))) {
        Ok(Ok(true)) => 1,
        Ok(Ok(false)) => 0,
        $refused_minus$
        $panic_minus$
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
    $reset_out$
    $db_false$
    $snap_ref$
    $decode_id_false$
    $read_false$
    match catch_unwind(AssertUnwindSafe(|| { db.$model$.get_at(&snap.inner.$model$, id) })) {
        $emit_record$
        Ok(None) => true,
        $panic_false$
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
    $reset_out$
    $db_false$
    $snap_ref$
    $read_false$
    match catch_unwind(AssertUnwindSafe(|| { db.$model$.all_at(&snap.inner.$model$) })) {
        $emit_records$
        $panic_false$
    }
}
)rs",
                      {{"Model", model.name},
                       {"model", snake},
                       {"sym", ctx.symbol(snake)},
                       {"reset_id_out", reset_outputs("id_out", "id_len_out")},
                       {"reset_out", reset_outputs("out", "out_len")},
                       {"db_false", borrow_db("false")},
                       {"db_minus", borrow_db("-1")},
                       {"read_false", lock_db(false, "false")},
                       {"write_false", lock_db(true, "false")},
                       {"write_minus", lock_db(true, "-1")},
                       {"open_read_false", open_db(false, "false")},
                       {"open_read_minus", open_db(false, "-1")},
                       {"snap_ref", borrow_snapshot("false")},
                       {"decode_id_false", decode_id(id_type, "false")},
                       {"decode_id_minus", decode_id(id_type, "-1")},
                       {"decode_record_bool", decode_record_bool},
                       {"decode_record_minus", decode_buffer("record", "record_len", "rec_bytes", "record",
                                                             record_type, "record", "r", "-1")},
                       {"emit_id", emit_json_arm("Ok(Ok(id))", "id", "id_out", "id_len_out", "id serialize")},
                       {"emit_record", emit_json_arm("Ok(Some(record))", "record", "out", "out_len", "record serialize")},
                       {"emit_records", emit_json_arm("Ok(records)", "records", "out", "out_len", "records serialize")},
                       {"refused_false", refused_arm("false")},
                       {"refused_minus", refused_arm("-1")},
                       {"panic_false", panic_arm("false")},
                       {"panic_minus", panic_arm("-1")}});
}

}  // namespace brintdb::codegen::ffi
