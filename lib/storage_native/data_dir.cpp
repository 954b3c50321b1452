#include <storage_native/data_dir.hpp>

#include <storage_native/dir_lock.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace brintdb::storage_native {
namespace fs = std::filesystem;

std::optional<std::string> data_directory_mark(const fs::path& dir) {
    std::error_code ec;
    for (const std::string_view file : {std::string_view(kLockFileName), std::string_view("_txn_journal.log"),
                                        std::string_view("_replication.log")}) {
        if (fs::exists(fs::symlink_status(dir / file, ec))) return fmt::format("it holds {}", file);
    }
    std::vector<std::string> models;
    fs::directory_iterator it(dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (!fs::is_directory(it->symlink_status(ec)) || ec) continue;
        if (fs::is_regular_file(it->path() / "manifest.json", ec)) models.push_back(it->path().filename().native());
    }
    if (models.empty()) return std::nullopt;
    return fmt::format("its folder '{}' holds a model's manifest.json", *std::min_element(models.begin(), models.end()));
}

}  // namespace brintdb::storage_native
