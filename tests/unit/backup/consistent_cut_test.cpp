// The cut of data directories whose transaction journal holds its
// transactions' rows: how far each model is taken, how much of the journal
// the archive carries for the restored directory to replay, and the
// attempts whose two readings of the journal cannot prove a cut.

#include <gtest/gtest.h>

#include <backup/backup.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "fixtures.hpp"
#include "temp_dir.hpp"

namespace {

using namespace brintdb::backup;
using namespace brintdb::backup::testing;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

struct Touch {
    std::string model;
    std::vector<std::uint64_t> rows;
    std::uint64_t epoch = 0;
};

std::string row_frame(const std::string& model, std::uint64_t row) {
    return journal_frame(model, le64(row) + std::string(1, '\0') + R"({"id":1})");
}

// The records of one commit, the commit record left off when `committed`
// is false (a commit still being written).
std::string commit(const std::vector<Touch>& touched, bool committed = true) {
    std::string epochs, counts, rows;
    for (const auto& t : touched) {
        epochs += fmt::format(R"({}["{}",{}])", epochs.empty() ? "" : ",", t.model, t.epoch);
        counts += fmt::format(R"({}["{}",{}])", counts.empty() ? "" : ",", t.model, t.rows.back() + 1);
        for (auto row : t.rows) rows += row_frame(t.model, row);
    }
    return journal_frame("_txn_epoch", "[" + epochs + "]") + rows +
           (committed ? journal_frame("_txn", "[" + counts + "]") : std::string());
}

// Transactions `from` to `to` - 1, each an author and a book at that row.
std::string pairs(std::uint64_t from, std::uint64_t to) {
    std::string out;
    for (auto n = from; n < to; ++n) out += commit({{"Author", {n}}, {"Book", {n}}});
    return out;
}

// A data directory of authors and books with the given rows.
struct Library {
    TempDir dir;
    fs::path data = dir.path() / "data";

    Library(std::uint64_t authors, std::uint64_t books) { rows(authors, books); }

    void rows(std::uint64_t authors, std::uint64_t books, std::uint64_t author_epoch = 0) const {
        dir.write("data/author/manifest.json", manifest("", "null", author_epoch));
        dir.write("data/author/tombstones.bin", std::string(authors, '\0'));
        dir.write("data/book/manifest.json", manifest(""));
        dir.write("data/book/tombstones.bin", std::string(books, '\0'));
    }
    void journal(const std::string& bytes) const { dir.write("data/_txn_journal.log", bytes); }

    std::vector<ModelLayout> layouts() const { return {load_layout(data, "author").value(), load_layout(data, "book").value()}; }
    BackupResult<Cut> cut() const {
        auto held = layouts();
        return consistent_cut(data, held);
    }
};

// What an archive carries of the journal: its entry's bytes, none without one.
std::optional<std::string> archived_journal(const fs::path& archive, const fs::path& scratch) {
    const auto header = read_header(archive).value();
    for (const auto& f : header.files) {
        if (f.path != "_txn_journal.log") continue;
        EXPECT_TRUE(f.whole);
        EXPECT_EQ(&f, &header.files.back()) << "the journal is the archive's last entry";
        fs::remove_all(scratch);
        EXPECT_TRUE(restore_chain({archive}, scratch, false));
        return slurp(scratch / "_txn_journal.log");
    }
    return std::nullopt;
}

TEST(ConsistentCut, CarriesTheJournalAsFarAsItsLastCommit) {
    // Transaction 3 is in the author's files and not yet in the book's;
    // transaction 4 is committed but in no file, 5 is still being written,
    // and the zero bytes are space the writer preallocated.
    Library lib(4, 3);
    const std::string kept = pairs(0, 5);
    lib.journal(kept + commit({{"Author", {5}}, {"Book", {5}}}, false) + std::string(4096, '\0'));
    auto cut = lib.cut();
    ASSERT_TRUE(cut) << cut.error().display();
    EXPECT_EQ(cut->rows, (std::vector<std::uint64_t>{4, 3}));
    EXPECT_EQ(cut->journal, kept);

    auto full = create(lib.data, lib.dir.path() / "a.brintbk");
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(full->models[0].row_count, 4u);
    EXPECT_EQ(full->models[1].row_count, 3u);
    EXPECT_EQ(archived_journal(lib.dir.path() / "a.brintbk", lib.dir.path() / "restored"), kept);

    // A crash image whose files hold none of the committed rows: the
    // journal alone brings them back.
    lib.rows(0, 0);
    EXPECT_EQ(lib.cut()->rows, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(lib.cut()->journal, kept);
    // Every row in the files: nothing is left to replay.
    lib.rows(5, 5);
    EXPECT_EQ(lib.cut()->journal, pairs(0, 5));
    lib.journal("");
    EXPECT_EQ(lib.cut()->journal, "");
    // No journal at all: none in the archive either.
    fs::remove(lib.data / "_txn_journal.log");
    EXPECT_EQ(lib.cut()->journal, std::nullopt);
    ASSERT_TRUE(create(lib.data, lib.dir.path() / "b.brintbk"));
    EXPECT_EQ(archived_journal(lib.dir.path() / "b.brintbk", lib.dir.path() / "restored"), std::nullopt);
}

TEST(ConsistentCut, RowsWrittenOutsideATransactionBeforeACommitComeFromTheFiles) {
    // Authors 2 and 3 were created outside any transaction after the
    // authors were counted; the transaction after them has its book in the
    // cut, so its authors are replayed, at rows 4 and 5.
    Library lib(2, 5);
    const std::string journal = commit({{"Author", {4, 5}}, {"Book", {4}}});
    CutAttempt attempt{parse_journal(journal, {}), {2, 5}, parse_journal(journal, {}), {6, 5}, {}, {}};
    auto cut = judge_cut(lib.layouts(), attempt);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->rows, (std::vector<std::uint64_t>{4, 5}));

    // A directory whose files lack them, and whose author log holds none of
    // them, cannot be cut so.
    lib.journal(journal);
    auto refused = lib.cut();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "layout error: author: the transaction journal holds its rows from 4 on, but its files hold only 2 and "
              "its own log none of the rows between");

