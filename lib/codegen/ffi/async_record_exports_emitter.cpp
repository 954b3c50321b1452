// `{model}_get_async` … `{model}_delete_async`: the asynchronous record
// exports of one model. Arguments are checked and decoded on the caller's
// thread; the core call runs as a job on the worker under the handle's lock,
// and every call ends in exactly one completion.

#include <codegen/ffi/async_record_exports_emitter.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::ffi {

namespace {

// The job of one export: `body` runs on the worker under the handle's lock,
// exclusive for a write, and gives the outcome.
std::string queue_job(bool write, std::string body) {
    // Inside the closure `db` names the locked database and no longer the raw handle, so a body
    // can write `db.user.get(id)`. The closure is `move` because it outlives the exported call and
    // must own the decoded `id` and `record`.
    return rust::fill(R"rs(unsafe { $queue$(db, token, move |db| $body$) };)rs",
                      {{"queue", write ? "queue_write" : "queue_read"}, {"body", std::move(body)}});
}

// Gives a Rust expression of the job's outcome type. `what` lands inside a Rust `format!` literal,
// so it must be free of quotes and braces.
std::string serialize(std::string_view value, std::string_view what) {
    // `map(Some)` marks the bytes as a present result; `None` is left for an absent record, which
    // completes with a null payload.
    return rust::fill(
        R"rs(serde_json::to_vec(&$value$).map(Some).map_err(|e| (BRINTDB_ERR_IO, format!("$what$ serialize: {e}"))))rs",
        {{"value", std::string(value)}, {"what", std::string(what)}});
}

// A write's outcome: its result serialised, or the core's refusal.
std::string write_outcome(std::string call, std::string_view binding, std::string_view what) {
    // `binding` is both the name in the `Ok` pattern and the value serialised, so the two must
    // match. For an insert this gives `match db.create_user(record)` with `Ok(id)` turned into the
    // JSON of `id`. The code is taken from `&e` before the message is built, and a refusal reaches
    // the caller as an error completion.
    return rust::fill(R"rs(match $call$ {
    Ok($binding$) => $serialize$,
    Err(e) => Err((refusal_code(&e), e.to_string())),
})rs",
                      {{"call", std::move(call)}, {"binding", std::string(binding)}, {"serialize", serialize(binding, what)}});
}

// The buffer `binding`/`binding_len` decoded into `binding` of `type` on the
// caller's thread; a null or undecodable one ends the call in its completion.
std::string decode_async(std::string_view binding, std::string_view type, std::string_view ok) {
    // The `let` shadows the pointer parameter: its initialiser still reads the raw buffer, while
    // later statements see the decoded value. Both failure paths `return` from the exported
    // function, so the text must stand directly in its body, ahead of the queueing. Their
    // completion fires on the caller's thread, which means that the callback can run before the
    // export has returned.
    return rust::fill(R"rs(let $binding$: $type$ = match unsafe { read_bytes($binding$, $binding$_len) } {
    None => {
        fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "$binding$ buffer is null".to_string())));
        return;
    }
    Some(b) => match serde_json::from_slice(b) {
        Ok($ok$) => $ok$,
        Err(e) => {
            fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, format!("invalid $binding$ JSON: {e}"))));
            return;
        }
    },
};)rs",
                      {{"binding", std::string(binding)},
                       {"type", std::string(type)},
                       {"ok", std::string(ok)}});
}

}  // namespace

