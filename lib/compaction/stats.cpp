/*
 * Measures how much of a data directory is held by dead row versions. For one model, the tombstone
 * file gives the row count and the first dead flags, the identity column adds superseded versions,
 * and the finished flag vector then splits each column's bytes into used and dead. That order
 * matters, because the column figures are computed from the final row counts. The database pass
 * runs this for each model directory and sums the results, and failures travel back as message
 * strings.
 */
#include <compaction/stats.hpp>

#include <compaction/live_versions.hpp>
#include <storage_native/data_dir.hpp>
#include <storage_native/manifest.hpp>

#include <json/json_reader.hpp>
#include <parser/debug_text.hpp>

#include <charconv>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace brintdb::compaction {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOffsetEntry = 16;

// Reads the file in large chunks, handing each to `chunk`; a chunk holds a
// whole number of `unit`-byte records except at the end of the file.
template <typename Chunk>
std::expected<void, std::string> read_chunks(const fs::path& path, std::size_t unit, Chunk&& chunk) {
    // The view handed to `chunk` points into a buffer that the next read overwrites, so a callback
    // must copy whatever it wants to keep.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    // Small enough to stay in cache while it is processed.
    std::vector<char> buffer((std::size_t{1} << 17) / unit * unit);
    std::size_t filled = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The message is taken before `close`, which may change errno.
            const std::string message = std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            return std::unexpected(message);
        }
        filled += static_cast<std::size_t>(n);
        // A short read only adds to the buffer; the callback runs once it is full or the file
        // ends. With unit 1, a file of 300000 bytes arrives as 131072, 131072 and 37856. The last
        // call may carry an empty view, as it does for an empty file, so callbacks must accept
        // zero bytes.
        if (n == 0 || filled == buffer.size()) {
            chunk(std::string_view(buffer.data(), filled));
            if (n == 0) break;
            filled = 0;
        }
    }
    ::close(fd);
    return {};
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::string bytes;
    auto read = read_chunks(path, 1, [&](std::string_view chunk) { bytes.append(chunk); });
    if (!read) return std::unexpected(read.error());
    return bytes;
}

// Decodes eight little-endian bytes on either byte order, without needing `b` to be aligned. The
// bytes 01 02 followed by six zeros give 513.
std::uint64_t le64(const unsigned char* b) {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, b, sizeof v);
    } else {
        for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    }
    return v;
}

// The directory's entries in listing order, or the system's message.
std::expected<std::vector<fs::path>, std::string> list(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(ec.message());
        entries.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it runs. Without this second check a listing cut short would pass for a
    // complete one.
    if (ec) return std::unexpected(ec.message());
    return entries;
}

// The error of a manifest that could not be loaded, naming its file.
std::string manifest_failure(const fs::path& path, const storage_native::ManifestError& error) {
    return parser::debug_quote(path.native()) + ": " + error.message;
}

// The refusal of a model directory whose manifest names a path out of it,
// or nothing.
std::optional<std::string> escaping_manifest(const fs::path& dir) {
    const fs::path path = dir / "manifest.json";
    auto manifest = storage_native::Manifest::load_from(path);
    if (manifest || !manifest.error().path_escapes) return std::nullopt;
    return manifest_failure(path, manifest.error());
}