    // The author's own log holds them (they wait there for its next
    // checkpoint): the cut takes the author at its files, and the archive
    // carries the log whole, up to its last write, for the open to write them
    // again; the book has none to carry.
    const std::string log = as_write(row_frame("Author", 0)) + as_write(row_frame("Author", 2) + row_frame("Author", 3));
    lib.dir.write("data/author/wal.log", log + std::string(4096, '\0'));
    auto logged = lib.cut();
    ASSERT_TRUE(logged) << logged.error().display();
    EXPECT_EQ(logged->rows, (std::vector<std::uint64_t>{2, 5}));
    EXPECT_EQ(logged->logs, (std::vector<std::optional<std::string>>{log, std::nullopt}));
    ASSERT_TRUE(create(lib.data, lib.dir.path() / "a.brintbk"));
    const auto files = read_header(lib.dir.path() / "a.brintbk").value().files;
    const auto entry = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.path == "author/wal.log"; });
    ASSERT_NE(entry, files.end());
    EXPECT_TRUE(entry->whole);
    EXPECT_EQ(entry->len, log.size());
    ASSERT_TRUE(restore_chain({lib.dir.path() / "a.brintbk"}, lib.dir.path() / "restored", false));
    EXPECT_EQ(slurp(lib.dir.path() / "restored/author/wal.log"), log);
    EXPECT_FALSE(fs::exists(lib.dir.path() / "restored/book/wal.log"));

    // A damaged log (bad bytes with a write behind them) is refused, as the
    // database's own open refuses it.
    std::string damaged = log;
    damaged[40] ^= 0x5a;
    lib.dir.write("data/author/wal.log", damaged);
    auto bad = lib.cut();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("layout error: author: its log is damaged: the frame at byte 0"))
        << bad.error().display();
}

