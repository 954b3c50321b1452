// Removing the package directories that the targets no longer plan, and the
// guards that keep the cache from reaching beyond one app or holding data.

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "brintdb/cache/build_cache.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"

namespace brintdb::cache {

namespace fs = std::filesystem;
using naming::PackageKind;

namespace {

// Transform and engine packages get classes of their own, so that a prune of ordinary packages
// passes over them.
KindClass class_of(const PackageKind& kind) {
    if (kind.tag == PackageKind::Tag::Transform) return KindClass::Transform;
    if (kind.tag == PackageKind::Tag::Engine) return KindClass::Engine;
    return KindClass::Ordinary;
}

}  // namespace

// Lists the package folders of one class that the plan no longer names; nothing is deleted here. A
// member folder that does not exist yet gives an empty list, not an error.
CliResult<std::vector<path>> prunable(const path& member, const std::vector<PackageKind>& planned,
                                      KindClass kind_class) {
    std::error_code ec;
    fs::directory_iterator it(member, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::vector<path>{};
    if (ec) return fail(CliError::Io(member.string(), ec));
    std::vector<path> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(CliError::Io(member.string(), ec));
        // The link itself is examined, not its target, so a symbolic link to a directory is no
        // candidate.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return fail(CliError::Io(member.string(), ec));
        if (!fs::is_directory(status)) continue;
        const std::string name = it->path().filename().native();
        if (!text::is_valid_utf8(name)) continue;
        const auto kind = PackageKind::from_dir(name);
        // A folder whose name is no package kind is left alone, as is one of another class.
        if (!kind || class_of(*kind) != kind_class) continue;
        // PackageKind equality compares the versions of transform and engine kinds too.
        if (std::find(planned.begin(), planned.end(), *kind) != planned.end()) continue;
        found.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the removals and their messages a stable
    // order.
    std::stable_sort(found.begin(), found.end(), paths::less);
    return found;
}

// Deletes the given packages in three passes: check all, rewrite the manifest, remove. Since the
// check covers the whole list first, one path outside the member stops the prune before anything
// has changed.
CliResult<PruneReport> prune(const path& project, const path& member, const std::vector<path>& doomed) {
    const path container = canonicalize_lenient(member);
    for (const path& package : doomed) {
        // Both sides are resolved before the comparison, so a link or a .. in the path cannot make
        // an outside folder look as if it were inside.
        if (!paths::starts_with(canonicalize_lenient(package), container)) {
            return fail(CliError::Config(fmt::format(
                "Refusing to prune {}: it is outside the app container {} this prune was given. A prune never "
                "reaches beyond one app.",
                paths::lossy(package), paths::lossy(member))));
        }
    }
    // The manifest forgets the packages before any of them disappears.
    auto sync = sync_root_excluding(project, member, doomed);
    if (!sync) return fail(std::move(sync.error()));
    PruneReport report{std::move(*sync), {}};
    for (const path& package : doomed) {
        std::error_code ec;
        const auto status = fs::symlink_status(package, ec);
        // A package already gone is no error, but it is not reported as removed either.
        if (ec == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) continue;
        if (ec) return fail(CliError::Io(package.string(), ec));
        fs::remove_all(package, ec);
        // Packages removed earlier in the loop stay removed, and the caller gets the error instead
        // of a report.
        if (ec) return fail(CliError::Io(package.string(), ec));
        report.removed.push_back(package);
    }
    return report;
}

path canonicalize_lenient(const path& p) { return paths::canonicalize_lenient(p); }

// Compares the paths as given first and resolves them only when they differ, so two spellings of
// one place still match.
bool same_path(const path& a, const path& b) {
    return paths::equal(a, b) || paths::equal(canonicalize_lenient(a), canonicalize_lenient(b));
}

CliResult<std::optional<path>> home_containing(const path& p) {
    auto home = brintdb_home();
    if (!home) return fail(std::move(home.error()));
    path absolute = p;
    if (!p.is_absolute()) {
        std::error_code ec;
        const path cwd = fs::current_path(ec);
        if (ec) return fail(CliError::Io("the working directory", ec));
        absolute = cwd / p;
    }
    const path canonical_home = canonicalize_lenient(*home);
    // The resolved home is returned, not just a yes, so that callers can name it in their message.
    // An empty optional means that the path lies outside; an error means that this could not be
    // determined.
    if (paths::starts_with(canonicalize_lenient(absolute), canonical_home)) return std::optional<path>(canonical_home);
    return std::optional<path>();
}

CliResult<> assert_not_in_cache(const path& data_root) {
    auto home = home_containing(data_root);
    if (!home) return fail(std::move(home.error()));
    // The outer result says whether the question could be answered, the inner one whether a cache
    // holds the path; only an empty inner value passes.
    if (!*home) return {};
    return fail(CliError::Config(fmt::format(
        "Data root {} resolves inside the BrintDB build cache ({}).\nThe build cache is derived state and may be "
        "deleted at any time, so it must never hold database data, tenant dirs, WAL, or backups.\nSet an explicit "
        "`[tenant] root` outside the cache, or run from a different working directory.",
        paths::lossy(data_root), paths::lossy(**home))));
}

}  // namespace brintdb::cache
