#pragma once

// The coordinator server: holds a data directory's single-writer lock on
// behalf of several writer processes and serves them write turns over a
// Unix-domain socket, one thread per connection.
//
// Files under the data directory: `.brintdb.lock` (flock'ed while the
// coordinator lives; the same lock a standalone writer takes),
// `_coordinator_replication.log` (the change feed) and, by default, the
// socket `_coord.sock`, created with mode 0600.

#include "coordinator/config.hpp"
#include "coordinator/shared_state.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace brintdb::coordinator {

inline constexpr const char* kLockFileName = ".brintdb.lock";
inline constexpr const char* kLogFileName = "_coordinator_replication.log";
inline constexpr const char* kSocketFileName = "_coord.sock";

struct ServerError {
    enum class Kind { Io, Locked, ShuttingDown };
    Kind kind = Kind::Io;
    IoError io;  // Kind::Io only

    static ServerError from_io(IoError error) { return {Kind::Io, std::move(error)}; }
    std::string text() const;
};

class Coordinator {
public:
    // Takes the lock, opens the change feed and seeds the sequencer with its
    // watermark. Does not touch the socket path.
    static std::expected<std::shared_ptr<Coordinator>, ServerError> open_with_config(
        const std::filesystem::path& root, const std::filesystem::path& socket_path, CoordinatorConfig config);

    ~Coordinator();
    Coordinator(const Coordinator&) = delete;
    Coordinator& operator=(const Coordinator&) = delete;

    // Binds the socket and accepts connections until `shutdown`.
    std::expected<void, ServerError> run();

    // Stops the accept loop; safe from any thread, at any time, any number of
    // times. Connections already being served carry on.
    void shutdown();

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& socket_path() const { return socket_path_; }
    std::uint64_t watermark() const { return watermark_; }

private:
    Coordinator(std::filesystem::path root, std::filesystem::path socket_path,
                std::shared_ptr<CoordinatorShared> shared, int lock_fd, std::uint64_t watermark);
    std::expected<int, IoError> bind_socket();
    // Closes `fd` unless its peer is this process's user.
    bool admit(int fd);

    std::filesystem::path root_;
    std::filesystem::path socket_path_;
    std::shared_ptr<CoordinatorShared> shared_;
    int lock_fd_ = -1;
    std::uint64_t watermark_ = 0;
};

}  // namespace brintdb::coordinator
