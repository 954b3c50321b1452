#pragma once

// The durable change feed: an append-only log of change records in one file,
// one self-checking frame per record, numbered by consecutive sequence
// numbers that continue across restarts. The frame format is specified in
// runtime/FORMATS.md; the Rust runtime's broker writes the same bytes.

#include <io/io_error.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::changefeed {

// Stored as one byte; writers send the same bytes to the coordinator.
enum class ChangeKind : std::uint8_t {
    Inserted = 0,
    Updated = 1,
    Deleted = 2,
    Linked = 3,
};

struct BrokerRecord {
    std::uint64_t seq = 0;
    std::uint64_t row_index = 0;
    ChangeKind kind = ChangeKind::Inserted;
    std::string model_tag;
    std::vector<std::uint8_t> row_bytes;

    bool operator==(const BrokerRecord&) const = default;
};

// The broker's own per-record sync: `Always` syncs at the end of every
// `record`; `Never` leaves syncing to the owner's `flush`.
enum class FsyncPolicy { Always, Never };

inline constexpr std::size_t kMaxModelTagBytes = 0xFFFF;

struct DecodedFrame {
    BrokerRecord record;
    std::size_t consumed = 0;
};

// The record must fit the format (a tag of at most 65,535 bytes, a frame
// length that fits 32 bits); `DurableBroker::record` checks that first.
std::vector<std::uint8_t> encode_frame(const BrokerRecord& record);

// std::nullopt when `bytes` holds only the start of a frame.
std::expected<std::optional<DecodedFrame>, IoError> decode_frame(std::span<const std::uint8_t> bytes);

class DurableBroker {
public:
    // Opens or creates the log, cuts a torn tail and recovers the bounds. A
    // damaged whole frame anywhere makes the open fail and leaves the file as
    // it was.
    static std::expected<DurableBroker, IoError> open(const std::filesystem::path& path, FsyncPolicy policy);

    // (first, next) sequence numbers of the log at `path`: (0, 1) when it does
    // not exist, (1, 1) when it holds no whole frame.
    static std::expected<std::pair<std::uint64_t, std::uint64_t>, IoError> scan_bounds(
        const std::filesystem::path& path);
    // Length of the prefix made of whole, valid frames.
    static std::expected<std::uint64_t, IoError> valid_prefix_len(const std::filesystem::path& path);

    DurableBroker(DurableBroker&& other) noexcept;
    DurableBroker& operator=(DurableBroker&& other) noexcept;
    DurableBroker(const DurableBroker&) = delete;
    DurableBroker& operator=(const DurableBroker&) = delete;
    ~DurableBroker();

    // Appends one record and returns its sequence number. On failure nothing
    // of the record stays in the log and the sequence number is not used.
    std::expected<std::uint64_t, IoError> record(std::string_view model_tag, std::uint64_t row_index,
                                                 ChangeKind kind, std::vector<std::uint8_t> row_bytes);

    // Forces everything appended so far to stable storage.
    std::expected<void, IoError> flush();

    // Sequence number of the last record, 0 for a log without records.
    std::uint64_t watermark() const { return next_seq_ - 1; }
    std::uint64_t first_seq() const { return first_seq_; }
    const std::filesystem::path& path() const { return path_; }

    // A point in the log that the owner can return to, dropping the records
    // appended after it (records it decided not to acknowledge).
    struct Mark {
        std::uint64_t end_offset = 0;
        std::uint64_t next_seq = 0;
        std::uint64_t first_seq = 0;
    };
    Mark mark() const { return Mark{end_offset_, next_seq_, first_seq_}; }
    std::expected<void, IoError> rollback(const Mark& mark);

private:
    DurableBroker(std::filesystem::path path, int fd, FsyncPolicy policy, std::uint64_t first_seq,
                  std::uint64_t next_seq, std::uint64_t end_offset);
    std::expected<void, IoError> cut_to(std::uint64_t offset);

    std::filesystem::path path_;
    int fd_ = -1;
    FsyncPolicy fsync_policy_ = FsyncPolicy::Never;
    std::uint64_t first_seq_ = 0;
    std::uint64_t next_seq_ = 1;
    // Where the next frame starts: the end of the last whole frame.
    std::uint64_t end_offset_ = 0;
    // Set when a failed append could not be cut off again; the next append
    // cuts first.
    bool tail_dirty_ = false;
};

}  // namespace brintdb::changefeed
