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

std::uint64_t le64(std::string_view b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return v;
}

// Whether the bad frame at the start of `rest` is a torn tail: what a crash,
// or a write still going on, leaves (the database's own log reader draws the
// same line).
bool torn_tail(std::string_view rest) {
    const std::size_t last = rest.find_last_not_of('\0');
    if (last == std::string_view::npos) return true;
    const std::size_t filled = last + 1;
    if (rest.size() >= kHeader &&
        kHeader + le32(reinterpret_cast<const unsigned char*>(rest.data())) < filled) {
        return false;
    }
    // A length damaged in the middle seems to cover the rest too; a whole
    // frame behind it tells the two apart.
    for (std::size_t at = 1; at < filled; ++at) {
        if (decode_journal_frame(rest, at)) return false;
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
    if (len < 3 + kCrc || log.size() - at - kHeader < len || b[kHeader] != 0) return std::nullopt;
    const std::size_t payload = len - kCrc;
    const std::size_t name_len = static_cast<std::size_t>(b[kHeader + 1]) | static_cast<std::size_t>(b[kHeader + 2]) << 8;
    if (3 + name_len > payload) return std::nullopt;
    if (crc32_of(b + kHeader, payload) != le32(b + kHeader + payload)) return std::nullopt;
    const std::string_view name = log.substr(at + kHeader + 3, name_len);
    if (!json::is_utf8(name)) return std::nullopt;
    return JournalFrame{name, log.substr(at + kHeader + 3 + name_len, payload - 3 - name_len), at + kHeader + len};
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
    while (auto frame = decode_journal_frame(bytes, at)) {
        const std::string_view name = frame->name;
        auto damaged = [&](std::string_view why) {
            image.damage = fmt::format("the record at byte {} ({}) {}", at, name, why);
        };
        if (!name.starts_with('_')) {
            const auto epoch = epochs.find(std::string(name));
            if (epoch == epochs.end()) {
                damaged("is a row of a model no epoch record before it names");
                break;
            }
            // A payload too short for its row index is passed over, as the
            // open's replay passes it over.
            if (frame->bytes.size() >= 9) current.push_back({{std::string(name), epoch->second}, le64(frame->bytes)});
            image.anchored = true;
            at = frame->next;
            continue;
        }
        auto pairs = journal_pairs(frame->bytes);
        if (!pairs) {
            damaged("is not a list of [model, row count] pairs");
            break;
        }
        if (name == "_txn_epoch") {
            current.clear();
            epochs = std::move(*pairs);
        } else if (name == "_txn") {
            image.committed_end = frame->next;
            for (auto& [model, row] : current) image.rows[std::move(model)].push_back(row);
            current.clear();
            epochs.clear();
            image.open.clear();
            image.anchored = true;
        } else if (name == "_txn_intent") {
            // A journal of earlier writers, which such a writer never
            // empties: its cut follows it on its own (consistent_cut.cpp).
            image.intents = true;
            break;
        } else if (name == "_txn_end") {
            current.clear();
            epochs.clear();
            image.open = std::move(*pairs);
        }
        at = frame->next;
    }
    if (image.damage.empty() && !image.intents && at < bytes.size() && !torn_tail(std::string_view(bytes).substr(at))) {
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
