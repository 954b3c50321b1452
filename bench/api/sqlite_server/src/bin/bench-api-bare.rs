//! `bench-api-bare PORT`: a bare axum server, the yardstick of what the
//! generated server's own layers cost. It answers `GET /health` as the
//! generated server does, with nothing around the router, and is served as
//! a user starting an axum server serves one: `axum::serve` with its
//! defaults (no header-read timeout, no connection bound, no `TCP_NODELAY`),
//! on the multi-threaded runtime of `#[tokio::main]` that the generated
//! server and the SQLite server run on too.

use axum::Router;
use axum::http::StatusCode;
use axum::response::Json;
use axum::routing::get;
use serde_json::{Value, json};

async fn health() -> (StatusCode, Json<Value>) {
    (StatusCode::OK, Json(json!({"status": "ok"})))
}

#[tokio::main]
async fn main() {
    let port: u16 = std::env::args().nth(1).and_then(|p| p.parse().ok()).expect("PORT");
    let app = Router::new().route("/health", get(health));
    let listener = tokio::net::TcpListener::bind(("127.0.0.1", port)).await.expect("bind");
    axum::serve(listener, app).await.expect("serve");
}
