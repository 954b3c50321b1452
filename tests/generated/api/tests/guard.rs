//! The tenant guard on a real server: one token table against a data route
//! and a WebSocket route, with a static key and with a JWKS; and the
//! server entry's own refusals.

use std::io::{Read, Write};
use std::net::TcpListener;
use std::sync::{Arc, Mutex};
use std::time::{Duration, SystemTime, UNIX_EPOCH};

use generated_api::{Api, close, connect, kinds, refused_status};
use generated_support::ScratchDir;
use generated_support::server::{KeyPair, b64url, binary_from_env, key_pair, run_to_exit};
use jsonwebtoken::{Algorithm, EncodingKey, Header};
use serde_json::{Value, json};

fn rsa(dir: &ScratchDir, name: &str) -> KeyPair {
    key_pair(&dir.path(), name, &["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"])
}

fn now() -> u64 {
    SystemTime::now().duration_since(UNIX_EPOCH).unwrap().as_secs()
}

fn claims(extra: Value) -> Value {
    let mut base = json!({"sub": "ada", "tenant": "acme", "iss": "issuer", "aud": "api", "exp": now() + 600});
    for (k, v) in extra.as_object().unwrap() {
        base[k] = v.clone();
    }
    base
}

fn sign(pair: &KeyPair, alg: Algorithm, kid: Option<&str>, claims: &Value) -> String {
    let key = match alg {
        Algorithm::ES256 => EncodingKey::from_ec_pem(&pair.private_pem).unwrap(),
        Algorithm::EdDSA => EncodingKey::from_ed_pem(&pair.private_pem).unwrap(),
        _ => EncodingKey::from_rsa_pem(&pair.private_pem).unwrap(),
    };
    let mut header = Header::new(alg);
    header.kid = kid.map(str::to_string);
    jsonwebtoken::encode(&header, claims, &key).unwrap()
}

fn guard_env() -> Vec<(&'static str, String)> {
    vec![
        ("BRINTDB_TENANT", "acme".to_string()),
        ("BRINTDB_JWT_ISSUER", "issuer".to_string()),
        ("BRINTDB_JWT_AUDIENCE", "api".to_string()),
        ("BRINTDB_JWT_LEEWAY", "5".to_string()),
    ]
}

// Each token against GET /api/owner and the /subscribe/owner handshake.
async fn check_table(server: &generated_support::server::Server, table: &[(&str, Option<String>, u16)]) {
    for (case, token, status) in table {
        let mut api = Api::new(server);
        api.token = token.clone();
        let (got, body) = api.get("/api/owner").await;
        assert_eq!(got, *status, "{case}: {body}");
        match status {
            401 => assert_eq!(body, json!({"error": "invalid or missing bearer token"}), "{case}"),
            403 => assert_eq!(body, json!({"error": "token tenant does not match this server"}), "{case}"),
            _ => {}
        }
        let auth = token.as_ref().map(|t| format!("Bearer {t}"));
        let headers: Vec<(&str, &str)> = auth.iter().map(|a| ("authorization", a.as_str())).collect();
        match connect(&server.ws_url("/subscribe/owner"), &headers).await {
            Ok(socket) => {
                assert_eq!(*status, 200, "{case}: the handshake passed");
                close(socket).await;
            }
            Err(error) => assert_eq!(refused_status(&error), Some(*status), "{case}: {error}"),
        }
    }
    // The operational routes answer without a token.
    let api = Api::new(server);
    for path in ["/health", "/ready", "/metrics", "/snapshot"] {
        assert_eq!(api.get(path).await.0, 200, "{path}");
    }
    let refused = reqwest::get(server.url("/api/owner")).await.unwrap();
    assert_eq!(refused.headers()["www-authenticate"], "Bearer");
}

fn unsigned(claims: &Value) -> String {
    let header = b64url(json!({"alg": "none", "typ": "JWT"}).to_string().as_bytes());
    format!("{header}.{}.", b64url(claims.to_string().as_bytes()))
}

