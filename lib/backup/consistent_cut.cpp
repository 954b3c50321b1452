// One cut across every store (model and link table) of a data directory
// taken while a writer runs.
//
// A transaction of the generated database commits in two steps: one write
// to `_txn_journal.log` of its `_txn_epoch` record, every row's log record
// and its `_txn` commit record, synced (the commit point); then every touched
// model's columns and anchor, one model after another, unsynced. Until a
// checkpoint syncs those files the journal holds the rows, and an open
// replays the committed rows a model's files lack. So a backup carries,
// beside each model's committed rows, the journal that the restored
// directory's first open replays:
//
// 1. read the journal (J0);
// 2. count every model's anchor, with the stores' own logs (below): the cut;
// 3. read the journal again (J1), then count the anchors again.
//
// Every row the counted files hold belongs to a commit whose journal write
// ended before that row was written, so before step 3: J1 holds every
// transaction that the cut holds a part of, unless the journal lost it
// between the count and step 3. The journal loses records only when it is
// emptied (after the models' checkpoint, or at an open) or cut back (a commit
// that fails after its write), and either cuts the file. An attempt is taken
// only when that cannot have happened: J1 begins with J0's bytes (an
// emptied journal starts again with other ones) and J0 holds a row or
// commit record (records no writer writes twice at one place), or else the
// file did not change at all; a journal that had a preallocated tail still
// has one (a cut gives it back); and no anchor shrank. Otherwise the attempt
// is made again.
//
// The anchors counted are those of the model trees the snapshot holds open
// (held_tree.hpp). A compaction puts a new tree in a model's place, and a
// transaction committed after that writes its rows there only: so an
// attempt is also taken only when every held tree still stands at its
// model's path after step 3. Otherwise the replaced trees are loaded again
// and the attempt is made on them, a bounded number of times.
//
// The archive carries J1 up to its last commit record: every transaction
// committed by then, the ones the cut holds a part of and the ones in no
// counted file (committed after the count, or, after a crash, found only in
// the journal), which the restored directory replays whole; a transaction
// still being written is left out.
//
// A row written outside a transaction is in its store's own log (L). A
// model's files get the row only at its next checkpoint (or a commit of the
// model, or past the memory the model holds rows in), which writes it there
// before it empties L. A link table's files get the row right after L, and
// its checkpoint syncs them and counts them in its manifest before it
// empties L; its open takes from the files the rows the manifest counts,
// then the rows of L, and past those only retractions (a delete writes them
// without a sync): so a link table's L and manifest must be of one moment,
// or the rows a checkpoint counted and took from L in between would be cut.
// The entries of both kinds of log begin with the row index and a flag, so
// the rows L holds are known without decoding their records.
//
// A writer of single writes goes from store to store, and stores read one
// after another could be read one before a write and the next after a later
// write (a link kept, its author not). So every store's L, manifest and
// anchor are read between the count's two readings of the journal, in
// rounds, until each store has read the same twice running for a whole
// round: every store then stood still from its reading before the round's
// first to its reading after it, and the readings are every store at that
// one instant T, whatever the order of the writes. (A round takes
// microseconds, a write with its sync far longer.) A store's L is read
// first, then its manifest, then its anchor: the manifest then counts every
// row before the first of L, and the anchor every row the manifest counts,
// even when a checkpoint falls between the readings. A writer that never
// lets every store stand still for a round gets, after a bounded number of
// rounds, the last round's readings, link tables first, each store as it
// stood at its own reading: the author and book of every link L holds were
// written before it and read after, and nothing acknowledged is lost.
//
// Every row acknowledged before the backup began is then in L, or was
// written to the files before L lost it, and so before the count. L holds
// no row written after the count (it is read before), so nothing of a later
// transaction can be referred to by a row the archive carries.
//
// The open replays a model's rows from its row count on, those of L and of
// the journal together, as consecutive rows: where they do not follow on
// from the count (rows written outside any transaction after L was read
// lie between, which the commit after them writes to the files), the model
// is taken from its files up to them, which the files must hold by the
// second count. Rows of another compaction epoch than the model's manifest
// are not replayed (the compaction's files hold them) and bound nothing
// here. A model that a failed rollback left to cut back (`_txn_end`) is
// taken no further than its mark.
//
// A journal of earlier writers holds `_txn_intent` records and no rows:
// there a model's rows reached its files before the commit record, and an
// open cuts every model of an intent not followed by a commit (or end)
// record back to its mark. Such a cut is made here, at one moment for all
// models, and the archive's journal is left empty:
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

