/*
 * Collects the brintdb.toml files that apply to a directory by walking from it towards the root.
 * Each file is read whole, checked as UTF-8 and parsed into a link, and the first one that fails
 * ends the walk with an error. The links stay in walk order, nearest first, and the other methods
 * rely on that: the front is the nearest config and the back the farthest.
 */
#include "brintdb/project/chain.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "brintdb/config/reader.hpp"
#include "brintdb/config/report.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"

namespace brintdb::project {

namespace fs = std::filesystem;

namespace {

// Any entry counts: a directory, a file, or a link to an existing target.
bool has_git(const fs::path& dir) { return paths::exists(dir / ".git"); }

// The file's text, refused like any configuration file that cannot be read.
CliResult<std::string> read_config_text(const fs::path& file) {
    // Takes the error number as an argument because errno may change before the message is built.
    auto cannot_read = [&](int error_number) {
        return fail(CliError::Config(fmt::format("Cannot read config file '{}': {}", paths::lossy(file),
                                                 std::system_category().message(error_number))));
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannot_read(errno);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived; trying again loses nothing.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved first, since close may overwrite errno.
            const int error_number = errno;
            ::close(fd);
            return cannot_read(error_number);
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    // Checked on the whole text, because a multi-byte character can be split between two reads.
    if (!text::is_valid_utf8(text)) {
        return fail(CliError::Config(
            fmt::format("Cannot read config file '{}': stream did not contain valid UTF-8", paths::lossy(file))));
    }
    return text;
}

CliResult<ChainLink> read_link(const fs::path& dir, const fs::path& file) {
    auto text = read_config_text(file);
    if (!text) return fail(std::move(text.error()));
    auto config = config::parse_config(*text, file);
    if (!config) return fail(std::move(config.error()));
    ChainLink link{std::move(*config), std::nullopt, dir, file};
    if (link.config.project.id) {
        // Turns the id's offset into a line and column while the text is still at hand; the link
        // keeps only the result.
        const auto position = config::key_position(*text, link.config.project.id->range.start);
        link.id_position = std::pair{position.line, position.column};
    }
    return link;
}

}  // namespace

CliResult<Chain> Chain::walk(const fs::path& dir) {
    Chain chain;
    chain.start = paths::canonical_form(dir);
    std::optional<fs::path> home = paths::home_dir();
    // Brought to the same form as the start, so that a home reached through a symbolic link still
    // matches.
    if (home) home = paths::canonical_form(*home);

    fs::path cur = chain.start;
    while (true) {
        // Tested before the file is looked up, so a walk that starts in the home directory gives
        // no links.
        if (home && paths::equal(cur, *home)) break;
        const fs::path file = cur / "brintdb.toml";
        // Anything else by that name is a mistake to report, not to pass over.
        if (paths::exists(file) && !paths::is_regular_file(file)) {
            return fail(CliError::Config(
                fmt::format("Cannot read config file '{}': it is not a regular file", paths::lossy(file))));
        }
        if (paths::is_regular_file(file)) {
            auto link = read_link(cur, file);
            if (!link) return fail(std::move(link.error()));
            chain.links.push_back(std::move(*link));
        }
        // Tested after the file is read, so the repository root's own config counts. From
        // /w/repo/app with .git in /w/repo, app and repo are searched and /w is not.
        if (has_git(cur)) break;
        auto parent = paths::parent(cur);
        // The file system root has no parent or is its own, which ends the loop.
        if (!parent || paths::equal(*parent, cur)) break;
        cur = std::move(*parent);
    }
    return chain;
}

fs::path schema_dir(const fs::path& schema) {
    auto parent = paths::parent(schema);
    if (!parent || parent->empty()) return ".";
    return *parent;
}

CliResult<Chain> Chain::walk_from_schema(const fs::path& schema) {
    auto chain = walk(schema_dir(schema));
    if (!chain) return chain;
    chain->schema = schema;
    return chain;
}

// With links for /a/b/c, /a/b and /a, an isolated /a/b is the root; with none isolated it is /a.
// The pointer refers into links and is valid only while that vector is unchanged.
const ChainLink* Chain::root_link() const {
    for (const ChainLink& link : links) {
        if (link.config.project.isolated) return &link;
    }
    return links.empty() ? nullptr : &links.back();
}

fs::path Chain::root_dir() const {
    const ChainLink* root = root_link();
    return root ? root->dir : start;
}

// Callable only on an expiring chain, because it moves the nearest config out of its link.
std::optional<config::BrintConfig> Chain::into_nearest_config() && {
    if (links.empty()) return std::nullopt;
    return std::move(links.front().config);
}

}  // namespace brintdb::project