TEST(ConsistentCut, RowsOfAnotherCompactionEpochAreTheCompactedFiles) {
    // The authors were compacted since the transaction: its author rows are
    // not replayed and need not follow on; its book row is in the cut.
    Library lib(2, 1);
    lib.rows(2, 1, 1);
    const std::string journal = commit({{"Author", {5, 6}}, {"Book", {0}}});
    lib.journal(journal);
    auto cut = lib.cut();
    ASSERT_TRUE(cut) << cut.error().display();
    EXPECT_EQ(cut->rows, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(cut->journal, journal);
}

TEST(ConsistentCut, AModelAFailedRollbackLeftIsTakenAtItsMark) {
    Library lib(1, 3);
    const std::string kept = pairs(0, 1);
    lib.journal(kept + commit({{"Book", {1, 2}}}, false) + journal_frame("_txn_end", R"([["Book",1]])"));
    auto cut = lib.cut();
    ASSERT_TRUE(cut) << cut.error().display();
    EXPECT_EQ(cut->rows, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(cut->journal, kept);
    // A commit after it ends what it left open.
    lib.journal(kept + journal_frame("_txn_end", R"([["Book",1]])") + commit({{"Author", {1}}}));
    EXPECT_EQ(lib.cut()->rows, (std::vector<std::uint64_t>{1, 3}));
}

TEST(ConsistentCut, AJournalOfEarlierWritersIsCutAtItsMarksAndNotCarried) {
    Library lib(4, 3);
    lib.journal(journal_frame("_txn", R"([["Author",3],["Book",3]])") + journal_frame("_txn_intent", R"([["Author",3]])"));
    auto cut = lib.cut();
    ASSERT_TRUE(cut) << cut.error().display();
    EXPECT_EQ(cut->rows, (std::vector<std::uint64_t>{3, 3}));
    EXPECT_EQ(cut->journal, "");
}

TEST(ConsistentCut, ADamagedJournalIsRefusedAndATornTailIsNot) {
    Library lib(1, 1);
    const std::string kept = pairs(0, 1);
    const std::string next = pairs(1, 2);
    // Torn: the last write stopped part way, followed by what was there.
    for (const std::string& tail : {next.substr(0, next.size() / 2), next.substr(0, next.size() / 2) + std::string(100, '\0')}) {
        lib.journal(kept + tail);
        auto cut = lib.cut();
        ASSERT_TRUE(cut) << cut.error().display();
        EXPECT_EQ(cut->journal, kept);
    }
    std::string flipped = kept + next;
    flipped[kept.size() + 9] ^= 1;
    const std::pair<std::string, std::string> damaged[] = {
        {flipped + pairs(2, 3),
         fmt::format("the frame at byte {} is damaged and more records follow it", kept.size())},
        {kept + row_frame("Book", 1),
         fmt::format("the record at byte {} (Book) is a row of a model no epoch record before it names", kept.size())},
        {kept + journal_frame("_txn", R"({"Book":1})"),
         fmt::format("the record at byte {} (_txn) is not a list of [model, row count] pairs", kept.size())},
    };
    for (const auto& [journal, why] : damaged) {
        lib.journal(journal);
        auto cut = lib.cut();
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().display(), "layout error: the transaction journal is damaged: " + why);
    }
}

// A journal of today's form: each commit one write behind its header. Any
// page of the last write may be lost (the writer had not synced it: the
// commit was never acknowledged) and the journal ends before it; a page lost
// in a write with another behind it is damage; a write of another salt (an
// earlier life of the file) ends the journal; entries of the earlier form
// before the first write are read as ever.
TEST(ConsistentCut, WritesAreReadWholeAndATornLastWriteEndsTheJournal) {
    Library lib(3, 3);
    const std::string first = as_write(pairs(0, 1)) + as_write(pairs(1, 2));
    const std::string last = as_write(pairs(2, 3));
    lib.journal(first + last + std::string(4096, '\0'));
    ASSERT_TRUE(lib.cut()) << lib.cut().error().display();
    EXPECT_EQ(lib.cut()->journal, first + last);
    // (what, the journal's bytes)
    auto zeroed = [](std::string bytes, std::size_t at, std::size_t n) { return bytes.replace(at, n, n, '\0'); };
    const std::pair<std::string, std::string> torn[] = {
        {"the last write's header lost", zeroed(first + last, first.size(), 25) + std::string(4096, '\0')},
        {"the middle of the last write lost", zeroed(first + last, first.size() + 40, 30) + std::string(4096, '\0')},
        {"the last write's end lost", (first + last).substr(0, first.size() + last.size() - 3)},
        {"a write of an earlier life behind", first + as_write(pairs(2, 3), 7)},
    };
    for (const auto& [what, journal] : torn) {
        lib.journal(journal);
        auto cut = lib.cut();
        ASSERT_TRUE(cut) << what << ": " << cut.error().display();
        EXPECT_EQ(cut->journal, first) << what;
    }
    const std::size_t second = as_write(pairs(0, 1)).size();
    lib.journal(zeroed(first + last, second + 40, 30));
    auto refused = lib.cut();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              fmt::format("layout error: the transaction journal is damaged: the frame at byte {} is damaged and more "
                          "records follow it",
                          second));
    lib.journal(pairs(0, 1) + as_write(pairs(1, 3)));
    EXPECT_EQ(lib.cut()->journal, pairs(0, 1) + as_write(pairs(1, 3)));
}

