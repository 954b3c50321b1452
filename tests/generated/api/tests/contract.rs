//! Each server against its own OpenAPI document: a schema-driven checker
//! sends requests the document admits, and every answer must be one the
//! document describes, with no request it admits refused; then requests it
//! forbids, which must be refused with a status and body it describes. And
//! the clients that mainstream generators make from the blog document,
//! type-checked strictly and run against the blog server.

use std::path::{Path, PathBuf};
use std::process::Command;

use generated_api::{blog, kinds};
use generated_support::ScratchDir;
use generated_support::server::Server;

fn contract_dir() -> PathBuf {
    PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("contract")
}

fn document(document_env: &str) -> String {
    std::env::var(document_env).unwrap_or_else(|_| panic!("{document_env} is not set"))
}

/// Runs `command`, failing with its output and the server's log unless it succeeds.
fn run(command: &mut Command, what: &str, server: &Server) {
    let output = command
        .env("NO_COLOR", "1")
        .output()
        .unwrap_or_else(|e| panic!("run {what}: {e}"));
    assert!(
        output.status.success(),
        "{what}:\n{}{}\n--- server log ---\n{}",
        String::from_utf8_lossy(&output.stdout),
        String::from_utf8_lossy(&output.stderr),
        server.log()
    );
}

/// A bounded number of cases per operation, the same ones on every run.
/// `negative_data_rejection_as_documented` (contract/hooks.py) stands in
/// for the checker's own rejection check, less the leniencies the README
/// documents; there is no guard on these servers.
fn check(server: &Server, document_env: &str, mode: &str) {
    let document = document(document_env);
    let mut command = Command::new("python3");
    command
        .args(["-m", "schemathesis.cli", "run", &document, "--url", &server.url("")])
        .args(["--mode", mode, "--max-examples", "25", "--seed", "53", "--no-shrink"])
        .args(["--generation-database", "none", "--checks", "all"])
        .args(["--exclude-checks", "negative_data_rejection,ignored_auth,object_level_authorization"])
        .env("SCHEMATHESIS_HOOKS", "hooks")
        .env("PYTHONPATH", contract_dir());
    run(&mut command, &format!("{mode} contract of {document} (python3 -m schemathesis.cli, tests/requirements.txt)"), server);
}

#[test]
fn the_blog_server_answers_as_its_document_says() {
    check(&blog("contract-blog"), "BRINTDB_API_DOCUMENT_BLOG", "positive");
}

#[test]
fn a_server_with_every_field_kind_answers_as_its_document_says() {
    check(&kinds("contract-kinds", &[]), "BRINTDB_API_DOCUMENT_KINDS", "positive");
}

#[test]
fn the_blog_server_refuses_what_its_document_forbids() {
    check(&blog("negative-blog"), "BRINTDB_API_DOCUMENT_BLOG", "negative");
}

#[test]
fn a_server_with_every_field_kind_refuses_what_its_document_forbids() {
    check(&kinds("negative-kinds", &[]), "BRINTDB_API_DOCUMENT_KINDS", "negative");
}

/// A client that validates a bounded text filter (a `string(N)`, a
/// `bytes(N)`) against the document never sends one the server refuses,
/// whatever its characters' widths in UTF-8.
#[test]
fn every_filter_text_the_kinds_document_admits_the_server_takes() {
    let server = kinds("bounds", &[]);
    let mut command = Command::new("python3");
    command.arg(contract_dir().join("bounds.py")).arg(document("BRINTDB_API_DOCUMENT_KINDS")).arg(server.url(""));
    run(&mut command, "contract/bounds.py", &server);
}

/// The pinned Node tools (tests/tools), which the suite's `run` names.
fn tools() -> PathBuf {
    PathBuf::from(std::env::var("BRINTDB_TEST_TOOLS").expect("BRINTDB_TEST_TOOLS names tests/tools"))
}

#[test]
fn an_openapi_python_client_passes_mypy_strict_and_works_on_day_one() {
    let server = blog("python-client");
    let scratch = ScratchDir::new("python-client");
    let dir = scratch.path();
    std::fs::create_dir_all(&dir).unwrap();
    let mut generate = Command::new("openapi-python-client");
    generate
        .args(["generate", "--path", &document("BRINTDB_API_DOCUMENT_BLOG"), "--meta", "none", "--output-path"])
        .arg(dir.join("blog_client"));
    let output = generate.env("NO_COLOR", "1").output().expect("run openapi-python-client (tests/requirements.txt)");
    let said = format!("{}{}", String::from_utf8_lossy(&output.stdout), String::from_utf8_lossy(&output.stderr));
    // It warns, and leaves models out, where it cannot read a schema.
    assert!(output.status.success() && !said.contains("Warning"), "openapi-python-client:\n{said}");
    std::fs::copy(contract_dir().join("day_one.py"), dir.join("day_one.py")).unwrap();
    std::fs::copy(contract_dir().join("mypy.ini"), dir.join("mypy.ini")).unwrap();

    let mut mypy = Command::new("python3");
    mypy.current_dir(&dir).args(["-m", "mypy", "--strict", "--no-incremental", "day_one.py"]);
    run(&mut mypy, "mypy --strict day_one.py", &server);
    let mut day_one = Command::new("python3");
    day_one.current_dir(&dir).args(["day_one.py", &server.url("")]);
    run(&mut day_one, "the Python client's day one", &server);
}

#[test]
fn an_openapi_fetch_client_compiles_strictly_and_works_on_day_one() {
    let server = blog("fetch-client");
    let scratch = ScratchDir::new("fetch-client");
    let dir = scratch.path();
    std::fs::create_dir_all(&dir).unwrap();
    let tools = tools();
    let bin = |name: &str| tools.join("node_modules/.bin").join(name);
    #[cfg(unix)]
    std::os::unix::fs::symlink(tools.join("node_modules"), dir.join("node_modules")).unwrap();
    for file in ["day_one.mts", "tsconfig.json"] {
        std::fs::copy(contract_dir().join(file), dir.join(file)).unwrap();
    }
    let mut types = Command::new(bin("openapi-typescript"));
    types.arg(document("BRINTDB_API_DOCUMENT_BLOG")).args(["-o", "blog.d.ts"]).current_dir(&dir);
    run(&mut types, "openapi-typescript", &server);
    let mut tsc = Command::new(bin("tsc"));
    tsc.args(["-p", "."]).current_dir(&dir);
    run(&mut tsc, "tsc --strict day_one.mts", &server);
    let script: &Path = &dir.join("dist/day_one.mjs");
    let mut day_one = Command::new("node");
    day_one.arg(script).arg(server.url("")).current_dir(&dir);
    run(&mut day_one, "the openapi-fetch client's day one", &server);
}
