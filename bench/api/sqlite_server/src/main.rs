//! `bench-api-sqlite PORT DIR`: the hand-written competitor of the generated
//! server: the same routes of `bench.brint`'s model and the same JSON, over
//! SQLite on disk in `DIR` as the core benchmark sets it up (WAL,
//! `synchronous = FULL`, a 256 MiB cache, a 1 GiB memory map, statements
//! prepared once, the generated schema's indexes and the `(status, score)`
//! index of the filtered, sorted page). One writer connection, as the
//! generated server has one writer; every worker thread reads through a
//! connection of its own, as the generated server's reads run side by side.
//! SQLite's own checkpoints run as it schedules them, inside the writes.

use std::cell::RefCell;
use std::collections::HashMap;
use std::path::{Path as FsPath, PathBuf};
use std::sync::{Arc, Mutex};

use axum::Router;
use axum::extract::{Path, Query, State};
use axum::http::StatusCode;
use axum::response::{IntoResponse, Json, Response};
use axum::routing::get;
use rusqlite::{Connection, OptionalExtension, params};
use serde_json::{Value, json};

struct Db {
    file: PathBuf,
    writer: Mutex<Connection>,
}

type Shared = Arc<Db>;

const STATUSES: [&str; 3] = ["Active", "Idle", "Closed"];

fn open(file: &FsPath) -> Connection {
    let conn = Connection::open(file).expect("open SQLite");
    let mode: String = conn.query_row("PRAGMA journal_mode = WAL", [], |r| r.get(0)).expect("WAL mode");
    assert_eq!(mode, "wal");
    conn.pragma_update(None, "synchronous", "FULL").expect("synchronous");
    conn.pragma_update(None, "cache_size", -262_144).expect("cache size");
    conn.query_row("PRAGMA mmap_size = 1073741824", [], |_| Ok(())).expect("mmap size");
    conn.set_prepared_statement_cache_capacity(16);
    conn
}

thread_local! {
    static READER: RefCell<Option<Connection>> = const { RefCell::new(None) };
}

/// `f` with this worker thread's reading connection, opened on first use.
fn read<R>(db: &Db, f: impl FnOnce(&Connection) -> R) -> R {
    READER.with(|reader| {
        let mut reader = reader.borrow_mut();
        f(reader.get_or_insert_with(|| open(&db.file)))
    })
}

const COLUMNS: &str = "id, code, score, status, name, idx, plain";

fn row(r: &rusqlite::Row<'_>) -> rusqlite::Result<Value> {
    Ok(json!({
        "id": r.get::<_, i64>(0)?,
        "code": r.get_ref(1)?.as_str()?,
        "score": r.get::<_, i64>(2)?,
        "status": r.get_ref(3)?.as_str()?,
        "name": r.get_ref(4)?.as_str()?,
        "idx": r.get::<_, i64>(5)?,
        "plain": r.get::<_, i64>(6)?,
    }))
}

fn error(status: StatusCode, text: &str) -> Response {
    (status, Json(json!({"error": text}))).into_response()
}

async fn get_x(Path(id): Path<String>, State(db): State<Shared>) -> Response {
    let Ok(id) = id.parse::<i64>() else { return error(StatusCode::BAD_REQUEST, "invalid id") };
    let found = read(&db, |conn| {
        let mut stmt = conn.prepare_cached(&format!("SELECT {COLUMNS} FROM x WHERE id = ?1")).unwrap();
        stmt.query_row([id], row).optional().unwrap()
    });
    match found {
        Some(value) => (StatusCode::OK, Json(value)).into_response(),
        None => error(StatusCode::NOT_FOUND, "not found"),
    }
}

/// The list: an optional `status` filter, a sort by `score` or `id` (ties by
/// id in the sort's direction, as the generated server orders them), the
/// page and the number of matches.
async fn list_x(Query(params): Query<HashMap<String, String>>, State(db): State<Shared>) -> Response {
    let limit = params.get("limit").and_then(|s| s.parse::<usize>().ok()).unwrap_or(50).clamp(1, 1000);
    let offset = params.get("offset").and_then(|s| s.parse::<usize>().ok()).unwrap_or(0);
    let status = params.get("status").map(String::as_str);
    if status.is_some_and(|s| !STATUSES.contains(&s)) {
        return (StatusCode::OK, Json(json!({"data": [], "total": 0, "limit": limit, "offset": offset}))).into_response();
    }
    let descending = params.get("order").is_some_and(|o| o.eq_ignore_ascii_case("desc"));
    let way = if descending { "DESC" } else { "ASC" };
    let order = match params.get("sort").map(String::as_str) {
        Some("score") => format!("score {way}, id {way}"),
        Some("id") => format!("id {way}"),
        _ => "id".to_string(),
    };
    let (total, data) = read(&db, |conn| {
        let count = |sql: &str, args: &[&dyn rusqlite::ToSql]| -> i64 {
            conn.prepare_cached(sql).unwrap().query_row(args, |r| r.get(0)).unwrap()
        };
        let page = |sql: &str, args: &[&dyn rusqlite::ToSql]| -> Vec<Value> {
            let mut stmt = conn.prepare_cached(sql).unwrap();
            stmt.query_map(args, row).unwrap().map(|r| r.unwrap()).collect()
        };
        let (limit, offset) = (limit as i64, offset as i64);
        match status {
            Some(status) => (
                count("SELECT COUNT(*) FROM x WHERE status = ?1", &[&status]),
                page(&format!("SELECT {COLUMNS} FROM x WHERE status = ?1 ORDER BY {order} LIMIT ?2 OFFSET ?3"), &[&status, &limit, &offset]),
            ),
            None => (
                count("SELECT COUNT(*) FROM x", &[]),
                page(&format!("SELECT {COLUMNS} FROM x ORDER BY {order} LIMIT ?1 OFFSET ?2"), &[&limit, &offset]),
            ),
        }
    });
    (StatusCode::OK, Json(json!({"data": data, "total": total, "limit": limit, "offset": offset}))).into_response()
}