// Readings of a journal that could have lost transaction 3, whose author is
// in the cut and whose book is not: each attempt is refused.
TEST(ConsistentCut, AnAttemptIsRefusedWhenTheJournalCouldHaveLostATransactionOfTheCut) {
    Library lib(4, 3);
    const auto layouts = lib.layouts();
    auto image = [](const std::string& frames, off_t size, std::int64_t time = 1, ino_t ino = 7) {
        return parse_journal(frames, {true, 1, ino, size, time, time});
    };
    const std::string before = pairs(0, 3);
    const std::string after = pairs(0, 4);
    const std::vector<std::uint64_t> counted{4, 3};
    auto judge = [&](JournalImage first, JournalImage second, std::vector<std::uint64_t> recounted = {4, 4}) {
        return judge_cut(layouts, CutAttempt{std::move(first), counted, std::move(second), std::move(recounted), {}, {}});
    };

    // Grown only: the cut, with transaction 3 carried.
    auto taken = judge(image(before, 65536), image(after, 65536, 2));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->journal, after);

    const std::pair<std::expected<Cut, std::string>, std::string> refused[] = {
        // A checkpoint emptied it, and the next commit wrote it again.
        {judge(image(before, 65536), image("", 0, 2)), "the transaction journal was emptied or cut back"},
        {judge(image(before, 65536), image(pairs(4, 5), 65536, 2)), "the transaction journal was emptied or cut back"},
        {judge(image(before, 65536), image(after, 65536, 2, 8)), "the transaction journal was replaced"},
        // Empty at first: only a journal that did not change at all holds
        // no transaction written and emptied again in between.
        {judge(image("", 0), image("", 0, 2)), "the transaction journal changed"},
        {judge(image(commit({{"Author", {3}}, {"Book", {3}}}, false).substr(0, 30), 65536), image("", 0, 2)),
         "the transaction journal changed"},
        // A failed commit's records were taken out again: the cut gave the
        // preallocated space back.
        {judge(image(before, 65536), image(before, static_cast<off_t>(before.size()), 2)),
         "the transaction journal was cut back"},
        // ... and the author's rows came out of its files.
        {judge(image(before, 65536), image(before, 65536, 2), {3, 3}), "author: its rows were cut back"},
    };
    for (const auto& [cut, why] : refused) {
        ASSERT_FALSE(cut) << why;
        EXPECT_EQ(cut.error(), why);
    }
    // An empty journal that did not change proves the counts alone.
    auto quiet = judge(image("", 0), image("", 0), {4, 3});
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_EQ(quiet->rows, counted);
    EXPECT_EQ(quiet->journal, "");
}

// A busy writer's journal is read again and again: a reading that goes on
// from an earlier one of the same file finds what one from its start finds.
TEST(ConsistentCut, AReadingGoesOnFromAnEarlierOne) {
    const std::string journal = pairs(0, 2) + journal_frame("_txn_end", R"([ ["Book" , 2] ])") +
                                commit({{"Author", {2, 3}}, {"Book", {2}}}) +
                                journal_frame("_txn_epoch", R"([["Au\u0074hor",0]])") + row_frame("Author", 4) +
                                journal_frame("_txn", R"([["Author",5]])") + commit({{"Book", {3}}}, false);
    const JournalStamp stamp{true, 1, 7, static_cast<off_t>(journal.size()), 1, 1};
    const JournalImage whole = parse_journal(journal, stamp);
    ASSERT_EQ(whole.damage, "");
    using Rows = std::map<std::pair<std::string, std::uint64_t>, std::vector<std::uint64_t>>;
    EXPECT_EQ(whole.rows, (Rows{{{"Author", 0}, {0, 1, 2, 3, 4}}, {{"Book", 0}, {0, 1, 2}}}));
    for (std::size_t split = 0; split <= journal.size(); ++split) {
        const JournalImage earlier = parse_journal(journal.substr(0, split), stamp);
        const JournalImage later = parse_journal(journal, stamp, &earlier);
        EXPECT_EQ(later.frames, whole.frames) << split;
        EXPECT_EQ(later.rows, whole.rows) << split;
        EXPECT_EQ(later.committed_end, whole.committed_end) << split;
        EXPECT_EQ(later.open, whole.open) << split;
        EXPECT_EQ(later.anchored, whole.anchored) << split;
    }
    // Not from a reading of another file, nor of one emptied since.
    const JournalImage other = parse_journal(pairs(5, 6), {true, 1, 8, 0, 1, 1});
    EXPECT_EQ(parse_journal(journal, stamp, &other).rows, whole.rows);
    const JournalImage emptied = parse_journal(pairs(5, 6), stamp);
    EXPECT_EQ(parse_journal(journal, stamp, &emptied).rows, whole.rows);
}

