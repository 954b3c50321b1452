#include <codegen/api/live_query.hpp>

#include <codegen/api/changefeed.hpp>
#include <codegen/api/naming.hpp>

#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

std::string emit_live_query_ws(const EmitContext& ctx, const Model& model) {
    return fill(R"rs(
/// Live-query WebSocket subscription for `$Model$`. Runs the generated closed-set query (narrow `__with_scan` + `__$model$_scan_matches`, materializing only matches), streams an initial `$Model$LiveDelta::Init`, then pushes removal-aware `Added` / `Updated` / `Removed` deltas as the matching set changes.
$handshake$

async fn handle_$model$_live_query(
    mut socket: WebSocket,
    db: Arc<RwLock<super::Database>>,
    params: HashMap<String, String>,
) {
    let __keep_all: bool = __$model$_is_unfiltered(&params);
    let mut rx = { db.read().await.changefeed.subscribe() };
    let mut members: HashMap<$Id$, super::$Model$> = HashMap::new();
    let rows: Vec<super::$Model$> = $evaluate$;
    for r in &rows {
        members.insert(r.$idf$, r.clone());
    }
    if let Ok(text) = serde_json::to_string(&super::$Model$LiveDelta::Init { rows }) {
        if socket.send(Message::Text(text.into())).await.is_err() {
            return;
        }
    }
    loop {
        match rx.recv().await {
            Ok(event) => {
                if event.model != $tag$ {
                    continue;
                }
                let current: Vec<super::$Model$> = $evaluate$;
                let mut next: HashMap<$Id$, super::$Model$> = HashMap::new();
                let mut deltas: Vec<super::$Model$LiveDelta> = Vec::new();
                for r in current {
                    let id = r.$idf$;
                    match members.get(&id) {
                        None => deltas.push(super::$Model$LiveDelta::Added { row: r.clone() }),
                        Some(prev) if $model$_record_changed(prev, &r) => {
                            deltas.push(super::$Model$LiveDelta::Updated { row: r.clone() })
                        }
                        Some(_) => {}
                    }
                    next.insert(id, r);
                }
                for id in members.keys() {
                    if !next.contains_key(id) {
                        deltas.push(super::$Model$LiveDelta::Removed { id: *id });
                    }
                }
                members = next;
                for delta in deltas {
                    let Ok(text) = serde_json::to_string(&delta) else {
                        continue;
                    };
                    if socket.send(Message::Text(text.into())).await.is_err() {
                        return;
                    }
                }
            }
            // Each evaluation is complete, so the next event reports every
            // change since the last one.
            Err(tokio::sync::broadcast::error::RecvError::Lagged(_)) => continue,
            Err(tokio::sync::broadcast::error::RecvError::Closed) => break,
        }
    }
}
)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"tag", rust_string_literal(model.name)},
                 {"idf", identity_ident(model)},
                 {"handshake", emit_ws_handshake("subscribe_live_" + to_snake_case(model.name),
                                                 "handle_" + to_snake_case(model.name) + "_live_query")},
                 {"Id", rust::identity_type(ctx.schema, model)},
                 {"evaluate", fill(R"rs({
    let g = db.read().await;
    let __ids = g.$model$.__with_scan(
        None,
        |r| __keep_all || __$model$_scan_matches(r, &params),
        |__scan: &mut Vec<super::$Model$ScanRef<'_>>| __scan.iter().map(|r| r.$idf$).collect::<Vec<_>>(),
    );
    __ids.into_iter().filter_map(|__id| g.$model$.get(__id)).collect()
})rs",
                                   {{"Model", model.name},
                                    {"model", to_snake_case(model.name)},
                                    {"idf", identity_ident(model)}})}});
}

}  // namespace brintdb::codegen::api
