#include "brintdb/project/discovery.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "brintdb/project/paths.hpp"

namespace brintdb::project {

namespace fs = std::filesystem;

CliResult<fs::path> find_schema(const std::optional<std::string>& schema) {
    if (schema) return fs::path(*schema);
    static constexpr std::array<const char*, 3> kNames{"schema.brint", "schema.lang", "schema.brintdb"};
    for (const char* name : kNames) {
        // Any entry whose target exists counts, following symbolic links.
        if (paths::exists(name)) return fs::path(name);
    }
    return fail(CliError::SchemaNotFound(
        "No schema file found. Expected one of: schema.brint, schema.lang, schema.brintdb (or pass --schema)"));
}

namespace {

bool skipped_directory(const std::string& name) {
    return name.starts_with('.') || name == "target" || name == "vendor" || name == "node_modules";
}

void collect(const fs::path& root, const fs::path& dir, std::vector<fs::path>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code type_ec;
        // The entry's own type: a symbolic link is not followed.
        const fs::file_status status = it->symlink_status(type_ec);
        if (type_ec) continue;
        const fs::path entry = it->path();
        const std::string name = entry.filename().native();
        if (fs::is_directory(status)) {
            if (!skipped_directory(name)) collect(root, entry, found);
            continue;
        }
        if (paths::extension(entry) == "brint") {
            if (auto relative = paths::strip_prefix(entry, root)) found.push_back(std::move(*relative));
        }
    }
}

}  // namespace

std::vector<fs::path> discover_schemas(const fs::path& root) {
    std::vector<fs::path> found;
    collect(root, root, found);
    std::stable_sort(found.begin(), found.end(), paths::less);
    return found;
}

}  // namespace brintdb::project