TEST(ConsistentCut, TheNewestArchiveOfAChainBringsItsJournalAndItsLogs) {
    Library lib(4, 3);
    lib.journal(pairs(0, 4));
    const std::string log = as_write(row_frame("Author", 4));
    lib.dir.write("data/author/wal.log", log);
    const fs::path base = lib.dir.path() / "base.brintbk", d1 = lib.dir.path() / "d1.brintbk",
                   d2 = lib.dir.path() / "d2.brintbk";
    ASSERT_TRUE(create(lib.data, base));
    lib.rows(5, 4);
    lib.journal(pairs(0, 5));
    ASSERT_TRUE(create_incremental(lib.data, base, d1));
    // The journal and the author's log went away (a checkpoint empties
    // them; a database without a journal has none): the restored ones do
    // too, for their rows are the files' now.
    lib.rows(5, 5);
    fs::remove(lib.data / "_txn_journal.log");
    fs::remove(lib.data / "author/wal.log");
    ASSERT_TRUE(create_incremental(lib.data, d1, d2));

    const fs::path target = lib.dir.path() / "restored";
    const std::tuple<std::vector<fs::path>, std::string, std::string> chains[] = {
        {{base}, pairs(0, 4), log}, {{base, d1}, pairs(0, 5), log}, {{base, d1, d2}, "", ""}};
    for (const auto& [chain, journal, author_log] : chains) {
        fs::remove_all(target);
        auto restored = restore_chain(chain, target, false);
        ASSERT_TRUE(restored) << restored.error().display();
        EXPECT_EQ(slurp(target / "_txn_journal.log"), journal) << chain.size() << " archives";
        EXPECT_EQ(slurp(target / "author/wal.log"), author_log) << chain.size() << " archives";
    }
    EXPECT_EQ(slurp(target / "book/tombstones.bin").size(), 5u);
}

}  // namespace

TEST(LogFollower, ReadsAgainOnlyWhatTheLogGainedAndAllOfALogThatStartedAfresh) {
    // A store's log through the states a writer takes it: each reading is
    // what reading the whole file finds, and says whether its writes changed.
    TempDir dir;
    dir.write("author/manifest.json", manifest(""));
    const auto tree = HeldTree::open(dir.path() / "author").value();
    const std::string first = as_write(row_frame("Author", 0));
    const std::string second = as_write(row_frame("Author", 1) + row_frame("Author", 2));
    const std::string third = as_write(row_frame("Author", 3));
    const std::string afresh = as_write(row_frame("Author", 9), 0xbeef);
    const std::string zeros(70000, '\0');
    const struct {
        const char* state;
        std::optional<std::string> file;
        bool changed;
    } states[] = {
        {"no log yet", std::nullopt, true},
        {"still none", std::nullopt, false},
        {"a first write, space preallocated behind it", first + zeros, true},
        {"the same", first + zeros, false},
        {"a second write in that space", first + second + zeros.substr(second.size()), true},
        {"a third write under way", first + second + third.substr(0, 30) + zeros, false},
        {"the third written", first + second + third + zeros, true},
        {"emptied and written afresh, no shorter", afresh + zeros + zeros, true},
        {"emptied", "", true},
        {"a write again", afresh, true},
    };
    LogFollower follower;
    for (const auto& s : states) {
        if (s.file) dir.write("author/wal.log", *s.file);
        else fs::remove(dir.path() / "author/wal.log");
        auto changed = follower.read(*tree);
        ASSERT_TRUE(changed) << s.state << ": " << changed.error().display();
        EXPECT_EQ(*changed, s.changed) << s.state;
        ASSERT_EQ(follower.log().has_value(), s.file.has_value()) << s.state;
        if (!s.file) continue;
        const ModelLog whole = parse_model_log(*s.file);
        EXPECT_EQ(follower.log()->writes, whole.writes) << s.state;
        EXPECT_EQ(follower.log()->rows, whole.rows) << s.state;
        EXPECT_EQ(follower.log()->damage, whole.damage) << s.state;
    }
    // Bad bytes with a write behind them are damage, as the whole file says.
    dir.write("author/wal.log", first + std::string(40, 'x') + second);
    LogFollower fresh;
    ASSERT_TRUE(fresh.read(*tree));
    EXPECT_EQ(fresh.log()->damage, parse_model_log(first + std::string(40, 'x') + second).damage);
    EXPECT_FALSE(fresh.log()->damage.empty());
    EXPECT_EQ(fresh.read(*tree).value(), false);
}
