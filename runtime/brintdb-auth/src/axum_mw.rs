//! The tenant guard as axum middleware.

use std::sync::Arc;

use axum::extract::{Request, State};
use axum::http::{StatusCode, header};
use axum::middleware::Next;
use axum::response::{IntoResponse, Response};

use crate::{AuthError, Authenticator};

/// Lets a request through only with a valid bearer token for this tenant;
/// the verified [`crate::Principal`] goes into its extensions. 401 (with
/// `WWW-Authenticate: Bearer`) for a missing or invalid token, 403 for a
/// token of another tenant. Use with `axum::middleware::from_fn_with_state`.
pub async fn require_tenant(
    State(auth): State<Arc<Authenticator>>,
    mut request: Request,
    next: Next,
) -> Response {
    let authorization = request
        .headers()
        .get(header::AUTHORIZATION)
        .and_then(|value| value.to_str().ok());
    match auth.authenticate_header(authorization) {
        Ok(principal) => {
            request.extensions_mut().insert(principal);
            next.run(request).await
        }
        Err(error) => refusal(error),
    }
}

fn refusal(error: AuthError) -> Response {
    let body = axum::Json(serde_json::json!({ "error": error.to_string() }));
    match error {
        AuthError::Unauthorized => (
            StatusCode::UNAUTHORIZED,
            [(header::WWW_AUTHENTICATE, "Bearer")],
            body,
        )
            .into_response(),
        AuthError::WrongTenant => (StatusCode::FORBIDDEN, body).into_response(),
    }
}
