/*
 * Reports changes in watched paths by reading inotify events on a thread of its own. watch
 * registers a path and remembers it under its watch descriptor; the thread looks that descriptor
 * up to turn an event into a full path and passes it to the handler. An eventfd wakes the thread
 * when the watcher is destroyed. The descriptor map is shared between the threads and guarded by
 * mutex_.
 */
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <watcher/platform.hpp>

namespace brintdb::watcher {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::strerror(error); }

// Saves by rename-over arrive as a move into the directory, so moves count
// as creation and removal; closing a written file and attribute changes
// count as modification.
constexpr std::uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

// A mask with several bits gets one kind, tested in this order: IN_CREATE together with IN_ATTRIB
// gives Create.
PlatformKind kind_of(std::uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return PlatformKind::Create;
    if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) return PlatformKind::Remove;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return PlatformKind::Modify;
    return PlatformKind::Other;
}

class InotifyWatcher final : public PlatformWatcher {
public:
    InotifyWatcher(int fd, int stop_fd, NotificationHandler handler)
        : fd_(fd), stop_fd_(stop_fd), handler_(std::move(handler)) {
        // Started in the constructor body, when all the members that pump uses have been
        // initialised.
        thread_ = std::thread([this] { pump(); });
    }

    ~InotifyWatcher() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
        // The descriptors may be closed only after the join, since pump still polls and reads them
        // until then. Once it returns, the handler is not called again.
        thread_.join();
        ::close(fd_);
        ::close(stop_fd_);
    }

    std::expected<void, std::string> watch(const fs::path& path) override {
        const int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
        if (wd < 0) return std::unexpected(system_text(errno) + " (" + path.string() + ")");
        std::lock_guard lock(mutex_);
        // Adding a path that is already watched yields the same descriptor, so the entry is
        // overwritten and not doubled.
        watched_[wd] = path;
        return {};
    }

private:
    void deliver(Notification notification) {
        std::lock_guard lock(handler_mutex_);
        handler_(std::move(notification));
    }

    void pump() {
        alignas(inotify_event) char buffer[16 * 1024];
        while (true) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                deliver(PlatformError{system_text(errno)});
                return;
            }
            // Stopping comes before reading, so events still queued at that moment are not
            // delivered.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                deliver(PlatformError{system_text(errno)});
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: the fixed header is followed by event->len bytes of
                // name. With a 16-byte header and a len of 16, the next record starts 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event) {
        // An overflow event carries no valid descriptor, so it must be handled before the look-up.
        if (event.mask & IN_Q_OVERFLOW) {
            deliver(PlatformError{"too many file-system events; some were lost"});
            return;
        }
        fs::path base;
        {
            std::lock_guard lock(mutex_);
            const auto found = watched_.find(event.wd);
            if (found == watched_.end()) return;
            // Copied so that the lock is released before the handler runs; a handler that calls
            // watch would otherwise block on mutex_.
            base = found->second;
            // The kernel has already dropped this watch, so only the map entry is left to remove.
            if (event.mask & IN_IGNORED) {
                watched_.erase(found);
                return;
            }
        }
        PlatformEvent out;
        out.kind = kind_of(event.mask);
        // The name is padded with null bytes, and std::string stops at the first. An event on the
        // watched path itself has len 0.
        out.paths.push_back(event.len > 0 ? base / std::string(event.name) : base);
        deliver(std::move(out));
    }

    int fd_;
    int stop_fd_;
    std::mutex handler_mutex_;
    NotificationHandler handler_;
    std::mutex mutex_;
    std::map<int, fs::path> watched_;
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<PlatformWatcher>, std::string> make_inotify_watcher(NotificationHandler handler) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return std::unexpected(system_text(errno));
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        return std::unexpected(system_text(error));
    }
    return std::make_unique<InotifyWatcher>(fd, stop_fd, std::move(handler));
}

}  // namespace brintdb::watcher
