// Snapshots of small synthetic data directories: the committed length of
// every file, the replication high-water mark, and the incremental's checks.

#include <gtest/gtest.h>

#include <backup/backup.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <map>

#include "fixtures.hpp"
#include "temp_dir.hpp"

namespace {

using namespace brintdb::backup;
using namespace brintdb::backup::testing;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

using Lengths = std::map<std::string, std::uint64_t>;

// Drops the order of the snapshot's list and keeps path and length. The manifest's own entry is
// included, so callers have to expect it too.
Lengths lengths_of(const ModelSnapshot& s) {
    Lengths out;
    for (const auto& f : s.files) out[f.path] = f.len;
    return out;
}

// Checks how a row count turns into file lengths. The anchor file's size divided by its bytes per
// row gives the rows, and each column's length follows from that count, not from the size of the
// column's file.
TEST(Snapshot, CommittedLengths) {
    struct Row {
        std::string what;
        std::map<std::string, std::string> files;  // below the model directory
        std::uint64_t rows;
        // Paths here carry the model's directory `m/`, unlike the keys of `files`.
        Lengths expected;  // without the manifest
    };
    // One byte a row, so 7 rows. The count constructor is needed because a literal of zero bytes
    // would end at its first one.
    const std::string tomb7(7, '\0');
    // The manifest names only the data file. The offsets file is found by putting `_offsets_`
    // where the name has `_data_`.
    const std::string var = variable_column("name", "variable/string_data_name.bin");
    // Worked lengths: 7 rows of 8 bytes give 56 although the column file doesn't exist; 25 anchor
    // bytes at 8 a row give 3 whole rows, so 24 bytes. An offsets entry takes 16 bytes, so 3 rows
    // need 48, and the third entry (120, 15) ends the data at 135; the fourth isn't committed. In
    // the last row the anchor has 3 rows but only 2 flag bytes exist, so the count drops to 2 and
    // both columns to 16.
    const Row rows[] = {
        {"no anchor: tombstones at one byte a row",
         {{"manifest.json", manifest(fixed_column("id", 8, "fixed/u64_0.bin"))}, {"tombstones.bin", tomb7}},
         7,
         {{"m/tombstones.bin", 7}, {"m/fixed/u64_0.bin", 56}}},
        {"25 anchor bytes at 8 a row",
         {{"manifest.json", manifest("", R"({"relative_path":"fixed/k.bin","bytes_per_row":8})")},
          {"fixed/k.bin", std::string(25, 'k')}},
         3,
         {{"m/fixed/k.bin", 24}}},
        {"a missing anchor: nothing committed, no offsets file opened",
         {{"manifest.json", manifest(fixed_column("id", 8, "fixed/u64_0.bin") + "," + var)}},
         0,
         {{"m/tombstones.bin", 0},
          {"m/fixed/u64_0.bin", 0},
          {"m/variable/string_data_name.bin", 0},
          {"m/variable/string_offsets_name.bin", 0}}},
        {"fixed lengths are computed, whatever the file holds",
         {{"manifest.json", manifest(fixed_column("id", 8, "fixed/u64_0.bin"))},
          {"tombstones.bin", std::string(3, '\0')},
          {"fixed/u64_0.bin", "short"}},
         3,
         {{"m/tombstones.bin", 3}, {"m/fixed/u64_0.bin", 24}}},
        {"a variable column ends where its last committed entry does",
         {{"manifest.json", manifest(var)},
          {"tombstones.bin", std::string(3, '\0')},
          {"variable/string_offsets_name.bin", offsets({{0, 50}, {50, 70}, {120, 15}, {135, 9}})}},
         3,
         {{"m/tombstones.bin", 3}, {"m/variable/string_data_name.bin", 135}, {"m/variable/string_offsets_name.bin", 48}}},
        {"a path without _data_ is its own offsets file, put last",
         {{"manifest.json", manifest(variable_column("v", "variable/plain.bin"))},
          {"tombstones.bin", std::string(1, '\0')},
          {"variable/plain.bin", offsets({{0, 4}})}},
         1,
         {{"m/tombstones.bin", 1}, {"m/variable/plain.bin", 16}}},
        {"two columns naming one file: the last length holds",
         {{"manifest.json",
           manifest(fixed_column("a", 8, "fixed/x.bin") + "," + fixed_column("b", 2, "fixed/x.bin"))},
          {"tombstones.bin", std::string(2, '\0')}},
         2,
         {{"m/tombstones.bin", 2}, {"m/fixed/x.bin", 4}}},
        {"a link table's unlink flags are archived with it",
         {{"manifest.json", manifest(fixed_column("left", 8, "fixed/left.bin") + "," +
                                         fixed_column("right", 8, "fixed/right.bin"),
                                     R"({"relative_path":"fixed/right.bin","bytes_per_row":8})")},
          {"fixed/left.bin", std::string(24, 'l')},
          {"fixed/right.bin", std::string(24, 'r')},
          {"tombstones.bin", std::string("\0\1\0", 3)}},
         3,
         {{"m/fixed/left.bin", 24}, {"m/fixed/right.bin", 24}, {"m/tombstones.bin", 3}}},
        {"a link whose flag byte is not yet written is left out",
         {{"manifest.json", manifest(fixed_column("left", 8, "fixed/left.bin") + "," +
                                         fixed_column("right", 8, "fixed/right.bin"),
                                     R"({"relative_path":"fixed/right.bin","bytes_per_row":8})")},
          {"fixed/left.bin", std::string(24, 'l')},
          {"fixed/right.bin", std::string(24, 'r')},
          {"tombstones.bin", std::string("\0\1", 2)}},
         2,
         {{"m/fixed/left.bin", 16}, {"m/fixed/right.bin", 16}, {"m/tombstones.bin", 2}}},
    };
    for (const auto& row : rows) {
        // A fresh directory for each row, since files left from an earlier one would change the
        // anchor or the flags.
        TempDir dir;
        for (const auto& [path, bytes] : row.files) dir.write("m/" + path, bytes);
        auto snap = snapshot_model(dir.path(), "m");
        ASSERT_TRUE(snap) << row.what << ": " << snap.error().display();
        EXPECT_EQ(snap->meta.row_count, row.rows) << row.what;
        Lengths expected = row.expected;
        // The manifest is expected at its full size, whatever the row count. It is added here so
        // that the table needn't repeat its length.
        expected["m/manifest.json"] = row.files.at("manifest.json").size();
        EXPECT_EQ(lengths_of(*snap), expected) << row.what;
        // The snapshot carries the manifest's bytes themselves, not just their length.
        EXPECT_EQ(snap->manifest_bytes, row.files.at("manifest.json")) << row.what;
        EXPECT_EQ(snap->meta.format_version, 3u) << row.what;  // the generated database's schema_version
        EXPECT_EQ(snap->meta.engine_version, 2u) << row.what;
    }
}

// Each row breaks one thing the snapshot depends on, and the full error text is compared so that a
// refusal for another reason doesn't pass.
TEST(Snapshot, Refusals) {
    struct Row {
        std::map<std::string, std::string> files;
        std::string error;  // display text; "{dir}" stands for the model directory
    };
    const std::string var = variable_column("name", "variable/string_data_name.bin");
    // Three rows need 48 bytes of offsets, so 40 cut the third entry short. One committed row with
    // no offsets file is an error, while the empty model in CommittedLengths needs none. In the
    // overflow case 2^62 bytes a row times 8 rows is 2^65, which would wrap to 0 in 64 bits. The
    // anchor path `fixed/../../t` begins inside the model and still climbs out of it, so a look at
    // its first component wouldn't be enough.
    const Row rows[] = {
        {{{"tombstones.bin", ""}},
         "layout error: m/manifest.json is missing; cannot snapshot a directory without a layout manifest"},
        {{{"manifest.json", manifest("", R"({"relative_path":"t","bytes_per_row":0})")}},
         "layout error: m: row_anchor.bytes_per_row is 0"},
        {{{"manifest.json", "{\"row_count\":0}"}}, "I/O error: missing field `columns` at line 1 column 15"},
        {{{"manifest.json", manifest(var)},
          {"tombstones.bin", std::string(3, '\0')},
          {"variable/string_offsets_name.bin", std::string(40, '\0')}},
         "layout error: offsets file \"{dir}/variable/string_offsets_name.bin\" is shorter than the 3 rows the anchor "
         "reports: failed to fill whole buffer"},
        {{{"manifest.json", manifest(var)}, {"tombstones.bin", std::string(1, '\0')}},
         "I/O error: No such file or directory"},
        {{{"manifest.json", manifest(fixed_column("id", 0x4000000000000000ull, "fixed/a.bin"))},
          {"tombstones.bin", std::string(8, '\0')}},
         "layout error: m: the committed length of fixed/a.bin does not fit in 64 bits"},
        // No path of a manifest leads out of its model's directory.
        {{{"manifest.json", manifest(fixed_column("id", 8, "../../secret.txt"))}},
         "layout error: m/manifest.json: column `id` names \"../../secret.txt\", a path outside its model directory"},
        {{{"manifest.json", manifest(variable_column("name", "/etc/variable/string_data_x.bin"))}},
         "layout error: m/manifest.json: column `name` names \"/etc/variable/string_data_x.bin\", a path outside its "
         "model directory"},
        {{{"manifest.json", manifest("", R"({"relative_path":"fixed/../../t","bytes_per_row":1})")}},
         "layout error: m/manifest.json: row_anchor names \"fixed/../../t\", a path outside its model directory"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        for (const auto& [path, bytes] : row.files) dir.write("m/" + path, bytes);
        auto snap = snapshot_model(dir.path(), "m");
        ASSERT_FALSE(snap) << row.error;
        std::string expected = row.error;
        // The temporary directory's name is known only at run time, so the placeholder, 5
        // characters long, is replaced here.
        if (auto at = expected.find("{dir}"); at != std::string::npos) {
            expected.replace(at, 5, (dir.path() / "m").native());
        }
        EXPECT_EQ(snap.error().display(), expected);
    }
}

TEST(Snapshot, ModelDirectoriesAndHighWater) {
    TempDir dir;
    // A compaction's work tree (or one a crash left) is no model.
    for (const char* name : {"users", "accounts", "Orders", ".cache", "users.compacting"}) {
        // Writing a file is what creates the directory; its content plays no part.
        dir.write(std::string(name) + "/x", "");
    }
    dir.write("_txn_journal.log", "");
    // A symlink that leads to a directory counts as a model, listed under the link's own name.
    fs::create_directory_symlink(dir.path() / "users", dir.path() / "linked");
    // The order is by byte value, which puts the capital in `Orders` before the lower-case names.
    // The hidden directory, the `.compacting` tree and the plain journal file are left out.
    EXPECT_EQ(model_dirs(dir.path()).value(), (std::vector<std::string>{"Orders", "accounts", "linked", "users"}));

    // The length field counts the 8 sequence bytes and the payload but not itself, so frame(20, 5)
    // is 24 bytes long. `length` must be at least 8, because the subtraction is unsigned.
    auto frame = [](std::uint32_t length, std::uint64_t seq) {
        return le32(length) + le64(seq) + std::string(length - 8, 'p');
    };
    struct Row {
        std::string log;
        std::uint64_t high;
    };
    // The result is the highest sequence and not the last: 5, 9, 7 gives 9. Three stray bytes
    // can't even hold a length field and give 0. A frame with length 8 has room for its sequence
    // alone, so its 11 is ignored. The torn frame keeps 15 of its 24 bytes; its sequence 12 is
    // readable in them, yet it doesn't count.
    const Row rows[] = {
        {"", 0},
        {"abc", 0},
        {frame(20, 5) + frame(20, 9) + frame(20, 7), 9},
        {frame(20, 5) + le32(8) + le64(11), 5},               // a frame too short to hold a record
        {frame(20, 5) + frame(20, 9) + frame(20, 12).substr(0, 15), 9},  // a torn last frame
    };
    EXPECT_EQ(replication_high_water(dir.path()).value(), 0u);  // no log at all
    for (const auto& row : rows) {
        // The log is replaced for each row, so nothing carries over from the row before.
        dir.write("_replication.log", row.log);
        EXPECT_EQ(replication_high_water(dir.path()).value(), row.high);
    }
}

// The transaction journal decides where each model is cut: a model under
// an intent with no commit after it is taken at its mark.
TEST(FullBackup, LeavesOutTransactionsNotYetCommitted) {
    // Every model has 5 rows on disk throughout. Only the journal changes between the checks, so
    // any count other than 5 comes from a mark in it. The journal uses type names (`OrderLine`)
    // and the data directory snake case (`order_line`), and the backup has to match the two.
    TempDir dir;
    const auto data = dir.path() / "data";
    for (const char* model : {"user", "order_line", "tag"}) {
        dir.write(fmt::format("data/{}/manifest.json", model), manifest(""));
        dir.write(fmt::format("data/{}/tombstones.bin", model), std::string(5, '\0'));
    }
    // Puts `journal` in place, takes a full backup and returns the row count of each model by
    // directory. The archive path is the same each time, so a full backup also has to replace an
    // archive that already exists.
    auto rows = [&](const std::string& journal) {
        dir.write("data/_txn_journal.log", journal);
        auto full = create(data, dir.path() / "a.brintbk");
        EXPECT_TRUE(full) << full.error().display();
        std::map<std::string, std::uint64_t> out;
        for (const auto& m : full->models) out[m.dir] = m.row_count;
        return out;
    };
    using Rows = std::map<std::string, std::uint64_t>;
    // Two intents with no commit after them. Each pair holds a model and its mark, the row count
    // at which the model is cut while the intent is open.
    const std::string open = journal_frame("_txn_intent", R"([["User",3]])") +
                             journal_frame("_txn_intent", R"([["OrderLine",4]])");
    EXPECT_EQ(rows(""), (Rows{{"order_line", 5}, {"tag", 5}, {"user", 5}}));
    // User is cut at 3 and OrderLine at 4. Tag has no mark and keeps its 5 rows, so an open
    // transaction holds back only the models it names.
    EXPECT_EQ(rows(open), (Rows{{"order_line", 4}, {"tag", 5}, {"user", 3}}));
    // A model touched again keeps its first mark.
    EXPECT_EQ(rows(open + journal_frame("_txn_intent", R"([["User",4]])")),
              (Rows{{"order_line", 4}, {"tag", 5}, {"user", 3}}));
    // The commit closes both marks, so the rows behind them count again and both models are back
    // at 5.
    EXPECT_EQ(rows(open + journal_frame("_txn", R"([["OrderLine",5],["User",5]])")),
              (Rows{{"order_line", 5}, {"tag", 5}, {"user", 5}}));
    // A rollback whose cut failed leaves its marks open.
    EXPECT_EQ(rows(open + journal_frame("_txn_end", R"([["Tag",2]])")),
              (Rows{{"order_line", 5}, {"tag", 2}, {"user", 5}}));
    // A torn last frame is not there yet.
    const std::string torn = journal_frame("_txn_intent", R"([["Tag",1]])");
    // Without the last byte of its checksum the frame is incomplete, and Tag stays at 5 instead of
    // its mark, 1.
    EXPECT_EQ(rows(torn.substr(0, torn.size() - 1)), (Rows{{"order_line", 5}, {"tag", 5}, {"user", 5}}));
}

// A writer that runs transactions back to back over two models, each adding
// a row to both: every backup holds the same number of rows in each.
TEST(FullBackup, EveryTransactionWholeBesideABusyWriter) {
    // A writer thread appends transactions while this thread takes backups and then bare cuts. The
    // two models gain rows in step, so unequal counts in one backup would mean that it split a
    // transaction.
    TempDir dir;
    const auto data = dir.path() / "data";
    for (const char* model : {"author", "book"}) {
        dir.write(fmt::format("data/{}/manifest.json", model), manifest(""));
        dir.write(fmt::format("data/{}/tombstones.bin", model), "");
    }
    std::atomic<bool> stop = false;
    // Each backup lets the writer commit a bounded number of transactions
    // while it runs: busy, whatever the speed of the machine, with the
    // journal that every cut reads again kept to a few megabytes.
    std::atomic<int> budget = 0;
    // Called before each backup or cut to give the writer a new allowance of transactions.
    auto busy_for = [&budget] { budget = 1000; };
    std::thread writer([&] {
        // Append mode puts each write at the current end of the file. The journal is created here,
        // while the two tombstone files must exist already.
        const int journal = ::open((data / "_txn_journal.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int authors = ::open((data / "author/tombstones.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int books = ::open((data / "book/tombstones.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        // A single write call per frame or row; a short write fails the test instead of being
        // continued.
        auto put = [](int fd, const std::string& bytes) { EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); };
        // `n` is the number of transactions done, and so the row count of both models between
        // transactions.
        for (std::uint64_t n = 0; !stop;) {
            // fetch_sub returns the value before the subtraction, so 0 or less means that the
            // allowance is spent. The counter is then put back to 0, as it would otherwise sink
            // further with each idle pass.
            if (budget.fetch_sub(1) <= 0) {
                budget = 0;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            // The order of these steps matters. Both intents are in the journal before either row
            // exists, and the commit follows once both do, so a reader that finds only one of the
            // rows also finds open marks. With n = 4 both marks are 4, the files grow to 5 bytes,
            // and the commit then says 5. A row written ahead of its intent could be seen with no
            // mark to hold it back.
            put(journal, journal_frame("_txn_intent", fmt::format(R"([["Author",{}]])", n)));
            put(journal, journal_frame("_txn_intent", fmt::format(R"([["Book",{}]])", n)));
            put(authors, std::string(1, '\0'));
            put(books, std::string(1, '\0'));
            // Raised before the commit is written, because a commit carries the counts after the
            // transaction while the intents carry those before it.
            ++n;
            put(journal, journal_frame("_txn", fmt::format(R"([["Author",{0}],["Book",{0}]])", n)));
            std::this_thread::sleep_for(std::chrono::microseconds(1));
        }
        ::close(journal);
        ::close(authors);
        ::close(books);
    });
    for (int i = 0; i < 8; ++i) {
        busy_for();
        auto full = create(data, dir.path() / "busy.brintbk");
        ASSERT_TRUE(full) << full.error().display();
        ASSERT_EQ(full->models.size(), 2u);
        // One model's count may be any value the writer has reached; only the equality of the two
        // is certain.
        EXPECT_EQ(full->models[0].row_count, full->models[1].row_count) << "backup " << i;
    }
    // With no wait for a moment the journal does not change in, the cut
    // of one journal window.
    std::vector<ModelLayout> layouts = {load_layout(data, "author").value(), load_layout(data, "book").value()};
    for (int i = 0; i < 40; ++i) {
        busy_for();
        // The last argument limits the cut to one window, so it can't rely on trying again until
        // the writer pauses.
        auto cut = consistent_cut(data, layouts, 1);
        ASSERT_TRUE(cut) << cut.error().display();
        EXPECT_EQ(cut->rows.at(0), cut->rows.at(1)) << "cut " << i;
    }
    // The flag must be set before the join, because the writer's loop ends on nothing else. The
    // join has to come before `stop` and `budget`, which the thread uses by reference, go out of
    // scope.
    stop = true;
    writer.join();
}

TEST(FullBackup, WholeDirectory) {
    TempDir dir;
    const auto data = dir.path() / "data";
    // Writing `.keep` creates the data directory without any model in it. A backup of that is
    // valid and empty, not an error.
    auto empty = create(dir.write("data/.keep", "").parent_path(), dir.path() / "empty.brintbk");
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE(empty->models.empty());
    // An archive without files is 8 bytes of magic, 4 of header length, the header text and 4
    // closing bytes.
    EXPECT_EQ(fs::file_size(dir.path() / "empty.brintbk"),
              12 + encode_header(read_header(dir.path() / "empty.brintbk").value()).size() + 4);

    dir.write("data/users/manifest.json", manifest(""));
    dir.write("data/users/tombstones.bin", std::string(4, '\0'));
    // A directory without a manifest stops the whole backup. It isn't skipped, so stray
    // directories have to be removed before the next attempt.
    dir.write("data/tmp/stray", "");
    auto stray = create(data, dir.path() / "a.brintbk");
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error().display(),
              "layout error: tmp/manifest.json is missing; cannot snapshot a directory without a layout manifest");
    fs::remove_all(data / "tmp");

    auto full = create(data, dir.path() / "a.brintbk");
    ASSERT_TRUE(full) << full.error().display();
    auto header = read_header(dir.path() / "a.brintbk").value();
    // Sequence 0 and no base mark the archive as the start of a chain.
    EXPECT_EQ(header.sequence, 0u);
    EXPECT_FALSE(header.base);
    // More than 33 characters, so that something is left after the 32 hexadecimal digits and the
    // separator for the check of the process id.
    ASSERT_GT(header.chain_id.size(), 33u);
    // The first character that isn't a lower-case hexadecimal digit must be the separator at index
    // 32, which fixes the length of the part before it.
    EXPECT_EQ(header.chain_id.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(header.chain_id.substr(33), fmt::format("{:x}", static_cast<unsigned>(::getpid())));
    // Counts payload only: the manifest and one tombstone byte for each of 4 rows, without the
    // header or the closing bytes.
    EXPECT_EQ(full->bytes, manifest("").size() + 4);

    auto missing = create(dir.path() / "nope", dir.path() / "b.brintbk");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "layout error: data directory \"" + (dir.path() / "nope").native() + "\" does not exist");
    EXPECT_FALSE(fs::exists(dir.path() / "b.brintbk"));
}

// Follows a chain of two deltas through to its restore, then makes three changes that an
// append-only delta can't express.
TEST(IncrementalBackup, ChecksInOrder) {
    TempDir dir;
    const auto data = dir.path() / "data";
    const std::string cols = fixed_column("id", 8, "fixed/id.bin");
    dir.write("data/users/manifest.json", manifest(cols));
    dir.write("data/users/tombstones.bin", std::string(2, '\0'));
    dir.write("data/users/fixed/id.bin", std::string(16, 'i'));
    const auto base = dir.path() / "base.brintbk";
    // The base holds 2 rows: 2 tombstone bytes and 16 column bytes. The later checks measure
    // against these numbers.
    ASSERT_TRUE(create(data, base));

    // Append one row and add a model: the delta carries the tails only.
    dir.write("data/users/tombstones.bin", std::string(3, '\0'));
    dir.write("data/users/fixed/id.bin", std::string(24, 'i'));
    dir.write("data/posts/manifest.json", manifest(""));
    dir.write("data/posts/tombstones.bin", std::string(1, '\0'));
    const auto delta = dir.path() / "d1.brintbk";
    auto d1 = create_incremental(data, base, delta);
    ASSERT_TRUE(d1) << d1.error().display();
    const auto h = read_header(delta).value();
    const auto b = read_header(base).value();
    EXPECT_EQ(h.sequence, 1u);
    EXPECT_EQ(h.chain_id, b.chain_id);
    ASSERT_TRUE(h.base);
    EXPECT_EQ(h.base->sequence, 0u);
    // `posts` is missing from the map because the base had no such model.
    EXPECT_EQ(h.base->base_row_counts, (std::map<std::string, std::uint64_t>{{"users", 2}}));
    // Every manifest travels whole, changed or not.
    EXPECT_EQ(d1->bytes, 8u + 1u + manifest(cols).size() + manifest("").size() + 1u);
    for (const auto& f : h.files) {
        if (f.path == "users/fixed/id.bin") {
            // The entry gives the file's full length and the length in the base; the bytes carried
            // are the difference between them.
            EXPECT_EQ(f.base_len, 16u);
            EXPECT_EQ(f.len, 24u);
        }
        if (f.path.starts_with("posts/")) {
            // A model new since the base starts from length 0, so its files travel complete
            // without being flagged as whole.
            EXPECT_EQ(f.base_len, 0u);
        }
        // Manifests are rewritten and not appended to, so they can't be sent as a tail. The flag
        // tells them apart from the data files.
        EXPECT_EQ(f.whole, f.path.ends_with("/manifest.json")) << f.path;
    }
    // A restart rewrote a manifest (its counters): the next delta carries it.
    dir.write("data/users/manifest.json", manifest(cols) + " ");
    auto d2 = create_incremental(data, delta, dir.path() / "d2.brintbk");
    ASSERT_TRUE(d2) << d2.error().display();
    EXPECT_EQ(read_header(dir.path() / "d2.brintbk").value().sequence, 2u);
    // No rows were added since d1, so both manifests are the entire payload, with 1 more for the
    // space appended to the first.
    EXPECT_EQ(d2->bytes, manifest(cols).size() + 1 + manifest("").size());
    auto restored = restore_chain({base, delta, dir.path() / "d2.brintbk"}, dir.path() / "restored", false);
    ASSERT_TRUE(restored) << restored.error().display();
    // The restored manifest is the one from the last archive, including that space, and not the
    // base's.
    EXPECT_EQ(slurp(dir.path() / "restored/users/manifest.json"), manifest(cols) + " ");
    EXPECT_EQ(slurp(dir.path() / "restored/users/fixed/id.bin"), std::string(24, 'i'));

    struct Row {
        std::string what;
        // Makes the one change under test, after the loop has put the model back into a state the
        // base accepts.
        std::function<void()> change;
        std::string error;
    };
    // The second row shows the order of the checks: with 1 row the column would also shrink, from
    // 16 to 8 bytes, but the row count is reported first. The third keeps 3 rows, so it gets past
    // that check, and the narrower column then needs only 3 x 4 = 12 bytes where the base had 16.
    const Row rows[] = {
        {"a compaction since the base", [&] { set_epoch(dir, "data/users", cols, 1); },
         "layout error: users: compaction epoch changed since the base (0 → 1); the append-only byte chain is broken "
         "— take a fresh full backup instead of an incremental"},
        {"fewer rows, same epoch", [&] { dir.write("data/users/tombstones.bin", std::string(1, '\0')); },
         "layout error: users: committed rows shrank since the base (2 → 1) with no epoch bump — not an append-only "
         "delta; take a fresh full backup"},
        {"a file that shrank", [&] { dir.write("data/users/manifest.json", manifest(fixed_column("id", 4, "fixed/id.bin"))); },
         "layout error: users/fixed/id.bin: file shrank since the base (16 → 12 bytes) — not an append-only delta"},
    };
    for (const auto& row : rows) {
        // Undoes the previous row's change. The column file needs no reset, since no row touches
        // it.
        dir.write("data/users/manifest.json", manifest(cols));
        dir.write("data/users/tombstones.bin", std::string(3, '\0'));
        row.change();
        const auto out = dir.path() / "refused.brintbk";
        auto refused = create_incremental(data, base, out);
        ASSERT_FALSE(refused) << row.what;
        EXPECT_EQ(refused.error().display(), row.error) << row.what;
        EXPECT_FALSE(fs::exists(out)) << row.what;
    }
    // Neither the data directory nor the base exists, and the error names the data directory, so
    // that is looked at before the base is opened.
    auto no_dir = create_incremental(dir.path() / "nope", dir.path() / "no-base", dir.path() / "x.brintbk");
    EXPECT_EQ(no_dir.error().message, "data directory \"" + (dir.path() / "nope").native() + "\" does not exist");
}

}  // namespace
