#include <backup/backup.hpp>

#include <backup/crc32.hpp>
#include <storage_native/dir_lock.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace brintdb::backup {
namespace fs = std::filesystem;

namespace {

// The target's text without trailing separators, so that a sibling name
// appended to it never lands inside the target.
std::string trimmed(const fs::path& target) {
    std::string text = target.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

fs::path parent_or_dot(const fs::path& path) {
    const auto parent = fs::path(trimmed(path)).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

bool escapes(const std::string& entry_path) {
    const fs::path p(entry_path);
    if (entry_path.empty() || p.is_absolute()) return true;
    for (const auto& part : p) {
        if (part == "..") return true;
    }
    return false;
}

// Applies one archive's tails; returns whether it carried checksums (all of
// which then matched).
BackupResult<bool> apply_archive(const fs::path& archive, const fs::path& tmp, std::uint64_t& total) {
    auto opened = open_archive(archive);
    if (!opened) return std::unexpected(opened.error());
    const bool checksummed = is_checksummed(opened->header);
    std::vector<char> buffer(1 << 17);
    for (const auto& entry : opened->header.files) {
        if (escapes(entry.path)) {
            return std::unexpected(BackupError::ArchiveFormat(fmt::format(
                "refusing archive entry {}: its path must be relative and stay inside the restored directory",
                entry.path)));
        }
        if (entry.len < entry.base_len) {
            return std::unexpected(BackupError::ArchiveFormat(fmt::format(
                "{}: entry length {} is below its base length {}", entry.path, entry.len, entry.base_len)));
        }
        if (entry.whole && entry.base_len != 0) {
            return std::unexpected(BackupError::ArchiveFormat(fmt::format(
                "{}: an entry that replaces its file has base length {}, not 0", entry.path, entry.base_len)));
        }
        const fs::path dest = tmp / entry.path;
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return std::unexpected(BackupError::Io(ec));
        const auto size = fs::file_size(dest, ec);
        // An entry that replaces its file starts it afresh.
        const std::uint64_t cur = ec || entry.whole ? 0 : size;
        if (entry.base_len != cur) {
            return std::unexpected(BackupError::ArchiveFormat(fmt::format(
                "chain mismatch for {}: delta assumes {} base bytes but the restored file is {} bytes — archives out "
                "of order or from a different base",
                entry.path, entry.base_len, cur)));
        }
        Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (cur > 0 ? O_APPEND : O_TRUNC), 0666));
        if (!out) return std::unexpected(BackupError::Io(last_error()));
        const std::uint64_t want = entry.len - entry.base_len;
        std::uint64_t copied = 0;
        std::uint32_t crc = 0;
        while (copied < want) {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), want - copied));
            std::size_t got = 0;
            if (auto e = opened->input.read(buffer.data(), chunk, got)) return std::unexpected(BackupError::Io(e));
            crc = crc32_update(crc, buffer.data(), got);
            if (auto e = write_all(out.get(), buffer.data(), got)) return std::unexpected(BackupError::Io(e));
            copied += got;
            if (got < chunk) break;
        }
        if (copied < want) {
            return std::unexpected(BackupError::ArchiveFormat(
                fmt::format("archive truncated: {} expected {} payload bytes, got {}", entry.path, want, copied)));
        }
        // Checked before anything is renamed into place: a damaged tail
        // leaves the target as it was.
        if (checksummed && crc != *entry.crc32) {
            return std::unexpected(BackupError::ArchiveFormat(fmt::format(
                "archive damaged: the checksum of {} does not match (stored {:08x}, computed {:08x})", entry.path,
                *entry.crc32, crc)));
        }
        if (auto e = out.close()) return std::unexpected(BackupError::Io(e));
        total += copied;
    }
    return checksummed;
}

bool rename_exchange(const fs::path& a, const fs::path& b, int& error) {
    const long rc = ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    error = rc == 0 ? 0 : errno;
    return rc == 0;
}

// Fills `tmp` from the chain and puts it in the target's place.
BackupResult<BackupSummary> restore_through(const std::vector<fs::path>& archives, const fs::path& tmp,
                                            const fs::path& target) {
    // Opened before anything is written below it: its file system's sync
    // then reports every write of the restore it fails to make durable.
    Fd tmp_fd(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tmp_fd) return std::unexpected(BackupError::Io(last_error()));
    std::uint64_t total = 0;
    std::vector<fs::path> unverified;
    for (const auto& archive : archives) {
        auto applied = apply_archive(archive, tmp, total);
        if (!applied) return std::unexpected(applied.error());
        if (!*applied) unverified.push_back(archive);
    }
    // Every restored byte and name on disk before the tree takes the
    // target's name; the parent's sync after the rename makes that durable
    // too, and only then is the restore done.
    if (auto e = sync_tree(tmp_fd.get(), tmp)) return std::unexpected(BackupError::Io(e));
    if (auto e = tmp_fd.close()) return std::unexpected(BackupError::Io(e));
    if (auto published = publish_restored(tmp, target); !published) return std::unexpected(published.error());
    return BackupSummary{target, {}, total, std::move(unverified)};
}

}  // namespace

fs::path restore_tmp_path(const fs::path& target) { return trimmed(target) + ".restore-tmp"; }
fs::path restore_old_path(const fs::path& target) { return trimmed(target) + ".restore-old"; }

bool dir_has_entries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    return it != fs::directory_iterator();
}

