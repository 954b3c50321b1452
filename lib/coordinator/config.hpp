#pragma once

// Settings of one coordinator, and its policy for syncing the change feed.

#include <chrono>
#include <cstdint>
#include <string>

namespace brintdb::coordinator {

// How often the change-feed log is forced to stable storage after commits.
struct FsyncPolicy {
    enum class Kind { Always, Never, Periodic };
    Kind kind = Kind::Always;
    std::uint64_t interval = 0;  // Periodic only

    static FsyncPolicy always() { return {Kind::Always, 0}; }
    static FsyncPolicy never() { return {Kind::Never, 0}; }
    static FsyncPolicy periodic(std::uint64_t interval) { return {Kind::Periodic, interval}; }

    // "Always", "Never", "Periodic(64)".
    std::string text() const;
    bool operator==(const FsyncPolicy&) const = default;
};

// Connections served at once; further ones are closed on accept, so threads
// and frame buffers stay bounded.
inline constexpr std::size_t kDefaultMaxConnections = 256;

// Turn timeouts are capped here: beyond it a timeout means "never" anyway,
// and deadlines computed from it must not overflow the clock.
inline constexpr std::chrono::milliseconds kMaxTurnTimeout = std::chrono::hours(24 * 365 * 100);

struct CoordinatorConfig {
    FsyncPolicy fsync;
    std::chrono::milliseconds turn_timeout{30'000};
    std::uint64_t max_frame_bytes = 16u << 20;
    std::size_t max_connections = kDefaultMaxConnections;
};

}  // namespace brintdb::coordinator
