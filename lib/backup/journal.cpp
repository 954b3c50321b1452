#include <backup/journal.hpp>

#include <backup/crc32.hpp>
#include <backup/file_io.hpp>
#include <backup/little_endian.hpp>
#include <json/json_reader.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace brintdb::backup {
namespace {

constexpr std::size_t kHeader = 4;
constexpr std::size_t kCrc = 4;
constexpr unsigned char kOpEarlier = 0;
constexpr unsigned char kOpWrite = 1;
constexpr unsigned char kOpEntry = 2;
// A write header's payload (op, salt, N, S) and its whole frame.
constexpr std::size_t kWritePayload = 1 + 4 + 8 + 4;
constexpr std::size_t kWriteFrame = kHeader + kWritePayload + kCrc;

std::uint64_t le64(std::string_view b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
}

// The frame at `at` whose payload is whole and checked: its payload, and
// where the next frame begins.
std::optional<std::pair<std::string_view, std::size_t>> whole_frame(std::string_view log, std::size_t at) {
    if (at > log.size() || log.size() - at < kHeader) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(log.data()) + at;
    const std::size_t len = le32(b);
    if (len < 3 + kCrc || log.size() - at - kHeader < len) return std::nullopt;
    const std::size_t payload = len - kCrc;
    if (crc32_of(b + kHeader, payload) != le32(b + kHeader + payload)) return std::nullopt;
    return std::pair{log.substr(at + kHeader, payload), at + kHeader + len};
}

// The good write header at `at` (of `salt`, when known), if one is there.
bool write_header_at(std::string_view log, std::size_t at, std::optional<std::uint32_t> salt) {
    if (log.size() - at < kWriteFrame) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(log.data()) + at;
    // Cheap checks first: the torn-tail test tries every offset.
    if (le32(b) != kWritePayload + kCrc || b[kHeader] != kOpWrite) return false;
    if (salt && le32(b + kHeader + 1) != *salt) return false;
    return whole_frame(log, at).has_value();
}

// The CRC-32 of every frame's length field and checksum in `frames`, in
// order; nothing when the frames do not fill it exactly.
std::optional<std::uint32_t> frame_sum(std::string_view frames) {
    std::uint32_t sum = 0;
    std::size_t at = 0;
    while (at < frames.size()) {
        if (frames.size() - at < kHeader) return std::nullopt;
        const std::size_t len = le32(reinterpret_cast<const unsigned char*>(frames.data()) + at);
        if (len < kCrc || frames.size() - at - kHeader < len) return std::nullopt;
        const std::size_t end = at + kHeader + len;
        sum = crc32_update(sum, frames.data() + at, kHeader);
        sum = crc32_update(sum, frames.data() + end - kCrc, kCrc);
        at = end;
    }
    return sum;
}

// Whether the bad bytes at the start of `rest` are a torn last write: what a
// crash, or a write still going on, leaves. Only the last write can be torn,
// so a later write (a good header of the journal's `salt`; before the first
// write, also a whole entry of the earlier form) behind them makes them
// damage. The database's own log reader draws the same line.
bool torn_tail(std::string_view rest, std::optional<std::uint32_t> salt) {
    const std::size_t last = rest.find_last_not_of('\0');
    if (last == std::string_view::npos) return true;
    const std::size_t filled = last + 1;
    for (std::size_t at = 1; at < filled; ++at) {
        if (write_header_at(rest, at, salt)) return false;
        const bool earlier = !salt && rest.size() - at > kHeader && rest[at + kHeader] == static_cast<char>(kOpEarlier);
        if (earlier && decode_journal_frame(rest, at)) return false;
    }
    return true;
}

// The common form of a record's pairs, `[["Model",12],...]` with no escape
// in a name, read without a JSON parser: a journal holds two such records a
// transaction. Nothing when the text is of any other form.
std::optional<std::map<std::string, std::uint64_t>> plain_pairs(std::string_view json) {
    std::size_t at = 0;
    auto skip = [&] {
        while (at < json.size() && (json[at] == ' ' || json[at] == '\n' || json[at] == '\t' || json[at] == '\r')) ++at;
    };
    auto take = [&](char c) {
        skip();
        if (at >= json.size() || json[at] != c) return false;
        ++at;
        return true;
    };
    std::map<std::string, std::uint64_t> pairs;
    if (!take('[')) return std::nullopt;
    if (take(']')) return skip(), at == json.size() ? std::optional(pairs) : std::nullopt;
    do {
        if (!take('[') || !take('"')) return std::nullopt;
        const std::size_t end = json.find_first_of("\"\\", at);
        if (end == std::string_view::npos || json[end] != '"') return std::nullopt;
        const std::string_view name = json.substr(at, end - at);
        at = end + 1;
        if (!take(',')) return std::nullopt;
        skip();
        std::uint64_t n = 0;
        const std::size_t digits = at;
        while (at < json.size() && json[at] >= '0' && json[at] <= '9') {
            const auto d = static_cast<std::uint64_t>(json[at] - '0');
            if (n > (UINT64_MAX - d) / 10 || (at > digits && n == 0)) return std::nullopt;
            n = n * 10 + d;
            ++at;
        }
        if (at == digits || !take(']')) return std::nullopt;
        pairs.emplace(std::string(name), n);
    } while (take(','));
    if (!take(']')) return std::nullopt;
    skip();
    if (at != json.size()) return std::nullopt;
    return pairs;
}

}  // namespace

