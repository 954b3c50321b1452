//! The verification table, with key pairs made by `openssl genpkey` here.

use std::path::{Path, PathBuf};
use std::process::Command;
use std::sync::Arc;
use std::time::{SystemTime, UNIX_EPOCH};

use brintdb_auth::{AuthConfig, AuthError, Authenticator, KeySource};
use jsonwebtoken::jwk::{Jwk, JwkSet};
use jsonwebtoken::{Algorithm, EncodingKey, Header};
use serde_json::{Value, json};

struct KeyPair {
    private_pem: Vec<u8>,
    public_pem: Vec<u8>,
    public_der: Vec<u8>,
}

fn scratch() -> PathBuf {
    let dir = std::env::temp_dir().join(format!("brintdb-auth-test-{}", std::process::id()));
    std::fs::create_dir_all(&dir).unwrap();
    dir
}

fn openssl(args: &[&str]) {
    let status = Command::new("openssl")
        .args(args)
        .stderr(std::process::Stdio::null())
        .status()
        .expect("run openssl");
    assert!(status.success(), "openssl {args:?}");
}

fn key_pair(name: &str, genpkey: &[&str]) -> KeyPair {
    let dir = scratch();
    let private = dir.join(format!("{name}.key"));
    let public = dir.join(format!("{name}.pub"));
    let der = dir.join(format!("{name}.der"));
    let private_s = private.to_str().unwrap();
    let mut args = vec!["genpkey"];
    args.extend_from_slice(genpkey);
    args.extend_from_slice(&["-out", private_s]);
    openssl(&args);
    openssl(&[
        "pkey",
        "-in",
        private_s,
        "-pubout",
        "-out",
        public.to_str().unwrap(),
    ]);
    openssl(&[
        "pkey",
        "-in",
        private_s,
        "-pubout",
        "-outform",
        "DER",
        "-out",
        der.to_str().unwrap(),
    ]);
    let read = |p: &Path| std::fs::read(p).unwrap();
    KeyPair {
        private_pem: read(&private),
        public_pem: read(&public),
        public_der: read(&der),
    }
}

