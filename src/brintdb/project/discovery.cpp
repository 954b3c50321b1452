/*
 * Settles on a schema path, loads a schema's text, and walks a directory tree for candidates. The
 * three jobs share no state: find_schema returns a path without opening it, and read_schema is
 * where access, size and encoding are checked. discover_schemas gathers paths through the
 * recursive collect and sorts them afterwards, because directory order is unspecified.
 */
#include "brintdb/project/discovery.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"

namespace brintdb::project {

namespace fs = std::filesystem;

CliResult<fs::path> find_schema(const std::optional<std::string>& schema) {
    if (schema) return fs::path(*schema);
    static constexpr std::array<const char*, 3> kNames{"schema.brint", "schema.lang", "schema.brintdb"};
    // The array order is the precedence: with both schema.brint and schema.lang present,
    // schema.brint wins.
    for (const char* name : kNames) {
        // Any entry whose target exists counts, following symbolic links.
        if (paths::exists(name)) return fs::path(name);
    }
    return fail(CliError::SchemaNotFound(
        "No schema file found. Expected one of: schema.brint, schema.lang, schema.brintdb (or pass --schema)"));
}

CliResult<std::string> read_schema(const std::string& path) {
    auto failed = [&](int error_number) {
        return fail(CliError::SchemaNotFound(path + ": " + std::system_category().message(error_number)));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    std::string text;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // Read no further than the limit: a device such as /dev/zero never ends.
        if (n > 0 && text.size() + static_cast<std::size_t>(n) > kMaxSchemaBytes) {
            ::close(fd);
            // The size test comes before the append, so text never exceeds the limit: 1,048,576
            // bytes are accepted, one more is refused.
            return fail(CliError::SchemaUnreadable(fmt::format(
                "Schema file {} is larger than {} MiB, the most a schema may hold", path, kMaxSchemaBytes >> 20)));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the reason is saved first.
            const int error_number = errno;
            ::close(fd);
            return failed(error_number);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (auto bad = text::first_invalid_utf8(text)) {
        return fail(CliError::SchemaUnreadable(fmt::format("Schema file {} is not valid UTF-8 at byte {}", path, *bad)));
    }
    return text;
}

namespace {

bool skipped_directory(const std::string& name) {
    return name.starts_with('.') || name == "target" || name == "vendor" || name == "node_modules";
}

// root stays fixed while dir descends, so the paths in found are relative to the starting point.
// An error ends only the directory it occurs in and keeps what was already found.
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
            // Only entries met during the walk are tested, so a root itself named vendor is still
            // searched.
            if (!skipped_directory(name)) collect(root, entry, found);
            continue;
        }
        // A file named just .brint has no extension and is left out; a symbolic link named a.brint
        // is listed.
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
