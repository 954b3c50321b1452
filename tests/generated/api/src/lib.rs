//! Drives built API servers over real HTTP and WebSocket connections.

use std::time::Duration;

use futures_util::{SinkExt, StreamExt};
use generated_support::server::{Server, binary_from_env};
use serde_json::Value;
use tokio_tungstenite::tungstenite::{self, Message};

pub type Socket = tokio_tungstenite::WebSocketStream<tokio_tungstenite::MaybeTlsStream<tokio::net::TcpStream>>;

/// The server of the every-kind project (page limits 20/200, replication
/// on, a change feed of 16).
pub fn kinds(name: &str, env: &[(&str, String)]) -> Server {
    Server::start(&binary_from_env("BRINTDB_API_SERVER_KINDS"), name, env)
}

/// The server of the blog template with `metrics = false`.
pub fn blog(name: &str) -> Server {
    blog_with(name, &[])
}

/// `blog` with `env` in its environment.
pub fn blog_with(name: &str, env: &[(&str, String)]) -> Server {
    Server::start(&binary_from_env("BRINTDB_API_SERVER_BLOG"), name, env)
}

pub struct Api {
    pub base: String,
    pub http: reqwest::Client,
    pub token: Option<String>,
}

impl Api {
    pub fn new(server: &Server) -> Api {
        Api {
            base: server.url(""),
            http: reqwest::Client::new(),
            token: None,
        }
    }

    fn with_auth(&self, request: reqwest::RequestBuilder) -> reqwest::RequestBuilder {
        match &self.token {
            Some(token) => request.bearer_auth(token),
            None => request,
        }
    }

    /// Status and JSON body (null for an empty body).
    pub async fn call(&self, method: reqwest::Method, path: &str, body: Option<&Value>) -> (u16, Value) {
        let mut request = self.with_auth(self.http.request(method, format!("{}{path}", self.base)));
        if let Some(body) = body {
            request = request.json(body);
        }
        let response = request.send().await.expect("request");
        let status = response.status().as_u16();
        let text = response.text().await.unwrap();
        let value = if text.is_empty() {
            Value::Null
        } else {
            serde_json::from_str(&text).unwrap_or(Value::String(text))
        };
        (status, value)
    }

    pub async fn get(&self, path: &str) -> (u16, Value) {
        self.call(reqwest::Method::GET, path, None).await
    }
    pub async fn post(&self, path: &str, body: &Value) -> (u16, Value) {
        self.call(reqwest::Method::POST, path, Some(body)).await
    }
    pub async fn put(&self, path: &str, body: &Value) -> (u16, Value) {
        self.call(reqwest::Method::PUT, path, Some(body)).await
    }
    pub async fn delete(&self, path: &str) -> (u16, Value) {
        self.call(reqwest::Method::DELETE, path, None).await
    }

    /// Creates a record, expecting 201, and gives its id as a path writes
    /// it (the answer carries an integer key as a number).
    pub async fn create(&self, path: &str, body: &Value) -> String {
        let (status, answer) = self.post(path, body).await;
        assert_eq!(status, 201, "create {path} {body}: {answer}");
        match &answer["id"] {
            Value::String(id) => id.clone(),
            Value::Number(id) => id.to_string(),
            other => panic!("create {path}: id {other}"),
        }
    }

    /// The ids of a list answer's rows, in order.
    pub async fn ids(&self, path: &str) -> Vec<String> {
        let (status, body) = self.get(path).await;
        assert_eq!(status, 200, "{path}: {body}");
        body["data"]
            .as_array()
            .unwrap()
            .iter()
            .map(|row| match &row["id"] {
                Value::String(s) => s.clone(),
                other => other.to_string(),
            })
            .collect()
    }
}

/// An `Item` body with every required field, `overrides` applied.
pub fn item(overrides: Value) -> Value {
    let mut base = serde_json::json!({
        "limit": 1, "count": null, "delta": 0, "shift": null, "score": 1.0, "weight": null,
        "flag": false, "maybe": null, "label": "x", "note": null, "code": "c", "nick": null,
        "ref_id": "00000000-0000-4000-8000-000000000001", "other_id": null,
        "at_s": "2024-01-01T00:00:00Z", "at_ms": null, "at_us": "2024-01-01T00:00:00.000001Z",
        "price": "1.50", "status": "Open", "state": null, "tag": [97, 98, 0, 0], "data": {"k": 1},
        "owner": null,
    });
    for (key, value) in overrides.as_object().unwrap() {
        base[key] = value.clone();
    }
    base
}

/// Opens a WebSocket, with optional extra headers.
pub async fn connect(url: &str, headers: &[(&str, &str)]) -> Result<Socket, tungstenite::Error> {
    use tungstenite::client::IntoClientRequest;
    let mut request = url.into_client_request().unwrap();
    for (name, value) in headers {
        request.headers_mut().insert(
            tungstenite::http::HeaderName::from_bytes(name.as_bytes()).unwrap(),
            value.parse().unwrap(),
        );
    }
    tokio_tungstenite::connect_async(request).await.map(|(socket, _)| socket)
}

/// The HTTP status a refused handshake got.
pub fn refused_status(error: &tungstenite::Error) -> Option<u16> {
    match error {
        tungstenite::Error::Http(response) => Some(response.status().as_u16()),
        _ => None,
    }
}

/// The next text message as JSON, failing after five seconds.
pub async fn next_json(socket: &mut Socket) -> Value {
    loop {
        let message = tokio::time::timeout(Duration::from_secs(5), socket.next())
            .await
            .expect("a message within 5 s")
            .expect("an open socket")
            .expect("a readable message");
        match message {
            Message::Text(text) => return serde_json::from_str(&text).unwrap(),
            Message::Ping(_) | Message::Pong(_) => continue,
            other => panic!("expected a text message, got {other:?}"),
        }
    }
}

/// Nothing arrives within `wait`.
pub async fn assert_quiet(socket: &mut Socket, wait: Duration) {
    if let Ok(Some(Ok(message))) = tokio::time::timeout(wait, socket.next()).await {
        panic!("expected no message, got {message:?}");
    }
}

/// Closes politely; the answer does not matter.
pub async fn close(mut socket: Socket) {
    let _ = socket.send(Message::Close(None)).await;
}