JournalStamp journal_stamp(const struct stat& st) {
    auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {true, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<JournalFrame> decode_journal_frame(std::string_view log, std::size_t at) {
    if (at > log.size() || log.size() - at < kHeader) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(log.data()) + at;
    const std::size_t len = le32(b);
    // Cheap checks first: the torn-tail test tries every offset.
    if (len < 3 + kCrc || log.size() - at - kHeader < len) return std::nullopt;
    if (b[kHeader] != kOpEarlier && b[kHeader] != kOpEntry) return std::nullopt;
    const std::size_t payload = len - kCrc;
    const std::size_t name_len = static_cast<std::size_t>(b[kHeader + 1]) | static_cast<std::size_t>(b[kHeader + 2]) << 8;
    if (3 + name_len > payload) return std::nullopt;
    if (crc32_of(b + kHeader, payload) != le32(b + kHeader + payload)) return std::nullopt;
    const std::string_view name = log.substr(at + kHeader + 3, name_len);
    if (!json::is_utf8(name)) return std::nullopt;
    return JournalFrame{name, log.substr(at + kHeader + 3 + name_len, payload - 3 - name_len), at + kHeader + len};
}

std::optional<JournalUnit> decode_journal_unit(std::string_view log, std::size_t at) {
    const auto frame = whole_frame(log, at);
    if (!frame) return std::nullopt;
    const std::string_view payload = frame->first;
    if (payload[0] == static_cast<char>(kOpEarlier)) {
        auto entry = decode_journal_frame(log, at);
        if (!entry) return std::nullopt;
        return JournalUnit{{*entry}, std::nullopt, entry->next};
    }
    if (payload[0] != static_cast<char>(kOpWrite) || payload.size() != kWritePayload) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    const std::uint32_t salt = le32(p + 1);
    const std::uint64_t n = le64(payload.substr(5, 8));
    const std::uint32_t sum = le32(p + 13);
    const std::size_t begin = frame->second;
    if (n > log.size() - begin) return std::nullopt;
    const std::string_view frames = log.substr(begin, static_cast<std::size_t>(n));
    if (frame_sum(frames) != sum) return std::nullopt;
    JournalUnit unit{{}, salt, begin + frames.size()};
    for (std::size_t in = begin; in < unit.next;) {
        auto entry = decode_journal_frame(log, in);
        if (!entry || log[in + kHeader] != static_cast<char>(kOpEntry) || entry->next > unit.next) return std::nullopt;
        unit.frames.push_back(*entry);
        in = entry->next;
    }
    return unit;
}

LogWrites read_log_writes(std::string_view log, std::size_t from, std::optional<std::uint32_t> salt) {
    LogWrites writes;
    writes.end = from;
    while (auto unit = decode_journal_unit(log, writes.end)) {
        // Entries of the earlier form only come before the first write, and
        // every write carries the first one's salt.
        if (salt && unit->salt != salt) break;
        if (unit->salt) salt = unit->salt;
        writes.frames.insert(writes.frames.end(), unit->frames.begin(), unit->frames.end());
        writes.end = unit->next;
    }
    if (writes.end < log.size() && !torn_tail(log.substr(writes.end), salt)) {
        writes.damage = fmt::format("the frame at byte {} is damaged and more records follow it", writes.end);
    }
    writes.salt = salt;
    return writes;
}

std::optional<std::map<std::string, std::uint64_t>> journal_pairs(std::string_view json) {
    if (auto pairs = plain_pairs(json)) return pairs;
    const auto list = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::map<std::string, std::uint64_t> pairs;
    for (const auto& pair : list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_number_unsigned()) {
            return std::nullopt;
        }
        pairs.emplace(pair[0].get<std::string>(), pair[1].get<std::uint64_t>());
    }
    return pairs;
}

JournalImage parse_journal(std::string bytes, const JournalStamp& stamp, const JournalImage* earlier) {
    JournalImage image;
    std::size_t at = 0;
    if (earlier && earlier->stamp.exists && stamp.exists && earlier->stamp.dev == stamp.dev &&
        earlier->stamp.ino == stamp.ino && earlier->damage.empty() && !earlier->intents &&
        std::string_view(bytes).starts_with(earlier->frames)) {
        image = *earlier;
        at = earlier->frames.size();
    }
    image.stamp = stamp;
    auto& epochs = image.reading_epochs;
    auto& current = image.reading_rows;
    // Reads one record of a unit that ends at `unit_end`; false when it
    // ends the reading.
    auto take = [&](const JournalFrame& frame, std::size_t frame_at, std::size_t unit_end) {
        const std::string_view name = frame.name;
        auto damaged = [&](std::string_view why) {
            image.damage = fmt::format("the record at byte {} ({}) {}", frame_at, name, why);
            return false;
        };
        if (!name.starts_with('_')) {
            const auto epoch = epochs.find(std::string(name));
            if (epoch == epochs.end()) return damaged("is a row of a model no epoch record before it names");
            // A payload too short for its row index is passed over, as the
            // open's replay passes it over.
            if (frame.bytes.size() >= 9) current.push_back({{std::string(name), epoch->second}, le64(frame.bytes)});
            image.anchored = true;
            return true;
        }
        auto pairs = journal_pairs(frame.bytes);
        if (!pairs) return damaged("is not a list of [model, row count] pairs");
        if (name == "_txn_epoch") {
            current.clear();
            epochs = std::move(*pairs);
        } else if (name == "_txn") {
            image.committed_end = unit_end;
            for (auto& [model, row] : current) image.rows[std::move(model)].push_back(row);
            current.clear();
            epochs.clear();
            image.open.clear();
            image.anchored = true;
        } else if (name == "_txn_intent") {
            // A journal of earlier writers, which such a writer never
            // empties: its cut follows it on its own (consistent_cut.cpp).
            image.intents = true;
            return false;
        } else if (name == "_txn_end") {
            current.clear();
            epochs.clear();
            image.open = std::move(*pairs);
        }
        return true;
    };
    bool reading = true;
    while (reading) {
        auto unit = decode_journal_unit(bytes, at);
        // Entries of the earlier form only come before the first write, and
        // every write carries the first one's salt.
        if (!unit || (image.salt && unit->salt != image.salt)) break;
        if (unit->salt) image.salt = unit->salt;
        std::size_t frame_at = unit->salt ? at + kWriteFrame : at;
        for (const auto& frame : unit->frames) {
            if (!take(frame, frame_at, unit->next)) {
                reading = false;
                break;
            }
            frame_at = frame.next;
        }
        if (reading) at = unit->next;
    }
    if (image.damage.empty() && !image.intents && at < bytes.size() &&
        !torn_tail(std::string_view(bytes).substr(at), image.salt)) {
        image.damage = fmt::format("the frame at byte {} is damaged and more records follow it", at);
    }
    bytes.resize(at);
    image.frames = std::move(bytes);
    return image;
}

BackupResult<JournalImage> read_journal(const std::filesystem::path& path, const JournalImage* earlier) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return parse_journal({}, {});
        return std::unexpected(BackupError::Io(last_error()));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(BackupError::Io(last_error()));
    const JournalStamp stamp = journal_stamp(st);
    // No further than the size just taken: the bytes are then those of the
    // state the stamp names, or a prefix of it that a cut left.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    if (auto ec = read_full(fd.get(), bytes.data(), bytes.size(), got)) return std::unexpected(BackupError::Io(ec));
    bytes.resize(got);
    return parse_journal(std::move(bytes), stamp, earlier);
}

}  // namespace brintdb::backup
