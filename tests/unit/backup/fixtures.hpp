#pragma once

// Small data directories built in the test: a manifest, an anchor and the
// column files, written byte by byte.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <zlib.h>

#include "temp_dir.hpp"

namespace brintdb::backup::testing {

inline std::string le64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

inline std::string le32(std::uint32_t v) { return le64(v).substr(0, 4); }

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One transaction-journal frame: u32 length, the payload (op 0, u16 name
// length, the name, the record's bytes), CRC-32 of the payload.
inline std::string journal_frame(const std::string& name, const std::string& pairs_json) {
    std::string payload = std::string(1, '\0') + le32(static_cast<std::uint32_t>(name.size())).substr(0, 2) + name +
                          pairs_json;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    return le32(static_cast<std::uint32_t>(payload.size() + 4)) + payload + le32(static_cast<std::uint32_t>(crc));
}

// Entry frames of the earlier form (`journal_frame`) as one write of
// today's form: each frame's kind byte set to 2, behind the header that
// carries `salt`, the frames' length and the CRC-32 of their length fields
// and checksums.
inline std::string as_write(std::string frames, std::uint32_t salt = 0x5eed) {
    std::string sums;
    for (std::size_t at = 0; at < frames.size();) {
        const std::size_t len = static_cast<unsigned char>(frames[at]) | static_cast<unsigned char>(frames[at + 1]) << 8 |
                                static_cast<unsigned char>(frames[at + 2]) << 16 |
                                static_cast<std::size_t>(static_cast<unsigned char>(frames[at + 3])) << 24;
        frames[at + 4] = 2;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(frames.data() + at + 4), static_cast<uInt>(len - 4));
        frames.replace(at + len, 4, le32(static_cast<std::uint32_t>(crc)));
        sums += frames.substr(at, 4) + frames.substr(at + len, 4);
        at += 4 + len;
    }
    const auto sum = crc32(0, reinterpret_cast<const Bytef*>(sums.data()), static_cast<uInt>(sums.size()));
    const std::string payload = std::string(1, '\1') + le32(salt) + le64(frames.size()) + le32(static_cast<std::uint32_t>(sum));
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    return le32(static_cast<std::uint32_t>(payload.size() + 4)) + payload + le32(static_cast<std::uint32_t>(crc)) + frames;
}

// One offsets entry per (start, length).
inline std::string offsets(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> entries) {
    std::string out;
    for (auto [start, length] : entries) out += le64(start) + le64(length);
    return out;
}

inline std::string manifest(const std::string& columns, const std::string& anchor = "null", std::uint64_t epoch = 0) {
    return R"({"row_count":0,"columns":[)" + columns + R"(],"compaction_epoch":)" + std::to_string(epoch) +
           R"(,"schema_version":3,"engine_version":2,"row_anchor":)" + anchor + "}\n";
}

inline std::string fixed_column(const std::string& name, std::uint64_t width, const std::string& path) {
    return R"({"name":")" + name + R"(","column_type":"U64","column_index":0,"value_size":)" + std::to_string(width) +
           R"(,"kind":"Fixed","relative_path":")" + path + R"("})";
}

inline std::string variable_column(const std::string& name, const std::string& path) {
    return R"({"name":")" + name + R"(","column_type":"String","column_index":1,"kind":"Variable","relative_path":")" +
           path + R"("})";
}

// A manifest written with a given compaction epoch (what a compaction does).
inline void set_epoch(const testkit::TempDir& dir, const std::string& model, const std::string& columns,
                      std::uint64_t epoch) {
    dir.write(model + "/manifest.json", manifest(columns, "null", epoch));
}

}  // namespace brintdb::backup::testing
