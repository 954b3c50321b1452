#include <storage_native/dir_lock.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brintdb::storage_native {
namespace {

// The holder of the flock on this file, from the kernel's list of locks:
// lines such as "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1311757 0 EOF", the
// device's major and minor number in hexadecimal; waiters are marked "->".
LockHolder find_holder(const struct stat& file) {
    LockHolder holder;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string id, kind, advisory, mode, pid, where;
        in >> id >> kind;
        if (kind == "->") continue;
        in >> advisory >> mode >> pid >> where;
        if (kind != "FLOCK") continue;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
        if (major_number != major(file.st_dev) || minor_number != minor(file.st_dev) || inode != file.st_ino) continue;
        try {
            holder.pid = static_cast<pid_t>(std::stol(pid));
        } catch (...) {
            continue;
        }
        std::ifstream comm(fmt::format("/proc/{}/comm", *holder.pid));
        std::getline(comm, holder.command);
        break;
    }
    return holder;
}

}  // namespace

std::string LockHolder::describe() const {
    if (!pid || *pid <= 0) return "another process";
    if (command.empty()) return fmt::format("process {}", *pid);
    return fmt::format("process {} ({})", *pid, command);
}

std::expected<DataDirLock, LockRefusal> DataDirLock::acquire(const std::filesystem::path& dir) {
    const auto path = dir / kLockFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return DataDirLock(-1);
        return std::unexpected(LockRefusal{false, {}, std::error_code(errno, std::generic_category())});
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        LockRefusal refusal;
        if (error == EWOULDBLOCK) {
            refusal.held = true;
            struct stat st {};
            if (::fstat(fd, &st) == 0) refusal.holder = find_holder(st);
        } else {
            refusal.error = std::error_code(error, std::generic_category());
        }
        ::close(fd);
        return std::unexpected(std::move(refusal));
    }
    return DataDirLock(fd);
}

DataDirLock::~DataDirLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace brintdb::storage_native
