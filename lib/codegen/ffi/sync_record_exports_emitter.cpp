// `{model}_insert` … `{model}_all_at`: the synchronous record exports of one
// model, each checking its handles and decoding its JSON buffers before it
// takes the handle's lock, running the core call under a panic guard and
// handing results out as JSON buffers.

#include <codegen/ffi/sync_record_exports_emitter.hpp>

#include <codegen/ffi/entry_fragments.hpp>
#include <codegen/ffi/entry_point_emitter.hpp>
#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::ffi {

namespace {

// The result is nested: the outer `Ok` means no panic, the inner one that the core accepted the
// record. A refusal therefore has its own arm beside the panic arm. The record is decoded before
// the write lock, so bad JSON never holds up other callers.
constexpr EntryPoint kInsert{
    .doc = R"rs(///Insert a `$Model$` (JSON record → new id JSON) via the integrity wrapper.
///
/// # Safety
/// `db` is a live handle; `record`/`record_len` a readable JSON
/// buffer; `id_out`/`id_len_out`/`err_out`, when non-null,
/// writable.  On success `*id_out` is a buffer freed with
/// `brintdb_free_buffer`.)rs",
    .name = "$sym$_insert",
    .params = "$record_in$\n$id_out$",
    .result = "bool",
    .checks = "$reset_id_out$\n$db_false$\n$decode_record_false$\n$write_false$",
    .call = "db.create_$model$(record)",
    .arms = "$emit_id$\n$refused_false$\n$panic_false$",
};

// Absence is not an error: `Ok(None)` returns true and leaves `*out` as the reset left it. Callers
// must test `*out` as well as the result to tell a miss from a hit.
constexpr EntryPoint kGet{
    .doc = R"rs(///Fetch a `$Model$` by id (JSON → record JSON; `*out` null if absent).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer; `out`/`out_len`/`err_out`, when non-null, writable.
/// On a hit `*out` is a buffer freed with `brintdb_free_buffer`.)rs",
    .name = "$sym$_get",
    .params = "$id_in$\n$json_out$",
    .result = "bool",
    .checks = "$reset_out$\n$db_false$\n$decode_id_false$\n$read_false$",
    .call = "db.$model$.get(id)",
    .arms = "$emit_record$\nOk(None) => true,\n$panic_false$",
};

// With no buffer to decode, one combined fragment takes the place of the separate handle and lock
// steps. The count is cast to `i64` so that -1 stays free to signal failure.
constexpr EntryPoint kCount{
    .doc = R"rs(///Physical `$Model$` row-count watermark (`-1` on error).
///
/// # Safety
/// `db` is a live handle; `err_out`, when non-null, writable.)rs",
    .name = "$sym$_count",
    .params = "",
    .result = "i64",
    .checks = "$open_read_minus$",
    .call = "db.$model$.row_count()",
    .arms = "Ok(n) => n as i64,\n$panic_minus$",
};

// A model with no live records still produces a buffer, holding `[]`, unlike the by-id read, where
// a miss gives no buffer.
constexpr EntryPoint kAll{
    .doc = R"rs(///Every live `$Model$` as a JSON array.
///
/// # Safety
/// `db` is a live handle; `out`/`out_len`/`err_out`, when
/// non-null, writable.  On success `*out` is a buffer freed
/// with `brintdb_free_buffer`.)rs",
    .name = "$sym$_all",
    .params = "$json_out$",
    .result = "bool",
    .checks = "$reset_out$\n$open_read_false$",
    .call = "db.$model$.all()",
    .arms = "$emit_records$\n$panic_false$",
};

// The id is decoded before the record, so when both are malformed the error concerns the id.
// Failures return -1 at each step, because 0 already reports an absent record.
constexpr EntryPoint kUpdate{
    .doc = R"rs(///Update a `$Model$` by id (1 updated / 0 absent / -1 error).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` + `record`/`record_len`
/// readable JSON buffers; `err_out`, when non-null, writable.)rs",
    .name = "$sym$_update",
    .params = "$id_in$\n$record_in$",
    .result = "i32",
    .checks = "$db_minus$\n$decode_id_minus$\n$decode_record_minus$\n$write_minus$",
    .call = "db.update_$model$(id, record)",
    .arms = "$found_arms$\n$refused_minus$\n$panic_minus$",
};

// Calls the database-level delete rather than the model's own table, which is where referential
// integrity is applied. A refused delete returns -1 and so stays distinct from 0, which means
// there was no such record.
constexpr EntryPoint kDelete{
    .doc = R"rs(///Delete a `$Model$` by id with referential integrity (1 / 0 / -1).
///
/// # Safety
/// `db` is a live handle; `id`/`id_len` a readable JSON id
/// buffer; `err_out`, when non-null, writable.)rs",
    .name = "$sym$_delete",
    .params = "$id_in$",
    .result = "i32",
    .checks = "$db_minus$\n$decode_id_minus$\n$write_minus$",
    .call = "db.delete_$model$(id)",
    .arms = "$found_arms$\n$refused_minus$\n$panic_minus$",
};

// Passes only this model's part of the snapshot, so the snapshot's field must carry the same
// snake-case name as the model's field on `db`. A snapshot alone is not enough: the database
// handle is also checked and locked for reading.
constexpr EntryPoint kGetAt{
    .doc = R"rs(///Fetch a `$Model$` by id as of a snapshot (JSON → record JSON; `*out` null if absent then).
///
/// # Safety
/// `db`/`snap` are live handles; `id`/`id_len` a readable JSON
/// id buffer; `out`/`out_len`/`err_out`, when non-null,
/// writable.  On a hit `*out` is a buffer freed with
/// `brintdb_free_buffer`.)rs",
    .name = "$sym$_get_at",
    .params = "$snap_in$\n$id_in$\n$json_out$",
    .result = "bool",
    .checks = "$reset_out$\n$db_false$\n$snap_false$\n$decode_id_false$\n$read_false$",
    .call = "{ db.$model$.get_at(&snap.inner.$model$, id) }",
    .arms = "$emit_record$\nOk(None) => true,\n$panic_false$",
};

// The steps are listed one by one, not through the combined fragment of the plain listing, because
// the snapshot check has to come between the handle check and the lock.
constexpr EntryPoint kAllAt{
    .doc = R"rs(///Every live `$Model$` as of a snapshot, as a JSON array.
///
/// # Safety
/// `db`/`snap` are live handles; `out`/`out_len`/`err_out`,
/// when non-null, writable.  On success `*out` is a buffer
/// freed with `brintdb_free_buffer`.)rs",
    .name = "$sym$_all_at",
    .params = "$snap_in$\n$json_out$",
    .result = "bool",
    .checks = "$reset_out$\n$db_false$\n$snap_false$\n$read_false$",
    .call = "{ db.$model$.all_at(&snap.inner.$model$) }",
    .arms = "$emit_records$\n$panic_false$",
};

}  // namespace