#[tokio::test]
async fn a_static_key_guards_data_and_websocket_routes() {
    let keys = ScratchDir::new("static-keys");
    let key = rsa(&keys, "server");
    let stray = rsa(&keys, "stray");
    let mut env = guard_env();
    env.push(("BRINTDB_JWT_PUBKEY", key.public_path.to_str().unwrap().to_string()));
    let server = kinds("guard-static", &env);
    let hs = jsonwebtoken::encode(
        &Header::new(Algorithm::HS256),
        &claims(json!({})),
        &EncodingKey::from_secret(&key.public_pem),
    )
    .unwrap();
    let table = vec![
        ("valid", Some(sign(&key, Algorithm::RS256, None, &claims(json!({})))), 200),
        ("expired", Some(sign(&key, Algorithm::RS256, None, &claims(json!({"exp": now() - 600})))), 401),
        ("not yet valid", Some(sign(&key, Algorithm::RS256, None, &claims(json!({"nbf": now() + 600})))), 401),
        ("wrong iss", Some(sign(&key, Algorithm::RS256, None, &claims(json!({"iss": "other"})))), 401),
        ("wrong aud", Some(sign(&key, Algorithm::RS256, None, &claims(json!({"aud": "other"})))), 401),
        ("another tenant", Some(sign(&key, Algorithm::RS256, None, &claims(json!({"tenant": "globex"})))), 403),
        ("no token", None, 401),
        ("alg none", Some(unsigned(&claims(json!({})))), 401),
        ("HS256 with the public key", Some(hs), 401),
        ("a key not the server's", Some(sign(&stray, Algorithm::RS256, None, &claims(json!({})))), 401),
    ];
    check_table(&server, &table).await;
}

// Serves the current key set, or 500 while there is none.
fn jwks_server(body: Arc<Mutex<Option<String>>>) -> String {
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    let url = format!("http://{}/jwks.json", listener.local_addr().unwrap());
    std::thread::spawn(move || {
        for stream in listener.incoming() {
            let Ok(mut stream) = stream else { continue };
            let mut buf = [0u8; 4096];
            let _ = stream.read(&mut buf);
            let reply = match body.lock().unwrap().clone() {
                Some(text) => format!(
                    "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: {}\r\nconnection: close\r\n\r\n{text}",
                    text.len()
                ),
                None => "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\nconnection: close\r\n\r\n".to_string(),
            };
            let _ = stream.write_all(reply.as_bytes());
        }
    });
    url
}

fn jwk(pair: &KeyPair, alg: Algorithm, kid: &str) -> Value {
    let mut value = if alg == Algorithm::EdDSA {
        json!({"kty": "OKP", "crv": "Ed25519", "x": b64url(&pair.public_der[pair.public_der.len() - 32..])})
    } else {
        let key = match alg {
            Algorithm::ES256 => EncodingKey::from_ec_pem(&pair.private_pem).unwrap(),
            _ => EncodingKey::from_rsa_pem(&pair.private_pem).unwrap(),
        };
        serde_json::to_value(jsonwebtoken::jwk::Jwk::from_encoding_key(&key, alg).unwrap()).unwrap()
    };
    value["kid"] = json!(kid);
    value
}

