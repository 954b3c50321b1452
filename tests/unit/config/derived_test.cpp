// The values derived from a decoded configuration: generate-time settings,
// tenant root and the environment of the token guard.

#include "brintdb/config/reader.hpp"
#include "brintdb/project/targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace brintdb::config;
using brintdb::CliError;

// Parses a text that is expected to be valid. A refusal is recorded as a failure and a default
// record returned, so calls can be chained directly on the result.
BrintConfig read(const std::string& toml) {
    auto config = parse_config(toml, "brintdb.toml");
    if (!config) {
        ADD_FAILURE() << config.error().text();
        return {};
    }
    return *config;
}

TEST(GenConfig, DefaultsWithoutSettingSections) {
    // A `const` object without an initialiser compiles only if the type gives its members their
    // values, so a plain member added to `GenConfig` without a default is caught here.
    const GenConfig defaults;
    // The literals fix the defaults themselves. The loop below compares with `defaults` only and
    // would follow a changed default without failing.
    EXPECT_EQ(defaults.wal_checkpoint_interval, 1000u);
    EXPECT_EQ(defaults.compaction_threshold, 1000u);
    EXPECT_TRUE(defaults.compaction);
    EXPECT_EQ(defaults.fsync, FsyncPolicy::Always);
    EXPECT_EQ(defaults.changefeed_capacity, 1024u);
    EXPECT_FALSE(defaults.replication);
    EXPECT_EQ(defaults.replication_log_retention, 0u);
    EXPECT_EQ(defaults.max_cascade_depth, 64u);
    EXPECT_EQ(defaults.max_retries, 3u);
    EXPECT_EQ(defaults.page_default_limit, 50u);
    EXPECT_EQ(defaults.page_max_limit, 1000u);
    EXPECT_TRUE(defaults.metrics);
    EXPECT_EQ(defaults.commit_debounce_ms, 250u);
    EXPECT_EQ(defaults.commit_max_frames, 100u);
    EXPECT_TRUE(defaults.api);

    // No text, an unrelated section and four empty sections must all come to the same settings:
    // writing a header without keys changes nothing.
    for (const std::string toml : {"", "[project]\nid = \"x\"\n", "[storage]\n[runtime]\n[server]\n[wasm]\n"}) {
        SCOPED_TRACE(toml);
        auto settings = read(toml).gen_config();
        ASSERT_TRUE(settings);
        EXPECT_EQ(*settings, defaults);
    }
}

// Each value differs from its default, so a key that is dropped or copied into the wrong member
// shows up in the comparison.
TEST(GenConfig, EverySetKeyOverridesItsDefault) {
    auto settings = read(R"([generate]
targets = ["rust"]
[runtime]
replication = true
changefeed_capacity = 8
max_cascade_depth = 0
replication_log_retention = 5
[storage]
fsync = "never"
wal_checkpoint_interval = 0
compaction = false
compaction_threshold = 2
[transaction]
max_retries = 9
[server]
page_default_limit = 2000
page_max_limit = 10
metrics = false
[wasm]
commit_debounce_ms = 1
commit_max_frames = 2
)")
                        .gen_config();
    ASSERT_TRUE(settings);
    GenConfig expected;
    // Zero is a written value and must replace the 1000; treating it as unset would bring the
    // default back. The same holds for `max_cascade_depth`.
    expected.wal_checkpoint_interval = 0;
    expected.compaction_threshold = 2;
    expected.compaction = false;
    expected.fsync = FsyncPolicy::Never;
    expected.changefeed_capacity = 8;
    expected.replication = true;
    expected.replication_log_retention = 5;
    expected.max_cascade_depth = 0;
    expected.max_retries = 9;
    // Taken as written, even a default limit above the maximum.
    expected.page_default_limit = 2000;
    expected.page_max_limit = 10;
    expected.metrics = false;
    expected.commit_debounce_ms = 1;
    expected.commit_max_frames = 2;
    // No key sets this directly. It follows from `targets = ["rust"]`, which leaves out the api
    // target.
    expected.api = false;
    EXPECT_EQ(*settings, expected);
}

// The record is filled by hand because decoding takes any string for `fsync`; the spelling is
// checked only when `gen_config` runs.
TEST(GenConfig, FsyncIsCheckedExactly) {
    BrintConfig config;
    config.storage.fsync = "always";
    EXPECT_EQ(config.gen_config()->fsync, FsyncPolicy::Always);
    config.storage.fsync = "never";
    EXPECT_EQ(config.gen_config()->fsync, FsyncPolicy::Never);

    // Case and surrounding spaces count: nothing is trimmed or folded before the comparison.
    for (const std::string text : {"Never", "always ", "Always", ""}) {
        SCOPED_TRACE(text);
        config.storage.fsync = text;
        auto settings = config.gen_config();
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().kind(), CliError::Kind::Config);
        EXPECT_EQ(settings.error().text(),
                  "invalid [storage].fsync = \"" + text + "\" — expected \"always\" or \"never\"");
        EXPECT_EQ(settings.error().display(), "Configuration error: " + settings.error().text());
        EXPECT_EQ(settings.error().exit_code(), 10);
    }
}

