// The platform's file watcher behind `SchemaWatcher`: it calls its handler
// from a thread of its own with every notification.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <watcher/notification.hpp>

namespace brintdb::watcher {

using NotificationHandler = std::function<void(Notification)>;

class PlatformWatcher {
public:
    virtual ~PlatformWatcher() = default;
    // Watches `path` non-recursively: a directory's direct entries only.
    virtual std::expected<void, std::string> watch(const std::filesystem::path& path) = 0;
};

using PlatformFactory =
    std::function<std::expected<std::unique_ptr<PlatformWatcher>, std::string>(NotificationHandler handler)>;

// The Linux watcher, on inotify.
std::expected<std::unique_ptr<PlatformWatcher>, std::string> make_inotify_watcher(NotificationHandler handler);

}  // namespace brintdb::watcher
