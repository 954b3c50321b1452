// CRC-32 (IEEE, zlib's `crc32`), the checksum of every other format of a
// data directory, fed in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

namespace brintdb::backup {

inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const Bytef*>(data);
    uLong value = crc;
    // zlib takes a 32-bit length.
    while (size > 0) {
        const auto chunk = static_cast<uInt>(size < (1u << 30) ? size : (1u << 30));
        value = ::crc32(value, bytes, chunk);
        bytes += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(value);
}

inline std::uint32_t crc32_of(const void* data, std::size_t size) { return crc32_update(0, data, size); }

}  // namespace brintdb::backup