fn rsa(name: &str) -> KeyPair {
    key_pair(
        name,
        &["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
    )
}
fn ec(name: &str) -> KeyPair {
    key_pair(
        name,
        &["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
    )
}
fn ed(name: &str) -> KeyPair {
    key_pair(name, &["-algorithm", "ED25519"])
}

fn encoding_key(pair: &KeyPair, alg: Algorithm) -> EncodingKey {
    match alg {
        Algorithm::ES256 | Algorithm::ES384 => EncodingKey::from_ec_pem(&pair.private_pem).unwrap(),
        Algorithm::EdDSA => EncodingKey::from_ed_pem(&pair.private_pem).unwrap(),
        _ => EncodingKey::from_rsa_pem(&pair.private_pem).unwrap(),
    }
}

fn b64url(bytes: &[u8]) -> String {
    const A: &[u8] = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    let mut out = String::new();
    for chunk in bytes.chunks(3) {
        let n = chunk
            .iter()
            .enumerate()
            .fold(0u32, |n, (i, b)| n | (u32::from(*b) << (16 - 8 * i)));
        for i in 0..=chunk.len() {
            out.push(A[((n >> (18 - 6 * i)) & 63) as usize] as char);
        }
    }
    out
}

fn jwk(pair: &KeyPair, alg: Algorithm, kid: &str, with_alg: bool) -> Value {
    let mut value = if alg == Algorithm::EdDSA {
        let raw = &pair.public_der[pair.public_der.len() - 32..];
        json!({"kty": "OKP", "crv": "Ed25519", "x": b64url(raw)})
    } else {
        serde_json::to_value(Jwk::from_encoding_key(&encoding_key(pair, alg), alg).unwrap())
            .unwrap()
    };
    let object = value.as_object_mut().unwrap();
    object.insert("kid".into(), json!(kid));
    if with_alg {
        object.insert("alg".into(), serde_json::to_value(alg).unwrap());
    } else {
        object.remove("alg");
    }
    value
}

fn now() -> u64 {
    SystemTime::now()
        .duration_since(UNIX_EPOCH)
        .unwrap()
        .as_secs()
}

fn claims(extra: Value) -> Value {
    let mut base =
        json!({"sub": "ada", "tenant": "acme", "exp": now() + 600, "iss": "issuer", "aud": "api"});
    for (k, v) in extra.as_object().unwrap() {
        if v.is_null() {
            base.as_object_mut().unwrap().remove(k);
        } else {
            base[k] = v.clone();
        }
    }
    base
}

fn sign(pair: &KeyPair, alg: Algorithm, kid: Option<&str>, claims: &Value) -> String {
    let mut header = Header::new(alg);
    header.kid = kid.map(str::to_string);
    jsonwebtoken::encode(&header, claims, &encoding_key(pair, alg)).unwrap()
}

fn unsigned(alg: &str, claims: &Value) -> String {
    let header = b64url(json!({"alg": alg, "typ": "JWT"}).to_string().as_bytes());
    let payload = b64url(claims.to_string().as_bytes());
    format!("{header}.{payload}.")
}

fn config(algorithms: Vec<Algorithm>) -> AuthConfig {
    AuthConfig {
        algorithms,
        issuer: Some("issuer".into()),
        audience: Some("api".into()),
        tenant_claim: "tenant".into(),
        leeway_secs: 5,
        required_claims: vec!["sub".into()],
    }
}

#[test]
fn parse_algorithm_accepts_only_the_asymmetric_names() {
    for name in [
        "RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "EdDSA",
    ] {
        assert!(brintdb_auth::parse_algorithm(name).is_some(), "{name}");
    }
    for name in ["HS256", "HS384", "HS512", "none", "rs256", "ES512", ""] {
        assert!(brintdb_auth::parse_algorithm(name).is_none(), "{name}");
    }
}

#[test]
fn static_keys_verify_the_standard_way() {
    let rsa_key = rsa("rsa");
    let other_rsa = rsa("other");
    let ec_key = ec("ec");
    let ed_key = ed("ed");
    let rs = Authenticator::new(
        config(vec![Algorithm::RS256, Algorithm::PS256]),
        KeySource::static_pem(None, &rsa_key.public_pem, Algorithm::RS256),
        "acme".into(),
    );
    let hs_with_public = {
        let header = Header::new(Algorithm::HS256);
        jsonwebtoken::encode(
            &header,
            &claims(json!({})),
            &EncodingKey::from_secret(&rsa_key.public_pem),
        )
        .unwrap()
    };
    let ok: Result<(), AuthError> = Ok(());
    let unauthorized = Err(AuthError::Unauthorized);
    // (case, token, expected)
    let cases: Vec<(&str, String, Result<(), AuthError>)> = vec![
        (
            "valid",
            sign(&rsa_key, Algorithm::RS256, None, &claims(json!({}))),
            ok,
        ),
        (
            "expired",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"exp": now() - 600})),
            ),
            unauthorized,
        ),
        (
            "no exp",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"exp": null})),
            ),
            unauthorized,
        ),
        (
            "not yet valid",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"nbf": now() + 600})),
            ),
            unauthorized,
        ),
        (
            "wrong iss",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"iss": "other"})),
            ),
            unauthorized,
        ),
        (
            "no iss",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"iss": null})),
            ),
            unauthorized,
        ),
        (
            "wrong aud",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"aud": "other"})),
            ),
            unauthorized,
        ),
        (
            "required claim missing",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"sub": null})),
            ),
            unauthorized,
        ),
        (
            "other tenant",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"tenant": "globex"})),
            ),
            Err(AuthError::WrongTenant),
        ),
        (
            "tenant not a string",
            sign(
                &rsa_key,
                Algorithm::RS256,
                None,
                &claims(json!({"tenant": 7})),
            ),
            Err(AuthError::WrongTenant),
        ),
        (
            "alg none",
            unsigned("none", &claims(json!({}))),
            unauthorized,
        ),
        ("HS256 with the public key", hs_with_public, unauthorized),
        (
            "another key",
            sign(&other_rsa, Algorithm::RS256, None, &claims(json!({}))),
            unauthorized,
        ),
        (
            "allowed alg the key is not for",
            sign(&rsa_key, Algorithm::PS256, None, &claims(json!({}))),
            unauthorized,
        ),
        ("garbage", "not.a.token".to_string(), unauthorized),
    ];
    for (case, token, expected) in cases {
        assert_eq!(rs.authenticate(&token).map(|_| ()), expected, "{case}");
    }
    // Signed just before it is checked: a slow machine signing the table
    // above must not age it past the leeway.
    let within_leeway = sign(
        &rsa_key,
        Algorithm::RS256,
        None,
        &claims(json!({"exp": now() - 1})),
    );
    assert_eq!(
        rs.authenticate(&within_leeway).map(|_| ()),
        ok,
        "expired within leeway"
    );

    let principal = rs
        .authenticate(&sign(&rsa_key, Algorithm::RS256, None, &claims(json!({}))))
        .unwrap();
    assert_eq!(principal.tenant, "acme");
    assert_eq!(principal.subject.as_deref(), Some("ada"));

    for (pair, alg) in [(&ec_key, Algorithm::ES256), (&ed_key, Algorithm::EdDSA)] {
        let auth = Authenticator::new(
            config(vec![alg]),
            KeySource::static_pem(None, &pair.public_pem, alg),
            "acme".into(),
        );
        assert!(
            auth.authenticate(&sign(pair, alg, None, &claims(json!({}))))
                .is_ok(),
            "{alg:?}"
        );
        // Not in the allow-list.
        let narrow = Authenticator::new(
            config(vec![Algorithm::RS256]),
            KeySource::static_pem(None, &pair.public_pem, alg),
            "acme".into(),
        );
        assert_eq!(
            narrow
                .authenticate(&sign(pair, alg, None, &claims(json!({}))))
                .map(|_| ()),
            unauthorized,
            "{alg:?}"
        );
    }

    // A key that does not parse refuses everything.
    let broken = Authenticator::new(
        config(vec![Algorithm::RS256]),
        KeySource::static_pem(None, "nope", Algorithm::RS256),
        "acme".into(),
    );
    assert_eq!(
        broken
            .authenticate(&sign(&rsa_key, Algorithm::RS256, None, &claims(json!({}))))
            .map(|_| ()),
        unauthorized
    );

    // The header form.
    let token = sign(&rsa_key, Algorithm::RS256, None, &claims(json!({})));
    for (header, expected) in [
        (Some(format!("Bearer {token}")), ok),
        (Some(format!("bearer {token}")), ok),
        (Some(format!("Basic {token}")), unauthorized),
        (Some(token.clone()), unauthorized),
        (None, unauthorized),
    ] {
        assert_eq!(
            rs.authenticate_header(header.as_deref()).map(|_| ()),
            expected,
            "{header:?}"
        );
    }
}

