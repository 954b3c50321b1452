// Lock-free backups of a data directory, and their restore.
//
// A snapshot takes, per model directory, the committed length of every file
// its manifest names, from the row anchor: rows are appended column values
// first and anchor byte last, so the anchor's whole rows are written ones.
// The anchors of all models are counted at one moment, and a model that a
// transaction has written to but not yet committed is taken at its count
// before that transaction (the transaction journal says which), so a
// restored directory never holds part of a transaction. Compaction is the
// one thing that rewrites files; it raises the model's compaction epoch,
// which every backup checks again after the archive is written. A full
// backup (sequence 0) starts a chain; each delta carries the bytes appended
// since its base, and every manifest whole.
//
// A restore replaces its target only while it holds the target's
// `.brintdb.lock`, so never under a running database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <backup/archive.hpp>
#include <storage_native/manifest.hpp>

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

// What a snapshot takes from a model's manifest before it measures anything.
struct ModelLayout {
    std::string dir;
    std::string manifest_bytes;  // the manifest exactly as parsed
    storage_native::Manifest manifest;
    std::string anchor_path;
    std::uint64_t bytes_per_row = 1;
    // A tombstone file the manifest does not name (a link table's unlink
    // flags): archived too, and a bound on the committed rows.
    bool unnamed_tombstones = false;
};

BackupResult<BackupSummary> create(const std::filesystem::path& data_dir, const std::filesystem::path& archive);
BackupResult<BackupSummary> create_incremental(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& base, const std::filesystem::path& out);
BackupResult<BackupSummary> restore_chain(const std::vector<std::filesystem::path>& archives,
                                          const std::filesystem::path& target, bool overwrite);

BackupResult<std::vector<std::string>> model_dirs(const std::filesystem::path& data_dir);
BackupResult<ModelSnapshot> snapshot_model(const std::filesystem::path& data_dir, const std::string& model);

// The three steps of a snapshot: read the manifest, count the rows its
// anchor holds now, and take the committed length of every file for a
// given number of rows.
BackupResult<ModelLayout> load_layout(const std::filesystem::path& data_dir, const std::string& model);
std::uint64_t anchored_rows(const std::filesystem::path& data_dir, const ModelLayout& layout);
BackupResult<ModelSnapshot> snapshot_at(const std::filesystem::path& data_dir, const ModelLayout& layout,
                                        std::uint64_t rows);
// Every listed model at one consistent cut (consistent_rows).
BackupResult<std::vector<ModelSnapshot>> snapshot_all(const std::filesystem::path& data_dir,
                                                      const std::vector<std::string>& names);

// The committed rows of every model at one moment, as `layouts` lists them:
// the anchors counted twice with the transaction journal unchanged around
// both counts, and a model that a transaction has written to but not yet
// committed taken at its row count before that transaction. A writer too
// busy for an unchanged moment gets a cut that still holds every
// transaction whole or not at all (see consistent_cut.cpp).
BackupResult<std::vector<std::uint64_t>> consistent_rows(const std::filesystem::path& data_dir,
                                                         const std::vector<ModelLayout>& layouts, int attempts = 200);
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
