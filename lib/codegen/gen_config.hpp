#pragma once

// The generate-time settings: the one record of project settings that the
// generators bake into generated code. It is derived from `brintdb.toml` by
// the program's configuration module and read by the generators through
// their per-thread slot, which is why it lives with the generators and
// depends on nothing.

#include <cstdint>

namespace brintdb::codegen {

// Sync policy with which every model's write-ahead log is opened.
enum class FsyncPolicy : std::uint8_t {
    Always = 0,
    Never = 1,
};

// A plain value, copied whole into each generator. The member initialisers
// are the defaults used wherever no project configuration applies.
struct GenConfig {
    std::uint64_t wal_checkpoint_interval = 1000;
    std::uint64_t compaction_threshold = 1000;
    bool compaction = true;
    FsyncPolicy fsync = FsyncPolicy::Always;
    std::uint64_t changefeed_capacity = 1024;
    bool replication = false;
    std::uint64_t replication_log_retention = 0;
    std::uint32_t max_cascade_depth = 64;
    std::uint32_t max_retries = 3;
    std::uint64_t page_default_limit = 50;
    std::uint64_t page_max_limit = 1000;
    bool metrics = true;
    std::uint64_t commit_debounce_ms = 250;
    std::uint64_t commit_max_frames = 100;
    // Whether the core types carry the OpenAPI schema derivations the API server needs.
    bool api = true;
    // Whether `[auth]` is on: the OpenAPI document declares the bearer guard.
    bool bearer_auth = false;

    friend bool operator==(const GenConfig&, const GenConfig&) = default;
};

}  // namespace brintdb::codegen