/// The record of a create or replace body, or `None` for one that is not.
fn record(body: &Value) -> Option<(String, i64, String, String, i64, i64)> {
    let text = |key: &str| body.get(key)?.as_str().map(str::to_string);
    let number = |key: &str| body.get(key)?.as_i64();
    let status = text("status").filter(|s| STATUSES.contains(&s.as_str()))?;
    Some((text("code")?, number("score")?, status, text("name")?, number("idx")?, number("plain")?))
}

/// The answer to a write that changed `changed` rows of `id` (`created`: a
/// create), or was refused.
fn written(result: rusqlite::Result<usize>, id: i64, created: bool) -> Response {
    match result {
        Ok(0) => error(StatusCode::NOT_FOUND, "not found"),
        Ok(_) => {
            let status = if created { StatusCode::CREATED } else { StatusCode::OK };
            (status, Json(json!({"id": id.to_string()}))).into_response()
        }
        Err(rusqlite::Error::SqliteFailure(e, _)) if e.code == rusqlite::ErrorCode::ConstraintViolation => {
            error(StatusCode::CONFLICT, "unique constraint violated on field `X.code`")
        }
        Err(e) => panic!("write: {e}"),
    }
}

async fn create_x(State(db): State<Shared>, Json(body): Json<Value>) -> Response {
    let Some((code, score, status, name, idx, plain)) = record(&body) else {
        return error(StatusCode::UNPROCESSABLE_ENTITY, "invalid payload");
    };
    let conn = db.writer.lock().unwrap();
    let inserted = conn
        .prepare_cached("INSERT INTO x (code, score, status, name, idx, plain) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .unwrap()
        .execute(params![code, score, status, name, idx, plain]);
    written(inserted, conn.last_insert_rowid(), true)
}

async fn update_x(Path(id): Path<String>, State(db): State<Shared>, Json(body): Json<Value>) -> Response {
    let Ok(id) = id.parse::<i64>() else { return error(StatusCode::BAD_REQUEST, "invalid id") };
    let Some((code, score, status, name, idx, plain)) = record(&body) else {
        return error(StatusCode::UNPROCESSABLE_ENTITY, "invalid payload");
    };
    let conn = db.writer.lock().unwrap();
    let updated = conn
        .prepare_cached("UPDATE x SET code = ?2, score = ?3, status = ?4, name = ?5, idx = ?6, plain = ?7 WHERE id = ?1")
        .unwrap()
        .execute(params![id, code, score, status, name, idx, plain]);
    written(updated, id, false)
}

async fn delete_x(Path(id): Path<String>, State(db): State<Shared>) -> Response {
    let Ok(id) = id.parse::<i64>() else { return error(StatusCode::BAD_REQUEST, "invalid id") };
    let conn = db.writer.lock().unwrap();
    match conn.prepare_cached("DELETE FROM x WHERE id = ?1").unwrap().execute([id]).unwrap() {
        0 => error(StatusCode::NOT_FOUND, "not found"),
        _ => StatusCode::NO_CONTENT.into_response(),
    }
}

async fn health() -> Json<Value> {
    Json(json!({"status": "ok"}))
}

#[tokio::main]
async fn main() {
    let args: Vec<String> = std::env::args().collect();
    let port: u16 = args[1].parse().expect("PORT");
    let dir = PathBuf::from(&args[2]);
    std::fs::create_dir_all(&dir).expect("the data directory");
    let file = dir.join("bench.sqlite");
    let writer = open(&file);
    writer
        .execute_batch(
            "CREATE TABLE IF NOT EXISTS x (
                 id INTEGER PRIMARY KEY,
                 code TEXT NOT NULL,
                 score INTEGER NOT NULL,
                 status TEXT NOT NULL,
                 name TEXT NOT NULL,
                 idx INTEGER NOT NULL,
                 plain INTEGER NOT NULL
             );
             CREATE UNIQUE INDEX IF NOT EXISTS x_code ON x (code);
             CREATE INDEX IF NOT EXISTS x_score ON x (score);
             CREATE INDEX IF NOT EXISTS x_status_score ON x (status, score);
             CREATE INDEX IF NOT EXISTS x_idx ON x (idx);",
        )
        .expect("create the table");
    let db = Arc::new(Db { file, writer: Mutex::new(writer) });
    let app = Router::new()
        .route("/api/x", get(list_x).post(create_x))
        .route("/api/x/{id}", get(get_x).put(update_x).delete(delete_x))
        .route("/health", get(health))
        .with_state(db);
    let listener = tokio::net::TcpListener::bind(("127.0.0.1", port)).await.unwrap();
    axum::serve(listener, app).await.unwrap();
}
