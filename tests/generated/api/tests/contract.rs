//! Each server against its own OpenAPI document: a schema-driven checker
//! sends requests the document admits, and every answer must be one the
//! document describes, with no request it admits refused.

use std::path::PathBuf;
use std::process::Command;

use generated_api::{blog, kinds};
use generated_support::server::Server;

fn check(server: &Server, document_env: &str) {
    let document = std::env::var(document_env).unwrap_or_else(|_| panic!("{document_env} is not set"));
    let hooks = PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("contract");
    let output = Command::new("python3")
        .args(["-m", "schemathesis.cli", "run", &document, "--url", &server.url("")])
        // Requests the document admits, a bounded number per operation, the
        // same ones on every run.
        .args(["--mode", "positive", "--max-examples", "25", "--seed", "53", "--no-shrink"])
        .args(["--generation-database", "none", "--checks", "all"])
        // Refusing what the document leaves out is not the document's claim,
        // and there is no guard on these servers.
        .args(["--exclude-checks", "negative_data_rejection,ignored_auth,object_level_authorization"])
        .env("SCHEMATHESIS_HOOKS", "hooks")
        .env("PYTHONPATH", hooks)
        .env("NO_COLOR", "1")
        .output()
        .expect("run python3 -m schemathesis.cli (tests/requirements.txt)");
    assert!(
        output.status.success(),
        "the server and {document} disagree:\n{}{}\n--- server log ---\n{}",
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr),
        server.log()
    );
}

#[test]
fn the_blog_server_answers_as_its_document_says() {
    check(&blog("contract-blog"), "BRINTDB_API_DOCUMENT_BLOG");
}

#[test]
fn a_server_with_every_field_kind_answers_as_its_document_says() {
    check(&kinds("contract-kinds", &[]), "BRINTDB_API_DOCUMENT_KINDS");
}
