// The migration record (one per migration file) and the applied-migration
// state, with their JSON forms.
//
// File format: a migration file `<id>_<slug>.json` holds one Migration as
// pretty JSON (two-space indentation, `"key": value`, `[]` and `{}` for
// empty containers, no newline after the closing brace). Members come in
// declared order; `record_version` is written only when it is not 0. The
// checksum is FNV-1a 64 over the compact form of the same record with an
// empty `checksum`, so a file's layout never affects it. Reading is strict
// (see json_reader.hpp): unknown members are skipped, a repeated member is
// refused, and every error carries its line and column.
#pragma once

#include <migrations/date_time.hpp>
#include <migrations/schema_change.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brintdb::migrations {

// The verdict on a stored checksum.
struct ChecksumStatus {
    struct Match { bool operator==(const Match&) const = default; };
    // The algorithm is known and the stored text differs.
    struct Mismatch { bool operator==(const Mismatch&) const = default; };
    // The text has no colon, so it names no algorithm.
    struct Malformed { bool operator==(const Malformed&) const = default; };
    struct Unknown {
        std::string algorithm;
        bool operator==(const Unknown&) const = default;
    };

    std::variant<Match, Mismatch, Malformed, Unknown> value;

    bool operator==(const ChecksumStatus&) const = default;
};

struct Migration {
    std::string id;
    std::string description;
    UtcDateTime created_at;
    std::vector<SchemaChange> changes;
    std::string checksum;
    std::uint32_t from_version = 0;
    std::uint32_t to_version = 0;
    // 0 for a record written before the member existed (a legacy record).
    std::uint32_t record_version = 0;

    bool operator==(const Migration&) const = default;

    // "%Y%m%d%H%M%S" of the current UTC time.
    static std::string next_id();
    static std::string id_at(UtcDateTime time);

    // A new record: created now, record version 1, checksum filled in.
    static Migration with_id(std::string id, std::string description,
                             std::vector<SchemaChange> changes, std::uint32_t from_version,
                             std::uint32_t to_version);

    // "<id>_<slug>.json"; the slug is the description lower-cased, spaces
    // made "_", and every character dropped that is neither alphanumeric
    // nor "_".
    std::string filename() const;

    ChecksumStatus checksum_status() const;

    std::vector<const SchemaChange*> authored_changes() const;
    bool has_breaking_changes() const;
};

struct MigrationRecord {
    std::string migration_id;
    UtcDateTime applied_at;
    std::string checksum;
    bool operator==(const MigrationRecord&) const = default;
};

struct MigrationState {
    std::vector<MigrationRecord> applied_migrations;
    bool operator==(const MigrationState&) const = default;
};

// The migration file's text.
std::string to_pretty_json(const Migration& migration);
// The same members with no whitespace between tokens (the checksum input).
std::string to_compact_json(const Migration& migration);
std::string to_pretty_json(const SchemaChange& change);
std::string to_compact_json(const SchemaChange& change);

// Errors read "{message} at line {} column {}". A missing `checksum`
// member reads as the empty text, which loads without a check, so the
// advice of the checksum-mismatch warning (delete the field) works.
std::expected<Migration, std::string> read_migration(std::string_view text);
std::expected<MigrationState, std::string> read_migration_state(std::string_view text);
// One change given alone, as it would appear in a `changes` list.
std::expected<SchemaChange, std::string> read_schema_change(std::string_view text);

// The checksum text of the record: "fnv1a64:" and 16 lower-case hex digits
// over its compact form with `checksum` empty.
std::string canonical_checksum(const Migration& migration);

namespace checksum {
// "fnv1a64:" and the 16 lower-case hex digits of FNV-1a 64 over the bytes.
std::string compute(std::string_view bytes);
}  // namespace checksum

}  // namespace brintdb::migrations
