/*
 * Assembles the Rust source of one model's HTTP handlers: the list handler, then get, create,
 * update and delete, then the helpers the list handler calls. Names, types and documentation
 * strings are computed once and filled into a single template, so the four item handlers share the
 * same key type and error helpers. In the generated code a request is parsed and refused before
 * the database lock is taken. Writes run under the write lock and are waited on for durability
 * after it is released.
 */
#include <codegen/api/items.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/list.hpp>
#include <codegen/api/list_params.hpp>
#include <codegen/api/naming.hpp>
#include <codegen/api/projections.hpp>
#include <codegen/api/sort.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

namespace {

// The call that leaves out a body's automatic uuid and timestamp fields sent
// as empty text; empty when the model has none.
std::string drop_blank_autos(const Model& model) {
    // Collects the quoted names for the emitted call. A model with automatic `id` and `created_at`
    // fields gives `__drop_blank_autos(&mut payload, &["id", "created_at"]);`.
    std::string autos;
    for (const Field& field : model.fields) {
        // The test looks at the declared type without stripping nullable layers, so a nullable
        // uuid or timestamp is not listed even when it is automatic. Automatic fields of other
        // types are left out as well.
        if (!field.auto_generate || !(field.field_type.is<FieldType::Uuid>() || field.field_type.is<FieldType::Timestamp>()))
            continue;
        autos += (autos.empty() ? "" : ", ") + rust_string_literal(field.name);
    }
    // The empty result also tells `emit_crud_handlers` that the payload needs no `mut`.
    if (autos.empty()) return {};
    return fmt::format("__drop_blank_autos(&mut payload, &[{}]);", autos);
}

}  // namespace

// The returned text holds whole Rust items, and their order does not matter to Rust, so handlers
// may call helpers that are appended after them. No path in this function produces an error of its
// own.
std::expected<std::string, CodegenError> emit_crud_handlers(const EmitContext& ctx, const Model& model) {
    const std::string snake = to_snake_case(model.name);
    // This type is spliced into `id.parse::<..>()` in get, update and delete. A path id that does
    // not parse is answered by `__invalid_id` without touching the database.
    const std::string id_type = rust::identity_type(ctx.schema, model);
    // Only the `get` half is used here; `emit_list_handler` makes the same call for its `list`
    // half.
    const auto bodies = emit_get_list_bodies(model, snake, id_type);
    // Create and update both run this call before `from_value`, because an empty string would not
    // deserialize as a uuid or timestamp. When it is empty, `payload` is declared without `mut`,
    // which keeps the generated code free of an unused-mut warning.
    const std::string blank_autos = drop_blank_autos(model);
    std::string out = emit_list_handler(ctx, model);
    // The get projection fragment stands first in its handler, so it can use `id`, `params` and
    // `db` but neither `key` nor `__as_of`, which are bound later. In the three writes the lock
    // guard is a temporary that is dropped at the end of the `defer_sync` statement; binding it to
    // a name would hold the lock across the durability wait. That wait is checked before
    // `outcome`, so a failed sync is reported even when the write itself succeeded. The fallback
    // status given to `__refused` is 422 for create and update, 409 for delete.
    out += fill(R"rs(
#[utoipa::path(
    get,
    path = "/{id}",
    tag = $tag$,
    params(
        ("id" = String, Path, description = $tag$),
        ("as_of" = Option<usize>, Query, description = "Row-count watermark for a point-in-time read; non-numeric → 400")
    ),
    responses(
        (status = 200, description = $get_doc$, body = $Model$),
        (status = 404, description = "Not found")
    )
)]
async fn get_$model$(
    Path(id): Path<String>,
    Query(params): Query<HashMap<String, String>>,
    State(db): State<Arc<RwLock<super::Database>>>,
) -> Response {
    $projection$
    let Ok(key) = id.parse::<$Id$>() else {
        return __invalid_id().into_response();
    };
    let __as_of = match __as_of_param(&params) {
        Ok(__as_of) => __as_of,
        Err(__refused) => return __refused,
    };
    // Copied out under the lock and answered after it: a writer waits for
    // the lookup alone.
    let found = {
        let db = db.read().await;
        match __as_of {
            Some(__w) => db.$model$.get_at(&brintdb_storage::Snapshot::new(__w), key),
            None => db.$model$.get(key),
        }
    };
    __found(found)
}

