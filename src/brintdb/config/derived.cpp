// The values the commands compute from a decoded configuration: the
// generate-time settings, the resolved targets, the tenant root and the
// environment of the generated server's token guard.

#include "brintdb/config/records.hpp"
#include "brintdb/project/targets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::config {

// Starts from a default-constructed GenConfig and overlays the values the file set, so the
// fallback numbers live in GenConfig alone. The one refusal raised here is an unknown fsync
// spelling; a failure to resolve the targets is not passed on.
CliResult<GenConfig> BrintConfig::gen_config() const {
    GenConfig settings;

    // Unset and "always" both skip this block and leave fsync as GenConfig initialises it. The
    // comparison is exact, so "Never" with a capital is refused.
    if (storage.fsync && *storage.fsync != "always") {
        if (*storage.fsync != "never") {
            return std::unexpected(CliError::Config(fmt::format(
                "invalid [storage].fsync = \"{}\" — expected \"always\" or \"never\"", *storage.fsync)));
        }
        settings.fsync = FsyncPolicy::Never;
    }

    // An unknown spelling leaves the switch on: the dispatcher resolves the
    // same list itself and reports the error there.
    const auto resolved = targets::resolve_all(generate.targets.value_or(std::vector<std::string>{}));
    // The failure test has to come first: the search reads through the result, which holds no
    // value when resolving failed.
    settings.api = !resolved || std::find(resolved->targets.begin(), resolved->targets.end(), "api") !=
                                    resolved->targets.end();

    // Each value_or falls back to the field's own current value, so an unset key changes nothing.
    // Presence decides, not the value: a decoded 0 is copied as 0.
    settings.wal_checkpoint_interval = storage.wal_checkpoint_interval.value_or(settings.wal_checkpoint_interval);
    settings.compaction = storage.compaction.value_or(settings.compaction);
    settings.compaction_threshold = storage.compaction_threshold.value_or(settings.compaction_threshold);
    settings.changefeed_capacity = runtime.changefeed_capacity.value_or(settings.changefeed_capacity);
    // A plain bool, like auth.enabled below: the record already holds false for an absent key, so
    // there is no fallback to apply.
    settings.replication = runtime.replication;
    settings.replication_log_retention = runtime.replication_log_retention.value_or(settings.replication_log_retention);
    settings.max_cascade_depth = runtime.max_cascade_depth.value_or(settings.max_cascade_depth);
    settings.max_retries = transaction.max_retries.value_or(settings.max_retries);
    settings.page_default_limit = server.page_default_limit.value_or(settings.page_default_limit);
    settings.page_max_limit = server.page_max_limit.value_or(settings.page_max_limit);
    settings.metrics = server.metrics.value_or(settings.metrics);
    settings.bearer_auth = auth.enabled;
    settings.commit_debounce_ms = wasm.commit_debounce_ms.value_or(settings.commit_debounce_ms);
    settings.commit_max_frames = wasm.commit_max_frames.value_or(settings.commit_max_frames);
    return settings;
}

CliResult<targets::ResolvedTargets> BrintConfig::resolved_targets() const {
    // Passes the same list as gen_config does, so the api switch there and the targets returned
    // here agree; change both together. A failure goes to the caller unchanged.
    return targets::resolve_all(generate.targets.value_or(std::vector<std::string>{}));
}

std::string TenantConfig::root_or_default() const { return root.value_or("data"); }

std::vector<std::pair<std::string, std::string>> AuthConfig::env_exports() const {
    std::vector<std::pair<std::string, std::string>> exports;
    // With the guard off, the other auth keys are ignored even when they are set.
    if (!enabled) return exports;
    auto add = [&](const char* name, const std::optional<std::string>& value) {
        // An unset key adds no entry at all, rather than a name with a blank value.
        if (value) exports.emplace_back(name, *value);
    };
    auto add_number = [&](const char* name, const std::optional<std::uint64_t>& value) {
        if (value) exports.emplace_back(name, std::to_string(*value));
    };
    add("BRINTDB_JWT_PUBKEY", public_key_path);
    add("BRINTDB_JWKS_URL", jwks_url);
    add_number("BRINTDB_JWKS_REFRESH_SECS", jwks_refresh_secs);
    add("BRINTDB_JWT_ISSUER", issuer);
    add("BRINTDB_JWT_AUDIENCE", audience);
    add("BRINTDB_TENANT_CLAIM", tenant_claim);
    // An empty list is treated like an unset one, so the variable is left out.
    if (algorithms && !algorithms->empty()) {
        std::string joined;
        for (const std::string& algorithm : *algorithms) {
            // The separator goes in front of every name but the first: RS256 and ES256 become
            // "RS256,ES256".
            if (!joined.empty()) joined += ',';
            joined += algorithm;
        }
        exports.emplace_back("BRINTDB_JWT_ALGS", std::move(joined));
    }
    add_number("BRINTDB_JWT_LEEWAY", leeway_secs);
    return exports;
}

}  // namespace brintdb::config
