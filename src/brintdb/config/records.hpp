#pragma once

// The records of `brintdb.toml`. Decoding keeps every value as written: an
// absent key is unset (std::nullopt) except the few keys whose absence
// decodes to a fixed value; every other default is applied by the code that
// consumes a record.

#include "codegen/gen_config.hpp"

#include "brintdb/error.hpp"
#include "brintdb/project/targets.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brintdb::config {

using codegen::FsyncPolicy;
using codegen::GenConfig;

// Byte offsets [start, end) of a stretch of the configuration text.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A value together with where its text stands in the file, so that later
// refusals can point at it.
template <class T>
struct Located {
    T value;
    ByteRange range;

    friend bool operator==(const Located&, const Located&) = default;
};

// A value of any TOML kind, kept as written. Only its presence and location
// matter to the program.
struct AnyTomlValue {
    // "string", "integer", "float", "boolean", "datetime", "array" or "table".
    std::string kind;
    // The value's source text.
    std::string text;

    friend bool operator==(const AnyTomlValue&, const AnyTomlValue&) = default;
};

enum class SymbolNaming {
    Minimal,
    Uniform,
};

struct ProjectConfig {
    std::optional<Located<std::string>> id;
    std::optional<std::string> version;
    bool isolated = true;
    SymbolNaming symbol_naming = SymbolNaming::Minimal;

    friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

struct GenerateConfig {
    // A removed key: any value decodes, so the reader can refuse it with its own message.
    std::optional<Located<AnyTomlValue>> schema;
    std::optional<std::string> output;
    std::optional<std::vector<std::string>> targets;

    // The record of a file without a `[generate]` table: every target.
    static GenerateConfig default_record() {
        GenerateConfig config;
        config.targets = std::vector<std::string>{"all"};
        return config;
    }

    friend bool operator==(const GenerateConfig&, const GenerateConfig&) = default;
};

struct TenantConfig {
    std::optional<std::string> root;

    // The tenant root directory, "data" when unset; not resolved against any directory.
    std::string root_or_default() const;

    friend bool operator==(const TenantConfig&, const TenantConfig&) = default;
};

struct AuthConfig {
    bool enabled = false;
    std::optional<std::string> issuer;
    std::optional<std::string> audience;
    std::optional<std::string> tenant_claim;
    std::optional<std::string> jwks_url;
    std::optional<std::uint64_t> jwks_refresh_secs;
    std::optional<std::string> public_key_path;
    std::optional<std::vector<std::string>> algorithms;
    std::optional<std::uint64_t> leeway_secs;

    // The environment that hands the token guard to the generated server, in
    // its fixed order; empty when the guard is off.
    std::vector<std::pair<std::string, std::string>> env_exports() const;

    friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

struct RuntimeConfig {
    bool replication = false;
    std::optional<std::uint64_t> changefeed_capacity;
    std::optional<std::uint32_t> max_cascade_depth;
    std::optional<std::uint64_t> replication_log_retention;

    friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

struct StorageConfig {
    // Checked only when the generate-time settings are derived.
    std::optional<std::string> fsync;
    std::optional<std::uint64_t> wal_checkpoint_interval;
    std::optional<bool> compaction;
    std::optional<std::uint64_t> compaction_threshold;

    friend bool operator==(const StorageConfig&, const StorageConfig&) = default;
};

struct TransactionConfig {
    std::optional<std::uint32_t> max_retries;

    friend bool operator==(const TransactionConfig&, const TransactionConfig&) = default;
};

struct ServerConfig {
    std::optional<std::uint64_t> page_default_limit;
    std::optional<std::uint64_t> page_max_limit;
    std::optional<bool> metrics;

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

struct WasmConfig {
    std::optional<std::uint64_t> commit_debounce_ms;
    std::optional<std::uint64_t> commit_max_frames;

    friend bool operator==(const WasmConfig&, const WasmConfig&) = default;
};

struct PlacementConfig {
    std::optional<std::string> rust_package;

    friend bool operator==(const PlacementConfig&, const PlacementConfig&) = default;
};

struct InterpreterConfig {
    std::optional<std::string> path;
    std::optional<std::string> min_version;

    friend bool operator==(const InterpreterConfig&, const InterpreterConfig&) = default;
};

struct ToolchainConfig {
    std::optional<InterpreterConfig> bun;
    std::optional<InterpreterConfig> node;
    std::optional<InterpreterConfig> python;

    friend bool operator==(const ToolchainConfig&, const ToolchainConfig&) = default;
};

// The whole document. A default-constructed record is the configuration of an
// empty file, which is also the one used where no file governs a schema.
struct BrintConfig {
    ProjectConfig project;
    GenerateConfig generate = GenerateConfig::default_record();
    TenantConfig tenant;
    AuthConfig auth;
    RuntimeConfig runtime;
    StorageConfig storage;
    TransactionConfig transaction;
    ServerConfig server;
    WasmConfig wasm;
    PlacementConfig placement;
    ToolchainConfig toolchain;

    // The generate-time settings with every default applied; refuses an
    // `fsync` other than "always" or "never".
    CliResult<GenConfig> gen_config() const;

    // `[generate].targets` resolved to internal targets, an unset list
    // counting as empty; the caller prints the warnings.
    CliResult<targets::ResolvedTargets> resolved_targets() const;

    friend bool operator==(const BrintConfig&, const BrintConfig&) = default;
};

}  // namespace brintdb::config
