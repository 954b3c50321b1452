#include <codegen/api/api_file.hpp>

#include <codegen/api/api_generator.hpp>
#include <codegen/api/changefeed.hpp>
#include <codegen/api/items.hpp>
#include <codegen/api/live_query.hpp>
#include <codegen/api/naming.hpp>
#include <codegen/api/operational.hpp>
#include <codegen/api/replication.hpp>
#include <codegen/api/routers.hpp>

#include <codegen/rust/type_modules.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_writes_emitter.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/support/name_table.hpp>
#include <codegen/support/rust_syntax/printer.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;

namespace {

std::string list_of(const std::vector<Model>& models, std::string_view prefix) {
    std::string out;
    for (const auto& model : models) out += fmt::format("{}{}, ", prefix, to_snake_case(model.name));
    return out;
}

}  // namespace

std::expected<std::string, CodegenError> emit_api_file(const EmitContext& ctx) {
    const auto& models = ctx.schema.models;
    std::string out = fill(R"rs(
//! Generated API server by BrintDB
//! DO NOT EDIT - This file is auto-generated
#![allow(dead_code, unused_imports)]
use super::*;
use axum::{
    extract::{Path, Query, State},
    extract::ws::{Message, WebSocket, WebSocketUpgrade},
    http::StatusCode,
    response::{IntoResponse, Json, Response},
    routing::{delete, get, post, put},
    Router,
};
$inline_str$
use brintdb_types::{Timestamp, Uuid};
use serde_json::json;
use std::collections::HashMap;
use std::sync::Arc;
use tokio::sync::RwLock;
use utoipa::OpenApi;
use utoipa_axum::router::OpenApiRouter;
use utoipa_axum::routes;

const PAGE_DEFAULT_LIMIT: usize = $default$;
const PAGE_MAX_LIMIT: usize = $max$;

#[derive(serde::Serialize)]
struct __ListEnvelope<'a, T: serde::Serialize> {
    data: &'a [T],
    total: usize,
    limit: usize,
    offset: usize,
}

/// A list request's paging and sort, its limit at most `PAGE_MAX_LIMIT`
/// (0 asks for the total alone), or the 400 answer naming the first
/// parameter that does not read as the model's `rules` say: a limit or
/// offset that is not digits, an order or sort outside its document's enum,
/// a filter value its field cannot hold, a field no filter reads. A count
/// too large for the word clamps like any other too large.
fn __list_query(params: &HashMap<String, String>, rules: &brintdb_query_params::ListRules) -> Result<brintdb_query_params::QueryParams, Response> {
    let mut qp = match brintdb_query_params::QueryParams::parse(params, rules) {
        Ok(qp) => qp,
        Err(e) => return Err((StatusCode::BAD_REQUEST, Json(json!({"error": e.to_string()}))).into_response()),
    };
    qp.pagination.limit = match params.get("limit") {
        Some(_) => qp.pagination.limit,
        None => PAGE_DEFAULT_LIMIT.max(1),
    }
    .min(PAGE_MAX_LIMIT);
    Ok(qp)
}

/// A request's `?as_of=` watermark, or the 400 answer to a value that is
/// not one.
fn __as_of_param(params: &HashMap<String, String>) -> Result<Option<usize>, Response> {
    match params.get("as_of") {
        Some(__w) => match __w.parse::<usize>() {
            Ok(__n) => Ok(Some(__n)),
            Err(_) => Err((
                StatusCode::BAD_REQUEST,
                Json(json!({"error": "as_of must be a non-negative integer watermark"})),
            )
                .into_response()),
        },
        None => Ok(None),
    }
}

/// A list page's answer: its rows, the number of matches, and the limit and
/// offset that cut it.
fn __page_reply<T: serde::Serialize>(data: &[T], total: usize, page: &brintdb_query_params::Pagination) -> Response {
    (
        StatusCode::OK,
        Json(__ListEnvelope {
            data,
            total,
            limit: page.limit,
            offset: page.offset,
        }),
    )
        .into_response()
}

/// The answer of an item read: the record, or 404.
fn __found<T: serde::Serialize>(record: Option<T>) -> Response {
    match record {
        Some(record) => (StatusCode::OK, Json(record)).into_response(),
        None => __not_found().into_response(),
    }
}

/// A body's `autos`, the text-typed automatic fields of its model, left out
/// where they are empty text, as a record a client built rather than read
/// carries them: a create then fills them and a replace keeps the stored
/// values, as for a body that leaves them out.
fn __drop_blank_autos(payload: &mut serde_json::Value, autos: &[&str]) {
    if let Some(fields) = payload.as_object_mut() {
        for key in autos {
            if fields.get(*key).and_then(serde_json::Value::as_str) == Some("") {
                fields.remove(*key);
            }
        }
    }
}

/// Whether no query key is one of `names`.
fn __no_key_of(params: &HashMap<String, String>, names: &[&str]) -> bool {
    !names.iter().any(|name| params.contains_key(*name))
}

/// How many of `names` are query keys.
fn __keys_of(params: &HashMap<String, String>, names: &[&str]) -> usize {
    names.iter().filter(|name| params.contains_key(**name)).count()
}

fn __not_found() -> (StatusCode, Json<serde_json::Value>) {
    (StatusCode::NOT_FOUND, Json(json!({"error": "not found"})))
}

fn __invalid_id() -> (StatusCode, Json<serde_json::Value>) {
    (StatusCode::BAD_REQUEST, Json(json!({"error": "invalid id"})))
}

fn __invalid_payload() -> (StatusCode, Json<serde_json::Value>) {
    (StatusCode::UNPROCESSABLE_ENTITY, Json(json!({"error": "invalid payload"})))
}

/// The answer to a write the database refused: the status of the error's
/// class (`fallback` where that is no status) and its message.
fn __refused(e: &super::ValidationError, fallback: StatusCode) -> (StatusCode, Json<serde_json::Value>) {
    (
        StatusCode::from_u16(e.status_code()).unwrap_or(fallback),
        Json(json!({"error": e.to_string()})),
    )
}

/// Waits until the writes a request made are on the drive, in a sync it
/// shares with the requests written meanwhile: the request has let go of
/// the database, and the wait holds no worker thread.
async fn __durable(durable: brintdb_wal::Durable) -> std::io::Result<()> {
    let (done, synced) = tokio::sync::oneshot::channel();
    durable.on_durable(move |outcome| {
        let _ = done.send(outcome);
    });
    synced.await.unwrap_or_else(|_| Err(std::io::Error::other("the database closed before the write reached the drive")))
}

/// The answer to a write whose sync failed: it is not acknowledged, and the
/// server takes no more writes until it is started again.
fn __not_durable(e: &std::io::Error) -> (StatusCode, Json<serde_json::Value>) {
    (StatusCode::INTERNAL_SERVER_ERROR, Json(json!({"error": format!("storage I/O failure: {e}")})))
}
)rs",
                           {{"inline_str", rust::emit_inline_str_import(ctx.schema)},
                            {"default", std::to_string(ctx.config.page_default_limit)},
                            {"max", std::to_string(ctx.config.page_max_limit)}});
    // Each model's handlers in a module of the model's own: rustc compiles
    // a module's functions in one code unit, so with every handler in this
    // file's one module, one thread did most of a large server's optimising.
    for (const auto& model : models) {
        auto handlers = emit_crud_handlers(ctx, model);
        if (!handlers) return std::unexpected(std::move(handlers.error()));
        *handlers += emit_changefeed_ws(ctx, model);
        *handlers += emit_live_query_ws(ctx, model);
        out += rust::nest_items(std::move(*handlers), fmt::format("__{}_api", to_snake_case(model.name)));
    }
    out += emit_socket_sessions();
    out += emit_live_query_sessions();
    out += emit_replicate_ws();
    out += emit_ops_handlers(ctx);

    std::string schemas;
    std::string tags;
    for (const auto& model : models) {
        schemas += model.name + ", ";
        tags += fmt::format("{}(name = stringify!({}), description = concat!(stringify!({}), \" operations\"))",
                            tags.empty() ? "" : ", ", model.name, model.name);
    }
    out += fill(R"rs(
#[derive(OpenApi)]
#[openapi(
    paths($paths$),
    components(schemas($schemas$)),
    tags($tags$)
)]
pub struct ApiDoc;

