//! Key sets fetched from a JWKS URL and refreshed in the background.

use std::sync::{Arc, RwLock, mpsc};
use std::time::Duration;

use jsonwebtoken::jwk::JwkSet;

use crate::{KeySet, KeySource};

const FETCH_TIMEOUT: Duration = Duration::from_secs(10);
const MAX_BODY_BYTES: usize = 1024 * 1024;

/// Why the first fetch of a key set failed.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct JwksError(pub String);

impl std::fmt::Display for JwksError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "JWKS fetch failed: {}", self.0)
    }
}

impl std::error::Error for JwksError {}

impl KeySource {
    /// Fetches the key set once, failing when it cannot be fetched or
    /// parsed, then refreshes it every `refresh`, keeping the last good set
    /// when a refresh fails. The fetches run on a thread of their own with
    /// its own runtime, so this may be called from inside any runtime.
    pub fn jwks_url(url: impl Into<String>, refresh: Duration) -> Result<KeySource, JwksError> {
        let url = url.into();
        let (first_tx, first_rx) = mpsc::channel::<Result<Arc<RwLock<KeySet>>, JwksError>>();
        std::thread::Builder::new()
            .name("brintdb-jwks".to_string())
            .spawn(move || run(url, refresh, first_tx))
            .map_err(|e| JwksError(format!("cannot start the fetch thread: {e}")))?;
        let set = first_rx
            .recv()
            .map_err(|_| JwksError("the fetch thread ended early".to_string()))??;
        Ok(KeySource {
            inner: crate::Keys::Jwks(set),
        })
    }
}

fn run(
    url: String,
    refresh: Duration,
    first: mpsc::Sender<Result<Arc<RwLock<KeySet>>, JwksError>>,
) {
    let runtime = match tokio::runtime::Builder::new_current_thread()
        .enable_all()
        .build()
    {
        Ok(runtime) => runtime,
        Err(e) => {
            let _ = first.send(Err(JwksError(format!("cannot start a runtime: {e}"))));
            return;
        }
    };
    let client = match reqwest::Client::builder().timeout(FETCH_TIMEOUT).build() {
        Ok(client) => client,
        Err(e) => {
            let _ = first.send(Err(JwksError(format!("cannot build the HTTP client: {e}"))));
            return;
        }
    };
    let shared = match runtime.block_on(fetch(&client, &url)) {
        Ok(set) => Arc::new(RwLock::new(KeySet { keys: set.keys })),
        Err(e) => {
            let _ = first.send(Err(e));
            return;
        }
    };
    if first.send(Ok(shared.clone())).is_err() {
        return;
    }
    let refresh = refresh.max(Duration::from_secs(1));
    loop {
        std::thread::sleep(refresh);
        // The set is shared with every guard; once none is left, stop.
        if Arc::strong_count(&shared) == 1 {
            return;
        }
        match runtime.block_on(fetch(&client, &url)) {
            Ok(set) => {
                if let Ok(mut current) = shared.write() {
                    current.keys = set.keys;
                }
            }
            Err(e) => eprintln!("{e}; keeping the last good key set"),
        }
    }
}

async fn fetch(client: &reqwest::Client, url: &str) -> Result<JwkSet, JwksError> {
    let mut response = client
        .get(url)
        .send()
        .await
        .map_err(|e| JwksError(e.without_url().to_string()))?;
    if !response.status().is_success() {
        return Err(JwksError(format!("status {}", response.status())));
    }
    let mut body = Vec::new();
    while let Some(chunk) = response
        .chunk()
        .await
        .map_err(|e| JwksError(e.without_url().to_string()))?
    {
        if body.len() + chunk.len() > MAX_BODY_BYTES {
            return Err(JwksError("the key set is larger than 1 MiB".to_string()));
        }
        body.extend_from_slice(&chunk);
    }
    serde_json::from_slice::<JwkSet>(&body)
        .map_err(|e| JwksError(format!("not a JWKS document: {e}")))
}
