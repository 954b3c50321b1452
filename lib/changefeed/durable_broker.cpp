// The change-feed log: broker frames back to back, no header. The byte
// layout, the decoding faults and what `open` keeps or cuts are specified in
// runtime/FORMATS.md ("Replication log"), the one reference shared with the
// Rust runtime's broker; both are checked against the fixtures in
// runtime/brintdb-changefeed/tests/frames/.
//
// Crash safety:
// - A crash mid-append leaves at most one incomplete frame, at the very end.
//   `open` cuts the file back to the end of its last whole frame and syncs the
//   cut before anything new is appended, so torn bytes never end up between
//   two whole frames.
// - A tail of zero bytes (the file grew, its data never reached the disk)
//   is a torn tail too, and is cut the same way.
// - A whole frame whose checksum or contents are wrong is damage, not a torn
//   tail: `open` refuses the log and changes nothing.
// - A failed append or a failed per-record sync is cut off again at once, so
//   a sequence number that was reported as failed never appears in the log.
// - Durability of appended frames is the caller's decision: per record
//   (FsyncPolicy::Always) or through `flush`.

#include "changefeed/durable_broker.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>
#include <utf8/utf8.hpp>

namespace brintdb::changefeed {

namespace {

constexpr std::size_t kFixedPayload = 23;  // seq, row_index, kind, T, R
constexpr std::uint64_t kMaxFrameLength = 0xFFFFFFFFull;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t offset, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return v;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    // zlib takes a 32-bit length; a payload can be longer than that allows in one call.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, bytes.data() + done, static_cast<uInt>(chunk));
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}


IoError truncated() { return IoError::make(IoErrorKind::UnexpectedEof, "truncated broker frame payload"); }

std::expected<std::optional<std::vector<std::uint8_t>>, IoError> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>{};
        return std::unexpected(IoError::from_errno(errno));
    }
    std::vector<std::uint8_t> data;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(code));
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return std::optional<std::vector<std::uint8_t>>{std::move(data)};
}

struct Walk {
    std::uint64_t first = 0;
    std::uint64_t next = 1;
    std::uint64_t prefix_len = 0;
};

// Decodes whole frames from the start; an incomplete frame ends the walk.
std::expected<Walk, IoError> walk_frames(std::span<const std::uint8_t> data) {
    Walk walk;
    std::optional<std::uint64_t> last;
    std::size_t offset = 0;
    while (offset < data.size()) {
        // Zero bytes past the last frame are what a crash leaves when the file
        // grew but its data never reached the disk; no frame starts with them.
        auto rest = data.subspan(offset);
        if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) break;
        auto frame = decode_frame(rest);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) break;
        last = (*frame)->record.seq;
        if (walk.first == 0) walk.first = *last;
        offset += (*frame)->consumed;
    }
    walk.next = last ? *last + 1 : 1;
    if (walk.first == 0) walk.first = walk.next;
    walk.prefix_len = offset;
    return walk;
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) return std::unexpected(IoError::make(IoErrorKind::WriteZero, "failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, IoError> sync_fd(int fd) {
#ifdef __APPLE__
    if (fcntl(fd, F_FULLFSYNC) == 0) return {};
#else
    if (::fsync(fd) == 0) return {};
#endif
    return std::unexpected(IoError::from_errno(errno));
}

std::expected<void, IoError> sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    auto synced = sync_fd(fd);
    ::close(fd);
    return synced;
}

}  // namespace

std::vector<std::uint8_t> encode_frame(const BrokerRecord& record) {
    const std::size_t payload_len = kFixedPayload + record.model_tag.size() + record.row_bytes.size();
    std::vector<std::uint8_t> frame;
    frame.reserve(payload_len + 8);
    put_u32(frame, static_cast<std::uint32_t>(payload_len + 4));
    put_u64(frame, record.seq);
    put_u64(frame, record.row_index);
    frame.push_back(static_cast<std::uint8_t>(record.kind));
    put_u16(frame, static_cast<std::uint16_t>(record.model_tag.size()));
    frame.insert(frame.end(), record.model_tag.begin(), record.model_tag.end());
    put_u32(frame, static_cast<std::uint32_t>(record.row_bytes.size()));
    frame.insert(frame.end(), record.row_bytes.begin(), record.row_bytes.end());
    put_u32(frame, crc32_of(std::span(frame).subspan(4, payload_len)));
    return frame;
}

