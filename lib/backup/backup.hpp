// Lock-free backups of a data directory, and their restore.
//
// A snapshot takes, per model directory, the committed length of every file
// its manifest names, from the row anchor alone: rows are appended column
// values first and anchor byte last, so the anchor's whole rows are exactly
// the committed ones. Compaction is the one thing that rewrites files; it
// raises the model's compaction epoch, which every backup checks again after
// the archive is written. A full backup (sequence 0) starts a chain; each
// delta carries the bytes appended since its base, and every manifest whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <backup/archive.hpp>

namespace brintdb::backup {

struct BackupSummary {
    std::filesystem::path path;
    std::vector<ModelMeta> models;
    std::uint64_t bytes = 0;
    // A restore's archives that carried no checksums (written before they
    // were added): restored, but not verified.
    std::vector<std::filesystem::path> unverified;
};

struct ModelSnapshot {
    ModelMeta meta;
    std::vector<FileEntry> files;  // sorted by path
    std::string manifest_bytes;    // the manifest exactly as parsed
};

BackupResult<BackupSummary> create(const std::filesystem::path& data_dir, const std::filesystem::path& archive);
BackupResult<BackupSummary> create_incremental(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& base, const std::filesystem::path& out);
BackupResult<BackupSummary> restore_chain(const std::vector<std::filesystem::path>& archives,
                                          const std::filesystem::path& target, bool overwrite);

BackupResult<std::vector<std::string>> model_dirs(const std::filesystem::path& data_dir);
BackupResult<ModelSnapshot> snapshot_model(const std::filesystem::path& data_dir, const std::string& model);
BackupResult<std::uint64_t> replication_high_water(const std::filesystem::path& data_dir);
// The first model whose epoch moved: (dir, recorded, current).
std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>> recheck_epochs(
    const std::filesystem::path& data_dir, const std::vector<ModelMeta>& models);

// The last steps of a full or incremental backup: write the archive, then
// discard it if a model's compaction epoch moved meanwhile.
BackupResult<BackupSummary> finish_backup(const std::filesystem::path& data_dir, const std::filesystem::path& archive,
                                          ArchiveHeader header, const HeldContents& held, bool full);

// "<now as 32 hex digits of nanoseconds>-<pid in hex>".
std::string mint_chain_id();

bool dir_has_entries(const std::filesystem::path& dir);

// How a finished restore replaces its target: an atomic exchange of the two
// directories, or (where the file system refuses that, or `allow_exchange`
// is off) the old tree renamed aside first.
BackupResult<> publish_restored(const std::filesystem::path& tmp, const std::filesystem::path& target,
                                bool allow_exchange = true);
std::filesystem::path restore_tmp_path(const std::filesystem::path& target);
std::filesystem::path restore_old_path(const std::filesystem::path& target);

}  // namespace brintdb::backup
