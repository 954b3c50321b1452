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
