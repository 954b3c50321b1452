#include <codegen/api/items.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/list.hpp>
#include <codegen/api/naming.hpp>
#include <codegen/api/projections.hpp>
#include <codegen/api/sort.hpp>

#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

std::expected<std::string, CodegenError> emit_crud_handlers(const EmitContext& ctx, const Model& model) {
    const std::string snake = to_snake_case(model.name);
    const std::string id_type = rust::identity_type(ctx.schema, model);
    const auto bodies = emit_get_list_bodies(model, snake, id_type);
    std::string out = emit_list_handler(ctx, model);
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
    let key = match id.parse::<$Id$>() {
        Ok(key) => key,
        Err(_) => return (StatusCode::BAD_REQUEST, Json(json!({"error": "invalid id"}))).into_response(),
    };
    $as_of$
    let db = db.read().await;
    let __found = match __as_of {
        Some(__w) => db.$model$.get_at(&brintdb_storage::Snapshot::new(__w), key),
        None => db.$model$.get(key),
    };
    match __found {
        Some(record) => (StatusCode::OK, Json(record)).into_response(),
        None => (StatusCode::NOT_FOUND, Json(json!({"error": "not found"}))).into_response(),
    }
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
    Json(payload): Json<serde_json::Value>,
) -> (StatusCode, Json<serde_json::Value>) {
    let record = match serde_json::from_value::<super::$Model$>(payload) {
        Ok(record) => record,
        Err(_) => return (StatusCode::UNPROCESSABLE_ENTITY, Json(json!({"error": "invalid payload"}))),
    };
    let mut db = db.write().await;
    match db.create_$model$(record) {
        Ok(id) => (StatusCode::CREATED, Json(json!({"id": id.to_string()}))),
        Err(e) => (
            StatusCode::from_u16(e.status_code()).unwrap_or(StatusCode::UNPROCESSABLE_ENTITY),
            Json(json!({"error": e.to_string()})),
        ),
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
    Json(payload): Json<serde_json::Value>,
) -> (StatusCode, Json<serde_json::Value>) {
    let key = match id.parse::<$Id$>() {
        Ok(key) => key,
        Err(_) => return (StatusCode::BAD_REQUEST, Json(json!({"error": "invalid id"}))),
    };
    let record = match serde_json::from_value::<super::$Model$>(payload) {
        Ok(record) => record,
        Err(_) => return (StatusCode::UNPROCESSABLE_ENTITY, Json(json!({"error": "invalid payload"}))),
    };
    let mut db = db.write().await;
    match db.update_$model$(key, record) {
        Ok(true) => (StatusCode::OK, Json(json!({"id": key.to_string()}))),
        Ok(false) => (StatusCode::NOT_FOUND, Json(json!({"error": "not found"}))),
        Err(e) => (
            StatusCode::from_u16(e.status_code()).unwrap_or(StatusCode::UNPROCESSABLE_ENTITY),
            Json(json!({"error": e.to_string()})),
        ),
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
) -> (StatusCode, Json<serde_json::Value>) {
    let key = match id.parse::<$Id$>() {
        Ok(key) => key,
        Err(_) => return (StatusCode::BAD_REQUEST, Json(json!({"error": "invalid id"}))),
    };
    let mut db = db.write().await;
    match db.delete_$model$(key) {
        Ok(true) => (StatusCode::NO_CONTENT, Json(json!({}))),
        Ok(false) => (StatusCode::NOT_FOUND, Json(json!({"error": "not found"}))),
        Err(e) => (
            StatusCode::from_u16(e.status_code()).unwrap_or(StatusCode::CONFLICT),
            Json(json!({"error": e.to_string()})),
        ),
    }
}
)rs",
                {{"Model", model.name},
                 {"model", snake},
                 {"as_of", std::string(kAsOfParse)},
                 {"Id", id_type},
                 {"tag", rust_string_literal(model.name)},
                 {"get_doc", rust_string_literal("Get " + model.name + " by ID")},
                 {"create_doc", rust_string_literal("Create new " + model.name)},
                 {"update_doc", rust_string_literal("Replace " + model.name + " by ID")},
                 {"delete_doc", rust_string_literal("Delete " + model.name + " by ID")},
                 {"projection", bodies.get}});
    out += emit_apply_sort(model);
    out += emit_scan_filter_sort(ctx, model);
    return out;
}

}  // namespace brintdb::codegen::api
