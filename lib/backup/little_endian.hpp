#pragma once

// Little-endian integers of the stored formats the backup reads.

#include <cstdint>

namespace brintdb::backup {

inline std::uint32_t le32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace brintdb::backup
