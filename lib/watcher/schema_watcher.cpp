/*
 * Merges a stream of file notifications into debounced events. The platform watcher calls a
 * forwarder that puts each notification into a channel; next_event takes them out on the caller's
 * thread, opens a window on the first usable one and folds later changes to the same path into it.
 * Changes to other paths wait in deferred_ and open the windows of later calls. deferred_ has no
 * lock, so next_event must not run on two threads at once.
 */
#include <watcher/schema_watcher.hpp>

#include <optional>
#include <utility>

namespace brintdb::watcher {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string WatchError::display() const {
    switch (kind_) {
        case Kind::InvalidPath:
            return "Invalid path: " + text_;
        case Kind::Watcher:
            return "File watcher error: " + text_;
    }
    return text_;
}

namespace {

// An empty result means that the event neither opens nor changes a window: it has no path, or its
// kind is Any, Access or Other. A kind in the result also guarantees that paths.front() exists.
std::optional<WatchEventKind> mapped(const PlatformEvent& event) {
    if (event.paths.empty()) return std::nullopt;
    switch (event.kind) {
        case PlatformKind::Create:
            return WatchEventKind::Created;
        case PlatformKind::Modify:
            return WatchEventKind::Modified;
        case PlatformKind::Remove:
            return WatchEventKind::Removed;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::expected<SchemaWatcher, WatchError> SchemaWatcher::create(std::uint64_t debounce_ms) {
    return create_with(debounce_ms, make_inotify_watcher);
}

std::expected<SchemaWatcher, WatchError> SchemaWatcher::create_with(std::uint64_t debounce_ms,
                                                                    const PlatformFactory& factory) {
    auto [sender, receiver] = channel();
    // The forwarder owns the only sending end: when the platform watcher
    // goes, the channel closes.
    auto forwarder = [sender = std::move(sender)](Notification notification) {
        // A gone receiver only means nobody listens any more.
        (void)sender.send(std::move(notification));
    };
    auto platform = factory(std::move(forwarder));
    if (!platform) return std::unexpected(WatchError::Watcher(std::move(platform.error())));
    // A year is as good as forever, and keeps the clock arithmetic from overflowing.
    constexpr std::uint64_t kLongest = 365ULL * 24 * 3600 * 1000;
    // A year is about 3.15e16 nanoseconds, far below the roughly 9.2e18 that a signed 64-bit count
    // can hold.
    const std::chrono::nanoseconds debounce =
        std::chrono::milliseconds(static_cast<std::int64_t>(debounce_ms < kLongest ? debounce_ms : kLongest));
    return SchemaWatcher(std::move(receiver), debounce, std::move(*platform));
}

std::expected<void, WatchError> SchemaWatcher::watch(const fs::path& path) {
    std::error_code ec;
    // With the error_code overload a failing check does not throw and is reported like a missing
    // path.
    if (!fs::exists(path, ec)) return std::unexpected(WatchError::InvalidPath("Path does not exist: " + path.string()));
    auto watched = watcher_->watch(path);
    if (!watched) return std::unexpected(WatchError::Watcher(std::move(watched.error())));
    return {};
}

void SchemaWatcher::defer(PlatformEvent event) {
    // One entry per path is enough: a later event only updates its kind.
    for (auto& waiting : deferred_) {
        if (waiting.paths.front() == event.paths.front()) {
            // The entry keeps its place in the queue. If a is modified, b is modified and a is
            // removed, the queue holds a as Remove, then b as Modify.
            waiting.kind = event.kind;
            return;
        }
    }
    deferred_.push_back(std::move(event));
}

std::expected<WatchEvent, WatchError> SchemaWatcher::next_event() {
    // Waiting for a window to open: deferred events first, in arrival order.
    fs::path window_path;
    WatchEventKind window_kind = WatchEventKind::Modified;
    bool open = false;
    while (!open && !deferred_.empty()) {
        // Events are removed as they are taken, and the loop stops at the first usable one,
        // leaving the rest for later calls.
        PlatformEvent event = std::move(deferred_.front());
        deferred_.pop_front();
        if (auto kind = mapped(event)) {
            window_path = event.paths.front();
            window_kind = *kind;
            open = true;
        }
    }
    while (!open) {
        Received received = receiver_.recv();
        if (received.status == RecvStatus::Closed) return std::unexpected(WatchError::Watcher("Channel closed"));
        if (auto* error = std::get_if<PlatformError>(&*received.notification)) {
            // An error that arrives while no window is open ends this call only; the next call
            // goes on reading the channel.
            return std::unexpected(WatchError::Watcher(std::move(error->text)));
        }
        auto& event = std::get<PlatformEvent>(*received.notification);
        if (auto kind = mapped(event)) {
            window_path = event.paths.front();
            window_kind = *kind;
            open = true;
        }
    }

    const auto opened = Clock::now();
    const auto deadline = opened + debounce_;
    auto last = opened;

    // Deferred events for the same path belong to this burst.
    for (auto it = deferred_.begin(); it != deferred_.end();) {
        auto kind = mapped(*it);
        if (kind && it->paths.front() == window_path) {
            window_kind = *kind;
            it = deferred_.erase(it);
        } else {
            ++it;
        }
    }

    while (true) {
        const auto now = Clock::now();
        if (now >= deadline && now - last >= debounce_) break;
        // Once the deadline has passed, the zero limit takes only what is already queued, and an
        // empty queue then closes the window. With a debounce of 100 ms and changes at 0 and 80
        // ms, the second wait lasts 20 ms and the window closes at 100 ms.
        const auto limit = now >= deadline ? std::chrono::nanoseconds::zero()
                                           : std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        Received received = receiver_.recv_timeout(limit);
        // A closed channel is reported by the next call.
        if (received.status != RecvStatus::Message) break;
        auto* event = std::get_if<PlatformEvent>(&*received.notification);
        if (event == nullptr) continue;  // errors inside a window are dropped
        auto kind = mapped(*event);
        if (!kind) continue;
        if (event->paths.front() == window_path) {
            last = Clock::now();
            // The latest kind wins: Create followed by Modify in one window is reported as
            // Modified.
            window_kind = *kind;
        } else {
            defer(std::move(*event));
        }
    }
    return WatchEvent{std::move(window_path), Clock::now(), window_kind};
}

}  // namespace brintdb::watcher
