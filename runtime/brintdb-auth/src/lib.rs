//! Request authentication for generated API servers.
//!
//! Verify-only: the server holds public keys (one static PEM key, or a JWKS
//! fetched over HTTPS) and checks each request's bearer token. Only the
//! asymmetric algorithms are accepted, so a public key can never be used as
//! an HMAC secret, and `none` never passes.
//!
//! What a token must carry: a signature by a key that fits its `alg`, an
//! `exp` in the future (`nbf`, when present, in the past, both with the
//! configured leeway), the configured `iss` and `aud`, every claim named in
//! `required_claims`, and the tenant claim equal to the process's tenant.
//! Tokens are never logged or echoed.

use std::sync::{Arc, RwLock};

use jsonwebtoken::jwk::{AlgorithmParameters, EllipticCurve, Jwk, JwkSet};
use jsonwebtoken::{DecodingKey, Validation};
use serde_json::{Map, Value};

pub use jsonwebtoken::Algorithm;

pub mod axum_mw;
#[cfg(feature = "jwks-http")]
mod jwks_http;
#[cfg(feature = "jwks-http")]
pub use jwks_http::JwksError;

/// The algorithm of `name` (`RS256` … `EdDSA`), or none for a symmetric
/// (HS*) or unknown name.
pub fn parse_algorithm(name: &str) -> Option<Algorithm> {
    match name {
        "RS256" => Some(Algorithm::RS256),
        "RS384" => Some(Algorithm::RS384),
        "RS512" => Some(Algorithm::RS512),
        "PS256" => Some(Algorithm::PS256),
        "PS384" => Some(Algorithm::PS384),
        "PS512" => Some(Algorithm::PS512),
        "ES256" => Some(Algorithm::ES256),
        "ES384" => Some(Algorithm::ES384),
        "EdDSA" => Some(Algorithm::EdDSA),
        _ => None,
    }
}

fn is_asymmetric(alg: Algorithm) -> bool {
    !matches!(alg, Algorithm::HS256 | Algorithm::HS384 | Algorithm::HS512)
}

/// What a token is checked against.
#[derive(Debug, Clone)]
pub struct AuthConfig {
    /// The allow-list of algorithms; symmetric ones are ignored.
    pub algorithms: Vec<Algorithm>,
    /// Expected `iss`, when set.
    pub issuer: Option<String>,
    /// Expected `aud`, when set.
    pub audience: Option<String>,
    /// The claim whose string value names the tenant.
    pub tenant_claim: String,
    /// Clock-skew leeway for `exp` and `nbf`, in seconds.
    pub leeway_secs: u64,
    /// Claims that must be present, whatever their value.
    pub required_claims: Vec<String>,
}

/// The verified claims of a request's token.
#[derive(Debug, Clone, PartialEq)]
pub struct Principal {
    /// The tenant the token was issued for (equal to the server's).
    pub tenant: String,
    /// `sub`, when the token carries a string there.
    pub subject: Option<String>,
    /// Every claim of the token.
    pub claims: Map<String, Value>,
}

/// Why a request was refused.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum AuthError {
    /// No token, or one that does not verify.
    Unauthorized,
    /// A valid token for another tenant.
    WrongTenant,
}

impl std::fmt::Display for AuthError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        match self {
            AuthError::Unauthorized => f.write_str("invalid or missing bearer token"),
            AuthError::WrongTenant => f.write_str("token tenant does not match this server"),
        }
    }
}

impl std::error::Error for AuthError {}

/// A key set as last loaded.
#[derive(Debug, Default, Clone)]
pub(crate) struct KeySet {
    pub(crate) keys: Vec<Jwk>,
}

/// Where the verification keys come from.
#[derive(Clone)]
pub struct KeySource {
    inner: Keys,
}

#[derive(Clone)]
enum Keys {
    /// One public key, valid for one algorithm only.
    Static {
        kid: Option<String>,
        /// None when the PEM text could not be read as a key of `alg`: then
        /// every token is refused.
        key: Option<Arc<DecodingKey>>,
        alg: Algorithm,
    },
    /// A JWKS, replaced whole by each successful refresh.
    Jwks(Arc<RwLock<KeySet>>),
}

impl std::fmt::Debug for KeySource {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        match &self.inner {
            Keys::Static { kid, key, alg } => f
                .debug_struct("Static")
                .field("kid", kid)
                .field("loaded", &key.is_some())
                .field("alg", alg)
                .finish(),
            Keys::Jwks(set) => {
                let count = set.read().map(|s| s.keys.len()).unwrap_or(0);
                f.debug_struct("Jwks").field("keys", &count).finish()
            }
        }
    }
}

impl KeySource {
    /// A PEM public key for `alg`. A key that does not parse for that
    /// algorithm is reported on stderr and then refuses every token, so a
    /// broken key never opens the server.
    pub fn static_pem(kid: Option<String>, pem: impl AsRef<[u8]>, alg: Algorithm) -> KeySource {
        let pem = pem.as_ref();
        let key = match alg {
            Algorithm::RS256
            | Algorithm::RS384
            | Algorithm::RS512
            | Algorithm::PS256
            | Algorithm::PS384
            | Algorithm::PS512 => DecodingKey::from_rsa_pem(pem).ok(),
            Algorithm::ES256 | Algorithm::ES384 => DecodingKey::from_ec_pem(pem).ok(),
            Algorithm::EdDSA => DecodingKey::from_ed_pem(pem).ok(),
            Algorithm::HS256 | Algorithm::HS384 | Algorithm::HS512 => None,
        };
        if key.is_none() {
            eprintln!(
                "the JWT public key is not a PEM public key for {alg:?}; every token will be refused"
            );
        }
        KeySource {
            inner: Keys::Static {
                kid,
                key: key.map(Arc::new),
                alg,
            },
        }
    }