// Adds to `dead` the versions that a newer version of their identity
// supersedes. A directory without a manifest counts its tombstones alone; a
// manifest that cannot be read, or that names a path out of the directory,
// fails the model.
std::expected<void, std::string> mark_superseded_versions(const fs::path& dir, std::vector<unsigned char>& dead) {
    // Flags are only ever added here, so the tombstone flags must already be in `dead`; a row that
    // is both deleted and superseded still counts once.
    const fs::path manifest_path = dir / "manifest.json";
    std::error_code ec;
    if (!fs::exists(fs::status(manifest_path, ec))) return {};
    auto manifest = storage_native::Manifest::load_from(manifest_path);
    if (!manifest) return std::unexpected(manifest_failure(manifest_path, manifest.error()));
    const storage_native::ColumnMetadata* identity = identity_column(*manifest);
    // Without a known identity column no two rows can be told to be versions of one record, so the
    // tombstone flags stand alone.
    if (identity == nullptr) return {};
    IdentityValues values;
    // Nothing written yet: no column file, no rows to tell apart.
    if (!fs::exists(dir / identity->relative_path, ec)) return {};
    auto data = read_whole(dir / identity->relative_path);
    if (!data) return std::unexpected(data.error());
    std::string offsets;
    if (identity->kind == storage_native::ColumnKind::Fixed) {
        // A width of 0 in `IdentityValues` means the variable layout, so a zero-sized fixed column
        // must not be passed on.
        if (identity->value_size == 0) return {};
        values.width = identity->value_size;
    } else {
        std::string offsets_path = identity->relative_path;
        // The offsets file is found by name next to the data file: `x_data_1.bin` leads to
        // `x_offsets_1.bin`.
        if (auto at = offsets_path.find("_data_"); at != std::string::npos) offsets_path.replace(at, 6, "_offsets_");
        auto read = read_whole(dir / offsets_path);
        if (!read) return std::unexpected(read.error());
        offsets = std::move(*read);
        values.offsets = offsets;
    }
    // `values` holds only views, so `data` and `offsets` have to stay alive and unchanged until
    // `mark_superseded` returns.
    values.data = *data;
    mark_superseded(values, dead);
    return {};
}

}  // namespace

double ratio(std::uint64_t dead, std::uint64_t total) {
    return total == 0 ? 0.0 : static_cast<double>(dead) / static_cast<double>(total);
}

// The pointers lead into `models`, so they are valid only while this object lives and that vector
// is not changed. A ratio equal to the threshold is included.
std::vector<const ModelStats*> DatabaseStats::models_needing_compaction(const CompactionConfig& config) const {
    std::vector<const ModelStats*> out;
    for (const auto& m : models) {
        if (m.dead_space_ratio >= config.dead_space_threshold) out.push_back(&m);  // false for NaN
    }
    return out;
}

std::optional<UtcSeconds> parse_last_compaction(std::string_view text) {
    std::string_view digits = text;
    // `from_chars` accepts a minus sign but no plus, so a plus is removed by hand. The digit check
    // then keeps `+-5` from being read as -5.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    }
    std::int64_t seconds = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The number must use up the whole text: `60` and `+60` both give 60, while `60` followed by a
    // newline gives nothing.
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    // 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z: what the reports print.
    if (seconds < -62167219200LL || seconds > 253402300799LL) return std::nullopt;
    return UtcSeconds(std::chrono::seconds(seconds));
}

