// What a platform file watcher reports: an event with a kind and the paths
// it touched, or an error.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace brintdb::watcher {

enum class PlatformKind { Any, Access, Create, Modify, Remove, Other };

struct PlatformEvent {
    PlatformKind kind = PlatformKind::Other;
    std::vector<std::filesystem::path> paths;
};

struct PlatformError {
    std::string text;
};

using Notification = std::variant<PlatformEvent, PlatformError>;

}  // namespace brintdb::watcher
