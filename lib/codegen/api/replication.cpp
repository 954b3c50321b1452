#include <codegen/api/emitters.hpp>

namespace brintdb::codegen::api {

std::string emit_replicate_ws() {
    return R"rs(
/// Upgrades to the replication stream. `?after=<offset>` resumes from the
/// follower's last applied offset; the default 0 is a cold start from the
/// beginning of the retained log. The router's tenant guard scopes the
/// stream to this server's tenant.
async fn __replicate(
    Query(params): Query<HashMap<String, String>>,
    headers: axum::http::HeaderMap,
    axum::Extension(allowed): axum::Extension<AllowedOrigins>,
    ws: WebSocketUpgrade,
    State(db): State<Arc<RwLock<super::Database>>>,
) -> Response {
    if !allowed.permits(__origin_of(&headers)) {
        return (StatusCode::FORBIDDEN, "origin not allowed").into_response();
    }
    ws.on_upgrade(move |socket| __handle_replicate(socket, db, params))
}

async fn __handle_replicate(mut socket: WebSocket, db: Arc<RwLock<super::Database>>, params: HashMap<String, String>) {
    let after: u64 = params.get("after").and_then(|__s| __s.parse::<u64>().ok()).unwrap_or(0);
    let broker = db.read().await.broker.clone();
    let Some(broker) = broker else {
        let _ = socket.send(Message::Close(None)).await;
        return;
    };
    let catch_up = match broker.lock() {
        Ok(__b) => __b.catch_up_from(after, usize::MAX),
        Err(_) => return,
    };
    let Ok(catch_up) = catch_up else {
        return;
    };
    for event in &catch_up.replayed {
        if socket.send(Message::Binary(event.to_wire().into())).await.is_err() {
            return;
        }
    }
    let boundary = catch_up.boundary;
    let mut receiver = catch_up.receiver;
    loop {
        match receiver.recv().await {
            Ok(event) => {
                if event.offset <= boundary {
                    continue;
                }
                if socket.send(Message::Binary(event.to_wire().into())).await.is_err() {
                    break;
                }
            }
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

}  // namespace brintdb::codegen::api
