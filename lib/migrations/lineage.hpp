// The chain of format-version hops that an app's migrations record, and
// the on-disk store that travels with it inside the migrations directory:
//
//   schemas/v{N}.brint   the full schema text of format version N
//   {id}/                one directory per migration for its authored hop
//                        bodies ("transform.rs", ".ts" or ".py")
//
// There is no index file: the versions are whatever "schemas" holds.
#pragma once

#include <migrations/migration.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace brintdb::migrations {

class MigrationLineage {
public:
    // `migrations` as load_migrations_sorted returns them.
    explicit MigrationLineage(std::vector<Migration> migrations) : migrations_(std::move(migrations)) {}

    const std::vector<Migration>& migrations() const { return migrations_; }

    // The highest to_version, or 1 without migrations (or when that is 0).
    std::uint32_t current_schema_version() const;

    // (current, current + 1): the span of the next migration to record.
    std::pair<std::uint32_t, std::uint32_t> next_version_span() const;

    // Copies of the recorded one-step hops from `from` to `to`, in order;
    // fails when `to` is below `from` or some step is missing.
    std::expected<std::vector<Migration>, std::string> expand_range(std::uint32_t from,
                                                                     std::uint32_t to) const;

private:
    std::vector<Migration> migrations_;
};

std::filesystem::path versioned_schema_path(const std::filesystem::path& migrations_dir,
                                            std::uint32_t version);

std::expected<std::string, std::string> load_versioned_schema(
    const std::filesystem::path& migrations_dir, std::uint32_t version);

// Replaces the schema text of `version` atomically: the text is written
// beside the file, synced and renamed into place.
std::expected<void, std::string> save_versioned_schema(const std::filesystem::path& migrations_dir,
                                                       std::uint32_t version,
                                                       std::string_view schema_text);

std::filesystem::path migration_body_dir(const std::filesystem::path& migrations_dir,
                                         std::string_view migration_id);

// The default authored body of a legacy migration: {id}/transform.rs.
std::filesystem::path authored_body_path(const std::filesystem::path& migrations_dir,
                                         std::string_view migration_id);

// One reason why one authored change of a hop cannot be built yet.
struct Unanswered {
    struct NoAnswer {
        std::string change;
        bool operator==(const NoAnswer&) const = default;
    };
    struct TransformMissing {
        std::filesystem::path path;
        std::string change;
        bool operator==(const TransformMissing&) const = default;
    };
    struct ScaffoldUnchanged {
        std::filesystem::path path;
        std::string change;
        bool operator==(const ScaffoldUnchanged&) const = default;
    };
    struct LegacyTransformMissing {
        std::filesystem::path path;
        bool operator==(const LegacyTransformMissing&) const = default;
    };
    // The record names a path that is not a plain name inside its directory.
    struct UnsafePath {
        std::string text;
        bool operator==(const UnsafePath&) const = default;
    };

    std::variant<NoAnswer, TransformMissing, ScaffoldUnchanged, LegacyTransformMissing, UnsafePath> value;

    bool operator==(const Unanswered&) const = default;

    // The change's description, a line break, four spaces and the reason
    // (the legacy reason is one line).
    std::string display() const;
};

// Why the record cannot name files safely: its id is joined into directory
// names and a transform's file name into its body directory, so the id must
// be 14 ASCII digits and each file a bare name. None when both hold.
std::optional<std::string> unsafe_record_path(const Migration& migration);

// The authored changes of `migration` that lack a usable answer, in change
// order; empty when the hop can be built. Reads files, never writes; a
// record with an unsafe path gives its one reason and reads nothing.
std::vector<Unanswered> hop_answer_status(const std::filesystem::path& migrations_dir,
                                          const Migration& migration);

}  // namespace brintdb::migrations
