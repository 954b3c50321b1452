/*
 * Runs the coordinator's life from lock to socket. open_with_config takes the directory lock,
 * opens the change feed and builds the state that the accept loop and the connection threads
 * share. run then binds the socket, checks each peer with admit and starts a detached thread per
 * accepted connection. shutdown sets a flag under the turns lock and makes a throwaway connection
 * so that a blocked accept returns and run sees the flag. Nothing here clears that flag, so a
 * later run binds, finds it set and returns.
 */
#include "coordinator/server.hpp"

#include "coordinator/connection.hpp"
#include "coordinator/log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

namespace brintdb::coordinator {

namespace fs = std::filesystem;

namespace {

std::expected<sockaddr_un, IoError> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating zero has to fit as well, hence >= and the copy of size() + 1 bytes. On Linux
    // sun_path has 108 bytes, so the longest accepted path is 107.
    if (text.size() >= sizeof address.sun_path) {
        return std::unexpected(IoError::make(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A coordinator that died leaves its socket behind; that, and only that, may
// be replaced. Anything else at the path is someone's file.
std::expected<void, IoError> remove_stale_socket(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a socket is refused like any other file.
    // If lstat fails, usually because nothing is there, bind is left to report any real problem.
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (!S_ISSOCK(st.st_mode)) {
        return std::unexpected(IoError::make(
            IoErrorKind::InvalidInput, fmt::format("refusing to replace '{}': it is not a socket", path.string())));
    }
    // ENOENT means the file vanished after the lstat, which is the wanted outcome.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
    return {};
}

// Errors that last until some resource is freed; retrying them at once would keep the accept loop
// spinning.
bool transient_accept_error(int code) { return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM; }

}  // namespace

// Only the periodic form carries a number: an interval of 8 gives "Periodic(8)".
std::string FsyncPolicy::text() const {
    switch (kind) {
    case Kind::Always: return "Always";
    case Kind::Never: return "Never";
    case Kind::Periodic: break;
    }
    return fmt::format("Periodic({})", interval);
}

std::string ServerError::text() const {
    switch (kind) {
    case Kind::Io: return "I/O error: " + io.text();
    case Kind::Locked:
        return "data directory is already locked (another coordinator, or a standalone BrintDB writer, already holds "
               "<root>/.brintdb.lock)";
    case Kind::ShuttingDown: break;
    }
    return "coordinator is shutting down";
}

std::expected<std::shared_ptr<Coordinator>, ServerError> Coordinator::open_with_config(
    const fs::path& root, const fs::path& socket_path, CoordinatorConfig config) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(ServerError::from_io(IoError::from_errno(ec.value())));

    const fs::path lock_path = root / kLockFileName;
    // The file is only locked, never written. O_CLOEXEC keeps the descriptor out of programs this
    // process may execute, where an inherited copy would keep the lock held after the coordinator
    // closed its own. Until the Coordinator is constructed, each error path below has to close
    // lock_fd itself.
    int lock_fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd < 0) return std::unexpected(ServerError::from_io(IoError::from_errno(errno)));
    // flock, like the generated database's own writer lock, so the two exclude each other.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return std::unexpected(ServerError{ServerError::Kind::Locked, {}});
    }

    // Opened only once the lock is held, so no second coordinator on this root gets as far as the
    // log. The broker gets the Never policy, while the configured one goes into LogState, whose
    // record_commit handles syncing.
    auto broker = changefeed::DurableBroker::open(root / kLogFileName, changefeed::FsyncPolicy::Never);
    if (!broker) {
        ::close(lock_fd);
        return std::unexpected(ServerError::from_io(IoError::make(IoErrorKind::Other, broker.error().text())));
    }
    // Read before the broker is moved into the shared state below.
    const std::uint64_t watermark = broker->watermark();
    log::info(fmt::format("coordinator: opened root={} socket={} watermark={} fsync={}", root.string(),
                          socket_path.string(), watermark, config.fsync.text()));

