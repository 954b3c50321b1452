// One cut across every model of a data directory taken while a writer runs.
//
// A transaction of the generated database writes, in this order: an intent
// record per model it touches into `_txn_journal.log` (the model's row count
// before the transaction, synced before any of its rows is written), the
// rows of every touched model (column values, then the anchor byte), and a
// commit record. An open after a crash cuts every model of an intent not
// followed by a commit (or end) record back to its mark. A backup carries no
// journal, so it must make that cut itself, at one moment for all models:
//
// 1. read the journal as far as its size right then (the models under an
//    open intent, with their marks);
// 2. count every model's anchor, twice;
// 3. read the journal again, as far as its size then.
//
// When the journal did not change in between and both counts agree,
// every model held exactly those rows at one moment between the two counts,
// and the open intents were the same throughout: the cut is those counts,
// with each model under an open intent taken at its mark.
//
// A writer that never leaves such a moment (transactions back to back)
// gets, after a bounded wait, the cut of the last attempt's journal window:
// each model at its count, but no further than the first mark any
// transaction open in that window recorded for it. Every such transaction is
// then left out of every model it touched, and every transaction committed
// before the window is in whole.
#include <backup/backup.hpp>

#include <backup/crc32.hpp>
#include <validation/unicode.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace brintdb::backup {
namespace fs = std::filesystem;

namespace {

// The directory the generated database gives a model: its name with an
// underscore before every capital but the first, ASCII capitals lowered.
std::string model_dir_name(std::string_view model) {
    namespace u = validation::unicode;
    std::string out;
    std::size_t index = 0;
    for (char32_t c : u::decode_utf8(model)) {
        const bool ascii_upper = c >= U'A' && c <= U'Z';
        if ((ascii_upper || (c >= 0x80 && u::is_uppercase(c))) && index != 0) out.push_back('_');
        u::append_utf8(out, ascii_upper ? c - U'A' + U'a' : c);
        ++index;
    }
    return out;
}

std::uint32_t le32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// What identifies one state of the journal file: any write changes it.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// A journal record's [model, row count] pairs. The open reads an
// unreadable list as an empty one; so does this.
std::map<std::string, std::uint64_t> parse_pairs(std::string_view json) {
    std::map<std::string, std::uint64_t> pairs;
    const auto list = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!list.is_array()) return pairs;
    for (const auto& pair : list) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_number_unsigned()) {
            pairs.emplace(pair[0].get<std::string>(), pair[1].get<std::uint64_t>());
        }
    }
    return pairs;
}

// Follows the journal from where it last stopped: the open intents, and the
// first mark each model got from an intent since `start_window`. The
// journal is emptied only when a database opens it, so it can be long;
// only the intents after the last commit or end record are ever parsed.
class JournalFollower {
public:
    explicit JournalFollower(fs::path path) : path_(std::move(path)) {}

    BackupResult<Stamp> read() {
        Stamp stamp;
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::unexpected(BackupError::Io(last_error()));
            reset(stamp);
            return stamp;
        }
        stamp = {true, st.st_dev, st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        // A new writer's open empties the journal: start again from its start.
        if (!stamp_.exists || stamp.dev != stamp_.dev || stamp.ino != stamp_.ino ||
            static_cast<std::uint64_t>(stamp.size) < consumed_) {
            reset(stamp);
        }
        stamp_ = stamp;
        // A frame left unfinished last time is read again from its start.
        pending_.clear();
        Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return std::unexpected(BackupError::Io(last_error()));
        if (::lseek(fd.get(), static_cast<off_t>(consumed_), SEEK_SET) == static_cast<off_t>(-1)) {
            return std::unexpected(BackupError::Io(last_error()));
        }
        // No further than the size just taken: the records are then those
        // of the state the stamp names, not some a writer appended since.
        std::uint64_t left = static_cast<std::uint64_t>(stamp.size) - consumed_;
        std::vector<char> chunk(1 << 20);
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            std::size_t got = 0;
            if (auto ec = read_full(fd.get(), chunk.data(), want, got)) return std::unexpected(BackupError::Io(ec));
            pending_.append(chunk.data(), got);
            take_frames();
            if (got < want) break;
            left -= got;
        }
        return stamp;
    }

    // Later intents are recorded as the window's marks, on top of the
    // transactions open now.
    void start_window() {
        window_marks_ = open();
        window_reset_ = false;
        in_window_ = true;
    }
    std::map<std::string, std::uint64_t> open() const {
        std::map<std::string, std::uint64_t> marks = open_base_;
        // A model already open keeps its first mark.
        for (const auto& intent : open_intents_) marks.merge(parse_pairs(intent));
        return marks;
    }
    const std::map<std::string, std::uint64_t>& window_marks() const { return window_marks_; }
    bool window_reset() const { return window_reset_; }

