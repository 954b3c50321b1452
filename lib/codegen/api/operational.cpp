/*
 * Generates the Rust handlers of the operational routes from the list of models. Each model
 * becomes one line that inserts its row count into a map, and the same block of lines is pasted
 * into both the metrics and the snapshot handler, so the two use the same counts and keys. Each of
 * these handlers holds one read guard while it counts, so its numbers belong to one moment. The
 * metrics handler is left out when the configuration turns it off, and the router has to follow
 * the same flag.
 */
#include <codegen/api/operational.hpp>

#include <codegen/api/naming.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

// The snake form has to equal the name of the model's field in `Database`, or the generated
// `db.{ident}` does not compile.
std::vector<std::string> model_storage_ident(const std::vector<Model>& models) {
    std::vector<std::string> out;
    for (const auto& model : models) out.push_back(to_snake_case(model.name));
    return out;
}

// One insert per model rather than one `json!` object: the macro recurses
// once per entry and stops compiling past about a hundred models.
std::vector<std::string> row_count_entry(const std::vector<Model>& models) {
    // For `OrderItem` the line inserts `db.order_item.row_count()` under the key "OrderItem". It
    // needs a mutable map `__m` and a guard `db` in scope where it is pasted.
    std::vector<std::string> out;
    for (const auto& model : models)
        out.push_back(fmt::format("__m.insert({}.to_owned(), serde_json::Value::from(db.{}.row_count()));",
                                  rust_string_literal(model.name), to_snake_case(model.name)));
    return out;
}

std::string emit_ops_handlers(const EmitContext& ctx) {
    const auto& models = ctx.schema.models;
    std::string entries;
    for (const auto& entry : row_count_entry(models)) entries += entry + "\n";
    // Stays empty when metrics are off, so the `$metrics$` placeholder below then adds no handler.
    std::string metrics;
    if (ctx.config.metrics) {
        std::string terms;
        // Each term brings its own leading " + " because the template starts the sum with a
        // literal 0: models `User` and `Order` give `0 + db.user.row_count() +
        // db.order.row_count()`, and a schema without models gives plain `0`, which still
        // compiles.
        for (const auto& ident : model_storage_ident(models)) terms += fmt::format(" + db.{}.row_count()", ident);
        // The model count is written in as a number at generation time; only the row counts are
        // read on a request.
        metrics = fill(R"rs(
/// Minimal metrics: the committed row count of every model and their
/// total, as JSON. Generated per schema by naming each model's storage
/// field, so no schema is interpreted at run time; it decodes no field,
/// relation or value.
async fn __metrics(State(db): State<Arc<RwLock<super::Database>>>) -> (StatusCode, Json<serde_json::Value>) {
    let db = db.read().await;
    let mut __m = serde_json::Map::new();
    $entries$
    let per_model = serde_json::Value::Object(__m);
    let total_rows: usize = 0$terms$;
    let body = json!({
        "model_count": $count$usize,
        "total_rows": total_rows,
        "rows_per_model": per_model,
    });
    (StatusCode::OK, Json(body))
}
)rs",
                       {{"entries", entries}, {"terms", terms}, {"count", std::to_string(models.size())}});
    }
    // `entries` is used here a second time, so a change to its lines alters the watermarks clients
    // send back as `as_of` as well as the metrics.
    return fill(R"rs(
/// Liveness probe: 200 as long as the process is up and the runtime is
/// scheduling. It never touches the database, so it never waits behind a
/// writer — the right signal for a liveness probe or a load balancer.
async fn __health() -> (StatusCode, Json<serde_json::Value>) {
    (StatusCode::OK, Json(json!({"status": "ok"})))
}

/// Readiness probe: takes a read lock on the database and answers 200 once
/// it has it, which proves the store was opened and the lock is not wedged.
async fn __ready(State(db): State<Arc<RwLock<super::Database>>>) -> (StatusCode, Json<serde_json::Value>) {
    let _guard = db.read().await;
    (StatusCode::OK, Json(json!({"status": "ready"})))
}
$metrics$
/// Snapshot token: the current row-count watermark of every model, taken
/// under one read guard, so one coherent "as of now" instant. Pass one
/// model's watermark back as the `as_of` query parameter of its list or get
/// handler for a point-in-time read. Like `/metrics` it exposes only opaque
/// watermarks under a fixed per-schema key set and decodes no field,
/// relation or value, which is why it is served without authentication
/// beside the other operational routes (one process serves one tenant).
/// Watermarks are valid within one compaction epoch only: compaction
/// renumbers the physical rows, so drop pinned tokens once the database was
/// reopened.
async fn __snapshot(State(db): State<Arc<RwLock<super::Database>>>) -> (StatusCode, Json<serde_json::Value>) {
    let db = db.read().await;
    let mut __m = serde_json::Map::new();
    $entries$
    let watermarks = serde_json::Value::Object(__m);
    (StatusCode::OK, Json(json!({"watermarks": watermarks})))
}
)rs",
                {{"metrics", metrics}, {"entries", entries}});
}

}  // namespace brintdb::codegen::api
