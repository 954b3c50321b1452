// `{model}_get_async` … `{model}_delete_async`: the asynchronous record
// exports of one model. Arguments are checked and decoded on the caller's
// thread; the core call runs as a job on the worker, and every call ends in
// exactly one completion.

#include <codegen/ffi/async_record_exports_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::ffi {

namespace {

// The job of one export: `$call$` is the guarded core call and `$arms$` the
// match arms that turn its result into the outcome. A job that cannot be
// queued completes at once, on this thread.
constexpr std::string_view kQueueJob = R"rs(let sdb = SendDb(db);
let queued = spawn_async(move || {
    let outcome = (|| -> Result<Option<Vec<u8>>, (i32, String)> {
        let db = unsafe { sdb.as_mut() };
        match catch_unwind(AssertUnwindSafe($call$)) {
            $arms$
            Err(p) => Err((BRINTDB_ERR_PANIC, panic_message(p))),
        }
    })();
    fire_completion(token, outcome);
});
if !queued {
    fire_completion(token, Err((BRINTDB_ERR_IO, "async worker unavailable".to_string())));
})rs";

std::string queue_job(std::string call, std::string arms) {
    return rust::fill(kQueueJob, {{"call", std::move(call)}, {"arms", std::move(arms)}});
}

std::string serialize_arm(std::string_view pattern, std::string_view value, std::string_view what) {
    return rust::fill(R"rs($pattern$ => serde_json::to_vec(&$value$).map(Some).map_err(|e| (BRINTDB_ERR_IO, format!("$what$ serialize: {e}"))),)rs",
                      {{"pattern", std::string(pattern)}, {"value", std::string(value)}, {"what", std::string(what)}});
}

constexpr std::string_view kRefusedWrite =
    R"rs(Ok(Err(e)) => Err((BRINTDB_ERR_VALIDATION, e.to_string())),)rs";

}  // namespace

std::string emit_async_exports(const FfiContext& ctx, const Model& model) {
    const std::string snake = rust::to_snake_case(model.name);
    const std::string get = queue_job("|| db.inner." + snake + ".get(id)",
                                      serialize_arm("Ok(Some(rec))", "rec", "record") + "\nOk(None) => Ok(None),");
    const std::string all = queue_job("|| db.inner." + snake + ".all()", serialize_arm("Ok(records)", "records", "records"));
    const std::string count =
        queue_job("|| db.inner." + snake + ".row_count()", serialize_arm("Ok(n)", "(n as u64)", "count"));
    const std::string insert = queue_job("move || db.inner.create_" + snake + "(record)",
                                         serialize_arm("Ok(Ok(id))", "id", "id") + "\n" + std::string(kRefusedWrite));
    const std::string update =
        queue_job("move || db.inner.update_" + snake + "(id, record)",
                  serialize_arm("Ok(Ok(updated))", "updated", "bool") + "\n" + std::string(kRefusedWrite));
    const std::string remove =
        queue_job("|| db.inner.delete_" + snake + "(id)",
                  serialize_arm("Ok(Ok(deleted))", "deleted", "bool") + "\n" + std::string(kRefusedWrite));
    return rust::fill(R"rs(
///Async fetch a `$Model$` by id — completion payload = record JSON (null = absent).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer read before this returns.  See the async threading
/// contract above.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_get_async(db: *mut Db, id: *const u8, id_len: usize, token: u64) {
    if db.is_null() {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string())));
        return;
    }
    $decode_id$
    $get$
}

///Async fetch every live `$Model$` — completion payload = JSON array.
///
/// # Safety
/// `db` is a live handle.  See the async threading contract.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_all_async(db: *mut Db, token: u64) {
    if db.is_null() {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string())));
        return;
    }
    $all$
}

///Async physical `$Model$` row-count watermark — completion payload = JSON number.
///
/// # Safety
/// `db` is a live handle.  See the async threading contract.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_count_async(db: *mut Db, token: u64) {
    if db.is_null() {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string())));
        return;
    }
    $count$
}

///Async insert a `$Model$` via the integrity wrapper — completion payload = new id JSON.
///
/// # Safety
/// `db` is a live handle; `record`/`record_len` a readable JSON
/// buffer read before this returns.  See the async contract.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_insert_async(db: *mut Db, record: *const u8, record_len: usize, token: u64) {
    if db.is_null() {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string())));
        return;
    }
    $decode_record$
    $insert$
}

///Async update a `$Model$` by id — completion payload = JSON bool (present/absent).
///
/// # Safety
/// `db` is a live handle; `id`/`record` (+ lens) readable JSON
/// buffers read before this returns.  See the async contract.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_update_async(
    db: *mut Db,
    id: *const u8,
    id_len: usize,
    record: *const u8,
    record_len: usize,
    token: u64,
) {
    if db.is_null() {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string())));
        return;
    }
    $decode_id$
    $decode_record$
    $update$
}

///Async delete a `$Model$` by id (referential) — completion payload = JSON bool.
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer read before this returns.  See the async contract.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_delete_async(db: *mut Db, id: *const u8, id_len: usize, token: u64) {
    if db.is_null() {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string())));
        return;
    }
    $decode_id$
    $delete$
}
)rs",
                      {{"Model", model.name},
                       {"sym", ctx.symbol(snake)},
                       {"decode_id", rust::fill(R"rs(let id: $Id$ = match unsafe { read_bytes(id, id_len) } {
    None => {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "id buffer is null".to_string())));
        return;
    }
    Some(b) => match serde_json::from_slice(b) {
        Ok(v) => v,
        Err(e) => {
            fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, format!("invalid id JSON: {e}"))));
            return;
        }
    },
};)rs",
                                                {{"Id", rust::column_type_tokens(
                                                            ctx.schema, model.identity_field()->field_type)}})},
                       {"decode_record", rust::fill(R"rs(let record: database::$Model$ = match unsafe { read_bytes(record, record_len) } {
    None => {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "record buffer is null".to_string())));
        return;
    }
    Some(b) => match serde_json::from_slice(b) {
        Ok(r) => r,
        Err(e) => {
            fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, format!("invalid record JSON: {e}"))));
            return;
        }
    },
};)rs",
                                                    {{"Model", model.name}})},
                       {"get", get},
                       {"all", all},
                       {"count", count},
                       {"insert", insert},
                       {"update", update},
                       {"delete", remove}});
}

}  // namespace brintdb::codegen::ffi
