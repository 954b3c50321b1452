// The backup archive container.
//
//   offset 0        8 bytes  magic "BRINTBK1"
//   offset 8        4 bytes  N, the header length, u32 little-endian
//   offset 12       N bytes  the header: one ArchiveHeader as compact JSON
//   offset 12+N     P bytes  one file tail per `files` entry, in list order:
//                            the bytes [base_len, len) of that data file
//   offset 12+N+P   4 bytes  (container version 2) CRC-32 of the bytes
//                            [0, 12+N), little-endian; the archive ends here
//
// No compression or alignment; the header is the only index. The compact
// header lists every key in declared order and `base_row_counts` sorted, so
// one header always encodes to the same bytes. An archive is written under
// "<path>.tmp", synced, and renamed into place; a write that fails removes
// the temporary file again.
//
// Container version 2 (written since checksums were added) changes the
// header in two ways: every `files` entry carries `crc32`, the CRC-32 (IEEE,
// as zlib computes it) of its tail as 8 lowercase hexadecimal digits, and an
// entry may carry `whole: true`, whose tail is the file's whole content and
// replaces what earlier archives of the chain restored (a manifest, which
// its writer replaces rather than extends). The checksums are computed while
// the tails are copied; the header is written with zeros in their place
// first and again, at the same length, once they are known. The trailer
// protects the preamble and the header. Version 1 archives carry neither
// key nor trailer and are still read; their contents cannot be verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <backup/error.hpp>
#include <backup/file_io.hpp>

namespace brintdb::backup {

inline constexpr std::uint32_t CONTAINER_VERSION = 2;
// The container version before checksums; still read.
inline constexpr std::uint32_t kUncheckedContainerVersion = 1;
inline constexpr std::string_view kMagic = "BRINTBK1";

struct ModelMeta {
    std::string dir;
    std::uint32_t format_version = 1;
    std::uint32_t engine_version = 1;
    std::uint64_t compaction_epoch = 0;
    std::uint64_t row_count = 0;

    friend bool operator==(const ModelMeta&, const ModelMeta&) = default;
};

struct FileEntry {
    FileEntry() = default;
    FileEntry(std::string path, std::uint64_t len, std::uint64_t base_len = 0,
              std::optional<std::uint32_t> crc32 = std::nullopt, bool whole = false)
        : path(std::move(path)), len(len), base_len(base_len), crc32(crc32), whole(whole) {}

    std::string path;  // relative to the data directory, '/'-separated
    std::uint64_t len = 0;
    std::uint64_t base_len = 0;
    std::optional<std::uint32_t> crc32;  // of the tail; version 2 on
    bool whole = false;                  // the tail replaces the file

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct BaseRef {
    std::string chain_id;
    std::uint32_t sequence = 0;
    std::map<std::string, std::uint64_t> base_row_counts;

    friend bool operator==(const BaseRef&, const BaseRef&) = default;
};

struct ArchiveHeader {
    std::uint32_t container_version = CONTAINER_VERSION;
    std::vector<ModelMeta> models;
    std::vector<FileEntry> files;
    std::string chain_id;
    std::uint32_t sequence = 0;
    std::optional<BaseRef> base;
    std::uint64_t base_offset = 0;

    friend bool operator==(const ArchiveHeader&, const ArchiveHeader&) = default;
};

// The compact form stored in archives.
std::string encode_header(const ArchiveHeader& header);
// The indented form `backup list --json` prints (two spaces a level).
std::string encode_header_pretty(const ArchiveHeader& header);
BackupResult<ArchiveHeader> decode_header(std::string_view text);

// Tails whose bytes come from memory instead of the data file, by path: a
// manifest is replaced whole by its writer, so the snapshot keeps the bytes
// it parsed rather than copying whatever file stands there later.
using HeldContents = std::map<std::string, std::string>;
// Tails copied from files the snapshot opened when it measured them, by
// path: a compaction may put another tree in a model's place before the
// copy, which must come from the tree that was measured.
using HeldFiles = std::map<std::string, std::shared_ptr<const Fd>>;

BackupResult<ArchiveHeader> read_header(const std::filesystem::path& archive);

// An archive open at its first payload byte.
class ArchiveInput {
public:
    explicit ArchiveInput(Fd fd) : fd_(std::move(fd)) {}
    // Reads up to `size` bytes, fewer only at the end of the archive.
    std::error_code read(char* data, std::size_t size, std::size_t& got);

private:
    Fd fd_;
    std::vector<char> buffer_ = std::vector<char>(8192);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

struct OpenArchive {
    ArchiveHeader header;
    ArchiveInput input;
};

// Whether the archive's header and tails carry checksums, which every
// reader then verifies.
bool is_checksummed(const ArchiveHeader& header);

BackupResult<OpenArchive> open_archive(const std::filesystem::path& archive);

// Writes the container; returns the payload bytes written. A tail neither
// held nor open is read from its file under `data_dir`. A failure leaves no
// temporary file behind.
BackupResult<std::uint64_t> write_archive(const std::filesystem::path& archive, const ArchiveHeader& header,
                                          const std::filesystem::path& data_dir, const HeldContents& held = {},
                                          const HeldFiles& open_files = {});

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// A path between double quotes with backslash escapes, as messages show it.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace brintdb::backup