#include <validation/unicode.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <map>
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

// The layout of the model named `model`, as `layouts` lists it.
std::optional<std::size_t> layout_of(const std::vector<ModelLayout>& layouts, std::string_view model) {
    const std::string dir = model_dir_name(model);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (layouts[i].dir == dir) return i;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> count(const std::vector<ModelLayout>& layouts) {
    std::vector<std::uint64_t> rows;
    rows.reserve(layouts.size());
    for (const auto& layout : layouts) rows.push_back(anchored_rows(layout));
    return rows;
}

// How many rounds over the stores a cut waits for them all to stand still
// at one moment (see the top of the file) before it takes each as it last
// read it.
constexpr std::size_t kRoundsToStandStill = 256;

// Every store's own log and row count, and every link table's manifest
// (empty where none is read: a model's open asks no more of the manifest
// than that it counts no row its files lack, which the one its layout was
// read from does not), as they stood at one moment, or, when the writer
// never left the stores still for a round, as the last round read them,
// link tables first.
struct Moment {
    std::vector<std::optional<ModelLog>> logs;
    std::vector<std::string> manifests;
    std::vector<std::uint64_t> rows;
};

BackupResult<Moment> read_one_moment(const std::vector<ModelLayout>& layouts) {
    const std::size_t stores = layouts.size();
    std::vector<std::size_t> order(stores);
    for (std::size_t i = 0; i < stores; ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return layouts[i].unnamed_tombstones; });
    std::vector<LogFollower> logs(stores);
    Moment moment{std::vector<std::optional<ModelLog>>(stores), std::vector<std::string>(stores),
                  std::vector<std::uint64_t>(stores)};
    // The log, the manifest, then the anchor: a checkpoint syncs the files,
    // writes the manifest and only then empties the log, so the manifest
    // counts every row before the log's first, and the anchor every row the
    // manifest counts, even when a checkpoint falls between the readings.
    auto read = [&](std::size_t i) -> BackupResult<bool> {
        bool changed = false;
        if (layouts[i].logs_rows) {
            auto log = logs[i].read(*layouts[i].tree);
            if (!log) return std::unexpected(log.error());
            changed = *log;
        }
        if (layouts[i].unnamed_tombstones) {
            auto manifest = read_manifest(layouts[i]);
            if (!manifest) return std::unexpected(manifest.error());
            changed = changed || *manifest != moment.manifests[i];
            moment.manifests[i] = std::move(*manifest);
        }
        const std::uint64_t rows = anchored_rows(layouts[i]);
        changed = changed || rows != moment.rows[i];
        moment.rows[i] = rows;
        return changed;
    };
    for (std::size_t i : order) {
        if (auto first = read(i); !first) return std::unexpected(first.error());
    }
    std::size_t still = 0;
    for (std::size_t step = 0; still < stores && step < stores * kRoundsToStandStill; ++step) {
        auto changed = read(order[step % stores]);
        if (!changed) return std::unexpected(changed.error());
        still = *changed ? 0 : still + 1;
    }
    for (std::size_t i = 0; i < stores; ++i) {
        if (layouts[i].logs_rows) moment.logs[i] = logs[i].log();
    }
    return moment;
}

// The count of each model, no further than the mark of the model named
// `marks` maps it to.
std::vector<std::uint64_t> bounded(const std::vector<ModelLayout>& layouts, std::vector<std::uint64_t> rows,
                                   const std::map<std::string, std::uint64_t>& marks) {
    for (const auto& [model, mark] : marks) {
        if (auto i = layout_of(layouts, model)) rows[*i] = std::min(rows[*i], mark);
    }
    return rows;
}

// Follows a journal of earlier writers from where it last stopped: the
// open intents, and the first mark each model got from an intent since
// `start_window`. Such a journal is emptied only when a database opens it,
// so it can be long; only the intents after the last commit or end record
// are ever parsed.
class JournalFollower {
public:
    explicit JournalFollower(fs::path path) : path_(std::move(path)) {}

    BackupResult<JournalStamp> read() {
        JournalStamp stamp;
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::unexpected(BackupError::Io(last_error()));
            reset(stamp);
            return stamp;
        }
        stamp = journal_stamp(st);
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
        for (const auto& intent : open_intents_) marks.merge(pairs_of(intent));
        return marks;
    }
    const std::map<std::string, std::uint64_t>& window_marks() const { return window_marks_; }
    bool window_reset() const { return window_reset_; }