#[test]
fn jwks_keys_are_chosen_by_kid_and_must_fit_the_algorithm() {
    let rsa_key = rsa("jwks-rsa");
    let ec_key = ec("jwks-ec");
    let ed_key = ed("jwks-ed");
    let set: JwkSet = serde_json::from_value(json!({"keys": [
        jwk(&rsa_key, Algorithm::RS256, "r1", true),
        jwk(&ec_key, Algorithm::ES256, "e1", false),
        jwk(&ed_key, Algorithm::EdDSA, "d1", false),
    ]}))
    .unwrap();
    let all = vec![
        Algorithm::RS256,
        Algorithm::RS384,
        Algorithm::ES256,
        Algorithm::EdDSA,
    ];
    let auth = Authenticator::new(config(all.clone()), KeySource::jwks(set), "acme".into());
    let ok: Result<(), AuthError> = Ok(());
    let unauthorized = Err(AuthError::Unauthorized);
    let c = claims(json!({}));
    let cases: Vec<(&str, String, Result<(), AuthError>)> = vec![
        (
            "rsa by kid",
            sign(&rsa_key, Algorithm::RS256, Some("r1"), &c),
            ok,
        ),
        (
            "ec by kid",
            sign(&ec_key, Algorithm::ES256, Some("e1"), &c),
            ok,
        ),
        (
            "ed by kid",
            sign(&ed_key, Algorithm::EdDSA, Some("d1"), &c),
            ok,
        ),
        (
            "unknown kid",
            sign(&rsa_key, Algorithm::RS256, Some("zz"), &c),
            unauthorized,
        ),
        (
            "no kid among three keys",
            sign(&rsa_key, Algorithm::RS256, None, &c),
            unauthorized,
        ),
        (
            "kid of a key of another type",
            sign(&rsa_key, Algorithm::RS256, Some("e1"), &c),
            unauthorized,
        ),
        (
            "key states another alg",
            sign(&rsa_key, Algorithm::RS384, Some("r1"), &c),
            unauthorized,
        ),
        (
            "signed by another key",
            sign(&rsa("jwks-stray"), Algorithm::RS256, Some("r1"), &c),
            unauthorized,
        ),
    ];
    for (case, token, expected) in cases {
        assert_eq!(auth.authenticate(&token).map(|_| ()), expected, "{case}");
    }

    let single: JwkSet =
        serde_json::from_value(json!({"keys": [jwk(&ec_key, Algorithm::ES256, "e1", true)]}))
            .unwrap();
    let one = Authenticator::new(config(all), KeySource::jwks(single), "acme".into());
    assert!(
        one.authenticate(&sign(&ec_key, Algorithm::ES256, None, &c))
            .is_ok(),
        "no kid, one key"
    );
}