std::expected<std::optional<DecodedFrame>, IoError> decode_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return std::optional<DecodedFrame>{};
    const std::uint64_t length = get_le(bytes, 0, 4);
    if (length < 4) return std::unexpected(IoError::make(IoErrorKind::InvalidData, "frame too short to contain a checksum"));
    if (bytes.size() < length + 4) return std::optional<DecodedFrame>{};

    const std::size_t p = static_cast<std::size_t>(length - 4);
    std::span<const std::uint8_t> payload = bytes.subspan(4, p);
    if (crc32_of(payload) != get_le(bytes, 4 + p, 4)) {
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "checksum mismatch — broker log corrupted"));
    }
    if (p < 17) return std::unexpected(truncated());
    if (payload[16] >= 4) return std::unexpected(IoError::make(IoErrorKind::InvalidData, "unknown ChangeKind byte"));
    if (p < 19) return std::unexpected(truncated());
    const std::size_t tag_len = static_cast<std::size_t>(get_le(payload, 17, 2));
    if (p < 19 + tag_len) return std::unexpected(truncated());

    DecodedFrame decoded;
    decoded.record.seq = get_le(payload, 0, 8);
    decoded.record.row_index = get_le(payload, 8, 8);
    decoded.record.kind = static_cast<ChangeKind>(payload[16]);
    std::span<const std::uint8_t> tag = payload.subspan(19, tag_len);
    const std::size_t bad_at = utf8::valid_up_to(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
    if (bad_at != tag.size()) {
        return std::unexpected(IoError::make(
            IoErrorKind::InvalidData, fmt::format("invalid utf-8 sequence in model tag from index {}", bad_at)));
    }
    decoded.record.model_tag.assign(tag.begin(), tag.end());
    if (p < kFixedPayload + tag_len) return std::unexpected(truncated());
    const std::size_t row_len = static_cast<std::size_t>(get_le(payload, 19 + tag_len, 4));
    if (p < kFixedPayload + tag_len + row_len) return std::unexpected(truncated());
    auto row = payload.subspan(kFixedPayload + tag_len, row_len);
    decoded.record.row_bytes.assign(row.begin(), row.end());
    decoded.consumed = static_cast<std::size_t>(length + 4);
    return std::optional<DecodedFrame>{std::move(decoded)};
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, IoError> DurableBroker::scan_bounds(
    const std::filesystem::path& path) {
    auto data = read_whole_file(path);
    if (!data) return std::unexpected(data.error());
    if (!*data) return std::pair<std::uint64_t, std::uint64_t>{0, 1};
    auto walk = walk_frames(**data);
    if (!walk) return std::unexpected(walk.error());
    return std::pair{walk->first, walk->next};
}

std::expected<std::uint64_t, IoError> DurableBroker::valid_prefix_len(const std::filesystem::path& path) {
    auto data = read_whole_file(path);
    if (!data) return std::unexpected(data.error());
    if (!*data) return std::uint64_t{0};
    auto walk = walk_frames(**data);
    if (!walk) return std::unexpected(walk.error());
    return walk->prefix_len;
}

std::expected<DurableBroker, IoError> DurableBroker::open(const std::filesystem::path& path, FsyncPolicy policy) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    }

    // Both scans run before the file is created or changed, so a damaged log
    // is refused untouched and a missing one yields first_seq 0.
    auto bounds = scan_bounds(path);
    if (!bounds) return std::unexpected(bounds.error());
    const bool created = bounds->first == 0;

    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    auto fail = [fd](IoError error) {
        ::close(fd);
        return std::unexpected(std::move(error));
    };

    auto prefix = valid_prefix_len(path);
    if (!prefix) return fail(prefix.error());
    if (::ftruncate(fd, static_cast<off_t>(*prefix)) != 0) return fail(IoError::from_errno(errno));
    // The cut must be on disk before new frames follow it, or a crash could
    // leave the torn bytes in the middle of the log.
    if (auto synced = sync_fd(fd); !synced) return fail(synced.error());
    if (created) {
        // A new log's directory entry must be durable too, or every record
        // synced into it could vanish with the entry.
        if (auto synced = sync_directory(parent); !synced) return fail(synced.error());
    }
    return DurableBroker(path, fd, policy, bounds->first, bounds->second, *prefix);
}