private:
    // The open reads an unreadable list as an empty one; so does this.
    static std::map<std::string, std::uint64_t> pairs_of(std::string_view json) {
        return journal_pairs(json).value_or(std::map<std::string, std::uint64_t>{});
    }

    void reset(const JournalStamp& stamp) {
        // Only a journal that was there loses what the window saw of it.
        if (stamp_.exists) window_reset_ = true;
        stamp_ = stamp;
        consumed_ = 0;
        pending_.clear();
        open_base_.clear();
        open_intents_.clear();
    }

    // Applies every whole write (or entry of the earlier form). One still
    // being written (or torn by a crash, which the next open drops) ends the
    // reading; its bytes are read again next time.
    void take_frames() {
        std::size_t at = 0;
        while (auto unit = decode_journal_unit(pending_, at)) {
            for (const auto& frame : unit->frames) apply(frame.name, frame.bytes);
            at = unit->next;
        }
        consumed_ += at;
        pending_.erase(0, at);
    }

    void apply(std::string_view name, std::string_view pairs) {
        if (name == "_txn_intent") {
            open_intents_.emplace_back(pairs);
            if (in_window_) window_marks_.merge(pairs_of(pairs));
        } else if (name == "_txn") {
            open_base_.clear();
            open_intents_.clear();
        } else if (name == "_txn_end") {
            open_base_ = pairs_of(pairs);
            open_intents_.clear();
        }
    }

    fs::path path_;
    JournalStamp stamp_;
    std::uint64_t consumed_ = 0;
    std::string pending_;
    std::map<std::string, std::uint64_t> open_base_;
    std::vector<std::string> open_intents_;
    std::map<std::string, std::uint64_t> window_marks_;
    bool in_window_ = false;
    bool window_reset_ = false;
};

// The cut of a journal of earlier writers (see the top of the file); the
// restored directory's journal is empty.
BackupResult<Cut> follow_intents(const fs::path& data_dir, const std::vector<ModelLayout>& layouts, int attempts) {
    const fs::path path = data_dir / kJournalFile;
    const std::optional<std::string> journal = fs::exists(path) ? std::optional<std::string>("") : std::nullopt;
    JournalFollower follower(path);
    for (int attempt = 1;; ++attempt) {
        auto before = follower.read();
        if (!before) return std::unexpected(before.error());
        follower.start_window();
        const std::vector<std::uint64_t> first = count(layouts);
        std::vector<std::uint64_t> rows = count(layouts);
        auto after = follower.read();
        if (!after) return std::unexpected(after.error());
        if (*after == *before && rows == first) return Cut{bounded(layouts, std::move(rows), follower.open()), journal, {}, {}};
        if (attempt >= attempts) {
            if (follower.window_reset()) break;
            return Cut{bounded(layouts, std::move(rows), follower.window_marks()), journal, {}, {}};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(attempt * 20, 1000)));
    }
    return std::unexpected(BackupError::Layout(
        "the transaction journal was emptied while the backup ran (the database was opened again); retry"));
}

}  // namespace

