/*
 * Generates the Rust text for change-feed WebSockets: one shared block of socket items, and for
 * each model a filter, a change detector, an upgrade handler and a frame builder that plug into
 * it. At run time the model's `subscribe_` handler boxes its connection, `__upgrade_socket` checks
 * the origin, and `__follow_changes` then receives events and calls the model's frame function on
 * those carrying its name. The C++ functions here only build strings and keep no state, so the two
 * halves meet purely by identifier: renaming an item in one means renaming it in the other.
 */
#include <codegen/api/changefeed.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/naming.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;
using rust::strip_nullable;

// `body` becomes the tail expression of the handler, so it must evaluate to a `Response`. It can
// use `params`, `headers`, `allowed`, `ws` and `db` under exactly these names.
std::string emit_ws_handshake(const std::string& handler, const std::string& body) {
    return fill(R"rs(async fn $handler$(
    Query(params): Query<HashMap<String, String>>,
    headers: axum::http::HeaderMap,
    axum::Extension(allowed): axum::Extension<AllowedOrigins>,
    ws: WebSocketUpgrade,
    State(db): State<Arc<RwLock<super::Database>>>,
) -> Response {
    $body$
}
)rs",
                {{"handler", handler}, {"body", body}});
}

// Returns one Rust statement per compared field, each written for a function with parameters `a`
// and `b` that leaves with `true` at the first difference. The caller has to close that function
// with `false`. If every field is skipped the list is empty and the detector reports no change.
std::vector<std::string> record_change_check(const std::vector<Field>& fields) {
    std::vector<std::string> out;
    for (const auto& field : fields) {
        // The unwrapped type serves only the skips below, so a nullable component is left out like
        // a plain one. The float cases look at `field.field_type` itself, because `f64` and
        // `Option<f64>` need different Rust code.
        const FieldType& inner = strip_nullable(field.field_type);
        if (inner.is<FieldType::Component>()) continue;
        if (const auto* relation = inner.as_relation()) {
            using RK = parser::ast::RelationType::Kind;
            // To-many relations are left out; a relation of another kind falls through to the
            // plain `!=` at the end.
            if (relation->kind == RK::OneToMany || relation->kind == RK::ManyToMany) continue;
        }
        const std::string& f = field.name;
        // Floats compare by bit pattern. NaN is unequal to itself under `!=`, so an untouched NaN
        // field would count as changed at every comparison. The price is that 0.0 and -0.0, equal
        // as numbers, count as a change.
        if (field.field_type.is<FieldType::F64>()) {
            out.push_back(fmt::format("if a.{0}.to_bits() != b.{0}.to_bits() {{ return true; }}\n", f));
        } else if (const auto* nullable = field.field_type.get<FieldType::Nullable>();
                   nullable && nullable->inner->is<FieldType::F64>()) {
            // Same bit comparison inside an `Option`: None against None is no change, Some(1.5)
            // against None is one, and two Some values compare their bits. The doubled braces are
            // `fmt` escapes and come out single.
            out.push_back(fmt::format(
                "if match (a.{0}, b.{0}) {{ (Some(__x), Some(__y)) => __x.to_bits() != __y.to_bits(), (None, None) "
                "=> false, _ => true, }} {{ return true; }}\n",
                f));
        } else {
            out.push_back(fmt::format("if a.{0} != b.{0} {{ return true; }}\n", f));
        }
    }
    return out;
}

// Belongs in the generated file once, not per model. The names it defines are reserved in
// `check_api_names`, so an item added here needs an entry there too.
std::string emit_socket_sessions() {
    // Both read guards live in inner blocks and are dropped before the next await on the feed or
    // the socket, so a slow subscriber does not hold the database lock while a frame is being
    // sent.
    return R"rs(
/// A model's connection function running on one upgraded socket.
type __Connection = std::pin::Pin<Box<dyn std::future::Future<Output = ()> + Send>>;

/// The upgrade of a model's WebSocket route: the origin check, then the
/// connection.  The connection comes boxed, so that every route's upgrade
/// spawns the same task type and its code is compiled once, not once per
/// model and route.
fn __upgrade_socket(
    headers: &axum::http::HeaderMap,
    allowed: &AllowedOrigins,
    ws: WebSocketUpgrade,
    connection: Box<dyn FnOnce(WebSocket) -> __Connection + Send>,
) -> Response {
    if !allowed.permits(__origin_of(headers)) {
        return (StatusCode::FORBIDDEN, "origin not allowed").into_response();
    }
    ws.on_upgrade(move |socket| connection(socket))
}

/// One model's change feed as `__follow_changes` reads it: the model's name
/// in the feed's events, and the JSON frame of one event (`None` for a row
/// that is gone, one the request's filter drops, or a link event).
#[derive(Clone, Copy)]
struct __FeedModel {
    name: &'static str,
    frame: fn(&super::Database, &brintdb_changefeed::ChangeEvent, &HashMap<String, String>) -> Option<String>,
}

/// Streams one model's changes to a change-feed subscriber until either side
/// ends.
async fn __follow_changes(
    mut socket: WebSocket,
    db: Arc<RwLock<super::Database>>,
    params: HashMap<String, String>,
    feed: __FeedModel,
) {
    let mut rx = { db.read().await.changefeed.subscribe() };
    loop {
        match rx.recv().await {
            Ok(event) => {
                if event.model != feed.name {
                    continue;
                }
                let text = {
                    let g = db.read().await;
                    (feed.frame)(&g, &event, &params)
                };
                let Some(text) = text else {
                    continue;
                };
                if socket.send(Message::Text(text.into())).await.is_err() {
                    break;
                }
            }
            // The frames carry no offset, so a gap could not be seen by the
            // client: end the stream instead of skipping events.
            Err(tokio::sync::broadcast::error::RecvError::Lagged(_)) => {
                let _ = socket.send(Message::Close(None)).await;
                break;
            }
            Err(tokio::sync::broadcast::error::RecvError::Closed) => break,
        }
    }
}
)rs";
}

