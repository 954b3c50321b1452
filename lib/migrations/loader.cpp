/*
 * Reads the migration files of a directory, verifies their checksums and returns the records
 * sorted. load_one turns one file into a record or a reason for refusing it; load_migration_files
 * walks the directory, sends such reasons to the warning sink and goes on with the next file. The
 * other loading functions build on its result. A bad file is thus left out, which may show later
 * as a missing hop in MigrationLineage, while a failure to walk the directory fails the whole
 * load.
 */
#include <migrations/file_io.hpp>
#include <migrations/lineage.hpp>
#include <migrations/loader.hpp>
#include <migrations/unicode_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace brintdb::migrations {
namespace {

namespace fs = std::filesystem;

// The part of the file name after its last '.'; none when there is no '.'
// or the only one starts the name.
std::optional<std::string> extension_of(const std::string& name) {
    auto dot = name.rfind('.');
    // "a.b.json" gives "json" and "a." gives an empty extension, while ".json" has none and so is
    // not loaded.
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    return name.substr(dot + 1);
}

// Why the file cannot be loaded, or nothing when it loads.
std::expected<Migration, std::string> load_one(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(fmt::format("Failed to read migration file: {}", error_text(bytes.error())));
    if (!is_valid_utf8(*bytes)) {
        return std::unexpected("Failed to read migration file: stream did not contain valid UTF-8");
    }
    auto migration = read_migration(*bytes);
    if (!migration) {
        return std::unexpected(fmt::format("Failed to parse migration file: {}", migration.error()));
    }
    auto status = migration->checksum_status();
    // Only Mismatch and Unknown stop the load. Malformed passes along with Match, and that is how
    // a file whose checksum member was deleted gets accepted.
    if (std::holds_alternative<ChecksumStatus::Mismatch>(status.value)) {
        return std::unexpected(fmt::format(
            "Migration file checksum does not match its contents: {}\n"
            "The file was modified after it was created. Restore it from version control, or "
            "delete the checksum field to accept the current contents.",
            lossy_utf8(path.native())));
    }
    if (auto unknown = std::get_if<ChecksumStatus::Unknown>(&status.value)) {
        return std::unexpected(fmt::format(
            "Migration file {} carries a `{}` checksum, which this build of brintdb does not know "
            "how to compute.\n"
            "It was almost certainly written by a NEWER brintdb; upgrade rather than editing the file.",
            lossy_utf8(path.native()), unknown->algorithm));
    }
    return migration;
}

}  // namespace

void write_warning_to_stderr(std::string_view line) {
    // Written by length, because a string_view need not end in a NUL.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::expected<std::vector<Migration>, std::string> load_migration_files(const fs::path& dir,
                                                                        const WarningSink& warn) {
    std::error_code error;
    (void)fs::status(dir, error);
    // An error at this probe gives an empty list, whereas one from opening the iterator below
    // fails the load.
    if (error) return std::vector<Migration>{};

    fs::directory_iterator it(dir, error);
    if (error) return std::unexpected(fmt::format("Failed to read migrations directory: {}", error_text(error)));

    std::vector<Migration> migrations;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path path = dir / it->path().filename();
        auto extension = extension_of(path.filename().native());
        if (!extension || *extension != "json") continue;
        auto migration = load_one(path);
        if (!migration) {
            warn(fmt::format("Warning: Failed to load migration {}: {}\n", quoted_debug(path.native()),
                             migration.error()));
            continue;
        }
        migrations.push_back(std::move(*migration));
    }
    // A failed increment turns the iterator into the end iterator, so the loop can stop by its own
    // condition; testing after the loop catches the error either way.
    if (error) return std::unexpected(fmt::format("Failed to read directory entry: {}", error_text(error)));

    // Directory order is unspecified, so sorting is what makes the result repeatable. Ids compare
    // as text, which for equally long digit strings is also numeric order.
    std::stable_sort(migrations.begin(), migrations.end(),
                     [](const Migration& a, const Migration& b) { return a.id < b.id; });
    return migrations;
}

std::expected<std::vector<Migration>, std::string> load_migrations_sorted(const fs::path& dir,
                                                                          const WarningSink& warn) {
    auto migrations = load_migration_files(dir, warn);
    if (!migrations) return migrations;
    // Among records with the same versions the lowest id comes first, and that is the one
    // expand_range picks.
    std::stable_sort(migrations->begin(), migrations->end(), [](const Migration& a, const Migration& b) {
        if (a.to_version != b.to_version) return a.to_version < b.to_version;
        return a.id < b.id;
    });
    return migrations;
}

std::uint32_t latest_schema_version(const fs::path& dir, const WarningSink& warn) {
    auto migrations = load_migrations_sorted(dir, warn);
    // A caller that must tell a failed load from an app without migrations has to use
    // load_migrations_sorted itself.
    if (!migrations) return 1;
    return MigrationLineage(std::move(*migrations)).current_schema_version();
}

}  // namespace brintdb::migrations
