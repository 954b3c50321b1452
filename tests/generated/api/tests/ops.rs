//! The operational routes: probes, row counts and watermarks.

use generated_api::{Api, blog, kinds};
use serde_json::json;

#[tokio::test]
async fn metrics_and_snapshot_count_committed_rows() {
    let server = kinds("ops", &[]);
    let api = Api::new(&server);
    for name in ["a", "b", "c"] {
        api.create("/api/owner", &json!({"name": name})).await;
    }
    assert_eq!(api.put("/api/owner/1", &json!({"name": "a2"})).await.0, 200);

    assert_eq!(api.get("/health").await, (200, json!({"status": "ok"})));
    assert_eq!(api.get("/ready").await, (200, json!({"status": "ready"})));
    let (status, metrics) = api.get("/metrics").await;
    assert_eq!(status, 200);
    assert_eq!(metrics["model_count"], json!(3));
    assert_eq!(metrics["total_rows"], json!(4));
    assert_eq!(metrics["rows_per_model"], json!({"Owner": 4, "Item": 0, "Tick": 0}));
    let (status, snapshot) = api.get("/snapshot").await;
    assert_eq!((status, snapshot), (200, json!({"watermarks": {"Owner": 4, "Item": 0, "Tick": 0}})));
}

#[tokio::test]
async fn metrics_off_removes_the_route_only() {
    let server = blog("blog-ops");
    let api = Api::new(&server);
    assert_eq!(api.get("/metrics").await.0, 404);
    assert_eq!(api.get("/health").await.0, 200);
    let (status, snapshot) = api.get("/snapshot").await;
    assert_eq!((status, snapshot["watermarks"]["User"].clone()), (200, json!(0)));
}

#[tokio::test]
async fn request_spans_are_traced_only_where_the_log_filter_enables_them() {
    // (filter, whether each request is logged); refusals keep their shape
    // either way.
    for (filter, traced) in [("info", false), ("tower_http=debug", true)] {
        let server = kinds(&format!("trace-{traced}"), &[("RUST_LOG", filter.to_string())]);
        let api = Api::new(&server);
        assert_eq!(api.get("/api/owner").await.0, 200);
        assert_eq!(api.get("/no/such/path").await, (404, json!({"error": "no such route"})));
        let (status, body) = api.call(reqwest::Method::PATCH, "/api/owner/1", None).await;
        assert_eq!((status, body), (405, json!({"error": "method not allowed"})), "{filter}");
        let log = server.log();
        assert_eq!(log.contains("finished processing request"), traced, "{filter}:\n{log}");
    }
}
