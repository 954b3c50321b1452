//! The operational routes: probes, row counts and watermarks; and the log.

use std::process::{Command, Stdio};

use generated_api::{Api, blog, kinds};
use generated_support::ScratchDir;
use generated_support::server::binary_from_env;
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

#[tokio::test]
async fn the_server_finishes_a_compaction_the_writes_started_once_they_stop() {
    // The 1,000th update of one tag leaves 1,000 dead versions of 1,001: a
    // compaction starts, its rewrite built beside the writer. No request
    // follows, so only the server's own upkeep can exchange it.
    let server = blog("blog-upkeep");
    let api = Api::new(&server);
    let id = api.create("/api/tag", &json!({"name": "v0"})).await;
    for n in 1..=1000 {
        assert_eq!(api.put(&format!("/api/tag/{id}"), &json!({"name": format!("v{n}")})).await.0, 200);
    }
    let deadline = std::time::Instant::now() + std::time::Duration::from_secs(60);
    let rows = loop {
        let rows = api.get("/snapshot").await.1["watermarks"]["Tag"].as_u64().unwrap();
        if rows < 1001 || std::time::Instant::now() > deadline {
            break rows;
        }
        tokio::time::sleep(std::time::Duration::from_millis(50)).await;
    };
    assert_eq!(rows, 1, "the tag's 1,001 versions are still on disk");
    assert_eq!(api.get(&format!("/api/tag/{id}")).await.1["name"], json!("v1000"));
}

#[tokio::test]
async fn a_stop_by_sigint_or_sigterm_checkpoints_what_the_logs_hold() {
    // Fewer writes than a checkpoint interval: until the stop, the rows are
    // in the models' logs only, and the column files are empty.
    for signal in ["INT", "TERM"] {
        let mut server = blog(&format!("stop-{signal}"));
        let api = Api::new(&server);
        let author = api.create("/api/user", &json!({"username": "ann", "email": "ann@example.com", "password_hash": "h"})).await;
        for n in 0..40 {
            let body = json!({"title": "t", "slug": format!("s{n}"), "content": "c", "published": false,
                              "published_at": null, "author": author});
            api.create("/api/post", &body).await;
        }
        let data = server.data_dir();
        let size = |file: &str| std::fs::metadata(data.join(file)).unwrap().len();
        assert_eq!((size("post/wal.log") > 0, size("post/tombstones.bin")), (true, 0), "{signal}");

        let status = server.stop_by(signal);
        assert!(status.success(), "SIG{signal}: {status}\n{}", server.log());
        for log in ["user/wal.log", "post/wal.log", "tag/wal.log", "post_tag_link/wal.log", "_txn_journal.log"] {
            assert_eq!(size(log), 0, "SIG{signal}: {log}");
        }
        assert_eq!((size("user/tombstones.bin"), size("post/tombstones.bin")), (1, 40), "SIG{signal}");
        let stats = Command::new(std::env::var("BRINTDB_BIN").expect("BRINTDB_BIN names brintdb"))
            .args(["compact", "stats", "--json", "--model", "post", "-d"])
            .arg(&data)
            .output()
            .unwrap();
        assert!(stats.status.success(), "{}", String::from_utf8_lossy(&stats.stderr));
        let stats: serde_json::Value = serde_json::from_slice(&stats.stdout).unwrap();
        assert_eq!((stats["total_rows"].clone(), stats["active_rows"].clone()), (json!(40), json!(40)), "{stats}");

        // The next start finds every row in the files, with nothing to replay.
        server.start_again();
        let api = Api::new(&server);
        assert_eq!(api.get("/snapshot").await.1["watermarks"]["Post"], json!(40), "SIG{signal}");
        assert_eq!(size("post/wal.log"), 0, "SIG{signal}");
    }
}

// What the kinds server logs at the info level before it fails to bind a
// port already taken, with its output a file or, under `script`, a terminal.
fn start_up_log(name: &str, terminal: bool, no_color: bool) -> String {
    let data = ScratchDir::new(name);
    std::fs::create_dir_all(data.path()).unwrap();
    let taken = std::net::TcpListener::bind("127.0.0.1:0").unwrap();
    let binary = binary_from_env("BRINTDB_API_SERVER_KINDS");
    let mut command = if terminal {
        let mut script = Command::new("script");
        script.args(["-qec", &format!("'{}'", binary.display()), "/dev/null"]);
        script
    } else {
        Command::new(&binary)
    };
    command
        .env("BRINTDB_HOST", "127.0.0.1")
        .env("BRINTDB_PORT", taken.local_addr().unwrap().port().to_string())
        .env("BRINTDB_DATA", data.path().join("data"))
        .env("BRINTDB_CORS_ORIGINS", "*")
        .env("RUST_LOG", "info")
        .env_remove("NO_COLOR")
        .stdin(Stdio::null());
    if no_color {
        command.env("NO_COLOR", "1");
    }
    let output = command.output().expect("run the server");
    assert_eq!(output.status.code(), Some(1), "{output:?}");
    let log = String::from_utf8_lossy(&output.stdout).into_owned();
    assert!(log.contains("CORS enabled"), "{log}");
    log
}

#[test]
fn the_log_is_in_colour_only_on_a_terminal_without_no_color() {
    for (name, terminal, no_color, coloured) in [
        ("log-file", false, false, false),
        ("log-terminal-no-color", true, true, false),
        ("log-terminal", true, false, true),
    ] {
        let log = start_up_log(name, terminal, no_color);
        assert_eq!(log.contains('\x1b'), coloured, "{name}: {log:?}");
    }
}
