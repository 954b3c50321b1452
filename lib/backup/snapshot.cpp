/*
 * Takes a full backup of a data directory while its database may still be writing. `create` lists
 * the model directories, and `snapshot_all` loads a layout for each, asks `consistent_cut` for the
 * row counts and opens the files those rows need. Lengths are computed from the row count and the
 * manifest, not from the current file sizes, so bytes appended after the cut stay out. If a
 * compaction replaces a tree before its files are open, the layouts are reloaded and the cut is
 * made again, up to a limit. Manifests, logs and the journal travel as bytes in memory, everything
 * else through held descriptors, and `finish_backup` writes both into the archive.
 */
#include <backup/backup.hpp>

#include <storage_native/data_dir.hpp>
#include <storage_native/manifest.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

namespace brintdb::backup {
namespace fs = std::filesystem;

namespace {

// Bytes per row in an offsets file: a little-endian 64-bit start followed by a 64-bit length.
constexpr std::uint64_t kOffsetEntry = 16;
// The link tables keep their unlink flags here, one byte per row, without
// naming the file in their manifest.
constexpr std::string_view kTombstones = "tombstones.bin";

// Goes from the highest byte down, so the result does not depend on the host's byte order: bytes
// 01 02 followed by six zeros give 0x0201, which is 513. The caller must have eight readable bytes
// at `b`.
std::uint64_t le64(const unsigned char* b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

// Takes the descriptor over and closes it on return. An invalid one is reported through the last
// system error, so the call has to follow the failed open directly.
BackupResult<std::string> read_whole(Fd fd) {
    if (!fd) return std::unexpected(BackupError::Io(last_error()));
    std::string bytes;
    char chunk[8192];
    while (true) {
        std::size_t got = 0;
        if (auto ec = read_full(fd.get(), chunk, sizeof chunk, got)) return std::unexpected(BackupError::Io(ec));
        bytes.append(chunk, got);
        // A chunk that is not filled marks the end of the file. A file of exactly 8192 bytes
        // therefore takes a second read, which gets 0 bytes.
        if (got < sizeof chunk) break;
    }
    return bytes;
}

BackupError overflow(const std::string& model, std::string_view file) {
    return BackupError::Layout(fmt::format("{}: the committed length of {} does not fit in 64 bits", model, file));
}

// The end of the data file of a variable column after `rows` rows: the sum
// of the last committed offsets entry's start and length. `offsets` is the
// file's path as messages show it.
BackupResult<std::uint64_t> variable_data_end(const ModelLayout& layout, const std::string& offsets_path,
                                              const fs::path& offsets, std::uint64_t rows,
                                              const std::string& data_path) {
    const std::string& model = layout.dir;
    Fd fd = layout.tree->open_file(offsets_path);
    if (!fd) return std::unexpected(BackupError::Io(last_error()));
    // Needs `rows` >= 1, since 0 would wrap around; `snapshot_at` skips the call for an empty
    // model. With 3 rows the last entry starts at byte 32 and ends at 48.
    const std::uint64_t at = (rows - 1) * kOffsetEntry;
    if (::lseek(fd.get(), static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(-1)) {
        return std::unexpected(BackupError::Io(last_error()));
    }
    unsigned char entry[kOffsetEntry];
    std::size_t got = 0;
    auto ec = read_full(fd.get(), entry, sizeof entry, got);
    // A failed read and a file that ends early give the same layout error, with the cause at the
    // end of the message.
    if (ec || got < sizeof entry) {
        return std::unexpected(BackupError::Layout(
            fmt::format("offsets file {} is shorter than the {} rows the anchor reports: {}", quoted_path(offsets),
                        rows, ec ? ec.message() : std::string(kShortRead))));
    }
    const std::uint64_t start = le64(entry);
    const std::uint64_t length = le64(entry + 8);
    // Tested by subtraction before the sum is formed, because the unsigned addition would wrap to
    // a small, plausible length.
    if (start > UINT64_MAX - length) return std::unexpected(overflow(model, data_path));
    return start + length;
}

}  // namespace

// Returns the names sorted, so the order of models does not depend on how the file system lists
// them. Hidden names and names that are not UTF-8 are left out.
BackupResult<std::vector<std::string>> model_dirs(const fs::path& data_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(data_dir, ec);
    if (ec) return std::unexpected(BackupError::Io(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(BackupError::Io(ec));
        // Kept apart from `ec`: an entry whose status cannot be read is skipped and does not end
        // the listing.
        std::error_code status_ec;
        if (!fs::is_directory(it->path(), status_ec)) continue;
        std::string name = it->path().filename().native();
        if (name.empty() || name.front() == '.' || !json::is_utf8(name)) continue;
        // A compaction's work tree, or what a crashed one left: never a model.
        if (storage_native::is_compaction_work_dir(name)) continue;
        names.push_back(std::move(name));
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it runs. Without this test a listing cut short would pass for a complete
    // one.
    if (ec) return std::unexpected(BackupError::Io(ec));
    std::sort(names.begin(), names.end());
    return names;
}

// Opens the model's tree and keeps it in the layout, so that later sizes and files come from this
// same tree even when another one takes over its path.
BackupResult<ModelLayout> load_layout(const fs::path& data_dir, const std::string& model) {
    auto tree = HeldTree::open(data_dir / model);
    if (!tree || !(*tree)->size_of("manifest.json")) {
        return std::unexpected(BackupError::Layout(fmt::format(
            "{}/manifest.json is missing; cannot snapshot a directory without a layout manifest", model)));
    }
    // Read once: the bytes archived are the bytes parsed, whatever replaces
    // the file afterwards.
    auto bytes = read_whole((*tree)->open_file("manifest.json"));
    if (!bytes) return std::unexpected(bytes.error());
    auto manifest = storage_native::Manifest::parse(*bytes);
    if (!manifest) {
        if (manifest.error().path_escapes) {
            return std::unexpected(
                BackupError::Layout(fmt::format("{}/manifest.json: {}", model, manifest.error().message)));
        }
        return std::unexpected(BackupError::Io(manifest.error().message));
    }

    ModelLayout layout;
    layout.dir = model;
    layout.tree = std::move(*tree);
    // The flags file is the anchor unless the manifest names another one.
    layout.anchor_path = std::string(kTombstones);
    if (manifest->row_anchor) {
        layout.anchor_path = manifest->row_anchor->relative_path;
        layout.bytes_per_row = manifest->row_anchor->bytes_per_row;
    }
    // `anchored_rows` divides by this value.
    if (layout.bytes_per_row == 0) {
        return std::unexpected(BackupError::Layout(fmt::format("{}: row_anchor.bytes_per_row is 0", model)));
    }
    // A link writes both keys before its flag byte, so the flags bound the rows.
    const bool tombstones_named =
        layout.anchor_path == kTombstones ||
        std::any_of(manifest->columns.begin(), manifest->columns.end(),
                    [](const auto& c) { return c.relative_path == kTombstones; });
    // Set only when the file exists and neither the anchor nor a column names it. `anchored_rows`
    // then bounds the rows by it, and `snapshot_at` adds it to the file list, which the manifest
    // alone would not do.
    layout.unnamed_tombstones = !tombstones_named && layout.tree->holds_regular_file(std::string(kTombstones));
    // False only when a column names the flags file while some other file is the anchor.
    layout.logs_rows = layout.anchor_path == kTombstones || !tombstones_named;
    layout.manifest_bytes = std::move(*bytes);
    layout.manifest = std::move(*manifest);
    return layout;
}

// The division drops a row that is only partly written, and a missing anchor counts as 0 rows.
// With 8 bytes per row, an anchor of 84 bytes gives 10 rows; if the unnamed flags file holds 9
// bytes, the result is 9.
std::uint64_t anchored_rows(const ModelLayout& layout) {
    std::uint64_t rows = layout.tree->size_of(layout.anchor_path).value_or(0) / layout.bytes_per_row;
    if (layout.unnamed_tombstones) rows = std::min(rows, layout.tree->size_of(std::string(kTombstones)).value_or(0));
    return rows;
}

// An empty string stands for a manifest that is gone, and `hold_cut` then keeps the one from the
// layout. Other failures to open are returned as errors.
BackupResult<std::string> read_manifest(const ModelLayout& layout) {
    Fd fd = layout.tree->open_file("manifest.json");
    // A tree a compaction removed has none: the cut is made again on the
    // tree in its place.
    if (!fd && errno == ENOENT) return std::string();
    return read_whole(std::move(fd));
}

// Works out what each file must hold for exactly `rows` rows. Only the offsets files of variable
// columns are read here; the other lengths are products of the row count and a width.
BackupResult<ModelSnapshot> snapshot_at(const fs::path& data_dir, const ModelLayout& layout, std::uint64_t rows) {
    const fs::path dir = data_dir / layout.dir;
    const std::string& model = layout.dir;
    auto product = [&](std::uint64_t width, std::string_view file) -> BackupResult<std::uint64_t> {
        // Dividing first finds the overflow before it happens; the test for 0 keeps that division
        // valid.
        if (width != 0 && rows > UINT64_MAX / width) return std::unexpected(overflow(model, file));
        return rows * width;
    };

    // Keyed by path, so an anchor that is also a column gets one entry, not two, and the files
    // come out in sorted order.
    std::map<std::string, std::uint64_t> lengths;
    const std::string prefix = model + "/";
    lengths[prefix + "manifest.json"] = layout.manifest_bytes.size();
    auto anchor_len = product(layout.bytes_per_row, layout.anchor_path);
    if (!anchor_len) return std::unexpected(anchor_len.error());
    lengths[prefix + layout.anchor_path] = *anchor_len;
    if (layout.unnamed_tombstones) lengths[std::string(prefix).append(kTombstones)] = rows;
    for (const auto& column : layout.manifest.columns) {
        if (column.kind == storage_native::ColumnKind::Fixed) {
            auto len = product(column.value_size, column.relative_path);
            if (!len) return std::unexpected(len.error());
            lengths[prefix + column.relative_path] = *len;
            continue;
        }
        std::string offsets = column.relative_path;
        // The offsets file is named after the data file: `name_data_0.bin` leads to
        // `name_offsets_0.bin`. Only the first match is replaced, and 6 is the length of `_data_`.
        if (auto at = offsets.find("_data_"); at != std::string::npos) offsets.replace(at, 6, "_offsets_");
        // Stays 0 for a model without rows, which has no last offsets entry to read.
        std::uint64_t data_end = 0;
        if (rows >= 1) {
            auto end = variable_data_end(layout, offsets, dir / offsets, rows, column.relative_path);
            if (!end) return std::unexpected(end.error());
            data_end = *end;
        }
        auto offsets_len = product(kOffsetEntry, offsets);
        if (!offsets_len) return std::unexpected(offsets_len.error());
        lengths[prefix + column.relative_path] = data_end;
        lengths[prefix + offsets] = *offsets_len;
    }

    const auto& m = layout.manifest;
    ModelSnapshot snapshot;
    snapshot.meta = {model, m.format_version, m.engine_version, m.compaction_epoch, rows};
    // Base length 0 marks a full copy: on restore the entry is accepted only if the file has no
    // bytes yet.
    for (auto& [path, len] : lengths) snapshot.files.push_back({path, len, 0});
    snapshot.manifest_bytes = layout.manifest_bytes;
    return snapshot;
}

// Takes the rows from this model's own file sizes, without a cut shared with other models.
BackupResult<ModelSnapshot> snapshot_model(const fs::path& data_dir, const std::string& model) {
    auto layout = load_layout(data_dir, model);
    if (!layout) return std::unexpected(layout.error());
    return snapshot_at(data_dir, *layout, anchored_rows(*layout));
}

BackupResult<HeldFiles> hold_files(const ModelLayout& layout, const ModelSnapshot& snapshot) {
    HeldFiles files;
    const std::string prefix = layout.dir + "/";
    for (const auto& entry : snapshot.files) {
        // The manifest travels as the bytes parsed; nothing else is copied
        // of a file whose committed length is 0.
        if (entry.len == 0 || entry.path == prefix + "manifest.json") continue;
        // Entries carry the model directory in front, while the tree opens paths relative to
        // itself, so the prefix is cut off here and kept in the key.
        Fd fd = layout.tree->open_file(entry.path.substr(prefix.size()));
        if (!fd) return std::unexpected(BackupError::Io(last_error()));
        files.emplace(entry.path, std::make_shared<const Fd>(std::move(fd)));
    }
    return files;
}

// Returns nothing when every tree is still in its place. Otherwise it reloads each replaced
// layout, not just the first, so that the next cut starts from current trees, and returns a
// message about the first one.
BackupResult<std::optional<std::string>> reload_replaced(const fs::path& data_dir, std::vector<ModelLayout>& layouts) {
    std::optional<std::string> replaced;
    for (auto& layout : layouts) {
        if (layout.tree->still_at(data_dir / layout.dir)) continue;
        auto fresh = load_layout(data_dir, layout.dir);
        if (!fresh) return std::unexpected(fresh.error());
        if (!replaced) {
            // Built before the layout is overwritten below, since it shows the old epoch next to
            // the new one.
            replaced = fmt::format(
                "{}: compaction ran during backup (epoch {} → {}); the snapshot would be inconsistent — retry with no "
                "concurrent compaction",
                layout.dir, layout.manifest.compaction_epoch, fresh->manifest.compaction_epoch);
        }
        layout = std::move(*fresh);
    }
    return replaced;
}

namespace {

// The manifest read with the cut's rows and log in place of the one the
// layout was read from: a link table's open takes the rows past the count
// of its manifest from its log only, so the two must be of one moment.
void carry_manifest(ModelSnapshot& model, std::string manifest) {
    // The entry's length and the manifest's bytes change together, because the header announces
    // the length of what is archived.
    const std::string path = model.meta.dir + "/manifest.json";
    for (auto& entry : model.files) {
        if (entry.path == path) entry.len = manifest.size();
    }
    model.manifest_bytes = std::move(manifest);
}

// Every model's files at the cut's rows, opened.
BackupResult<DirectorySnapshot> hold_cut(const fs::path& data_dir, const std::vector<ModelLayout>& layouts, Cut cut) {
    DirectorySnapshot snapshot{{}, std::move(cut.journal), {}};
    std::size_t files = layouts.size();
    // An upper bound: one descriptor for each tree, two per column for data and offsets, and two
    // for the anchor and the flags. Two models with 3 columns each give 2 + 2 * 8 = 18.
    for (const auto& layout : layouts) files += 2 * layout.manifest.columns.size() + 2;
    make_room_for_descriptors(files);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        // `cut.rows` must have one count per layout, in the same order; the logs and manifests may
        // be fewer, hence the index checks below.
        auto model = snapshot_at(data_dir, layouts[i], cut.rows[i]);
        if (!model) return std::unexpected(model.error());
        if (i < cut.logs.size()) model->log = std::move(cut.logs[i]);
        if (i < cut.manifests.size() && !cut.manifests[i].empty()) carry_manifest(*model, std::move(cut.manifests[i]));
        auto held = hold_files(layouts[i], *model);
        if (!held) return std::unexpected(held.error());
        // Paths begin with the model's directory, so files of different models never share a key.
        snapshot.files.merge(*held);
        snapshot.models.push_back(std::move(*model));
    }
    return snapshot;
}

}  // namespace

BackupResult<DirectorySnapshot> snapshot_all(const fs::path& data_dir, const std::vector<std::string>& names) {
    make_room_for_descriptors(names.size());
    std::vector<ModelLayout> layouts;
    for (const auto& name : names) {
        auto layout = load_layout(data_dir, name);
        if (!layout) return std::unexpected(layout.error());
        layouts.push_back(std::move(*layout));
    }
    // Only a failure to hold the files leads to another attempt, and only if a tree was replaced
    // meanwhile. A failed cut, or an error with all trees in place, is returned at once.
    for (int attempt = 1;; ++attempt) {
        auto cut = consistent_cut(data_dir, layouts);
        if (!cut) return std::unexpected(cut.error());
        auto snapshot = hold_cut(data_dir, layouts, std::move(*cut));
        if (snapshot) return snapshot;
        // Once the files are open a compaction takes nothing away; until
        // then, one that removed a held tree fails the opening.
        auto replaced = reload_replaced(data_dir, layouts);
        if (!replaced) return std::unexpected(replaced.error());
        if (!*replaced) return std::unexpected(snapshot.error());
        if (attempt == kCutsOnReplacedTrees) return std::unexpected(BackupError::Layout(**replaced));
    }
}

void add_log(ArchiveHeader& header, HeldContents& held, ModelSnapshot& model) {
    if (!model.log) return;
    const std::string path = model.meta.dir + "/" + std::string(kModelLogFile);
    // Marked as replacing its file, so a restore starts the log afresh instead of appending to an
    // earlier one. The size is taken before the contents are moved out below. An empty log still
    // gets an entry; only an absent one is skipped.
    header.files.push_back({path, model.log->size(), 0, std::nullopt, true});
    held[path] = std::move(*model.log);
}

void add_journal(ArchiveHeader& header, HeldContents& held, std::optional<std::string> journal) {
    if (!journal) return;
    const std::string path(kJournalFile);
    header.files.push_back({path, journal->size(), 0, std::nullopt, true});
    held[path] = std::move(*journal);
}

// Finds the highest sequence number in the replication log, reading only the length and sequence
// of each frame. A missing or empty log gives 0.
BackupResult<std::uint64_t> replication_high_water(const fs::path& data_dir) {
    const fs::path log = data_dir / "_replication.log";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(log, ec)) && !ec) return 0;
    auto bytes = read_whole(Fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC)));
    if (!bytes) {
        // The log can disappear between the check above and the open, which still counts as having
        // none. A failure on a log that exists is returned.
        if (!fs::exists(log, ec)) return 0;
        return std::unexpected(bytes.error());
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    const std::size_t size = bytes->size();
    std::uint64_t high = 0;
    std::size_t p = 0;
    while (p + 4 <= size) {
        const std::uint64_t frame = static_cast<std::uint64_t>(data[p]) | static_cast<std::uint64_t>(data[p + 1]) << 8 |
                                    static_cast<std::uint64_t>(data[p + 2]) << 16 |
                                    static_cast<std::uint64_t>(data[p + 3]) << 24;
        // A frame's length counts what follows its own 4 bytes, and 12 covers the 8-byte sequence
        // and the 4-byte checksum. Zero bytes at the tail read as length 0 and end the walk, as
        // does a frame that runs past the end.
        if (frame < 12 || p + 4 + frame > size) break;
        high = std::max(high, le64(data + p + 4));
        // A frame at 0 with length 31 has its sequence in bytes 4 to 11, and the next frame starts
        // at 35.
        p += 4 + static_cast<std::size_t>(frame);
    }
    return high;
}

std::string mint_chain_id() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const std::uint64_t value = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
    // The time is padded to 32 hex digits; the process id separates two processes that read the
    // same nanosecond. Process 4660 gives the ending `-1234`. `restore_chain` compares these ids
    // to reject archives of another chain.
    return fmt::format("{:032x}-{:x}", value, static_cast<unsigned>(::getpid()));
}

