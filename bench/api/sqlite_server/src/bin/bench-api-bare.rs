//! `bench-api-bare PORT`: a bare axum server, the yardstick of what the
//! generated server's own layers cost. It answers `GET /health` as the
//! generated server does, with nothing around the router, and serves its
//! connections with the generated server's tokio and hyper settings: the
//! multi-threaded runtime of `#[tokio::main]`, `TCP_NODELAY`, HTTP/1 with
//! upgrades, and hyper's header-read timeout on hyper's tokio timer.

use std::time::Duration;

use axum::Router;
use axum::http::StatusCode;
use axum::response::Json;
use axum::routing::get;
use serde_json::{Value, json};

/// The generated server's header-read timeout.
const HEADER_READ_TIMEOUT: Duration = Duration::from_secs(10);

async fn health() -> (StatusCode, Json<Value>) {
    (StatusCode::OK, Json(json!({"status": "ok"})))
}

#[tokio::main]
async fn main() {
    let port: u16 = std::env::args().nth(1).and_then(|p| p.parse().ok()).expect("PORT");
    let app = Router::new().route("/health", get(health));
    let listener = tokio::net::TcpListener::bind(("127.0.0.1", port)).await.expect("bind");
    loop {
        let Ok((stream, _)) = listener.accept().await else { continue };
        let _ = stream.set_nodelay(true);
        let service = hyper_util::service::TowerToHyperService::new(app.clone());
        tokio::spawn(async move {
            let mut http = hyper::server::conn::http1::Builder::new();
            http.timer(hyper_util::rt::TokioTimer::new()).header_read_timeout(HEADER_READ_TIMEOUT);
            let _ = http.serve_connection(hyper_util::rt::TokioIo::new(stream), service).with_upgrades().await;
        });
    }
}