// Emits the six exports of one model as a single text. The model must have an identity field,
// since its type is read through the pointer unchecked to decode `id`.
std::string emit_async_exports(const FfiContext& ctx, const Model& model) {
    const std::string snake = rust::to_snake_case(model.name);
    // A missing record is a success without a payload, so the receiver can tell it from an error
    // by its status of 0.
    const std::string get = queue_job(false, rust::fill(R"rs(match db.$model$.get(id) {
    Some(rec) => $serialize$,
    None => Ok(None),
})rs",
                                                        {{"model", snake}, {"serialize", serialize("rec", "record")}}));
    const std::string all = queue_job(false, serialize("db." + snake + ".all()", "records"));
    // The parentheses matter because `serialize` puts `&` in front, and in Rust `&` binds tighter
    // than `as`: without them the cast would apply to the reference.
    const std::string count = queue_job(false, serialize("(db." + snake + ".row_count() as u64)", "count"));
    // Writes call the `create_`, `update_` and `delete_` methods on the database itself, where the
    // reads above go to the model's own table.
    const std::string insert = queue_job(true, write_outcome("db.create_" + snake + "(record)", "id", "id"));
    // An update or delete that returns false still completes with status 0 and the payload
    // `false`; just an `Err` from the core becomes an error code.
    const std::string update = queue_job(true, write_outcome("db.update_" + snake + "(id, record)", "updated", "bool"));
    const std::string remove = queue_job(true, write_outcome("db.delete_" + snake + "(id)", "deleted", "bool"));
    // Each body keeps one order: the null check, the decoding, then the queueing. The null check
    // must come first, because queueing takes a share of the handle. As each failed step returns
    // at once, an update with both a bad `id` and a bad `record` reports the `id` alone and
    // completes its token once.
    return rust::fill(R"rs(
///Async fetch a `$Model$` by id — completion payload = record JSON (null = absent).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer read before this returns.  `brintdb_close` waits for
/// the job.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_get_async(db: *mut Db, id: *const u8, id_len: usize, token: u64) {
    $db_check$
    $decode_id$
    $get$
}

///Async fetch every live `$Model$` — completion payload = JSON array.
///
/// # Safety
/// `db` is a live handle.  `brintdb_close` waits for the job.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_all_async(db: *mut Db, token: u64) {
    $db_check$
    $all$
}

///Async physical `$Model$` row-count watermark — completion payload = JSON number.
///
/// # Safety
/// `db` is a live handle.  `brintdb_close` waits for the job.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_count_async(db: *mut Db, token: u64) {
    $db_check$
    $count$
}

///Async insert a `$Model$` via the integrity wrapper — completion payload = new id JSON.
///
/// # Safety
/// `db` is a live handle; `record`/`record_len` a readable JSON
/// buffer read before this returns.  `brintdb_close` waits for the job.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_insert_async(db: *mut Db, record: *const u8, record_len: usize, token: u64) {
    $db_check$
    $decode_record$
    $insert$
}

///Async update a `$Model$` by id — completion payload = JSON bool (present/absent).
///
/// # Safety
/// `db` is a live handle; `id`/`record` (+ lens) readable JSON
/// buffers read before this returns.  `brintdb_close` waits for the job.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_update_async(
    db: *mut Db,
    id: *const u8,
    id_len: usize,
    record: *const u8,
    record_len: usize,
    token: u64,
) {
    $db_check$
    $decode_id$
    $decode_record$
    $update$
}

///Async delete a `$Model$` by id (referential) — completion payload = JSON bool.
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer read before this returns.  `brintdb_close` waits for the job.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn $sym$_delete_async(db: *mut Db, id: *const u8, id_len: usize, token: u64) {
    $db_check$
    $decode_id$
    $delete$
}
)rs",
                      {{"Model", model.name},
                       {"sym", ctx.symbol(snake)},
                       {"db_check", R"rs(if db.is_null() {
    fire_completion(token, Err((BRINTDB_ERR_INVALID_ARG, "db handle is null".to_string())));
    return;
})rs"},
                       {"decode_id", decode_async("id", rust::column_type_tokens(ctx.schema, model.identity_field()->field_type), "v")},
                       {"decode_record", decode_async("record", "database::" + model.name, "r")},
                       {"get", get},
                       {"all", all},
                       {"count", count},
                       {"insert", insert},
                       {"update", update},
                       {"delete", remove}});
}

}  // namespace brintdb::codegen::ffi