std::expected<Cut, std::string> judge_cut(const std::vector<ModelLayout>& layouts, const CutAttempt& attempt) {
    const JournalImage& before = attempt.before;
    const JournalImage& after = attempt.after;
    if (!after.damage.empty()) return std::unexpected(fmt::format("the transaction journal is damaged: {}", after.damage));
    if (before.stamp.exists != after.stamp.exists ||
        (after.stamp.exists && (before.stamp.dev != after.stamp.dev || before.stamp.ino != after.stamp.ino))) {
        return std::unexpected(std::string("the transaction journal was replaced"));
    }
    if (!after.frames.starts_with(before.frames)) {
        return std::unexpected(std::string("the transaction journal was emptied or cut back"));
    }
    if (!before.anchored && before.stamp != after.stamp) {
        return std::unexpected(std::string("the transaction journal changed"));
    }
    if (before.has_tail() && !after.has_tail()) {
        return std::unexpected(std::string("the transaction journal was cut back"));
    }
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (attempt.recounted[i] < attempt.counted[i]) {
            return std::unexpected(fmt::format("{}: its rows were cut back", layouts[i].dir));
        }
    }

    Cut cut{attempt.counted, std::nullopt, {}, attempt.manifests};
    if (after.stamp.exists) cut.journal = after.frames.substr(0, after.committed_end);

    // The open appends a model's replayed rows after the rows its files
    // hold: they must follow on from the cut.
    std::vector<std::vector<std::uint64_t>> replayed(layouts.size());
    if (!attempt.logs.empty()) cut.logs.resize(layouts.size());
    for (std::size_t i = 0; i < attempt.logs.size() && i < layouts.size(); ++i) {
        if (!attempt.logs[i] || !layouts[i].logs_rows) continue;
        const ModelLog& log = *attempt.logs[i];
        if (!log.damage.empty()) return std::unexpected(fmt::format("{}: its log is damaged: {}", layouts[i].dir, log.damage));
        for (auto row : log.rows) {
            if (row >= attempt.counted[i]) replayed[i].push_back(row);
        }
        cut.logs[i] = log.writes;
    }
    for (const auto& [model, rows] : after.rows) {
        const auto i = layout_of(layouts, model.first);
        if (!i || model.second != layouts[*i].manifest.compaction_epoch) continue;
        for (auto row : rows) {
            if (row >= attempt.counted[*i]) replayed[*i].push_back(row);
        }
    }
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        std::sort(replayed[i].begin(), replayed[i].end());
        std::uint64_t next = attempt.counted[i];
        for (auto row : replayed[i]) {
            if (row < next) continue;
            // Rows written outside a transaction lie between: the files
            // hold them, since before the commit that follows them.
            if (row > next) cut.rows[i] = row;
            next = row + 1;
        }
        if (cut.rows[i] > attempt.recounted[i]) {
            return std::unexpected(fmt::format(
                "{}: the transaction journal holds its rows from {} on, but its files hold only {} and its own log "
                "none of the rows between",
                layouts[i].dir, cut.rows[i], attempt.recounted[i]));
        }
    }
    cut.rows = bounded(layouts, std::move(cut.rows), after.open);
    return cut;
}

BackupResult<Cut> consistent_cut(const fs::path& data_dir, std::vector<ModelLayout>& layouts, int attempts) {
    const fs::path path = data_dir / kJournalFile;
    // The last reading, which the next one goes on from.
    std::optional<JournalImage> last;
    int replacements = 0;
    // Every transaction committed by the journal's second reading wrote its
    // rows to the trees then at the models' paths: a cut is of the held
    // trees only if they are still the ones there. Otherwise it is made
    // again, on the trees in place now.
    auto replaced = [&]() -> BackupResult<bool> {
        auto why = reload_replaced(data_dir, layouts);
        if (!why) return std::unexpected(why.error());
        if (!*why) return false;
        if (++replacements == kCutsOnReplacedTrees) return std::unexpected(BackupError::Layout(**why));
        return true;
    };
    for (int attempt = 1;; ++attempt) {
        CutAttempt seen;
        auto before = read_journal(path, last ? &*last : nullptr);
        if (!before) return std::unexpected(before.error());
        std::optional<JournalImage> after;
        if (!before->intents) {
            seen.before = std::move(*before);
            auto moment = read_one_moment(layouts);
            if (!moment) return std::unexpected(moment.error());
            seen.logs = std::move(moment->logs);
            seen.manifests = std::move(moment->manifests);
            seen.counted = std::move(moment->rows);
            auto read = read_journal(path, &seen.before);
            if (!read) return std::unexpected(read.error());
            after = std::move(*read);
        }
        if (!after || after->intents) {
            auto cut = follow_intents(data_dir, layouts, attempts);
            auto again = replaced();
            if (!again) return std::unexpected(again.error());
            if (*again) continue;
            return cut;
        }
        seen.after = std::move(*after);
        seen.recounted = count(layouts);
        auto cut = judge_cut(layouts, seen);
        auto again = replaced();
        if (!again) return std::unexpected(again.error());
        if (*again) {
            last = std::move(seen.after);
            continue;
        }
        if (cut) return std::move(*cut);
        // Nothing moved: waiting would find the directory as it is.
        const bool still = seen.before.stamp == seen.after.stamp && seen.before.frames == seen.after.frames &&
                           seen.counted == seen.recounted;
        if (still) return std::unexpected(BackupError::Layout(cut.error()));
        if (attempt >= attempts) {
            return std::unexpected(BackupError::Layout(fmt::format("{} while the backup ran; retry", cut.error())));
        }
        last = std::move(seen.after);
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(attempt * 20, 1000)));
    }
}

}  // namespace brintdb::backup