BackupResult<BackupSummary> create(const fs::path& data_dir, const fs::path& archive) {
    std::error_code ec;
    if (!fs::is_directory(data_dir, ec)) {
        return std::unexpected(
            BackupError::Layout(fmt::format("data directory {} does not exist", quoted_path(data_dir))));
    }
    // Read before the cut, so a record logged while the snapshot is being taken is not counted as
    // covered by `base_offset`.
    auto high_water = replication_high_water(data_dir);
    if (!high_water) return std::unexpected(high_water.error());
    auto names = model_dirs(data_dir);
    if (!names) return std::unexpected(names.error());

    auto snapshot = snapshot_all(data_dir, *names);
    if (!snapshot) return std::unexpected(snapshot.error());
    ArchiveHeader header;
    HeldContents held;
    for (auto& model : snapshot->models) {
        // Copied, not moved: the directory name in `meta` is still needed for the paths below.
        header.models.push_back(model.meta);
        for (auto& file : model.files) header.files.push_back(std::move(file));
        // `hold_files` opens no descriptor for the manifest, so its bytes have to be supplied
        // here.
        held[model.meta.dir + "/manifest.json"] = std::move(model.manifest_bytes);
        add_log(header, held, model);
    }
    add_journal(header, held, std::move(snapshot->journal));
    header.chain_id = mint_chain_id();
    // Sequence 0 marks the base of a chain; a restore accepts nothing else as its first archive.
    header.sequence = 0;
    header.base_offset = *high_water;

    return finish_backup(data_dir, archive, std::move(header), held, snapshot->files);
}

BackupResult<BackupSummary> finish_backup(const fs::path& data_dir, const fs::path& archive, ArchiveHeader header,
                                          const HeldContents& held, const HeldFiles& files) {
    auto bytes = write_archive(archive, header, data_dir, held, files);
    if (!bytes) return std::unexpected(bytes.error());
    // The models are moved out only now, after the archive has been written from the header.
    return BackupSummary{archive, std::move(header.models), *bytes, {}};
}

}  // namespace brintdb::backup
