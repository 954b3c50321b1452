// The change-feed log fixtures that the Rust broker's tests read too: both
// implementations must keep, cut or refuse each file alike.

#include <gtest/gtest.h>

#include "changefeed/durable_broker.hpp"
#include "temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

using namespace brintdb::changefeed;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

namespace {

// The directory comes from a macro set when the test is compiled.
const fs::path kFixtures = BRINTDB_FRAME_FIXTURES;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// `ok` decides which fields count: `prefix` and `next` for a log that opens, `error` for one that
// is refused.
struct Expectation {
    std::string file;
    bool ok = false;
    std::uint64_t prefix = 0;
    std::uint64_t next = 0;
    std::string error;
};

std::vector<Expectation> expectations() {
    std::ifstream in(kFixtures / "expected.txt");
    std::vector<Expectation> out;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with `#` are skipped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Expectation e;
        std::string verdict, next_word;
        words >> e.file >> verdict;
        // A line such as `a.log prefix 74 next 3` gives prefix 74 and next number 3; the word
        // between the numbers is read and dropped. With another second word, the rest of the line
        // is the error text.
        if (verdict == "prefix") {
            e.ok = true;
            words >> e.prefix >> next_word >> e.next;
        } else {
            // Skipping the leading blanks matters because the message is later compared exactly,
            // while spaces inside it are kept.
            std::getline(words >> std::ws, e.error);
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

TEST(FrameFixtures, WholeFrameDecodesToItsRecord) {
    const auto bytes = read_bytes(kFixtures / "whole_frame.bin");
    auto frame = decode_frame(bytes);
    ASSERT_TRUE(frame && *frame);
    const BrokerRecord& record = (*frame)->record;
    EXPECT_EQ(record.seq, 1u);
    EXPECT_EQ(record.row_index, 7u);
    EXPECT_EQ(record.kind, ChangeKind::Updated);
    EXPECT_EQ(record.model_tag, "user");
    EXPECT_EQ(std::string(record.row_bytes.begin(), record.row_bytes.end()), R"({"id":1})");
    EXPECT_EQ((*frame)->consumed, bytes.size());
}

TEST(FrameFixtures, EachLogIsKeptCutOrRefusedAsExpected) {
    const auto cases = expectations();
    // Without this, an unreadable or empty list would run no cases and still pass.
    ASSERT_GE(cases.size(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const fs::path log = dir.path() / "_replication.log";
        // Opening may shorten the log, so the test works on a copy and the shared fixture stays
        // whole.
        fs::copy_file(kFixtures / c.file, log);
        const auto original = read_bytes(log);

        // Both scans must run before the open, which cuts a torn tail; afterwards they would only
        // see the shortened file.
        auto prefix = DurableBroker::valid_prefix_len(log);
        auto bounds = DurableBroker::scan_bounds(log);
        auto opened = DurableBroker::open(log, FsyncPolicy::Never);
        if (c.ok) {
            ASSERT_TRUE(prefix && bounds && opened);
            EXPECT_EQ(*prefix, c.prefix);
            EXPECT_EQ(bounds->second, c.next);
            EXPECT_EQ(fs::file_size(log), c.prefix);  // the open cut the tail
        } else {
            ASSERT_FALSE(prefix);
            ASSERT_FALSE(opened);
            // The scan and the open must refuse the log with the same text.
            EXPECT_EQ(prefix.error().text(), c.error);
            EXPECT_EQ(opened.error().text(), c.error);
            EXPECT_EQ(read_bytes(log), original);  // a damaged log is left alone
        }
    }
}
