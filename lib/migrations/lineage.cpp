/*
 * Finds the recorded one-version hops between two format versions, stores and loads the schema
 * text of a version, and tells which authored changes of a hop still lack a usable answer.
 * MigrationLineage works on the records it holds in memory, while the free functions derive their
 * paths from the migrations directory they are given. hop_answer_status lets unsafe_record_path
 * check a record's names before it joins them into paths, and Unanswered::display turns each of
 * its reasons into text for the user.
 */
#include <migrations/file_io.hpp>
#include <migrations/lineage.hpp>
#include <migrations/unicode_text.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::migrations {

namespace fs = std::filesystem;

// Scans all records instead of taking the last, so the result does not depend on their order. Hops
// 1 to 2 and 2 to 3 give 3; no records give 1, which makes the first span to record 1 to 2.
std::uint32_t MigrationLineage::current_schema_version() const {
    std::uint32_t highest = 0;
    for (const auto& m : migrations_) highest = std::max(highest, m.to_version);
    return highest == 0 ? 1 : highest;
}

std::pair<std::uint32_t, std::uint32_t> MigrationLineage::next_version_span() const {
    std::uint32_t current = current_schema_version();
    return {current, current + 1};
}

std::expected<std::vector<Migration>, std::string> MigrationLineage::expand_range(
    std::uint32_t from, std::uint32_t to) const {
    // Equal versions pass this test and give an empty list, since there is nothing to replay.
    if (to < from) {
        return std::unexpected(
            fmt::format("invalid migration range: --to {} is below --from {}", to, from));
    }
    std::vector<Migration> hops;
    // The counter is 64 bits wide so that v + 1 cannot wrap when it is compared with 32-bit
    // versions. From 2 to 5 it looks up 2 to 3, 3 to 4 and 4 to 5.
    for (std::uint64_t v = from; v < to; ++v) {
        // A record that spans more than one version, such as 2 to 4, never matches. If two records
        // cover the same step, the one that comes first in migrations_ is taken.
        auto hop = std::find_if(migrations_.begin(), migrations_.end(), [&](const Migration& m) {
            return m.from_version == v && m.to_version == v + 1;
        });
        if (hop == migrations_.end()) {
            return std::unexpected(fmt::format(
                "migration lineage has no hop from format v{} to v{} \u2014 the range v{}..v{} is not "
                "contiguous (a version step is missing; the transformer replays the recorded "
                "sequence, never a synthesized jump)",
                v, v + 1, from, to));
        }
        hops.push_back(*hop);
    }
    return hops;
}

// Loading and saving both build the path here, so they agree on the name: version 3 is
// schemas/v3.brint.
fs::path versioned_schema_path(const fs::path& migrations_dir, std::uint32_t version) {
    return migrations_dir / "schemas" / fmt::format("v{}.brint", version);
}

std::expected<std::string, std::string> load_versioned_schema(const fs::path& migrations_dir,
                                                              std::uint32_t version) {
    fs::path path = versioned_schema_path(migrations_dir, version);
    auto fail = [&](std::string_view reason) {
        return std::unexpected(fmt::format(
            "No committed schema snapshot for format v{} ({}): {}. The transformer needs every "
            "version's `.brint` in its range; re-run `brintdb migrate create` so the lineage records "
            "them.",
            version, quoted_debug(path.native()), reason));
    };
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(error_text(bytes.error()));
    // Checked before the text is handed out, so a successful result is valid UTF-8.
    if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
    return std::move(*bytes);
}

std::expected<void, std::string> save_versioned_schema(const fs::path& migrations_dir,
                                                       std::uint32_t version,
                                                       std::string_view schema_text) {
    fs::path dir = migrations_dir / "schemas";
    std::error_code error;
    // Has to come before the write, which puts its file in this directory. A directory that
    // already exists is no error, so later saves pass through here as well.
    fs::create_directories(dir, error);
    if (error) {
        return std::unexpected(fmt::format("Failed to create versioned-schema dir {}: {}",
                                           quoted_debug(dir.native()), error_text(error)));
    }
    fs::path path = versioned_schema_path(migrations_dir, version);
    if (auto written = write_file_atomically(path, schema_text); !written) {
        return std::unexpected(fmt::format("Failed to write versioned schema {}: {}",
                                           quoted_debug(path.native()), error_text(written.error())));
    }
    return {};
}

// The id is joined as it stands, and the path operator drops its left side when the right side is
// absolute. An id taken from a record therefore has to pass unsafe_record_path first.
fs::path migration_body_dir(const fs::path& migrations_dir, std::string_view migration_id) {
    return migrations_dir / migration_id;
}