/// The OpenAPI document of this server, as JSON
pub fn openapi_json() -> String {
    ApiDoc::openapi().to_json().unwrap()
}
)rs",
                {{"paths", list_of(models, "list_") + list_of(models, "get_") + list_of(models, "create_") +
                               list_of(models, "update_") + list_of(models, "delete_")},
                 {"schemas", schemas},
                 {"tags", tags}});
    out += emit_routers(ctx);

    auto printed = rust_syntax::format_source(std::move(out));
    if (!printed)
        return std::unexpected(
            CodegenError::generation(fmt::format("Failed to parse generated code: {}", printed.error().message())));
    return std::move(*printed);
}

std::expected<void, CodegenError> check_api_names(const Schema& schema) {
    support::NameTable table("in the API server");
    for (const char* fixed :
         {"PAGE_DEFAULT_LIMIT", "PAGE_MAX_LIMIT", "__ListEnvelope", "__list_query", "__as_of_param", "__page_reply",
          "__found", "__drop_blank_autos", "__no_key_of", "__keys_of", "__not_found", "__invalid_id", "__invalid_payload", "__refused", "__replicate", "__handle_replicate", "__health",
          "__ready", "__metrics", "__snapshot", "ApiDoc", "openapi_json", "__data_routes", "__ops_routes",
          "create_router", "HttpOptions", "parse_origins", "AllowedOrigins", "__origin_of", "__cors_layer",
          "__apply_origin_layers", "create_router_with_options", "create_router_with_auth",
          "create_router_with_auth_and_options", "REQUEST_BODY_LIMIT", "__request_layers", "__no_route",
          "__json_refusal", "__shape_refusal", "__damage_answer", "__body_limit", "__method_not_allowed", "__Answering", "__Answered", "__Answer",
          "__AnswerStep", "__Connection", "__upgrade_socket", "__FeedModel",
          "__follow_changes", "__LiveQuery", "__LiveRecord", "__LiveRows", "__follow_live_query"})
        table.add(fixed, fmt::format("its own item '{}'", fixed));
    for (const auto& model : schema.models) {
        const std::string m = to_snake_case(model.name);
        const auto add = [&](const std::string& name, std::string_view what) {
            table.add(name, fmt::format("the {} of model '{}'", what, model.name));
        };
        add("list_" + m, "list handler");
        add("get_" + m, "get handler");
        add("create_" + m, "create handler");
        add("update_" + m, "replace handler");
        add("delete_" + m, "delete handler");
        add(m + "_apply_sort", "sort");
        add("__" + m + "_list_rules", "list parameters");
        if (model.identity_field()) {
            add("__" + m + "_is_unfiltered", "scan filter");
            add("__" + m + "_scan_matches", "scan filter");
        }
        add(m + "_event_matches", "change-feed filter");
        add(m + "_record_changed", "change detector");
        add("subscribe_" + m, "change-feed subscription");
        add("handle_" + m + "_subscription", "change-feed subscription");
        add("__" + m + "_change_frame", "change-feed subscription");
        add("subscribe_live_" + m, "live query");
        add("handle_" + m + "_live_query", "live query");
    }
    return table.result();
}

std::expected<GeneratedCode, CodegenError> ApiGenerator::generate_with_config(const parser::ast::Schema& schema,
                                                                              const GenConfig& config) {
    return support::catch_template_errors([&]() -> std::expected<GeneratedCode, CodegenError> {
        GEN_CONFIG = config;
        // The list handlers clamp the page size into [1, page_max_limit].
        if (config.page_max_limit == 0)
            return std::unexpected(CodegenError::generation(
                fmt::format("[server].page_max_limit must be at least 1, got {}", config.page_max_limit)));
        if (auto names = check_api_names(schema); !names) return std::unexpected(std::move(names.error()));
        const EmitContext ctx{schema, config};
        auto text = emit_api_file(ctx);
        if (!text) return std::unexpected(std::move(text.error()));
        return GeneratedCode{std::move(*text), fmt::format("REST API server ({} models)", schema.models.size())};
    });
}

}  // namespace brintdb::codegen::api
