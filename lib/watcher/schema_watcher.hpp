// Turns the platform's file-change notifications into one event per burst
// of changes to a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <watcher/channel.hpp>
#include <watcher/notification.hpp>
#include <watcher/platform.hpp>

namespace brintdb::watcher {

class WatchError {
public:
    enum class Kind { InvalidPath, Watcher };

    static WatchError InvalidPath(std::string text) { return {Kind::InvalidPath, std::move(text)}; }
    // `text` is the platform watcher's own error text.
    static WatchError Watcher(std::string text) { return {Kind::Watcher, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string display() const;

private:
    WatchError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

enum class WatchEventKind { Modified = 0, Created = 1, Removed = 2 };

struct WatchEvent {
    std::filesystem::path path;  // the first path of the event that opened the window
    std::chrono::steady_clock::time_point timestamp;  // when the window closed
    WatchEventKind kind;  // of the last event merged into the window
};

class SchemaWatcher {
public:
    // Prepares the platform watcher; nothing is watched yet.
    static std::expected<SchemaWatcher, WatchError> create(std::uint64_t debounce_ms);
    // The same on a given platform watcher (tests drive a fake one).
    static std::expected<SchemaWatcher, WatchError> create_with(std::uint64_t debounce_ms,
                                                                const PlatformFactory& factory);

    SchemaWatcher(SchemaWatcher&&) noexcept = default;
    SchemaWatcher& operator=(SchemaWatcher&&) noexcept = default;

    std::expected<void, WatchError> watch(const std::filesystem::path& path);

    // Blocks until a debounced event is ready.
    std::expected<WatchEvent, WatchError> next_event();

private:
    SchemaWatcher(Receiver receiver, std::chrono::nanoseconds debounce, std::unique_ptr<PlatformWatcher> watcher)
        : receiver_(std::move(receiver)), debounce_(debounce), watcher_(std::move(watcher)) {}

    void defer(PlatformEvent event);

    Receiver receiver_;
    std::chrono::nanoseconds debounce_;
    // Events for other paths that arrived while a window was open: they open
    // the following windows instead of being lost.
    std::deque<PlatformEvent> deferred_;
    std::unique_ptr<PlatformWatcher> watcher_;
};

}  // namespace brintdb::watcher