// The tombstone file is required, since its size in bytes is the row count that everything below
// relies on. For three versions with identities A, B, A and tombstone bytes 0, 0, 1, the last row
// is dead as a delete and the first as superseded, leaving one active row and two deleted ones.
std::expected<ModelStats, std::string> StatsCollector::collect_model_stats(const std::string& model_name) const {
    const fs::path dir = data_dir_ / model_name;
    std::error_code ec;
    if (auto st = fs::status(dir, ec); ec || !fs::exists(st)) return std::unexpected("Model directory not found: " + parser::debug_quote(dir.native()));
    const fs::path tombstones = dir / "tombstones.bin";
    if (auto st = fs::status(tombstones, ec); ec || !fs::exists(st)) {
        return std::unexpected("tombstones.bin not found in " + parser::debug_quote(dir.native()) +
                               "; cannot determine row count");
    }
    const auto total_rows = fs::file_size(tombstones, ec);
    if (ec) return std::unexpected("Failed to stat " + parser::debug_quote(tombstones.native()) + ": " + ec.message());

    ModelStats stats;
    stats.name = model_name;
    stats.total_rows = total_rows;

    // One flag per counted row; a file that shrank or vanished since it was
    // measured leaves the remaining rows live.
    std::vector<unsigned char> deleted(total_rows, 0);
    if (fs::exists(tombstones, ec)) {
        std::size_t at = 0;
        auto read = read_chunks(tombstones, 1, [&](std::string_view chunk) {
            // The vector was sized from the earlier measurement, so bytes from a file that has
            // grown since then are cut off here instead of being written past its end.
            const std::size_t n = std::min<std::size_t>(chunk.size(), deleted.size() - std::min(at, deleted.size()));
            unsigned char* flags = deleted.data() + at;
            const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
            // Any nonzero byte becomes exactly 1, because the flags are later summed to count rows
            // and multiplied by byte sizes.
            for (std::size_t i = 0; i < n; ++i) flags[i] = bytes[i] != 0;
            at += chunk.size();
        });
        if (!read) return std::unexpected(read.error());
    }
    if (auto superseded = mark_superseded_versions(dir, deleted); !superseded) {
        return std::unexpected(superseded.error());
    }
    for (unsigned char d : deleted) stats.deleted_rows += d;
    stats.active_rows = stats.total_rows - stats.deleted_rows;

    // Copies the row counts from `stats` at the time of the call, so both must be final before the
    // first column is added.
    auto column = [&](std::string name, ColumnLayout layout, std::uint64_t total, std::uint64_t used,
                      std::uint64_t dead) {
        stats.columns.push_back(
            {std::move(name), layout, total, used, dead, stats.active_rows, stats.deleted_rows, ratio(dead, total)});
    };

    if (fs::exists(dir / "fixed", ec)) {
        auto entries = list(dir / "fixed");
        if (!entries) return std::unexpected(entries.error());
        for (const auto& path : *entries) {
            if (!fs::is_regular_file(path, ec) || path.extension() != ".bin") continue;
            const auto size = fs::file_size(path, ec);
            if (ec) return std::unexpected(ec.message());
            const std::string stem = path.stem().native();
            if (!json::is_utf8(stem)) return std::unexpected(std::string("Invalid column name"));
            // The slot width is derived from the file size, with zero rows handled apart to avoid
            // dividing by zero. A file of 4096 bytes for 512 rows gives width 8; with 128 dead
            // rows, 3072 bytes are used and 1024 dead. A remainder from the division counts in the
            // total only.
            const std::uint64_t width = total_rows == 0 ? 0 : size / total_rows;
            column(stem, ColumnLayout::Fixed, size, width * stats.active_rows, width * stats.deleted_rows);
        }
    }

    if (fs::exists(dir / "variable", ec)) {
        auto entries = list(dir / "variable");
        if (!entries) return std::unexpected(entries.error());
        for (const auto& path : *entries) {
            const std::string file = path.filename().native();
            if (!json::is_utf8(file)) continue;
            // Only data files start a column; the matching offsets file is reached through its
            // data file and its size is added to the same column.
            if (!fs::is_regular_file(path, ec) || !file.ends_with(".bin") || file.find("_data") == std::string::npos) {
                continue;
            }
            const auto data_size = fs::file_size(path, ec);
            if (ec) return std::unexpected(ec.message());
            std::string offsets_name = file;
            offsets_name.replace(offsets_name.find("_data"), 5, "_offsets");
            const fs::path offsets = path.parent_path() / offsets_name;
            std::uint64_t used = 0;
            std::uint64_t dead = 0;
            std::uint64_t offsets_size = 0;
            // Without an offsets file the lengths of the rows are unknown, so the column reports
            // its total size with zero used and dead bytes.
            if (fs::exists(offsets, ec)) {
                std::uint64_t row = 0;
                auto read = read_chunks(offsets, kOffsetEntry, [&](std::string_view chunk) {
                    const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
                    const std::uint64_t whole = chunk.size() / kOffsetEntry;
                    // Entries beyond the counted rows have no flag, so they are left out of used
                    // and dead, though the offsets file's full size still enters the total.
                    const std::uint64_t n = std::min(whole, total_rows - std::min(row, total_rows));
                    const unsigned char* flags = deleted.data() + row;
                    std::uint64_t chunk_dead = 0;
                    std::uint64_t chunk_all = 0;
                    // A version holds its entry as well as its bytes.
                    for (std::uint64_t i = 0; i < n; ++i) {
                        // The second eight bytes of an entry are the value's length. Lengths 20
                        // and 4 hold 36 and 20 bytes; if only the second row is dead, `chunk_all`
                        // is 56 and `chunk_dead` 20, so 36 are used.
                        const std::uint64_t held = le64(data + i * kOffsetEntry + 8) + kOffsetEntry;
                        chunk_all += held;
                        chunk_dead += held * flags[i];
                    }
                    dead += chunk_dead;
                    used += chunk_all - chunk_dead;
                    // Advances by every whole entry in the chunk, even those past the counted
                    // rows, so the next chunk's entries line up with their flags.
                    row += whole;
                });
                if (!read) return std::unexpected(read.error());
                offsets_size = fs::file_size(offsets, ec);
                if (ec) return std::unexpected(ec.message());
            }
            // Drops the `.bin` ending and then the first `_data`, so `title_data.bin` is reported
            // as `title`.
            std::string name = file.substr(0, file.size() - 4);
            name.erase(name.find("_data"), 5);
            column(std::move(name), ColumnLayout::Variable, data_size + offsets_size, used, dead);
        }
    }

    for (const auto& c : stats.columns) {
        stats.total_disk_bytes += c.total_bytes;
        stats.used_bytes += c.used_bytes;
        stats.dead_bytes += c.dead_bytes;
    }
    // Every version holds its byte of the anchor too, which a compaction
    // reclaims with the rest.
    stats.total_disk_bytes += stats.total_rows;
    stats.used_bytes += stats.active_rows;
    stats.dead_bytes += stats.deleted_rows;
    stats.dead_space_ratio = ratio(stats.dead_bytes, stats.total_disk_bytes);

    if (const fs::path marker = dir / ".last_compaction"; fs::exists(marker, ec)) {
        // The marker is optional information: if it cannot be read, is not UTF-8 or does not
        // parse, the time stays empty and the model is still reported.
        if (auto text = read_whole(marker); text && json::is_utf8(*text)) {
            stats.last_compaction = parse_last_compaction(*text);
        }
    }
    return stats;
}