// Needs a model with an identity field, whose type determines how ids are decoded. The text of the
// eight exports is concatenated into a single string.
std::string emit_sync_exports(const FfiContext& ctx, const Model& model) {
    const std::string snake = rust::to_snake_case(model.name);
    const std::string id_type = rust::column_type_tokens(ctx.schema, model.identity_field()->field_type);
    const std::string record_type = "database::" + model.name;
    rust::SharedVars vars = entry_vars();
    // One variable list serves all eight templates, and each uses just the entries it names.
    // Decoding steps come in pairs because their early return must match the function's result
    // type: "false" for `bool`, "-1" for `i32`. For a model `UserName`, `model` is `user_name` and
    // `sym` is that name passed through `ctx.symbol`.
    vars.insert(vars.end(),
                {{"Model", model.name},
                 {"model", snake},
                 {"sym", ctx.symbol(snake)},
                 {"decode_id_false", decode_id(id_type, "false")},
                 {"decode_id_minus", decode_id(id_type, "-1")},
                 {"decode_record_false",
                  decode_buffer("record", "record_len", "bytes", "record", record_type, "record", "r", "false")},
                 {"decode_record_minus",
                  decode_buffer("record", "record_len", "rec_bytes", "record", record_type, "record", "r", "-1")},
                 {"emit_id", emit_json_arm("Ok(Ok(id))", "id", "id_out", "id_len_out", "id serialize")},
                 {"emit_record", emit_json_arm("Ok(Some(record))", "record", "out", "out_len", "record serialize")},
                 {"emit_records", emit_json_arm("Ok(records)", "records", "out", "out_len", "records serialize")},
                 {"found_arms", "Ok(Ok(true)) => 1,\nOk(Ok(false)) => 0,"}});
    std::string text;
    // The order matches the first eight entries of `kRecordExportSuffixes`. An export added here
    // needs its suffix in that list too, or the symbol check will not see its name.
    for (const EntryPoint* entry : {&kInsert, &kGet, &kCount, &kAll, &kUpdate, &kDelete, &kGetAt, &kAllAt})
        text += emit_entry_point(*entry, vars);
    return text;
}

}  // namespace brintdb::codegen::ffi
