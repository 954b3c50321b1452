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
fn get_$model$(id: &str, params: &HashMap<String, String>) -> Result<__Read, Response> {
    $projection$
    let Ok(key) = id.parse::<$Id$>() else {
        return Err(__invalid_id().into_response());
    };
    let __as_of = __as_of_param(params)?;
    Ok(Box::new(move |db: &super::Database| __found(match __as_of {
        Some(__w) => db.$model$.get_at(&brintdb_storage::Snapshot::new(__w), key),
        None => db.$model$.get(key),
    })))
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
fn create_$model$(payload: serde_json::Value) -> Result<__Write, __Reply> {
    let Ok(record) = serde_json::from_value::<super::$Model$>(payload) else {
        return Err(__invalid_payload());
    };
    Ok(Box::new(move |db: &mut super::Database| match db.create_$model$(record) {
        Ok(id) => (StatusCode::CREATED, Json(json!({"id": id.to_string()}))),
        Err(e) => __refused(&e, StatusCode::UNPROCESSABLE_ENTITY),
    }))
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
fn update_$model$(id: &str, payload: serde_json::Value) -> Result<__Write, __Reply> {
    let Ok(key) = id.parse::<$Id$>() else {
        return Err(__invalid_id());
    };
    let Ok(record) = serde_json::from_value::<super::$Model$>(payload) else {
        return Err(__invalid_payload());
    };
    Ok(Box::new(move |db: &mut super::Database| match db.update_$model$(key, record) {
        Ok(true) => (StatusCode::OK, Json(json!({"id": key.to_string()}))),
        Ok(false) => __not_found(),
        Err(e) => __refused(&e, StatusCode::UNPROCESSABLE_ENTITY),
    }))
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
fn delete_$model$(id: &str) -> Result<__Write, __Reply> {
    let Ok(key) = id.parse::<$Id$>() else {
        return Err(__invalid_id());
    };
    Ok(Box::new(move |db: &mut super::Database| match db.delete_$model$(key) {
        Ok(true) => (StatusCode::NO_CONTENT, Json(json!({}))),
        Ok(false) => __not_found(),
        Err(e) => __refused(&e, StatusCode::CONFLICT),
    }))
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
                 {"projection", bodies.get}});
    out += emit_apply_sort(model);
    out += emit_scan_filter_sort(ctx, model);
    return out;
}

}  // namespace brintdb::codegen::api
