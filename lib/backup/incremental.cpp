/*
 * Builds an incremental archive by comparing a fresh snapshot of the data directory with the
 * header of a base archive. The base is read and checked first, then the snapshot is taken, and
 * each file is entered with its present length and the length the base recorded. A model whose
 * history is no longer append-only since the base ends the whole run with a Layout error, before
 * finish_backup is called.
 */
#include <backup/backup.hpp>

#include <fmt/format.h>

#include <map>

namespace brintdb::backup {
namespace fs = std::filesystem;

BackupResult<BackupSummary> create_incremental(const fs::path& data_dir, const fs::path& base, const fs::path& out) {
    std::error_code ec;
    if (!fs::is_directory(data_dir, ec)) {
        return std::unexpected(
            BackupError::Layout(fmt::format("data directory {} does not exist", quoted_path(data_dir))));
    }
    auto base_header = read_header(base);
    if (!base_header) return std::unexpected(base_header.error());
    // Checked here because the new sequence is the base's plus one, which would wrap to 0.
    if (base_header->sequence == UINT32_MAX) {
        return std::unexpected(BackupError::Layout(fmt::format(
            "the base archive is at sequence {}, the last a chain can hold — take a fresh full backup",
            base_header->sequence)));
    }
    // Read before the snapshot, so the value stored in base_offset is one from before the cut, not
    // after it.
    auto high_water = replication_high_water(data_dir);
    if (!high_water) return std::unexpected(high_water.error());

    std::map<std::string, const ModelMeta*> base_models;
    // The map points into base_header->models, which must stay alive and unchanged while the loop
    // below uses it.
    for (const auto& m : base_header->models) base_models[m.dir] = &m;
    std::map<std::string, std::uint64_t> base_lengths;
    for (const auto& f : base_header->files) base_lengths[f.path] = f.len;

    auto names = model_dirs(data_dir);
    if (!names) return std::unexpected(names.error());
    auto snapshot = snapshot_all(data_dir, *names);
    if (!snapshot) return std::unexpected(snapshot.error());

    ArchiveHeader header;
    HeldContents held;
    for (auto& model : snapshot->models) {
        const ModelMeta& now = model.meta;
        const std::string& name = now.dir;
        // A model the base does not list has nothing to be compared with and skips both checks.
        if (auto it = base_models.find(name); it != base_models.end()) {
            const ModelMeta& was = *it->second;
            if (was.compaction_epoch != now.compaction_epoch) {
                return std::unexpected(BackupError::Layout(fmt::format(
                    "{}: compaction epoch changed since the base ({} → {}); the append-only byte chain is broken — "
                    "take a fresh full backup instead of an incremental",
                    name, was.compaction_epoch, now.compaction_epoch)));
            }
            // Equal counts pass: a model without new rows is still a valid delta.
            if (now.row_count < was.row_count) {
                return std::unexpected(BackupError::Layout(fmt::format(
                    "{}: committed rows shrank since the base ({} → {}) with no epoch bump — not an append-only "
                    "delta; take a fresh full backup",
                    name, was.row_count, now.row_count)));
            }
        }
        const std::string manifest = name + "/manifest.json";
        for (const auto& entry : model.files) {
            // A manifest is replaced whole by its writer, never appended to
            // (a restart rewrites its counters): it travels whole every time.
            if (entry.path == manifest) {
                // The previous length is 0 even when the base holds this manifest, and the shrink
                // check below is skipped, so a manifest may become shorter.
                header.files.push_back({entry.path, entry.len, 0, std::nullopt, true});
                continue;
            }
            // A file of 4096 bytes in the base and 6144 now is entered with 6144 and 4096; one new
            // since the base keeps 0. A file now at 1024 would be refused, so the previous length
            // never exceeds the present one.
            std::uint64_t prev = 0;
            if (auto it = base_lengths.find(entry.path); it != base_lengths.end()) prev = it->second;
            if (prev > entry.len) {
                return std::unexpected(BackupError::Layout(fmt::format(
                    "{}: file shrank since the base ({} → {} bytes) — not an append-only delta", entry.path, prev,
                    entry.len)));
            }
            header.files.push_back({entry.path, entry.len, prev});
        }
        held[manifest] = std::move(model.manifest_bytes);
        // A log the chain restored before is replaced, by an empty one if
        // the store has none any more: its rows are the base's, not this cut's.
        if (!model.log && base_lengths.contains(name + "/" + std::string(kModelLogFile))) model.log.emplace();
        // Must follow the emplace above, or the empty replacement log would not be entered.
        add_log(header, held, model);
        header.models.push_back(now);
    }
    // A journal the chain restored before is replaced, by an empty one if
    // the directory has none any more: its rows are past this cut's.
    if (!snapshot->journal && base_lengths.contains(std::string(kJournalFile))) snapshot->journal.emplace();
    add_journal(header, held, std::move(snapshot->journal));

    BaseRef ref;
    ref.chain_id = base_header->chain_id;
    ref.sequence = base_header->sequence;
    // These are the base's counts, not the present ones, and they include models that have gone
    // from the data directory since.
    for (const auto& m : base_header->models) ref.base_row_counts[m.dir] = m.row_count;
    header.chain_id = base_header->chain_id;
    // A base at sequence 4 gives 5 here, while ref keeps 4; the chain id is carried over
    // unchanged.
    header.sequence = base_header->sequence + 1;
    header.base = std::move(ref);
    header.base_offset = *high_water;

    return finish_backup(data_dir, out, std::move(header), held, snapshot->files);
}

}  // namespace brintdb::backup