BackupResult<> publish_restored(const fs::path& tmp, const fs::path& target, bool allow_exchange) {
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    const fs::path parent = parent_or_dot(target);
    if (!fs::exists(status)) {
        if (auto p = fs::path(trimmed(target)).parent_path(); !p.empty()) {
            fs::create_directories(p, ec);
            if (ec) return std::unexpected(BackupError::Io(ec));
        }
        fs::rename(tmp, target, ec);
        if (ec) return std::unexpected(BackupError::Io(ec));
    } else {
        if (!fs::is_directory(status)) return std::unexpected(BackupError::Io(std::make_error_code(std::errc::not_a_directory)));
        int error = EINVAL;
        if (allow_exchange && rename_exchange(tmp, target, error)) {
            // The old tree now stands under the temporary name; if this
            // removal is cut short, the next restore clears it.
            fs::remove_all(tmp, ec);
        } else if (allow_exchange && error != EINVAL && error != ENOSYS && error != ENOTSUP) {
            return std::unexpected(BackupError::Io(std::error_code(error, std::generic_category())));
        } else {
            // No exchange here: move the old tree aside first, so that some
            // complete tree is on disk at every moment.
            const fs::path old = restore_old_path(target);
            fs::rename(target, old, ec);
            if (ec) return std::unexpected(BackupError::Io(ec));
            fs::rename(tmp, target, ec);
            if (ec) return std::unexpected(BackupError::Io(ec));
            if (auto e = sync_path(parent, true)) return std::unexpected(BackupError::Io(e));
            fs::remove_all(old, ec);
            if (ec) return std::unexpected(BackupError::Io(ec));
        }
    }
    // The renames durable before success is reported.
    if (auto e = sync_path(parent, true)) return std::unexpected(BackupError::Io(e));
    return {};
}

BackupResult<BackupSummary> restore_chain(const std::vector<fs::path>& archives, const fs::path& target,
                                          bool overwrite) {
    if (archives.empty()) return std::unexpected(BackupError::ArchiveFormat("no archives given to restore"));
    std::vector<ArchiveHeader> headers;
    for (const auto& archive : archives) {
        auto header = read_header(archive);
        if (!header) return std::unexpected(header.error());
        headers.push_back(std::move(*header));
    }
    if (headers[0].sequence != 0) {
        return std::unexpected(BackupError::ArchiveFormat(fmt::format(
            "the first archive in a chain must be a full base (sequence 0), got sequence {}", headers[0].sequence)));
    }
    for (std::size_t i = 1; i < headers.size(); ++i) {
        if (headers[i].sequence != i) {
            return std::unexpected(BackupError::ArchiveFormat(fmt::format(
                "chain is not contiguous: archive #{} has sequence {} (expected {}); pass base + deltas in order", i,
                headers[i].sequence, i)));
        }
        if (!headers[0].chain_id.empty() && headers[i].chain_id != headers[0].chain_id) {
            return std::unexpected(BackupError::ArchiveFormat(fmt::format(
                "archive #{} belongs to a different chain ({} != {})", i, headers[i].chain_id, headers[0].chain_id)));
        }
    }
    std::error_code ec;
    const fs::path old = restore_old_path(target);
    if (fs::exists(fs::symlink_status(old, ec))) {
        return std::unexpected(BackupError::Layout(fmt::format(
            "{} exists: it may hold the only copy of the data an interrupted `--overwrite` restore moved aside; "
            "check it, then remove or rename it before restoring again",
            quoted_path(old))));
    }
    if (!overwrite && fs::is_directory(target, ec) && dir_has_entries(target)) {
        return std::unexpected(BackupError::Layout(fmt::format(
            "refusing to restore over existing non-empty directory {} (pass overwrite to replace)",
            quoted_path(target))));
    }
    // What the restored tree could never replace, refused before anything
    // is written.
    if (const auto status = fs::symlink_status(target, ec); fs::exists(status) && !fs::is_directory(status)) {
        return std::unexpected(BackupError::Io(std::make_error_code(std::errc::not_a_directory)));
    }
    // Held until the restored tree stands in its place: a database that
    // holds the directory would go on writing into files no longer there,
    // and one starting meanwhile must not open the half-replaced tree.
    std::optional<storage_native::DataDirLock> lock;
    if (fs::is_directory(target, ec)) {
        auto taken = storage_native::DataDirLock::acquire(target);
        if (!taken) {
            if (!taken.error().held) return std::unexpected(BackupError::Io(taken.error().error));
            return std::unexpected(BackupError::Layout(fmt::format(
                "refusing to restore over {}: it is open in {}, which holds its {} — stop it first",
                quoted_path(target), taken.error().holder.describe(), storage_native::kLockFileName)));
        }
        lock.emplace(std::move(*taken));
    }

    const fs::path tmp = restore_tmp_path(target);
    if (fs::exists(fs::symlink_status(tmp, ec))) {
        fs::remove_all(tmp, ec);
        if (ec) return std::unexpected(BackupError::Io(ec));
    }
    fs::create_directories(tmp, ec);
    if (ec) return std::unexpected(BackupError::Io(ec));
    auto restored = restore_through(archives, tmp, target);
    if (!restored) {
        // A refused restore leaves nothing behind: the partial tree, up to
        // the size of the whole chain, is of no use to anyone.
        fs::remove_all(tmp, ec);
        return std::unexpected(restored.error());
    }
    restored->models = headers.back().models;
    return restored;
}

}  // namespace brintdb::backup
