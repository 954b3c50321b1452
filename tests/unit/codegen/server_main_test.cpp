// The generated server entry: valid Rust, the same for every app, with the
// behaviour its environment promises.

#include <gtest/gtest.h>

#include <codegen/api/server_main.hpp>
#include <codegen/support/rust_syntax/parser.hpp>

#include <string>

namespace {

using brintdb::codegen::api::server_main;

// Uses the project's own Rust parser, so malformed output is caught without a Rust toolchain. It
// checks syntax only, not types or unresolved names.
TEST(ServerMain, ParsesAsRust) {
    auto tree = brintdb::codegen::rust_syntax::parse_file(server_main());
    EXPECT_TRUE(tree.has_value()) << tree.error().message();
}

TEST(ServerMain, OpensWithTheCrateAliasAndTheApiModule) {
    const std::string text = server_main();
    // The lines are matched as one string with their newlines, so anything inserted between them,
    // or a change of order, fails the test.
    const auto alias = text.find("\nuse brintdb_core as database;\n#[allow(unused_imports)]\nuse database::*;\nmod api;\n");
    ASSERT_NE(alias, std::string::npos);
    EXPECT_LT(alias, text.find("#[tokio::main]"));
    for (const char* variable :
         {"BRINTDB_TENANT", "BRINTDB_DATA", "BRINTDB_HOST", "BRINTDB_PORT", "BRINTDB_SHUTDOWN_TIMEOUT",
          "BRINTDB_CORS_ORIGINS", "BRINTDB_LOG_FORMAT", "RUST_LOG", "BRINTDB_JWT_PUBKEY", "BRINTDB_JWKS_URL",
          "BRINTDB_JWT_ALGS", "BRINTDB_JWT_ALG", "BRINTDB_JWT_ISSUER", "BRINTDB_JWT_AUDIENCE", "BRINTDB_TENANT_CLAIM",
          "BRINTDB_JWT_LEEWAY", "BRINTDB_JWKS_REFRESH_SECS", "BRINTDB_HOME"}) {
        // The comment prefix ties the match to the documented list and not to a use in code. The
        // trailing space matters too: without it `BRINTDB_JWT_ALG` would be satisfied by the line
        // for `BRINTDB_JWT_ALGS`.
        EXPECT_NE(text.find(std::string("//   ") + variable + " "), std::string::npos) << variable;
    }
}

// Messages are compared as they stand in the generated source, so placeholders such as `{e}` are
// still unexpanded.
TEST(ServerMain, RefusesUnsafeStartsAndReportsACutOffDrain) {
    const std::string text = server_main();
    // Messages the operator sees, exactly.
    for (const char* message : {
             "refusing to open a database inside the BrintDB build cache",
             "\"BrintDB home:            {}\"",
             "BRINTDB_CORS_ORIGINS is invalid: {e} — refusing to start",
             "BRINTDB_TENANT is required when the JWT guard is enabled",
             "BRINTDB_JWKS_URL: cannot load the key set from {url}: {e} — refusing to start",
             "BRINTDB_JWT_PUBKEY: cannot read the public key file {path}: {e} — refusing to start",
             "cannot listen on {address} (BRINTDB_HOST, BRINTDB_PORT): {e} — refusing to start",
             "shutdown drain exceeded BRINTDB_SHUTDOWN_TIMEOUT — forcing exit",
             "shutdown signal received — draining connections",
             "the API is UNAUTHENTICATED",
             "BRINTDB_JWKS_URL must be an https:// URL",
         }) {
        EXPECT_NE(text.find(message), std::string::npos) << message;
    }
    // The forced exit after the drain deadline is a failure, never status 0.
    EXPECT_NE(text.find("_ = watchdog => std::process::exit(1),"), std::string::npos);
    // Searches the whole program, so even a comment with this text in it would fail the test.
    EXPECT_EQ(text.find("exit(0)"), std::string::npos);
}

}  // namespace