#[cfg(feature = "jwks-http")]
mod http {
    use super::*;
    use std::io::{Read, Write};
    use std::net::TcpListener;
    use std::sync::Mutex;
    use std::time::Duration;

    // A loopback server that answers every request with the current body,
    // or 500 when there is none.
    fn serve(body: Arc<Mutex<Option<String>>>) -> String {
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

    #[tokio::test(flavor = "multi_thread")]
    async fn a_failed_refresh_keeps_the_last_good_set() {
        let first = rsa("http-1");
        let second = rsa("http-2");
        let body = Arc::new(Mutex::new(Some(
            json!({"keys": [jwk(&first, Algorithm::RS256, "k1", true)]}).to_string(),
        )));
        let url = serve(body.clone());

        let keys = KeySource::jwks_url(url.clone(), Duration::from_secs(1)).expect("first fetch");
        let auth = Authenticator::new(config(vec![Algorithm::RS256]), keys, "acme".into());
        let token = sign(&first, Algorithm::RS256, Some("k1"), &claims(json!({})));
        assert!(auth.authenticate(&token).is_ok());

        *body.lock().unwrap() = None;
        tokio::time::sleep(Duration::from_millis(2500)).await;
        assert!(
            auth.authenticate(&token).is_ok(),
            "kept after a failed refresh"
        );

        *body.lock().unwrap() =
            Some(json!({"keys": [jwk(&second, Algorithm::RS256, "k2", true)]}).to_string());
        tokio::time::sleep(Duration::from_millis(2500)).await;
        assert!(
            auth.authenticate(&sign(
                &second,
                Algorithm::RS256,
                Some("k2"),
                &claims(json!({}))
            ))
            .is_ok(),
            "rotated in"
        );
        assert!(auth.authenticate(&token).is_err(), "rotated out");

        *body.lock().unwrap() = Some("not json".to_string());
        assert!(
            KeySource::jwks_url(url.clone(), Duration::from_secs(60)).is_err(),
            "unparsable set"
        );
        *body.lock().unwrap() = None;
        assert!(
            KeySource::jwks_url(url, Duration::from_secs(60)).is_err(),
            "failed fetch"
        );
        assert!(
            KeySource::jwks_url("http://127.0.0.1:1/none", Duration::from_secs(60)).is_err(),
            "nothing listening"
        );
    }
}

mod middleware {
    use super::*;
    use axum::body::Body;
    use axum::http::{Request, StatusCode};
    use axum::routing::get;
    use tower::ServiceExt;

    #[tokio::test]
    async fn refusals_carry_the_fixed_bodies() {
        let key = rsa("mw");
        let auth = Arc::new(Authenticator::new(
            config(vec![Algorithm::RS256]),
            KeySource::static_pem(None, &key.public_pem, Algorithm::RS256),
            "acme".into(),
        ));
        let app = axum::Router::new()
            .route(
                "/",
                get(
                    |axum::Extension(p): axum::Extension<brintdb_auth::Principal>| async move {
                        p.tenant
                    },
                ),
            )
            .layer(axum::middleware::from_fn_with_state(
                auth,
                brintdb_auth::axum_mw::require_tenant,
            ));
        let good = sign(&key, Algorithm::RS256, None, &claims(json!({})));
        let foreign = sign(
            &key,
            Algorithm::RS256,
            None,
            &claims(json!({"tenant": "globex"})),
        );
        let cases = [
            (
                None,
                StatusCode::UNAUTHORIZED,
                "{\"error\":\"invalid or missing bearer token\"}",
            ),
            (
                Some(format!("Bearer {foreign}")),
                StatusCode::FORBIDDEN,
                "{\"error\":\"token tenant does not match this server\"}",
            ),
            (Some(format!("Bearer {good}")), StatusCode::OK, "acme"),
        ];
        for (header, status, body) in cases {
            let mut request = Request::builder().uri("/");
            if let Some(h) = &header {
                request = request.header("authorization", h);
            }
            let response = app
                .clone()
                .oneshot(request.body(Body::empty()).unwrap())
                .await
                .unwrap();
            assert_eq!(response.status(), status);
            if status == StatusCode::UNAUTHORIZED {
                assert_eq!(response.headers()["www-authenticate"], "Bearer");
            }
            let bytes = axum::body::to_bytes(response.into_body(), 1 << 16)
                .await
                .unwrap();
            assert_eq!(std::str::from_utf8(&bytes).unwrap(), body);
        }
    }
}
