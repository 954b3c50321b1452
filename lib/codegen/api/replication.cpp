/*
 * Generates the WebSocket stream that replicas follow. The handler first sends the retained events
 * after the follower's offset, then passes on live ones from a receiver it got together with that
 * replay. The boundary offset joins the two halves, so that an event present in both is sent once.
 */
#include <codegen/api/replication.hpp>

#include <codegen/api/changefeed.hpp>

#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::api {

std::string emit_replicate_ws() {
    // With a boundary of 15, a live event at offset 15 is skipped as already replayed and 16 is
    // sent. The broker's lock is released before the first send, so a slow follower does not hold
    // it. A receiver that lags has lost events, so the stream closes instead of going on with a
    // gap, and the follower can resume with `after`. An `after` that does not parse counts as 0.
    return rust::fill(R"rs(
/// Upgrades to the replication stream. `?after=<offset>` resumes from the
/// follower's last applied offset; the default 0 is a cold start from the
/// beginning of the retained log. The router's tenant guard scopes the
/// stream to this server's tenant.
$handshake$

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
)rs",
                      {{"handshake", emit_ws_handshake("__replicate", R"rs(
if !allowed.permits(__origin_of(&headers)) {
    return (StatusCode::FORBIDDEN, "origin not allowed").into_response();
}
ws.on_upgrade(move |socket| __handle_replicate(socket, db, params))
)rs")}});
}

}  // namespace brintdb::codegen::api