    /// A fixed key set, as a JWKS document would give it.
    pub fn jwks(set: JwkSet) -> KeySource {
        KeySource {
            inner: Keys::Jwks(Arc::new(RwLock::new(KeySet { keys: set.keys }))),
        }
    }

    /// The key that verifies a token with header `kid` and `alg`, or none.
    fn key_for(&self, kid: Option<&str>, alg: Algorithm) -> Option<Arc<DecodingKey>> {
        match &self.inner {
            Keys::Static {
                kid: own_kid,
                key,
                alg: own_alg,
            } => {
                if alg != *own_alg {
                    return None;
                }
                if let (Some(own), Some(given)) = (own_kid.as_deref(), kid)
                    && own != given
                {
                    return None;
                }
                key.clone()
            }
            Keys::Jwks(set) => {
                let set = set.read().ok()?;
                let jwk = match kid {
                    Some(kid) => set
                        .keys
                        .iter()
                        .find(|k| k.common.key_id.as_deref() == Some(kid))?,
                    None if set.keys.len() == 1 => &set.keys[0],
                    None => return None,
                };
                if !jwk_fits(jwk, alg) {
                    return None;
                }
                DecodingKey::from_jwk(jwk).ok().map(Arc::new)
            }
        }
    }
}

// The key's type (and curve) must fit the algorithm, and its own `alg`,
// when it states one, must be that algorithm.
fn jwk_fits(jwk: &Jwk, alg: Algorithm) -> bool {
    if let Some(own) = jwk.common.key_algorithm {
        // Both serialize to their JOSE names ("RS256", "EdDSA", ...).
        if serde_json::to_value(own).ok() != serde_json::to_value(alg).ok() {
            return false;
        }
    }
    match (&jwk.algorithm, alg) {
        (
            AlgorithmParameters::RSA(_),
            Algorithm::RS256
            | Algorithm::RS384
            | Algorithm::RS512
            | Algorithm::PS256
            | Algorithm::PS384
            | Algorithm::PS512,
        ) => true,
        (AlgorithmParameters::EllipticCurve(p), Algorithm::ES256) => p.curve == EllipticCurve::P256,
        (AlgorithmParameters::EllipticCurve(p), Algorithm::ES384) => p.curve == EllipticCurve::P384,
        (AlgorithmParameters::OctetKeyPair(p), Algorithm::EdDSA) => {
            p.curve == EllipticCurve::Ed25519
        }
        _ => false,
    }
}

/// The tenant guard's state: configuration, keys and the tenant served.
#[derive(Debug, Clone)]
pub struct Authenticator {
    config: AuthConfig,
    keys: KeySource,
    tenant: String,
}

impl Authenticator {
    pub fn new(config: AuthConfig, keys: KeySource, tenant: String) -> Authenticator {
        Authenticator {
            config,
            keys,
            tenant,
        }
    }

    pub fn tenant(&self) -> &str {
        &self.tenant
    }

    /// Verifies the bearer token of an `Authorization` header value.
    pub fn authenticate_header(&self, authorization: Option<&str>) -> Result<Principal, AuthError> {
        let value = authorization.ok_or(AuthError::Unauthorized)?;
        let (scheme, token) = value
            .trim()
            .split_once(' ')
            .ok_or(AuthError::Unauthorized)?;
        if !scheme.eq_ignore_ascii_case("bearer") {
            return Err(AuthError::Unauthorized);
        }
        self.authenticate(token.trim())
    }

    /// Verifies one compact JWT.
    pub fn authenticate(&self, token: &str) -> Result<Principal, AuthError> {
        let header = jsonwebtoken::decode_header(token).map_err(|_| AuthError::Unauthorized)?;
        let alg = header.alg;
        if !is_asymmetric(alg) || !self.config.algorithms.contains(&alg) {
            return Err(AuthError::Unauthorized);
        }
        let key = self
            .keys
            .key_for(header.kid.as_deref(), alg)
            .ok_or(AuthError::Unauthorized)?;

        let mut validation = Validation::new(alg);
        validation.algorithms = vec![alg];
        validation.leeway = self.config.leeway_secs;
        validation.validate_exp = true;
        validation.validate_nbf = true;
        let mut spec_claims = vec!["exp".to_string()];
        match &self.config.issuer {
            Some(iss) => {
                validation.set_issuer(&[iss]);
                spec_claims.push("iss".to_string());
            }
            None => validation.iss = None,
        }
        match &self.config.audience {
            Some(aud) => {
                validation.set_audience(&[aud]);
                spec_claims.push("aud".to_string());
            }
            None => validation.validate_aud = false,
        }
        validation.set_required_spec_claims(&spec_claims);

        let data = jsonwebtoken::decode::<Map<String, Value>>(token, &key, &validation)
            .map_err(|_| AuthError::Unauthorized)?;
        let claims = data.claims;
        if self
            .config
            .required_claims
            .iter()
            .any(|name| !claims.contains_key(name))
        {
            return Err(AuthError::Unauthorized);
        }
        let tenant = match claims.get(&self.config.tenant_claim) {
            Some(Value::String(tenant)) => tenant.clone(),
            _ => return Err(AuthError::WrongTenant),
        };
        if tenant != self.tenant {
            return Err(AuthError::WrongTenant);
        }
        let subject = match claims.get("sub") {
            Some(Value::String(sub)) => Some(sub.clone()),
            _ => None,
        };
        Ok(Principal {
            tenant,
            subject,
            claims,
        })
    }
}
