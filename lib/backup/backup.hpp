// Lock-free backups of a data directory, and their restore.
//
// A snapshot takes, per model directory, the committed length of every file
// its manifest names, from the row anchor: rows are appended column values
// first and anchor byte last, so the anchor's whole rows are written ones.
// A store's own log (a model's or a link table's), which holds the rows it
// wrote outside a transaction until its checkpoint has them in its synced
// files, is read with its manifest and its anchor, every store at one
// moment, and carried whole with that manifest. The transaction journal
// read after the anchors is carried too, up to its last commit record: the
// restored directory's first open replays the committed rows that the
// files it was given lack, so a restored directory holds every transaction
// committed by then whole, and none in part, and every row written outside
// one before the backup began (consistent_cut.cpp).
// Compaction is the one thing that rewrites files: it builds a new tree
// beside the model's, exchanges the two and removes the old one. A snapshot
// holds every model directory open from the moment it reads its manifest
// (held_tree.hpp), counts and measures through it, and opens the files it
// copies through it once the cut is made, so the copy is of the trees that
// were measured. A cut is only taken while every held tree still stands at
// its model's path after the journal's second reading; a compaction before
// then makes the snapshot start again, a bounded number of times. A full
// backup (sequence 0) starts a chain; each delta carries the bytes appended
// since its base, and every manifest and the journal whole.
//
// A restore replaces its target only while it holds the target's
// `.brintdb.lock`, so never under a running database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <backup/archive.hpp>
#include <backup/held_tree.hpp>
#include <backup/journal.hpp>
#include <backup/model_log.hpp>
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
    std::optional<std::string> log;  // the model's own log, carried whole; none: not carried
};

// What a snapshot takes from a model's manifest before it measures anything.
struct ModelLayout {
    std::string dir;
    // The model directory the manifest was read from, held open.
    std::shared_ptr<const HeldTree> tree;
    std::string manifest_bytes;  // the manifest exactly as parsed
    storage_native::Manifest manifest;
    std::string anchor_path;
    std::uint64_t bytes_per_row = 1;
    // A tombstone file the manifest does not name (a link table's unlink
    // flags): archived too, and a bound on the committed rows.
    bool unnamed_tombstones = false;
    // The store's own log holds the rows it wrote outside a transaction until
    // a checkpoint has them in its synced files: a model's, whose anchor is
    // its tombstones, and a link table's, whose unlink flags its manifest
    // does not name.
    bool logs_rows = false;
};

BackupResult<BackupSummary> create(const std::filesystem::path& data_dir, const std::filesystem::path& archive);
BackupResult<BackupSummary> create_incremental(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& base, const std::filesystem::path& out);
BackupResult<BackupSummary> restore_chain(const std::vector<std::filesystem::path>& archives,
                                          const std::filesystem::path& target, bool overwrite);

BackupResult<std::vector<std::string>> model_dirs(const std::filesystem::path& data_dir);
BackupResult<ModelSnapshot> snapshot_model(const std::filesystem::path& data_dir, const std::string& model);

// The steps of a snapshot: read the manifest, count the rows its anchor
// holds now, take the committed length of every file for a given number of
// rows, and open the files to copy, all through the tree the manifest was
// read from.
BackupResult<ModelLayout> load_layout(const std::filesystem::path& data_dir, const std::string& model);
std::uint64_t anchored_rows(const ModelLayout& layout);
// The manifest of the layout's tree as it stands now; empty when the tree
// holds none (a compaction removed it).
BackupResult<std::string> read_manifest(const ModelLayout& layout);
BackupResult<ModelSnapshot> snapshot_at(const std::filesystem::path& data_dir, const ModelLayout& layout,
                                        std::uint64_t rows);
BackupResult<HeldFiles> hold_files(const ModelLayout& layout, const ModelSnapshot& snapshot);
// Every listed model at one consistent cut (consistent_cut), with the
// journal the restored directory replays and the files to copy, open.
struct DirectorySnapshot {
    std::vector<ModelSnapshot> models;
    std::optional<std::string> journal;  // none: the directory has no journal
    HeldFiles files;
};
BackupResult<DirectorySnapshot> snapshot_all(const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& names);
// The journal's entry, last of the archive's: at the data root, and whole,
// since its writer empties and refills it.
void add_journal(ArchiveHeader& header, HeldContents& held, std::optional<std::string> journal);
// The entry of a store's own log, after its files: whole, for the same
// reason. An archive of a chain brings the store's log as it was at its own
// cut, in place of the one an earlier archive brought.
void add_log(ArchiveHeader& header, HeldContents& held, ModelSnapshot& model);

// The rows of every store `layouts` lists, the bytes of the restored
// directory's transaction journal (none: the directory has none), of each
// store's own log (none: not carried; no entry at all for a cut that read
// no log), and of each store's manifest as it stood with that log (empty,
// or no entry at all: the manifest its layout was read from).
struct Cut {
    std::vector<std::uint64_t> rows;
    std::optional<std::string> journal;
    std::vector<std::optional<std::string>> logs;
    std::vector<std::string> manifests;
};

// Two readings of the journal around one count of the anchors, the count
// taken again after the second reading, and the stores' own logs and
// manifests, read with the count at one moment between the first reading
// and the second (one a layout: for the logs none for a layout without
// one; no entries at all when none were read).
struct CutAttempt {
    JournalImage before;
    std::vector<std::uint64_t> counted;
    JournalImage after;
    std::vector<std::uint64_t> recounted;
    std::vector<std::optional<ModelLog>> logs;
    std::vector<std::string> manifests;
};

// The cut an attempt proves, or why it proves none: the journal may have
// lost a transaction the counted rows hold a part of, or cannot complete
// one (see consistent_cut.cpp).
std::expected<Cut, std::string> judge_cut(const std::vector<ModelLayout>& layouts, const CutAttempt& attempt);

// The cut of every model, made again (a bounded number of times) while the
// writer keeps the journal from proving one, and on fresh trees (loaded into
// `layouts`) while a compaction replaces one before it is proved. A journal
// of earlier writers, whose transactions leave an intent record instead of
// their rows, is cut at one moment of the journal: a model under an open
// intent at its mark.
BackupResult<Cut> consistent_cut(const std::filesystem::path& data_dir, std::vector<ModelLayout>& layouts,
                                 int attempts = 200);
BackupResult<std::uint64_t> replication_high_water(const std::filesystem::path& data_dir);

// How many times a snapshot is taken again, on the trees then in place,
// because a compaction replaced one before the snapshot had its files.
inline constexpr int kCutsOnReplacedTrees = 10;
// Loads again every layout whose held tree no longer stands at its model's
// path; says why the snapshot must be taken again (the first such model's
// compaction), or nothing when every tree is in place.
BackupResult<std::optional<std::string>> reload_replaced(const std::filesystem::path& data_dir,
                                                         std::vector<ModelLayout>& layouts);

// The last step of a full or incremental backup: write the archive from the
// snapshot's bytes and files.
BackupResult<BackupSummary> finish_backup(const std::filesystem::path& data_dir, const std::filesystem::path& archive,
                                          ArchiveHeader header, const HeldContents& held, const HeldFiles& files);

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
