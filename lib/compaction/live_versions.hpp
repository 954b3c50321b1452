// Which stored versions of a model are dead. The generated database never
// rewrites a row: an update appends a new version of the record (tombstone
// byte 0) and a delete appends one marked 1, so a version is live only when
// it is the newest of its identity and not a delete (runtime/FORMATS.md,
// "Tombstones"). The identity column and the tombstone file are all it takes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <storage_native/manifest.hpp>

namespace brintdb::compaction {

// The column holding the model's identity: the one named `id`, else the
// first auto-generated field. Of auto fields the manifest names only the
// integer ones (by their sequence floors), so without an `id` column the
// first of those counts only when no uuid or timestamp column, which might
// be an earlier auto field, comes before it. None for a model without an
// identity (a link table) or one whose identity the manifest cannot tell.
const storage_native::ColumnMetadata* identity_column(const storage_native::Manifest& manifest);

// The identity value of each row as bytes: fixed-width slots of `width`
// bytes in `data`, or (width 0) the 16-byte (start, length) entries of
// `offsets` into `data`.
struct IdentityValues {
    std::string_view data;
    std::uint64_t width = 0;
    std::string_view offsets;
};

// Sets `dead[r]` for every row r whose identity has a newer version. Rows
// whose value the files do not hold keep their flag.
void mark_superseded(const IdentityValues& values, std::vector<unsigned char>& dead);

}  // namespace brintdb::compaction