#[utoipa::path(
    post,
    path = "",
    tag = $tag$,
    request_body = $Model$,
    responses(
        (status = 201, description = $create_doc$, body = $Model$),
        (status = 409, description = "Integrity conflict (duplicate unique / dangling foreign key)"),
        (status = 422, description = "Field constraint violation")
    )
)]
async fn create_$model$(
    State(db): State<Arc<RwLock<super::Database>>>,
    Json($mut$payload): Json<serde_json::Value>,
) -> (StatusCode, Json<serde_json::Value>) {
    $blank_autos$
    let Ok(record) = serde_json::from_value::<super::$Model$>(payload) else {
        return __invalid_payload();
    };
    // The write is made under the lock, and waited for once it is let go.
    let (outcome, durable) = db.write().await.defer_sync(|db| db.create_$model$(record));
    if let Err(e) = __durable(durable).await {
        return __not_durable(&e);
    }
    match outcome {
        Ok(id) => (StatusCode::CREATED, Json(json!({"id": id}))),
        Err(e) => __refused(&e, StatusCode::UNPROCESSABLE_ENTITY),
    }
}

#[utoipa::path(
    put,
    path = "/{id}",
    tag = $tag$,
    params(("id" = String, Path, description = $tag$)),
    request_body = $Model$,
    responses(
        (status = 200, description = $update_doc$, body = $Model$),
        (status = 404, description = "Not found"),
        (status = 409, description = "Integrity conflict (duplicate unique / dangling foreign key)"),
        (status = 422, description = "Field constraint violation")
    )
)]
async fn update_$model$(
    Path(id): Path<String>,
    State(db): State<Arc<RwLock<super::Database>>>,
    Json($mut$payload): Json<serde_json::Value>,
) -> (StatusCode, Json<serde_json::Value>) {
    let Ok(key) = id.parse::<$Id$>() else {
        return __invalid_id();
    };
    $blank_autos$
    let Ok(record) = serde_json::from_value::<super::$Model$>(payload) else {
        return __invalid_payload();
    };
    let (outcome, durable) = db.write().await.defer_sync(|db| db.update_$model$(key, record));
    if let Err(e) = __durable(durable).await {
        return __not_durable(&e);
    }
    match outcome {
        Ok(true) => (StatusCode::OK, Json(json!({"id": key}))),
        Ok(false) => __not_found(),
        Err(e) => __refused(&e, StatusCode::UNPROCESSABLE_ENTITY),
    }
}

#[utoipa::path(
    delete,
    path = "/{id}",
    tag = $tag$,
    params(("id" = String, Path, description = $tag$)),
    responses(
        (status = 204, description = $delete_doc$),
        (status = 404, description = "Not found"),
        (status = 409, description = "Referenced by children (on_delete=restrict)")
    )
)]
async fn delete_$model$(
    Path(id): Path<String>,
    State(db): State<Arc<RwLock<super::Database>>>,
) -> Response {
    let Ok(key) = id.parse::<$Id$>() else {
        return __invalid_id().into_response();
    };
    let (outcome, durable) = db.write().await.defer_sync(|db| db.delete_$model$(key));
    if let Err(e) = __durable(durable).await {
        return __not_durable(&e).into_response();
    }
    match outcome {
        // No body at all: a 204 announces none.
        Ok(true) => StatusCode::NO_CONTENT.into_response(),
        Ok(false) => __not_found().into_response(),
        Err(e) => __refused(&e, StatusCode::CONFLICT).into_response(),
    }
}
)rs",
                {{"Model", model.name},
                 {"model", snake},
                 {"Id", id_type},
                 {"tag", rust_string_literal(model.name)},
                 {"get_doc", rust_string_literal("Get " + model.name + " by ID")},
                 {"create_doc", rust_string_literal("Create new " + model.name)},
                 {"update_doc", rust_string_literal("Replace " + model.name + " by ID")},
                 {"delete_doc", rust_string_literal("Delete " + model.name + " by ID")},
                 {"projection", bodies.get},
                 {"mut", blank_autos.empty() ? "" : "mut "},
                 {"blank_autos", blank_autos}});
    out += emit_list_rules(ctx, model);
    // Supplies `{model}_apply_sort`, which the record-based list path calls for `as_of` reads and
    // for models without an identity.
    out += emit_apply_sort(model);
    // Supplies the `_scan_matches` function named by the live list path. It adds nothing for a
    // model without an identity, whose list handler does not mention it.
    out += emit_scan_filter_sort(ctx, model);
    return out;
}

}  // namespace brintdb::codegen::api
