/*
 * Generates the HTTP surface of the server: the route tables, the layers around them and the
 * public constructors of the router. Both constructors take the same path: build the data routes,
 * add the tenant guard if there is one, merge the operational routes, set the fallback and trace
 * layer, apply CORS, and bind the database last. That order decides what each layer covers,
 * because an axum layer wraps only what the router already holds. Around each handler,
 * `__Answering` turns storage damage into a 500 and gives plain-text refusals the JSON shape the
 * handlers use.
 */
#include <codegen/api/routers.hpp>

#include <codegen/api/naming.hpp>

#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

// Produces a chain of `.route(…)` calls that compiles only inside `__data_routes`: it uses that
// function's `answering` and `origins`, and `.layer` on a handler needs the `Handler` trait
// imported there. For `OrderItem` the paths use the kebab form, as in `/api/order-item`, and the
// handlers the snake form, as in `list_order_item`, so the names must match those the handler
// emitters write. axum merges the GET and POST entries of one path, but panics when one method is
// registered twice for a path, so two models must not share a kebab form.
std::string emit_route_table(const Model& model) {
    // In a tuple of layers the first is the outermost. `answering` therefore wraps the body limit
    // and the origins extension, and it also sees a refusal an extractor gives before the
    // handler's own code runs, such as a body over the limit. Only create and update carry
    // `__body_limit()`, as they are the routes that read a body. The two WebSocket routes carry
    // the origins extension, without which a handler that extracts it would answer 500.
    // `answering` is `Copy` and can be repeated freely, while `origins` is a reference and is
    // cloned for each route.
    return fill(R"rs(
.route(concat!("/api/", $segment$), get(list_$model$.layer(answering)))
.route(concat!("/api/", $segment$), post(create_$model$.layer((answering, __body_limit()))))
.route(
    concat!("/api/", $segment$, "/{id}"),
    get(get_$model$.layer(answering))
        .put(update_$model$.layer((answering, __body_limit())))
        .delete(delete_$model$.layer(answering)),
)
.route(concat!("/subscribe/", $segment$), get(subscribe_$model$.layer((answering, origins.clone()))))
.route(concat!("/live-query/", $segment$), get(subscribe_live_$model$.layer((answering, origins.clone()))))
)rs",
                {{"segment", rust_string_literal(to_kebab_case(model.name))}, {"model", to_snake_case(model.name)}});
}

