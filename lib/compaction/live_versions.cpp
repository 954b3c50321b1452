#include <compaction/live_versions.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace brintdb::compaction {
namespace {

using storage_native::ColumnType;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t hash_bytes(const char* p, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    std::uint64_t word = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::memcpy(&word, p, 8);
        h = mix(h ^ word) * 0x9e3779b97f4a7c15ULL;
    }
    if (n > 0) {
        word = 0;
        std::memcpy(&word, p, n);
        h ^= word;
    }
    return mix(h);
}

std::uint64_t le64(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

// Row r's identity value, or none when the files do not hold it.
class Values {
public:
    explicit Values(const IdentityValues& v) : v_(v) {}

    std::uint64_t rows_held() const {
        return v_.width != 0 ? v_.data.size() / v_.width : v_.offsets.size() / 16;
    }

    std::optional<std::string_view> at(std::uint64_t row) const {
        if (v_.width != 0) return v_.data.substr(row * v_.width, v_.width);
        const std::uint64_t start = le64(v_.offsets.data() + row * 16);
        const std::uint64_t length = le64(v_.offsets.data() + row * 16 + 8);
        if (start > v_.data.size() || length > v_.data.size() - start) return std::nullopt;
        return v_.data.substr(start, length);
    }

private:
    const IdentityValues& v_;
};

// An open-addressing set of rows keyed by their values; a slot holds the
// hash's high half, to skip most comparisons, and the row plus one.
struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t row = 0;
};

// A fixed identity of 4 or 8 bytes read as an unsigned integer: when its
// values span a range not much wider than the rows (sequence-assigned ids
// always do), one bit per value of the range stands in for the hash set, and
// the scan runs at about the speed of reading the column. False, with
// nothing marked, when the values are spread too wide for that.
template <class Int>
bool mark_by_bitmap(std::string_view data, std::uint64_t rows, std::vector<unsigned char>& dead) {
    auto at = [&](std::uint64_t row) {
        Int v;
        std::memcpy(&v, data.data() + row * sizeof(Int), sizeof(Int));
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        return v;
    };
    Int low = at(0), high = low;
    for (std::uint64_t r = 1; r < rows; ++r) {
        const Int v = at(r);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const std::uint64_t span = static_cast<std::uint64_t>(high - low);
    if (span >= std::max<std::uint64_t>(rows, 1 << 16) * 64) return false;
    std::vector<std::uint64_t> seen(span / 64 + 1);
    for (std::uint64_t r = rows; r-- > 0;) {
        const std::uint64_t v = static_cast<std::uint64_t>(at(r) - low);
        std::uint64_t& word = seen[v / 64];
        const std::uint64_t bit = std::uint64_t{1} << (v % 64);
        if (word & bit) {
            dead[r] = 1;
        } else {
            word |= bit;
        }
    }
    return true;
}

}  // namespace

const storage_native::ColumnMetadata* identity_column(const storage_native::Manifest& manifest) {
    for (const auto& column : manifest.columns) {
        if (column.name == "id") return &column;
    }
    for (const auto& column : manifest.columns) {
        if (manifest.auto_sequences.contains(column.name)) return &column;
        if (column.column_type.kind == ColumnType::Kind::Uuid || column.column_type.kind == ColumnType::Kind::Timestamp) {
            return nullptr;
        }
    }
    return nullptr;
}

void mark_superseded(const IdentityValues& identity, std::vector<unsigned char>& dead) {
    const Values values(identity);
    const std::uint64_t rows = std::min<std::uint64_t>(dead.size(), values.rows_held());
    if (rows < 2 || rows >= UINT32_MAX) return;
    if (identity.width == 8 && mark_by_bitmap<std::uint64_t>(identity.data, rows, dead)) return;
    if (identity.width == 4 && mark_by_bitmap<std::uint32_t>(identity.data, rows, dead)) return;
    const std::size_t capacity = std::bit_ceil(static_cast<std::size_t>(rows) * 2);
    const std::size_t mask = capacity - 1;
    std::vector<Slot> slots(capacity);

    // Newest first: the first version of an identity met is its newest.
    // Hashes of a block are taken first and their slots fetched ahead, so
    // the probes of a large table do not wait on memory one by one.
    constexpr std::uint64_t kBlock = 16;
    std::uint64_t hashes[kBlock];
    bool present[kBlock];
    for (std::uint64_t end = rows; end > 0;) {
        const std::uint64_t begin = end > kBlock ? end - kBlock : 0;
        for (std::uint64_t r = begin; r < end; ++r) {
            const auto value = values.at(r);
            present[r - begin] = value.has_value();
            if (!value) continue;
            hashes[r - begin] = hash_bytes(value->data(), value->size());
            __builtin_prefetch(&slots[hashes[r - begin] & mask]);
        }
        for (std::uint64_t r = end; r-- > begin;) {
            if (!present[r - begin]) continue;
            const std::uint64_t h = hashes[r - begin];
            const auto tag = static_cast<std::uint32_t>(h >> 32);
            const std::string_view value = *values.at(r);
            for (std::size_t i = h & mask;; i = (i + 1) & mask) {
                Slot& slot = slots[i];
                if (slot.row == 0) {
                    slot = {tag, static_cast<std::uint32_t>(r + 1)};
                    break;
                }
                if (slot.tag == tag && values.at(slot.row - 1) == value) {
                    dead[r] = 1;
                    break;
                }
            }
        }
        end = begin;
    }
}

}  // namespace brintdb::compaction