// The frame function reads the row when the frame is built, not when the event was raised, so a
// frame shows the row as it is by then. Each item name made here from the model's name is also
// listed in `check_api_names`; keep the two in step.
std::string emit_changefeed_ws(const EmitContext& ctx, const Model& model) {
    std::string filters;
    // The fragments run one after another ahead of the closing `true`, so a record matches only if
    // none of them returns early.
    for (const Field* field : api_filterable_fields(model)) filters += emit_param_filter(ctx, *field, false);
    std::string checks;
    for (const auto& check : record_change_check(model.fields)) checks += check;
    // The upgrade body is filled separately, so its own placeholder is already resolved when it
    // enters this template. `tag` keeps the model's name as declared, not in snake case, because
    // `__follow_changes` compares it with `event.model`.
    return fill(R"rs(
/// Per-model change-feed filter for `$Model$`: narrow by exact-match
/// `?field=value` query params. Each declared scalar field is checked by
/// name in generated code, parsing the param into the field's type and
/// comparing typed values (`?n=3` matches a stored `3.0`); the
/// substrate feed never inspects a field. An empty param set matches
/// everything; unknown keys are ignored.
fn $model$_event_matches(record: &super::$Model$, params: &HashMap<String, String>) -> bool {
    if params.is_empty() {
        return true;
    }
    $filters$
    true
}

/// Typed per-field change detector for the live-query `Updated` diff.
fn $model$_record_changed(a: &super::$Model$, b: &super::$Model$) -> bool {
    $checks$
    false
}

/// WebSocket subscription for `$Model$` changes.
/// Upgrades the connection and streams a typed `$Model$Inserted` /
/// `$Model$Updated` / `$Model$Deleted` JSON event per change, optionally
/// narrowed by `?field=value`. A subscriber that falls behind the feed is
/// sent a Close and dropped, so it never misses events unknowingly.
$handshake$

async fn handle_$model$_subscription(
    socket: WebSocket,
    db: Arc<RwLock<super::Database>>,
    params: HashMap<String, String>,
) {
    let feed = __FeedModel { name: $tag$, frame: __$model$_change_frame };
    __follow_changes(socket, db, params, feed).await
}

/// The JSON frame of one change-feed event of `$Model$`, read under the
/// caller's guard.
fn __$model$_change_frame(
    db: &super::Database,
    event: &brintdb_changefeed::ChangeEvent,
    params: &HashMap<String, String>,
) -> Option<String> {
    let record = db.$model$.read_at(event.row_index)?;
    if !$model$_event_matches(&record, params) {
        return None;
    }
    let text = match event.kind {
        brintdb_changefeed::ChangeKind::Inserted => serde_json::to_string(&super::$Model$Inserted { $model$: record }),
        brintdb_changefeed::ChangeKind::Updated => serde_json::to_string(&super::$Model$Updated { $model$: record }),
        brintdb_changefeed::ChangeKind::Deleted => serde_json::to_string(&super::$Model$Deleted { $model$: record }),
        brintdb_changefeed::ChangeKind::Linked => return None,
    };
    text.ok()
}
)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"filters", filters},
                 {"checks", checks},
                 {"handshake", emit_ws_handshake("subscribe_" + to_snake_case(model.name), fill(R"rs(
let connection = move |socket| -> __Connection { Box::pin(handle_$model$_subscription(socket, db, params)) };
__upgrade_socket(&headers, &allowed, ws, Box::new(connection))
)rs", {{"model", to_snake_case(model.name)}}))},
                 {"tag", rust_string_literal(model.name)}});
}

}  // namespace brintdb::codegen::api