DurableBroker::DurableBroker(std::filesystem::path path, int fd, FsyncPolicy policy, std::uint64_t first_seq,
                             std::uint64_t next_seq, std::uint64_t end_offset)
    : path_(std::move(path)),
      fd_(fd),
      fsync_policy_(policy),
      first_seq_(first_seq),
      next_seq_(next_seq),
      end_offset_(end_offset) {}

DurableBroker::DurableBroker(DurableBroker&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      fsync_policy_(other.fsync_policy_),
      first_seq_(other.first_seq_),
      next_seq_(other.next_seq_),
      end_offset_(other.end_offset_),
      tail_dirty_(other.tail_dirty_) {}

DurableBroker& DurableBroker::operator=(DurableBroker&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        fsync_policy_ = other.fsync_policy_;
        first_seq_ = other.first_seq_;
        next_seq_ = other.next_seq_;
        end_offset_ = other.end_offset_;
        tail_dirty_ = other.tail_dirty_;
    }
    return *this;
}

DurableBroker::~DurableBroker() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> DurableBroker::cut_to(std::uint64_t offset) {
    if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) {
        tail_dirty_ = true;
        return std::unexpected(IoError::from_errno(errno));
    }
    tail_dirty_ = false;
    return {};
}

std::expected<std::uint64_t, IoError> DurableBroker::record(std::string_view model_tag, std::uint64_t row_index,
                                                            ChangeKind kind, std::vector<std::uint8_t> row_bytes) {
    if (model_tag.size() > kMaxModelTagBytes) {
        return std::unexpected(IoError::make(
            IoErrorKind::InvalidInput,
            fmt::format("model tag of {} bytes is longer than the change feed's limit of 65535", model_tag.size())));
    }
    if (kFixedPayload + model_tag.size() + row_bytes.size() + 4 > kMaxFrameLength) {
        return std::unexpected(IoError::make(
            IoErrorKind::InvalidInput,
            fmt::format("row of {} bytes does not fit a change-feed frame", row_bytes.size())));
    }
    if (tail_dirty_) {
        if (auto cut = cut_to(end_offset_); !cut) return std::unexpected(cut.error());
    }

    BrokerRecord rec{next_seq_, row_index, kind, std::string(model_tag), std::move(row_bytes)};
    std::vector<std::uint8_t> frame = encode_frame(rec);
    auto written = write_all(fd_, frame);
    if (written && fsync_policy_ == FsyncPolicy::Always) {
        // Per-record durability was asked for: the record counts only once synced.
        written = sync_fd(fd_);
    }
    if (!written) {
        // Best effort: a failed cut is retried before the next append.
        (void)cut_to(end_offset_);
        return std::unexpected(written.error());
    }
    end_offset_ += frame.size();
    ++next_seq_;
    if (first_seq_ == 0) first_seq_ = rec.seq;
    return rec.seq;
}

std::expected<void, IoError> DurableBroker::flush() {
    // The owner's durability point: everything appended so far reaches disk.
    return sync_fd(fd_);
}

std::expected<void, IoError> DurableBroker::rollback(const Mark& mark) {
    // The bounds go back first: when the cut fails, the next append retries it
    // at the mark, so the dropped records are never followed by new ones.
    end_offset_ = mark.end_offset;
    next_seq_ = mark.next_seq;
    first_seq_ = mark.first_seq;
    return cut_to(mark.end_offset);
}

}  // namespace brintdb::changefeed