TEST(GenConfig, ApiFollowsTheResolvedTargets) {
    struct Case {
        std::vector<std::string> targets;
        bool api;
    };
    // The switch is on for "all" and for "api" anywhere in the list. Names are compared whole, so
    // "openapi" doesn't turn it on.
    const std::vector<Case> cases = {
        {{"all"}, true},          {{"rust"}, false},          {{"rust", "api"}, true},
        {{}, false},              {{"wasm", "openapi"}, false},
        // An unknown spelling leaves the switch on; `resolved_targets` reports it.
        {{"rust", "bogus"}, true},
    };
    for (const Case& c : cases) {
        BrintConfig config;
        config.generate.targets = c.targets;
        auto settings = config.gen_config();
        ASSERT_TRUE(settings);
        // The rows have no name, so the list itself is printed to identify a failing one.
        EXPECT_EQ(settings->api, c.api) << ::testing::PrintToString(c.targets);
    }

    BrintConfig unset;
    // A default record already holds "all", so the list has to be cleared to reach the unset
    // state. Unset then behaves like an empty list: no targets and no api.
    unset.generate.targets.reset();
    EXPECT_FALSE(unset.gen_config()->api);
    EXPECT_EQ(unset.resolved_targets()->targets, std::vector<std::string>{});

    BrintConfig unknown;
    unknown.generate.targets = std::vector<std::string>{"rust", "bogus"};
    auto resolved = unknown.resolved_targets();
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind(), CliError::Kind::Config);
    // Only the opening is compared, so the list of legal values can grow without touching this
    // test.
    EXPECT_TRUE(resolved.error().text().starts_with("Unknown `[generate].targets` value `bogus`.\n\nLegal values:\n"));
}

TEST(TenantRoot, UnsetIsData) {
    EXPECT_EQ(read("").tenant.root_or_default(), "data");
    EXPECT_EQ(read("[tenant]\nroot = \"./data\"\n").tenant.root_or_default(), "./data");
}

using Exports = std::vector<std::pair<std::string, std::string>>;

TEST(AuthEnvExports, OnlySetKeysOfAnEnabledGuardInFixedOrder) {
    // Holds the `[auth]` keys except `enabled`, with no header of its own, so it has to be
    // appended after a text that opens the section.
    const std::string every_key = R"(
issuer = "iss"
audience = "aud"
tenant_claim = "org"
jwks_url = "https://id/jwks"
jwks_refresh_secs = 600
public_key_path = "pub.pem"
algorithms = ["RS256", "ES256"]
leeway_secs = 30
)";
    struct Case {
        const char* name;
        std::string toml;
        Exports expected;
    };
    // The expected order is that of the exports, not of the file: `issuer` is written first, yet
    // the public key path comes out first. Numbers become decimal text, and algorithms are joined
    // by a comma without a space. `enabled` itself gives no pair.
    const std::vector<Case> cases = {
        {"no section", "", {}},
        {"disabled with every key", "[auth]\nenabled = false\n" + every_key, {}},
        {"enabled alone", "[auth]\nenabled = true\n", {}},
        {"enabled with every key",
         "[auth]\nenabled = true\n" + every_key,
         {{"BRINTDB_JWT_PUBKEY", "pub.pem"},
          {"BRINTDB_JWKS_URL", "https://id/jwks"},
          {"BRINTDB_JWKS_REFRESH_SECS", "600"},
          {"BRINTDB_JWT_ISSUER", "iss"},
          {"BRINTDB_JWT_AUDIENCE", "aud"},
          {"BRINTDB_TENANT_CLAIM", "org"},
          {"BRINTDB_JWT_ALGS", "RS256,ES256"},
          {"BRINTDB_JWT_LEEWAY", "30"}}},
        {"algorithms and leeway",
         "[auth]\nenabled = true\nalgorithms = [\"RS256\", \"ES256\"]\nleeway_secs = 30\n",
         {{"BRINTDB_JWT_ALGS", "RS256,ES256"}, {"BRINTDB_JWT_LEEWAY", "30"}}},
        {"empty algorithms are not carried", "[auth]\nenabled = true\nalgorithms = []\n", {}},
        {"texts copied as written", "[auth]\nenabled = true\nissuer = \" a b \"\n", {{"BRINTDB_JWT_ISSUER", " a b "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the vectors checks order and count too, so an additional or repeated pair
        // fails as well as a missing one.
        EXPECT_EQ(read(c.toml).auth.env_exports(), c.expected);
    }
}

}  // namespace
