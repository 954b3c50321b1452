//! `bench-api-sqlite PORT ROWS`: serves `GET /api/x/{id}` and
//! `GET /api/x?limit=&offset=` from an in-memory SQLite table of ROWS rows,
//! answering the JSON the generated server does.

use std::sync::{Arc, Mutex};

use axum::Router;
use axum::extract::{Path, Query, State};
use axum::http::StatusCode;
use axum::response::{IntoResponse, Json, Response};
use axum::routing::get;
use rusqlite::Connection;
use serde_json::{Value, json};

type Db = Arc<Mutex<Connection>>;

fn row(r: &rusqlite::Row<'_>) -> rusqlite::Result<Value> {
    Ok(json!({"id": r.get::<_, i64>(0)?, "name": r.get::<_, String>(1)?, "idx": r.get::<_, i64>(2)?, "plain": r.get::<_, i64>(3)?}))
}

async fn get_x(Path(id): Path<String>, State(db): State<Db>) -> Response {
    let Ok(id) = id.parse::<i64>() else {
        return (StatusCode::BAD_REQUEST, Json(json!({"error": "invalid id"}))).into_response();
    };
    let db = db.lock().unwrap();
    let mut stmt = db.prepare_cached("SELECT id, name, idx, plain FROM x WHERE id = ?1").unwrap();
    match stmt.query_row([id], row) {
        Ok(value) => (StatusCode::OK, Json(value)).into_response(),
        Err(_) => (StatusCode::NOT_FOUND, Json(json!({"error": "not found"}))).into_response(),
    }
}

async fn list_x(Query(params): Query<std::collections::HashMap<String, String>>, State(db): State<Db>) -> Response {
    let limit = params.get("limit").and_then(|s| s.parse::<usize>().ok()).unwrap_or(50).clamp(1, 1000);
    let offset = params.get("offset").and_then(|s| s.parse::<usize>().ok()).unwrap_or(0);
    let db = db.lock().unwrap();
    let total: i64 = db.prepare_cached("SELECT COUNT(*) FROM x").unwrap().query_row([], |r| r.get(0)).unwrap();
    let mut stmt = db
        .prepare_cached("SELECT id, name, idx, plain FROM x ORDER BY id LIMIT ?1 OFFSET ?2")
        .unwrap();
    let data: Vec<Value> = stmt
        .query_map([limit as i64, offset as i64], row)
        .unwrap()
        .map(|r| r.unwrap())
        .collect();
    (StatusCode::OK, Json(json!({"data": data, "total": total, "limit": limit, "offset": offset}))).into_response()
}

#[tokio::main]
async fn main() {
    let args: Vec<String> = std::env::args().collect();
    let port: u16 = args[1].parse().expect("PORT");
    let rows: i64 = args[2].parse().expect("ROWS");
    let conn = Connection::open_in_memory().unwrap();
    conn.execute_batch("CREATE TABLE x (id INTEGER PRIMARY KEY, name TEXT NOT NULL, idx INTEGER NOT NULL, plain INTEGER NOT NULL); CREATE INDEX x_idx ON x(idx);").unwrap();
    {
        let tx = conn.unchecked_transaction().unwrap();
        let mut stmt = tx.prepare("INSERT INTO x (id, name, idx, plain) VALUES (?1, ?2, ?3, ?4)").unwrap();
        for i in 1..=rows {
            stmt.execute(rusqlite::params![i, format!("row {i}"), i % 100, i % 100]).unwrap();
        }
        drop(stmt);
        tx.commit().unwrap();
    }
    let app = Router::new()
        .route("/api/x", get(list_x))
        .route("/api/x/{id}", get(get_x))
        .with_state(Arc::new(Mutex::new(conn)));
    let listener = tokio::net::TcpListener::bind(("127.0.0.1", port)).await.unwrap();
    axum::serve(listener, app).await.unwrap();
}