std::expected<DatabaseStats, std::string> StatsCollector::collect_database_stats() const {
    DatabaseStats db;
    db.collected_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto entries = list(data_dir_);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& path : *entries) {
        std::error_code ec;
        if (!fs::is_directory(path, ec)) continue;
        const std::string name = path.filename().native();
        // Hidden directories and compaction work directories are not counted as models.
        if (!json::is_utf8(name) || name.starts_with('.') || storage_native::is_compaction_work_dir(name)) continue;
        auto model = collect_model_stats(name);
        if (!model) {
            // A manifest leading out of its directory is refused here as by
            // every other reader: totals without that model would pass for
            // the whole directory's.
            if (auto refused = escaping_manifest(path)) return std::unexpected(*refused);
            // Any other model that cannot be measured is left out; the
            // program installs no diagnostic sink, so nothing is said about it.
            continue;
        }
        db.total_disk_bytes += model->total_disk_bytes;
        db.used_bytes += model->used_bytes;
        db.dead_bytes += model->dead_bytes;
        db.models.push_back(std::move(*model));
    }
    // The ratio comes from the summed bytes, not from averaging the models. One with 50 dead of
    // 100 bytes and one with 0 of 900 give 0.05, whereas their mean would be 0.25.
    db.dead_space_ratio = ratio(db.dead_bytes, db.total_disk_bytes);
    return db;
}

}  // namespace brintdb::compaction