fs::path authored_body_path(const fs::path& migrations_dir, std::string_view migration_id) {
    return migration_body_dir(migrations_dir, migration_id) / "transform.rs";
}

std::string Unanswered::display() const {
    // One overload for each alternative of the variant, so a new kind of reason does not compile
    // until its wording is added here.
    struct Text {
        std::string operator()(const NoAnswer& u) const {
            return fmt::format(
                "{}\n    no answer was recorded. Re-run `brintdb migrate create` for this hop, or "
                "answer it there when it is first detected.",
                u.change);
        }
        std::string operator()(const TransformMissing& u) const {
            return fmt::format("{}\n    its transform {} is missing.", u.change,
                               lossy_utf8(u.path.native()));
        }
        std::string operator()(const ScaffoldUnchanged& u) const {
            return fmt::format(
                "{}\n    {} is byte-identical to the scaffold BrintDB wrote, so nothing has been "
                "authored yet.",
                u.change, lossy_utf8(u.path.native()));
        }
        std::string operator()(const LegacyTransformMissing& u) const {
            return fmt::format(
                "this migration predates #374 and has authored residue, but its transform {} is "
                "missing.",
                lossy_utf8(u.path.native()));
        }
        std::string operator()(const UnsafePath& u) const { return u.text; }
    };
    return std::visit(Text{}, value);
}

std::optional<std::string> unsafe_record_path(const Migration& migration) {
    // The length test is needed as well, because all_of is true for an empty id.
    const bool digits = migration.id.size() == 14 &&
                        std::all_of(migration.id.begin(), migration.id.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
        return fmt::format("migration id {} is not 14 digits; it cannot be used as a directory name",
                           quoted_debug(migration.id));
    }
    for (const SchemaChange& change : migration.changes) {
        const std::optional<Answer>* answer = change.answer();
        // A null pointer and an empty optional both mean that there is no file name to check.
        if (!answer || !answer->has_value()) continue;
        const auto* escape = std::get_if<Answer::Escape>(&(**answer).value);
        if (!escape) continue;
        const std::string& file = escape->file;
        // "transform.rs" passes, "../transform.rs" fails on its slash. A NUL is refused because
        // system calls end a path there and would open another name than the one checked.
        if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
            file.find('\0') != std::string::npos) {
            return fmt::format(
                "migration {}: transform file {} is not a bare file name; it must name a file directly inside "
                "the migration's directory",
                migration.id, quoted_debug(file));
        }
    }
    return std::nullopt;
}

std::vector<Unanswered> hop_answer_status(const fs::path& migrations_dir, const Migration& migration) {
    // Runs first, since the code below joins the id and the file names into paths.
    if (auto unsafe = unsafe_record_path(migration)) return {Unanswered{Unanswered::UnsafePath{std::move(*unsafe)}}};
    auto authored = migration.authored_changes();
    if (authored.empty()) return {};

    if (migration.record_version == 0) {
        // Recorded before answers existed: its body is taken as written.
        fs::path body = authored_body_path(migrations_dir, migration.id);
        std::error_code error;
        // For a legacy record existence is enough; its text is not compared with a scaffold.
        if (fs::exists(fs::status(body, error))) return {};
        return {Unanswered{Unanswered::LegacyTransformMissing{body}}};
    }

    std::vector<Unanswered> reasons;
    for (const SchemaChange* change : authored) {
        std::string text = change->description();
        const std::optional<Answer>* answer = change->answer();
        if (!answer || !answer->has_value()) {
            reasons.push_back({Unanswered::NoAnswer{std::move(text)}});
            continue;
        }
        const auto* escape = std::get_if<Answer::Escape>(&(**answer).value);
        if (!escape) continue;  // a constant or a copied field needs no file
        fs::path body = migration_body_dir(migrations_dir, migration.id) / escape->file;
        auto bytes = read_file_bytes(body);
        if (!bytes) {
            // Compares bytes, not meaning, so a scaffold with just a remark added counts as
            // authored. A file that cannot be read for whatever reason has already been reported
            // as missing.
            reasons.push_back({Unanswered::TransformMissing{std::move(body), std::move(text)}});
        } else if (checksum::compute(*bytes) == escape->scaffold_checksum) {
            reasons.push_back({Unanswered::ScaffoldUnchanged{std::move(body), std::move(text)}});
        }
    }
    return reasons;
}

}  // namespace brintdb::migrations
