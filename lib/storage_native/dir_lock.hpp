// The single-writer lock of a data directory as the tools take it: the same
// exclusive, non-blocking flock on `<dir>/.brintdb.lock` that the generated
// database holds while it is open and the commit coordinator holds while it
// runs (runtime/FORMATS.md, ".brintdb.lock"). A command that replaces or
// removes a data directory takes it first, so it never pulls the files from
// under a running server.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <sys/types.h>

namespace brintdb::storage_native {

inline constexpr const char* kLockFileName = ".brintdb.lock";

// Who holds a lock, as far as the system tells: a process id and its
// command name, or nothing.
struct LockHolder {
    std::optional<pid_t> pid;
    std::string command;

    // "process 4242 (blog-server)", or "another process".
    std::string describe() const;
};

struct LockRefusal {
    bool held = false;    // another holder has it
    LockHolder holder;    // when held
    std::error_code error;  // when not held: why the lock could not be taken
};

class DataDirLock {
public:
    // Takes the lock of the data directory `dir` without waiting. A
    // directory without a lock file was never opened by a database and
    // cannot be held: nothing is locked and nothing is created.
    static std::expected<DataDirLock, LockRefusal> acquire(const std::filesystem::path& dir);

    DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataDirLock& operator=(DataDirLock&&) = delete;
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;
    ~DataDirLock();

private:
    explicit DataDirLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace brintdb::storage_native
