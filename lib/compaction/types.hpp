// Storage statistics of a data directory: per model and per column, live
// and deleted rows and the bytes deleted rows still hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brintdb::compaction {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// Whole seconds, so that every year up to 9999 fits.
using UtcSeconds = std::chrono::sys_seconds;

enum class ColumnLayout { Fixed, Variable };

struct ColumnStats {
    std::string name;
    ColumnLayout column_type = ColumnLayout::Fixed;
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t dead_bytes = 0;
    std::uint64_t active_rows = 0;
    std::uint64_t deleted_rows = 0;
    double dead_space_ratio = 0;
};

struct ModelStats {
    std::string name;
    std::uint64_t total_rows = 0;
    std::uint64_t active_rows = 0;
    std::uint64_t deleted_rows = 0;
    std::vector<ColumnStats> columns;
    // The columns' sums plus the tombstone file (a byte a version).
    std::uint64_t total_disk_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t dead_bytes = 0;
    double dead_space_ratio = 0;
    std::map<std::string, std::uint64_t> index_sizes;
    std::optional<UtcSeconds> last_compaction;
};

struct CompactionConfig {
    double dead_space_threshold = 0.3;
    // Settings of in-process compaction that nothing here reads.
    std::uint64_t min_interval_secs = 300;
    std::uint64_t max_interval_secs = 600;
    bool enabled = true;
};

struct DatabaseStats {
    std::vector<ModelStats> models;
    std::uint64_t total_disk_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t dead_bytes = 0;
    double dead_space_ratio = 0;
    UtcTime collected_at{};

    // The models whose dead-space ratio has reached the threshold, in order.
    std::vector<const ModelStats*> models_needing_compaction(const CompactionConfig& config) const;
};

// dead / total, 0 when total is 0.
double ratio(std::uint64_t dead, std::uint64_t total);

}  // namespace brintdb::compaction
