/*
 * Opens a directory once and resolves each later name against that descriptor, so lookups follow
 * the directory itself even after its path is renamed or reused.
 */
#include <backup/held_tree.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace brintdb::backup {

BackupResult<std::shared_ptr<const HeldTree>> HeldTree::open(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(BackupError::Io(last_error()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(BackupError::Io(last_error()));
    // The identity comes from fstat on the descriptor, so it belongs to the directory held. The
    // constructor is private, which rules out make_shared.
    return std::shared_ptr<const HeldTree>(new HeldTree(std::move(fd), st.st_dev, st.st_ino));
}

Fd HeldTree::open_file(const std::string& relative) const {
    return Fd(::openat(fd_.get(), relative.c_str(), O_RDONLY | O_CLOEXEC));
}

std::optional<std::uint64_t> HeldTree::size_of(const std::string& relative) const {
    struct stat st {};
    if (::fstatat(fd_.get(), relative.c_str(), &st, 0) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool HeldTree::holds_regular_file(const std::string& relative) const {
    struct stat st {};
    return ::fstatat(fd_.get(), relative.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool HeldTree::still_at(const std::filesystem::path& dir) const {
    // While fd_ keeps the directory open its inode number cannot be reused, so equal device and
    // inode mean the same directory.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

}  // namespace brintdb::backup
