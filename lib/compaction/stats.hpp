// Reads the statistics of a data directory written by a generated database.
// It only lists and reads: no lock, no write. Fixed files and variable data
// files are only measured; the tombstone file, the offsets files, the
// manifest and the identity column are read whole. A version is dead when
// it is deleted or a newer version of its identity supersedes it, and its
// dead bytes are all it holds: a slot of every fixed column, its bytes and
// 16-byte entry in every variable column, and its tombstone byte, which the
// model's totals count beside its columns'.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <compaction/types.hpp>

namespace brintdb::compaction {

class StatsCollector {
public:
    explicit StatsCollector(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    std::expected<ModelStats, std::string> collect_model_stats(const std::string& model_name) const;
    std::expected<DatabaseStats, std::string> collect_database_stats() const;

private:
    std::filesystem::path data_dir_;
};

// What the `compact` commands use: the collector on a data directory with
// the default settings.
class MaintenanceApi {
public:
    explicit MaintenanceApi(std::filesystem::path data_dir)
        : data_dir_(data_dir), collector_(std::move(data_dir)) {}

    std::expected<DatabaseStats, std::string> stats() const { return collector_.collect_database_stats(); }
    std::expected<DatabaseStats, std::string> analyze() const { return collector_.collect_database_stats(); }
    std::expected<ModelStats, std::string> model_stats(const std::string& name) const {
        return collector_.collect_model_stats(name);
    }
    const CompactionConfig& config() const { return config_; }

private:
    std::filesystem::path data_dir_;
    CompactionConfig config_;
    StatsCollector collector_;
};

// The `.last_compaction` content as an instant: a signed decimal count of
// UNIX seconds and nothing else, within the years 0000 to 9999.
std::optional<UtcSeconds> parse_last_compaction(std::string_view text);

}  // namespace brintdb::compaction
