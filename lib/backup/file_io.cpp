#include <backup/file_io.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace brintdb::backup {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_code Fd::close() {
    if (fd_ < 0) return {};
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? std::error_code{} : last_error();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code read_full(int fd, void* data, std::size_t size, std::size_t& got) {
    got = 0;
    auto* bytes = static_cast<char*>(data);
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void make_room_for_descriptors(std::size_t count) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(count) + 256;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    // Where this fails, the open that finds no room says so.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::error_code sync_path(const std::filesystem::path& path, bool directory) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0)));
    if (!fd) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return fd.close();
}

namespace {

// Linux 5.8 on: syncfs reports a writeback failure of its file system since
// the descriptor was opened. Before, it reported none, which a restore
// cannot take as durable.
bool syncfs_reports_failures() {
    struct utsname name {};
    if (::uname(&name) != 0) return false;
    unsigned major = 0, minor = 0;
    if (std::sscanf(name.release, "%u.%u", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
}

std::error_code sync_each(const std::filesystem::path& root) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const bool directory = it->is_directory(ec);
        if (ec) return ec;
        if (auto e = sync_path(it->path(), directory)) return e;
    }
    if (ec) return ec;
    return sync_path(root, true);
}

}  // namespace

std::error_code sync_tree(int root_fd, const std::filesystem::path& root) {
    static const bool whole_file_system = syncfs_reports_failures();
    if (!whole_file_system) return sync_each(root);
    // syncfs writes back every dirty page and inode of the file system and
    // waits for them, then commits its journal and flushes the drive's
    // cache, as fsync does for one file: so every file below `root`, with
    // its data and size, and every directory entry naming them, is on
    // stable storage when it returns 0. One call, whatever the number of
    // files. Its failure covers every write the file system failed to
    // write back since `root_fd` was opened (another program's too, which
    // fails this sync as well: never success for a write lost).
    if (::syncfs(root_fd) != 0) return last_error();
    return {};
}

}  // namespace brintdb::backup