// The guard is layered on the data routes before the operational routes are merged in; merging
// first would put the health probes behind the token check. The fallback is set once, after the
// merge, because axum panics when two routers that each have a fallback are merged, and before the
// trace layer, so that unknown paths are traced too. Each group calls
// `method_not_allowed_fallback` after its routes, since axum gives it to the routes already
// present. The `/metrics` route depends on the flag that makes `emit_ops_handlers` write
// `__metrics`; a route without its handler would not compile.
std::string emit_routers(const EmitContext& ctx) {
    // Stays empty for a schema without models; `__data_routes` then still compiles and serves
    // `/replicate` alone.
    std::string routes;
    // The tables follow schema order, which affects only the generated text: axum picks a route by
    // its path, not by the order of registration.
    for (const auto& model : ctx.schema.models) routes += emit_route_table(model);
    // When `poll` moves to `Shaping` it polls itself again at once: the new future has not seen
    // the waker yet, and returning `Pending` there could leave the request asleep. A shaped
    // refusal is returned directly and not inspected twice, so a server error is logged once.
    // `__json_refusal` reads at most 64 KiB; a longer or empty body falls back to the status's
    // reason, so an empty 415 becomes `{"error":"unsupported media type"}`. It drops
    // `Content-Length`, which described the old body. In `parse_origins`, " a, ,b " gives `a` and
    // `b`, since blank entries are skipped.
    return fill(R"rs(
/// The data-plane routes (CRUD + WS subscriptions) with the database
/// state still unbound.  Factored out so the tenant-auth guard can wrap
/// ONLY these routes, leaving the operational endpoints unauthenticated
/// (Phase 5).  Each handler has its layers (`__request_layers`) of its own:
/// the answering layer, the body limit where it reads a body, and `origins`
/// (configured or not) where it checks a WebSocket handshake.
fn __data_routes(
    answering: __Answering,
    origins: &axum::Extension<AllowedOrigins>,
) -> Router<Arc<RwLock<super::Database>>> {
    use axum::handler::Handler as _;
    Router::new()
        $routes$
        .route("/replicate", get(__replicate.layer((answering, origins.clone()))))
        .method_not_allowed_fallback(__method_not_allowed.layer(answering))
}

/// The layer of the routes that read a body: `REQUEST_BODY_LIMIT`.
fn __body_limit() -> axum::extract::DefaultBodyLimit {
    axum::extract::DefaultBodyLimit::max(REQUEST_BODY_LIMIT)
}

/// The operational routes (Phase 5): liveness / readiness / minimal
/// metrics.  Never behind the tenant-auth guard so infra probes and
/// metric scrapers reach them without a JWT.
fn __ops_routes(answering: __Answering) -> Router<Arc<RwLock<super::Database>>> {
    use axum::handler::Handler as _;
    Router::new()
        .route("/health", get(__health.layer(answering)))
        .route("/ready", get(__ready.layer(answering)))
        $metrics$
        .route("/snapshot", get(__snapshot.layer(answering)))
        .method_not_allowed_fallback(__method_not_allowed.layer(answering))
}

/// Create the API router with all endpoints (no auth).  Where `RUST_LOG`
/// enables its debug spans, a `tower_http::trace::TraceLayer` wraps every
/// route so each request is logged as a structured `tracing` span — the
/// server-side half of Phase 5 observability; the scaffold `main.rs`
/// installs the subscriber before it builds the router.
pub fn create_router(db: Arc<RwLock<super::Database>>) -> Router {
    create_router_with_options(db, HttpOptions::default())
}

/// Process-start HTTP options.
///
/// Deployment identity, never baked at generate time: the same generated
/// binary is promoted to localhost, staging, and production with
/// different allowed origins, so baking them would make one build
/// undeployable to two environments.
#[derive(Debug, Clone, Default)]
pub struct HttpOptions {
    /// Origins allowed to call this API cross-origin.
    ///
    /// `None` — the default — emits **no** `CorsLayer` and applies **no**
    /// WebSocket origin check, which is byte-identical to the behavior
    /// without options. `None` is not the same as `Some(vec![])`: an empty
    /// `CorsLayer` still answers preflight `OPTIONS` with 200, whereas
    /// these routes answer 405.
    pub allowed_origins: Option<Vec<String>>,
}

/// Parse a comma-separated origin list, as read from
/// `BRINTDB_CORS_ORIGINS`.
///
/// Empty or all-whitespace input is `Ok(None)` — "not configured", not an
/// error. Entries are trimmed. Returns `Err` for an entry that is not a
/// valid header value, and for `*` mixed with explicit origins: that
/// combination has two defensible readings and picking one silently is a
/// security-relevant coin flip.
pub fn parse_origins(raw: &str) -> Result<Option<Vec<String>>, String> {
    let parts: Vec<String> = raw
        .split(',')
        .map(|p| p.trim())
        .filter(|p| !p.is_empty())
        .map(|p| p.to_string())
        .collect();
    if parts.is_empty() {
        return Ok(None);
    }
    if parts.iter().any(|p| p == "*") && parts.len() > 1 {
        return Err("`*` cannot be combined with explicit origins — use either a \
                         single `*` or an explicit list"
            .to_string());
    }
    for p in &parts {
        if axum::http::HeaderValue::from_str(p).is_err() {
            return Err(format!("`{p}` is not a valid origin header value"));
        }
    }
    Ok(Some(parts))
}

/// The origin allow-list as the WebSocket handlers see it.
///
/// Always present in request extensions — `AllowedOrigins(None)` when
/// unconfigured — so the handlers can take it unconditionally and the
/// "unconfigured means accept" branch lives in exactly one place.
#[derive(Debug, Clone)]
pub struct AllowedOrigins(pub Option<Arc<Vec<String>>>);

impl AllowedOrigins {
    /// Whether a handshake carrying `origin` may proceed.
    ///
    /// Unconfigured accepts everything (today's behavior, preserved). An
    /// absent `Origin` header is accepted even when origins are
    /// configured: native `/replicate` followers, command-line tools and
    /// tests send none, and refusing them buys nothing against an attacker
    /// who controls the client. Origin checking defends the browser's
    /// threat model, where the browser sets the header and the page cannot
    /// change it.
    pub fn permits(&self, origin: Option<&str>) -> bool {
        match (&self.0, origin) {
            (None, _) => true,
            (Some(_), None) => true,
            (Some(list), Some(o)) => list.iter().any(|entry| entry == "*" || entry == o),
        }
    }
}

/// Read the `Origin` header, if the request carries a valid one.
fn __origin_of(headers: &axum::http::HeaderMap) -> Option<&str> {
    headers.get(axum::http::header::ORIGIN).and_then(|v| v.to_str().ok())
}

/// Build the CORS layer for `origins`, or `None` when unconfigured.
///
/// Methods are exactly the set the generated router registers; there is no
/// `PATCH` route. Headers are `content-type` (JSON bodies) and
/// `authorization` (bearer tokens when auth is on).
///
/// **No `allow_credentials`.** BrintDB auth is a bearer token in a header,
/// not a cookie, so credentials mode is unnecessary — and because nothing
/// is auto-attached by the browser, an explicit `*` does not create a CSRF
/// vector here. It also avoids tower-http's wildcard-plus-credentials
/// conflict. Anyone later adding cookie auth must revisit this.
fn __cors_layer(origins: &Option<Arc<Vec<String>>>) -> Option<tower_http::cors::CorsLayer> {
    let list = origins.as_ref()?;
    let layer = tower_http::cors::CorsLayer::new()
        .allow_methods([
            axum::http::Method::GET,
            axum::http::Method::POST,
            axum::http::Method::PUT,
            axum::http::Method::DELETE,
        ])
        .allow_headers([axum::http::header::CONTENT_TYPE, axum::http::header::AUTHORIZATION]);
    if list.iter().any(|o| o == "*") {
        return Some(layer.allow_origin(tower_http::cors::Any));
    }
    let values: Vec<axum::http::HeaderValue> = list
        .iter()
        .filter_map(|o| axum::http::HeaderValue::from_str(o).ok())
        .collect();
    Some(layer.allow_origin(values))
}

/// Apply the CORS layer, when origins are configured, to an
/// otherwise-finished router; the allowed origins themselves reach the
/// WebSocket routes as an extension (`__data_routes`), configured or not,
/// so their handlers can take them without an optional extractor. The
/// `CorsLayer` only when configured, because an empty one would change
/// `OPTIONS` from 405 to 200 for every existing deployment.
///
/// Layer order is inverted from reading order — a layer applied later
/// wraps outer — so this runs **after** the `TraceLayer`, putting CORS
/// outermost. That is load-bearing: browsers send preflight `OPTIONS`
/// without an `Authorization` header, so a CORS layer inside the tenant
/// guard would have its preflight rejected 401 and the browser would
/// report an opaque CORS failure. Outermost also means error responses
/// (401/403/422) carry the CORS headers the browser needs in order to let
/// the page read the status.
fn __apply_origin_layers(
    router: Router<Arc<RwLock<super::Database>>>,
    origins: &Option<Arc<Vec<String>>>,
) -> Router<Arc<RwLock<super::Database>>> {
    match __cors_layer(origins) {
        Some(cors) => router.layer(cors),
        None => router,
    }
}

/// Create the API router with process-start [`HttpOptions`].
///
/// `create_router` is this with the defaults, kept as a separate function
/// with its original signature because the scaffold writes `src/main.rs`
/// **once** at `brintdb init` and never regenerates it — changing the
/// arity of the existing constructors would break every existing project
/// the next time it ran `brintdb generate`.
pub fn create_router_with_options(db: Arc<RwLock<super::Database>>, opts: HttpOptions) -> Router {
    let origins = opts.allowed_origins.map(Arc::new);
    let answering = __Answering::new();
    let routes = __data_routes(answering, &axum::Extension(AllowedOrigins(origins.clone())));
    let router = __request_layers(routes.merge(__ops_routes(answering)), answering);
    __apply_origin_layers(router, &origins).with_state(db)
}

/// The largest request body a route reads, $body_mib$ MiB; a larger one is refused
/// with 413 before its handler runs.
pub const REQUEST_BODY_LIMIT: usize = $body_mib$ * 1024 * 1024;

/// The layers every route of both groups gets, and the answer to a path no
/// route has: damage a read meets answered and one shape for every refusal
/// (`__Answering`), the body limit where a handler reads a body, and the
/// trace layer outermost. The answering layer and the body limit wrap each
/// handler (`Handler::layer`) rather than the router: a router wraps each
/// of its routes in each of its layers apart, and every such wrapping costs
/// every request a boxed copy of the route below it and a boxed future. A
/// layer that would do nothing is left out, so that an answer pays for none
/// of it: the trace layer's request spans are at the debug level, and where
/// that is off (`RUST_LOG` at `info`, the default) a server error is logged
/// by the refusal shaping instead, which reads an answer's status and
/// headers only and rewrites only a refusal that is not JSON yet.
fn __request_layers(
    router: Router<Arc<RwLock<super::Database>>>,
    answering: __Answering,
) -> Router<Arc<RwLock<super::Database>>> {
    use axum::handler::Handler as _;
    let router = router.fallback(__no_route.layer(answering));
    if answering.log_errors {
        router
    } else {
        router.layer(tower_http::trace::TraceLayer::new_for_http())
    }
}

/// The layer of every handler: damage a read meets answered
/// (`__damage_answer`), and a refusal given the handlers' shape
/// (`__shape_refusal`), a server error logged when `log_errors`.
#[derive(Clone, Copy)]
struct __Answering {
    log_errors: bool,
}

impl __Answering {
    /// Server errors logged here unless the trace layer logs them.
    fn new() -> Self {
        __Answering { log_errors: !tracing::enabled!(target: "tower_http::trace::make_span", tracing::Level::DEBUG) }
    }
}

impl<S> tower::Layer<S> for __Answering {
    type Service = __Answered<S>;

    fn layer(&self, route: S) -> __Answered<S> {
        __Answered { route, log_errors: self.log_errors }
    }
}

/// A handler inside `__Answering`.
#[derive(Clone)]
struct __Answered<S> {
    route: S,
    log_errors: bool,
}

impl<S> tower::Service<axum::extract::Request> for __Answered<S>
where
    S: tower::Service<axum::extract::Request, Response = Response, Error = std::convert::Infallible>,
    S::Future: Unpin,
{
    type Response = Response;
    type Error = std::convert::Infallible;
    type Future = __Answer<S::Future>;

    fn poll_ready(&mut self, cx: &mut std::task::Context<'_>) -> std::task::Poll<Result<(), Self::Error>> {
        self.route.poll_ready(cx)
    }

    fn call(&mut self, request: axum::extract::Request) -> Self::Future {
        let step = match brintdb_storage::damage::catch(|| self.route.call(request)) {
            Ok(answer) => __AnswerStep::Route(brintdb_storage::damage::catch_future(answer)),
            Err(payload) => __AnswerStep::Answered(Some(__damage_answer(payload))),
        };
        __Answer { step, log_errors: self.log_errors }
    }
}

/// The answer of a handler inside `__Answering`.
struct __Answer<F> {
    step: __AnswerStep<F>,
    log_errors: bool,
}

enum __AnswerStep<F> {
    /// The handler's answer, its panics caught.
    Route(brintdb_storage::damage::CatchFuture<F>),
    /// The answer to damage the handler met before it gave its future.
    Answered(Option<Response>),
    /// A refusal that is not JSON being given the handlers' shape: the one
    /// step that allocates, taken by few answers.
    Shaping(std::pin::Pin<Box<dyn std::future::Future<Output = Response> + Send>>),
}

impl<F> std::future::Future for __Answer<F>
where
    F: std::future::Future<Output = Result<Response, std::convert::Infallible>> + Unpin,
{
    type Output = Result<Response, std::convert::Infallible>;

    fn poll(mut self: std::pin::Pin<&mut Self>, cx: &mut std::task::Context<'_>) -> std::task::Poll<Self::Output> {
        let response = match &mut self.step {
            __AnswerStep::Route(answer) => match std::task::ready!(std::pin::Pin::new(answer).poll(cx)) {
                Ok(Ok(response)) => response,
                Ok(Err(never)) => match never {},
                Err(payload) => __damage_answer(payload),
            },
            __AnswerStep::Answered(response) => response.take().expect("an answer is taken once"),
            __AnswerStep::Shaping(shaping) => return shaping.as_mut().poll(cx).map(Ok),
        };
        match __shape_refusal(response, self.log_errors) {
            Ok(response) => std::task::Poll::Ready(Ok(response)),
            Err(refusal) => {
                self.step = __AnswerStep::Shaping(Box::pin(__json_refusal(refusal)));
                std::future::Future::poll(self, cx)
            }
        }
    }
}

/// `response` as it goes out (`Ok`), or, a refusal that is not JSON yet,
/// the response `__json_refusal` is to give the handlers' shape (`Err`); a
/// server error logged when `log_errors`. It reads the status, and the
/// content type of an error only.
fn __shape_refusal(response: Response, log_errors: bool) -> Result<Response, Response> {
    let status = response.status();
    if log_errors && status.is_server_error() {
        tracing::error!(status = status.as_u16(), "response failed");
    }
    if !(status.is_client_error() || status.is_server_error()) {
        return Ok(response);
    }
    let is_json = response
        .headers()
        .get(axum::http::header::CONTENT_TYPE)
        .and_then(|v| v.to_str().ok())
        .is_some_and(|v| v.starts_with("application/json"));
    if is_json { Ok(response) } else { Err(response) }
}

/// Damage a request's read met in the files (a value that does not decode,
/// a column that cannot be read), as the panic's `payload`, answers 500
/// with the damage's text, which names the file and the row; the server
/// goes on serving. Any other panic unwinds as it would without the layer.
fn __damage_answer(payload: Box<dyn std::any::Any + Send>) -> Response {
    match brintdb_storage::damage::damage_of(&*payload) {
        Some(damage) => {
            (StatusCode::INTERNAL_SERVER_ERROR, Json(json!({"error": damage.message()}))).into_response()
        }
        None => std::panic::resume_unwind(payload),
    }
}

/// A method a path does not serve: 405 in the handlers' shape, with the
/// path's methods in `Allow`, which the router adds.
async fn __method_not_allowed() -> (StatusCode, Json<serde_json::Value>) {
    (StatusCode::METHOD_NOT_ALLOWED, Json(json!({"error": "method not allowed"})))
}

/// A path no route serves: 404 in the handlers' shape, with a text apart
/// from a missing record's.
async fn __no_route() -> (StatusCode, Json<serde_json::Value>) {
    (StatusCode::NOT_FOUND, Json(json!({"error": "no such route"})))
}

/// Gives a refusal that is not yet JSON the handlers' shape,
/// `{"error": "<text>"}`, with its status and headers kept: the framework
/// answers a body that is not JSON, a missing content type, a body over the
/// limit, a method a path lacks or a failed WebSocket handshake in plain
/// text or with no body at all. The text is the plain body's, else the
/// status's reason in lower case.
async fn __json_refusal(response: Response) -> Response {
    let status = response.status();
    let (mut parts, body) = response.into_parts();
    let text = match axum::body::to_bytes(body, 64 * 1024).await {
        Ok(bytes) => String::from_utf8_lossy(&bytes).trim().to_string(),
        Err(_) => String::new(),
    };
    let text = if text.is_empty() {
        status.canonical_reason().unwrap_or("refused").to_ascii_lowercase()
    } else {
        text
    };
    parts.headers.remove(axum::http::header::CONTENT_LENGTH);
    parts.headers.insert(
        axum::http::header::CONTENT_TYPE,
        axum::http::HeaderValue::from_static("application/json"),
    );
    Response::from_parts(parts, axum::body::Body::from(json!({"error": text}).to_string()))
}

/// Create the API router with the tenant-auth guard layered over the
/// data routes.  Each data request must carry a bearer JWT whose
/// configured tenant claim equals this process's tenant — the
/// `brintdb-auth` substrate verifies the signature (asymmetric,
/// JWKS/static key, algorithm-pinned) and cross-checks the tenant,
/// rejecting with 401 (auth failure) or 403 (wrong tenant) before any
/// handler runs; on success the verified `brintdb_auth::Principal` is
/// injected into request extensions.  `auth` is built from deployment
/// config (`brintdb.toml` / env), never from the `.brint` schema — the
/// guard is a signed-string cross-check, not a schema-reading policy
/// engine.
///
/// The guard covers the WS `/subscribe`, `/live-query`, and
/// `/replicate` routes (WS clients must send the token in the
/// `Authorization` header — a documented limitation); it does NOT cover
/// the operational
/// `/health` / `/ready` / `/metrics` routes, which are merged in
/// AFTER the guard so infra probes stay unauthenticated (Phase 5).
pub fn create_router_with_auth(db: Arc<RwLock<super::Database>>, auth: Arc<brintdb_auth::Authenticator>) -> Router {
    create_router_with_auth_and_options(db, auth, HttpOptions::default())
}

/// The tenant-auth router with process-start [`HttpOptions`].
///
/// The CORS layer is applied **outside** the tenant guard — see
/// `__apply_origin_layers` for why that placement is load-bearing rather
/// than incidental.
pub fn create_router_with_auth_and_options(
    db: Arc<RwLock<super::Database>>,
    auth: Arc<brintdb_auth::Authenticator>,
    opts: HttpOptions,
) -> Router {
    let origins = opts.allowed_origins.map(Arc::new);
    let answering = __Answering::new();
    let guarded = __data_routes(answering, &axum::Extension(AllowedOrigins(origins.clone())))
        .layer(axum::middleware::from_fn_with_state(auth, brintdb_auth::axum_mw::require_tenant));
    let router = __request_layers(guarded.merge(__ops_routes(answering)), answering);
    __apply_origin_layers(router, &origins).with_state(db)
}
)rs",
                {{"routes", routes},
                 {"metrics", ctx.config.metrics ? ".route(\"/metrics\", get(__metrics.layer(answering)))" : ""},
                 {"body_mib", std::to_string(kRequestBodyLimitMiB)}});
}

}  // namespace brintdb::codegen::api