    const auto timeout = std::min(config.turn_timeout, kMaxTurnTimeout);
    // Turn ids start again at 1 on every open and no last commit is remembered. The connection
    // limit is raised to at least 1, because with 0 admit would refuse everyone.
    auto shared = std::make_shared<CoordinatorShared>(
        LogState{config.fsync, std::move(*broker), 0, std::nullopt, 0},
        TurnState{timeout, std::nullopt, txn::CommitSequencer(watermark), 1, false}, config.max_frame_bytes,
        std::max<std::size_t>(config.max_connections, 1));
    // The constructor is private, so make_shared cannot be used. From here on the Coordinator owns
    // lock_fd.
    return std::shared_ptr<Coordinator>(new Coordinator(root, socket_path, std::move(shared), lock_fd, watermark));
}

// watermark_ keeps the value found at opening and does not follow later commits.
Coordinator::Coordinator(fs::path root, fs::path socket_path, std::shared_ptr<CoordinatorShared> shared, int lock_fd,
                         std::uint64_t watermark)
    : root_(std::move(root)),
      socket_path_(std::move(socket_path)),
      shared_(std::move(shared)),
      lock_fd_(lock_fd),
      watermark_(watermark) {}

// Closing the descriptor releases the flock, after which another writer can take the directory.
Coordinator::~Coordinator() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// On success the caller owns the returned listening descriptor; on failure nothing stays open.
std::expected<int, IoError> Coordinator::bind_socket() {
    if (auto removed = remove_stale_socket(socket_path_); !removed) return std::unexpected(removed.error());
    auto address = socket_address(socket_path_);
    if (!address) return std::unexpected(address.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    // Only this user may connect: the socket file is created 0600.
    const mode_t previous = ::umask(0177);
    // The mask 0177 turns 0777 into 0600. It applies to the whole process, so it is put back right
    // after bind, and bind's errno is saved first.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    const int bind_errno = errno;
    ::umask(previous);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        IoError error = IoError::from_errno(bound != 0 ? bind_errno : errno);
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

// On false the descriptor is already closed, so the caller must not touch it again. That covers a
// failed lookup and a full server as well as a foreign user.
bool Coordinator::admit(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        log::warn(fmt::format("coordinator: cannot identify a peer: {}", IoError::from_errno(errno).text()));
        ::close(fd);
        return false;
    }
    if (peer.uid != ::geteuid()) {
        report_on_stderr(fmt::format("refused a connection from uid {} (pid {}): only uid {} may connect", peer.uid,
                                     peer.pid, ::geteuid()));
        ::close(fd);
        return false;
    }
    // The count is raised by run only after this returns true, so with a limit of 2 a third
    // connection finds 2 >= 2 and is refused.
    if (shared_->open_connections.load() >= shared_->max_connections) {
        report_on_stderr(fmt::format("refused a connection: {} connections are already open", shared_->max_connections));
        ::close(fd);
        return false;
    }
    return true;
}

std::expected<void, ServerError> Coordinator::run() {
    auto listener = bind_socket();
    if (!listener) return std::unexpected(ServerError::from_io(listener.error()));
    log::info(fmt::format("coordinator: listening on {}", socket_path_.string()));

    auto stopping = [&] {
        std::lock_guard lock(shared_->turns_mutex);
        return shared_->turns.shutting_down;
    };
    // A shutdown that came before the bind found no listener to wake.
    bool stop = stopping();
    while (!stop) {
        int conn = ::accept4(*listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Saved at once, because the locking in stopping() may change errno.
        const int accept_errno = errno;
        // Checked after every accept because the wake-up from shutdown arrives as an ordinary
        // connection, which is closed here without being served.
        stop = stopping();
        if (stop) {
            if (conn >= 0) ::close(conn);
            break;
        }
        if (conn < 0) {
            if (accept_errno == EINTR) continue;
            log::warn(fmt::format("coordinator: accept error: {}", IoError::from_errno(accept_errno).text()));
            // Out of descriptors or memory: give connections a moment to end.
            if (transient_accept_error(accept_errno)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!admit(conn)) continue;
        // Counted before the thread starts, so the next admit already sees it. If the thread
        // cannot be created, the handler below takes the count back and closes the connection.
        ++shared_->open_connections;
        try {
            // The thread gets its own shared_ptr to the state, so a detached connection can go on
            // after run has returned or the Coordinator is gone.
            std::thread(serve_connection, conn, shared_).detach();
        } catch (const std::system_error& e) {
            --shared_->open_connections;
            ::close(conn);
            log::warn(fmt::format("coordinator: cannot start a connection thread: {}", e.what()));
        }
    }
    ::close(*listener);
    // The socket file stays on disk; the next bind_socket removes it as stale.
    return {};
}

void Coordinator::shutdown() {
    // The flag is set under the lock that pairs with turn_changed, so a thread about to wait
    // cannot miss the change.
    std::lock_guard lock(shared_->turns_mutex);
    shared_->turns.shutting_down = true;
    shared_->turn_changed.notify_all();
    // A connection wakes an accept loop blocked in accept; without a listener
    // there is nothing to wake.
    auto address = socket_address(socket_path_);
    if (!address) return;
    // Non-blocking because turns_mutex is still held and the accept loop needs it in stopping().
    // If the backlog is full, connect fails, but then accept already has connections to return.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    ::close(fd);
}

}  // namespace brintdb::coordinator
