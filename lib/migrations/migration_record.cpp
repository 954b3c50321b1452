// Making a migration record: its id, checksum and file name, and the check
// that tells a stored checksum from a recomputed one.
#include <migrations/migration.hpp>
#include <migrations/unicode_text.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::migrations {

namespace checksum {

// FNV-1a over the bytes, with the multiplication wrapping modulo 2^64. Empty input returns the
// starting value, "fnv1a64:cbf29ce484222325". The zero-padded width matters because checksums are
// compared as text.
std::string compute(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Bytes are read as unsigned; a signed char above 0x7f would sign-extend and disturb the upper
    // bits of the hash.
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return fmt::format("fnv1a64:{:016x}", hash);
}

}  // namespace checksum

// The checksum is blanked in a copy before hashing, so the result is the same whether or not the
// record already carries one. A change in the compact JSON text changes the result for stored
// records too.
std::string canonical_checksum(const Migration& migration) {
    Migration copy = migration;
    copy.checksum.clear();
    return checksum::compute(to_compact_json(copy));
}

std::string Migration::id_at(UtcDateTime time) { return format_compact_id_time(time); }

std::string Migration::next_id() { return id_at(utc_now()); }

Migration Migration::with_id(std::string id, std::string description,
                             std::vector<SchemaChange> changes, std::uint32_t from_version,
                             std::uint32_t to_version) {
    Migration m;
    m.id = std::move(id);
    m.description = std::move(description);
    m.created_at = utc_now();
    m.changes = std::move(changes);
    m.from_version = from_version;
    m.to_version = to_version;
    m.record_version = 1;
    // Comes last because the hash is taken over the record as filled in above.
    m.checksum = canonical_checksum(m);
    return m;
}

std::string Migration::filename() const {
    // For the description "Add Users", slug_filter receives "add_users".
    std::string lowered = to_lower_unicode(description);
    std::replace(lowered.begin(), lowered.end(), ' ', '_');
    return fmt::format("{}_{}.json", id, slug_filter(lowered));
}

ChecksumStatus Migration::checksum_status() const {
    auto colon = checksum.find(':');
    if (colon == std::string::npos) return {ChecksumStatus::Malformed{}};
    std::string_view algorithm = std::string_view(checksum).substr(0, colon);
    // A foreign prefix is reported by name, since recomputing with FNV could not confirm or refute
    // it.
    if (algorithm != "fnv1a64") return {ChecksumStatus::Unknown{std::string(algorithm)}};
    if (canonical_checksum(*this) == checksum) return {ChecksumStatus::Match{}};
    return {ChecksumStatus::Mismatch{}};
}

std::vector<const SchemaChange*> Migration::authored_changes() const {
    return collect_authored_changes(changes);
}

bool Migration::has_breaking_changes() const {
    return std::any_of(changes.begin(), changes.end(),
                       [](const SchemaChange& change) { return change.is_breaking(); });
}

}  // namespace brintdb::migrations
