/*
 * Reads whole files, and writes new ones through a temporary file in the target's own directory
 * using POSIX and Linux calls. Both public writers end in write_beside and differ only in whether
 * the last step may replace an existing name. Its order of write, fsync, close and rename must
 * stay as it is, since the new name must not appear before its content is durable. Failures travel
 * as error codes taken from errno.
 */
#include <migrations/file_io.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

namespace brintdb::migrations {
namespace {

// Must run directly after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing reports write-back errors some file systems only give here.
    std::error_code close() {
        int fd = fd_;
        // Cleared before closing, so the destructor cannot close the same number again after it
        // may have been reused.
        fd_ = -1;
        if (::close(fd) != 0) return last_error();
        return {};
    }

private:
    int fd_;
};

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A write may accept only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string error_text(const std::error_code& error) { return error.message(); }

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    std::string out;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

// Moves `temp` to `path` unless `path` exists.
int publish_no_replace(const std::filesystem::path& temp, const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only errors that mean the flag is unsupported lead to the hard link. Others, such as EEXIST,
    // go back with errno intact for the caller to read.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    if (::link(temp.c_str(), path.c_str()) != 0) return -1;
    ::unlink(temp.c_str());
    return 0;
}

std::expected<void, std::error_code> write_beside(const std::filesystem::path& path, std::string_view bytes,
                                                  bool replace) {
    // Together with the process id, the counter keeps the temporary names of concurrent writes in
    // one process apart.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = path.parent_path();
    // A bare file name has an empty parent path, which open would not accept as a directory.
    if (dir.empty()) dir = ".";
    std::filesystem::path temp =
        dir / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);

    auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
        ::unlink(temp.c_str());
        return std::unexpected(error);
    };

    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // Does not go through fail: with O_EXCL the name may belong to another file, which must not be
    // unlinked.
    if (fd.get() < 0) return std::unexpected(last_error());
    if (auto error = write_all(fd.get(), bytes)) return fail(error);
    // The content must be on disk before the rename can make it visible.
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (auto error = fd.close()) return fail(error);
    const int moved = replace ? ::rename(temp.c_str(), path.c_str()) : publish_no_replace(temp, path);
    if (moved != 0) return fail(last_error());

    // Sync the directory so the rename itself survives a crash.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes) {
    return write_beside(path, bytes, true);
}

std::expected<void, std::error_code> write_file_atomically_no_replace(const std::filesystem::path& path,
                                                                      std::string_view bytes) {
    return write_beside(path, bytes, false);
}

}  // namespace brintdb::migrations