private:
    void reset(const Stamp& stamp) {
        // Only a journal that was there loses what the window saw of it.
        if (stamp_.exists) window_reset_ = true;
        stamp_ = stamp;
        consumed_ = 0;
        pending_.clear();
        open_base_.clear();
        open_intents_.clear();
    }

    // Applies every whole frame with a good checksum. A frame still being
    // written (or torn by a crash, which the next open drops) ends the
    // reading; its bytes are read again next time.
    void take_frames() {
        std::size_t at = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
        while (pending_.size() - at >= 4) {
            const std::uint32_t len = le32(bytes + at);
            if (len < 4 || pending_.size() - at - 4 < len) break;
            const std::size_t payload = len - 4;
            const unsigned char* p = bytes + at + 4;
            if (crc32_of(p, payload) != le32(p + payload)) break;
            apply(std::string_view(reinterpret_cast<const char*>(p), payload));
            at += 4 + len;
        }
        consumed_ += at;
        pending_.erase(0, at);
    }

    // A payload: u8 op, u16 name length, the name, then the record's bytes,
    // here a JSON list of [model, row count] pairs.
    void apply(std::string_view payload) {
        if (payload.size() < 3) return;
        const std::size_t name_len =
            static_cast<unsigned char>(payload[1]) | static_cast<std::size_t>(static_cast<unsigned char>(payload[2])) << 8;
        if (payload.size() - 3 < name_len) return;
        const std::string_view name = payload.substr(3, name_len);
        const std::string_view pairs = payload.substr(3 + name_len);
        if (name == "_txn_intent") {
            open_intents_.emplace_back(pairs);
            if (in_window_) window_marks_.merge(parse_pairs(pairs));
        } else if (name == "_txn") {
            open_base_.clear();
            open_intents_.clear();
        } else if (name == "_txn_end") {
            open_base_ = parse_pairs(pairs);
            open_intents_.clear();
        }
    }

    fs::path path_;
    Stamp stamp_;
    std::uint64_t consumed_ = 0;
    std::string pending_;
    std::map<std::string, std::uint64_t> open_base_;
    std::vector<std::string> open_intents_;
    std::map<std::string, std::uint64_t> window_marks_;
    bool in_window_ = false;
    bool window_reset_ = false;
};

// The count of each model, no further than the mark of the model named
// `marks` maps it to.
std::vector<std::uint64_t> bounded(const std::vector<ModelLayout>& layouts, std::vector<std::uint64_t> rows,
                                   const std::map<std::string, std::uint64_t>& marks) {
    for (const auto& [model, mark] : marks) {
        const std::string dir = model_dir_name(model);
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            if (layouts[i].dir == dir) rows[i] = std::min(rows[i], mark);
        }
    }
    return rows;
}

}  // namespace

BackupResult<std::vector<std::uint64_t>> consistent_rows(const fs::path& data_dir,
                                                         const std::vector<ModelLayout>& layouts, int attempts) {
    auto count = [&] {
        std::vector<std::uint64_t> rows;
        rows.reserve(layouts.size());
        for (const auto& layout : layouts) rows.push_back(anchored_rows(data_dir, layout));
        return rows;
    };
    JournalFollower journal(data_dir / "_txn_journal.log");
    for (int attempt = 1;; ++attempt) {
        auto before = journal.read();
        if (!before) return std::unexpected(before.error());
        journal.start_window();
        const std::vector<std::uint64_t> first = count();
        std::vector<std::uint64_t> rows = count();
        auto after = journal.read();
        if (!after) return std::unexpected(after.error());
        if (*after == *before && rows == first) return bounded(layouts, std::move(rows), journal.open());
        if (attempt >= attempts) {
            if (journal.window_reset()) break;
            return bounded(layouts, std::move(rows), journal.window_marks());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(attempt * 20, 1000)));
    }
    return std::unexpected(BackupError::Layout(
        "the transaction journal was emptied while the backup ran (the database was opened again); retry"));
}

}  // namespace brintdb::backup