#[tokio::test]
async fn a_jwks_guard_chooses_keys_by_kid_and_survives_a_failed_refresh() {
    let keys = ScratchDir::new("jwks-keys");
    let rsa_key = rsa(&keys, "r");
    let ec_key = key_pair(&keys.path(), "e", &["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]);
    let ed_key = key_pair(&keys.path(), "d", &["-algorithm", "ED25519"]);
    let stray = rsa(&keys, "stray");
    let set = json!({"keys": [jwk(&rsa_key, Algorithm::RS256, "r1"), jwk(&ec_key, Algorithm::ES256, "e1"), jwk(&ed_key, Algorithm::EdDSA, "d1")]});
    let body = Arc::new(Mutex::new(Some(set.to_string())));
    let url = jwks_server(body.clone());
    let mut env = guard_env();
    env.push(("BRINTDB_JWKS_URL", url));
    env.push(("BRINTDB_JWKS_REFRESH_SECS", "1".to_string()));
    env.push(("BRINTDB_JWT_ALGS", "RS256,ES256,EdDSA,HS256".to_string()));
    let server = kinds("guard-jwks", &env);
    let c = claims(json!({}));
    let valid = sign(&rsa_key, Algorithm::RS256, Some("r1"), &c);
    let table = vec![
        ("rsa", Some(valid.clone()), 200),
        ("ec", Some(sign(&ec_key, Algorithm::ES256, Some("e1"), &c)), 200),
        ("ed", Some(sign(&ed_key, Algorithm::EdDSA, Some("d1"), &c)), 200),
        ("expired", Some(sign(&rsa_key, Algorithm::RS256, Some("r1"), &claims(json!({"exp": now() - 600})))), 401),
        ("another tenant", Some(sign(&ec_key, Algorithm::ES256, Some("e1"), &claims(json!({"tenant": "x"})))), 403),
        ("a key not in the set", Some(sign(&stray, Algorithm::RS256, Some("r1"), &c)), 401),
        ("an unknown kid", Some(sign(&rsa_key, Algorithm::RS256, Some("zz"), &c)), 401),
        ("no kid among three keys", Some(sign(&rsa_key, Algorithm::RS256, None, &c)), 401),
        ("kid of another key type", Some(sign(&rsa_key, Algorithm::RS256, Some("e1"), &c)), 401),
        ("alg none", Some(unsigned(&c)), 401),
        ("no token", None, 401),
    ];
    check_table(&server, &table).await;

    *body.lock().unwrap() = None;
    tokio::time::sleep(Duration::from_millis(2500)).await;
    let mut api = Api::new(&server);
    api.token = Some(valid);
    assert_eq!(api.get("/api/owner").await.0, 200, "the last good set is kept");
}

#[tokio::test]
async fn the_server_entry_refuses_and_warns_as_it_should() {
    let binary = binary_from_env("BRINTDB_API_SERVER_KINDS");
    let keys = ScratchDir::new("refusal-keys");
    let key = rsa(&keys, "server");
    let missing = keys.path().join("missing.pem").to_str().unwrap().to_string();
    let taken = TcpListener::bind("127.0.0.1:0").unwrap();
    let closed = TcpListener::bind("127.0.0.1:0").unwrap().local_addr().unwrap().port();
    let unreachable = format!("http://127.0.0.1:{closed}/jwks.json");
    let pubkey = || ("BRINTDB_JWT_PUBKEY", key.public_path.to_str().unwrap().to_string());
    // (environment, what the message must say); every one ends with status 1.
    let cases: Vec<(Vec<(&str, String)>, Vec<String>)> = vec![
        (vec![("BRINTDB_TENANT", "acme".into()), ("BRINTDB_JWKS_URL", "http://keys.example/jwks.json".into())],
         vec!["BRINTDB_JWKS_URL must be an https:// URL".into()]),
        (vec![("BRINTDB_TENANT", String::new()), pubkey()], vec!["BRINTDB_TENANT is required".into()]),
        (vec![pubkey()], vec!["BRINTDB_TENANT is required".into()]),
        (vec![("BRINTDB_TENANT", "acme".into()), ("BRINTDB_JWT_PUBKEY", missing.clone())],
         vec!["BRINTDB_JWT_PUBKEY".into(), missing.clone()]),
        (vec![("BRINTDB_TENANT", "acme".into()), ("BRINTDB_JWKS_URL", unreachable.clone())],
         vec!["BRINTDB_JWKS_URL".into(), unreachable.clone()]),
        (vec![("BRINTDB_PORT", taken.local_addr().unwrap().port().to_string())],
         vec!["BRINTDB_HOST, BRINTDB_PORT".into(), taken.local_addr().unwrap().to_string()]),
    ];
    for (env, says) in cases {
        let (status, err) = run_to_exit(&binary, &env);
        assert_eq!(status, Some(1), "{env:?}: {err}");
        for text in &says {
            assert!(err.contains(text.as_str()), "{env:?}: {err}");
        }
        assert!(!err.contains("panicked"), "{env:?}: {err}");
    }

    let open = kinds("unauthenticated", &[("BRINTDB_HOST", "0.0.0.0".to_string())]);
    assert!(open.log().contains("UNAUTHENTICATED"), "{}", open.log());
    assert!(open.stop().success());

    // A connection still open when the drain time runs out: exit status 1.
    let server = kinds("drain", &[("BRINTDB_SHUTDOWN_TIMEOUT", "1".to_string())]);
    let socket = connect(&server.ws_url("/subscribe/owner"), &[]).await.unwrap();
    let mut pending = std::net::TcpStream::connect(("127.0.0.1", server.port)).unwrap();
    pending.write_all(b"POST /api/owner HTTP/1.1\r\nHost: x\r\ncontent-type: application/json\r\ncontent-length: 100\r\n\r\n{").unwrap();
    tokio::time::sleep(Duration::from_millis(200)).await;
    let status = tokio::task::spawn_blocking(move || server.stop()).await.unwrap();
    assert_eq!(status.code(), Some(1), "forced drain");
    drop(socket);
    drop(pending);

    let quiet = kinds("clean-exit", &[]);
    assert!(quiet.stop().success());
}
