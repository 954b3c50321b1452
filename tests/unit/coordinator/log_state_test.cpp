/*
 * Drives LogState directly, without a coordinator or sockets, and checks what its commits leave in
 * the log file. The tests pass Committed messages to record_commit, then look at the sync counter
 * or decode the file again with records_in. Each test has its own temporary directory and so
 * starts with a new log.
 */
#include <gtest/gtest.h>

#include "coordinator/shared_state.hpp"
#include "temp_dir.hpp"

#include <fstream>
#include <iterator>

using namespace brintdb::coordinator;
using brintdb::changefeed::BrokerRecord;
using brintdb::changefeed::ChangeKind;
using brintdb::changefeed::DurableBroker;
using brintdb::testkit::TempDir;

namespace {

// The broker is opened with its own syncing turned off, which leaves syncing to the policy under
// test.
LogState log_state(const std::filesystem::path& path, FsyncPolicy policy) {
    auto broker = DurableBroker::open(path, brintdb::changefeed::FsyncPolicy::Never);
    EXPECT_TRUE(broker);
    return LogState{policy, std::move(*broker), 0, std::nullopt, 0};
}

// Decodes frame after frame from the start, moving on by the size each frame reports. It stops
// quietly at the first one that does not decode, so callers check the number of records first.
std::vector<BrokerRecord> records_in(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), {});
    std::vector<BrokerRecord> out;
    std::size_t offset = 0;
    while (offset < data.size()) {
        auto frame = brintdb::changefeed::decode_frame(std::span(data).subspan(offset));
        if (!frame || !*frame) break;
        out.push_back((*frame)->record);
        offset += (*frame)->consumed;
    }
    return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// A periodic policy syncs when its count is reached: 200 commits at 64 sync after 64, 128 and 192,
// and the last 8 stay unsynced. A period of 0 syncs on every commit.
TEST(LogState, SyncsAsThePolicySays) {
    struct Case {
        FsyncPolicy policy;
        int commits;
        std::uint64_t syncs;
    };
    for (Case c : {Case{FsyncPolicy::always(), 5, 5}, Case{FsyncPolicy::never(), 200, 0},
                   Case{FsyncPolicy::periodic(64), 200, 3}, Case{FsyncPolicy::periodic(0), 7, 7}}) {
        SCOPED_TRACE(c.policy.text());
        TempDir dir;
        LogState state = log_state(dir.path() / "feed.log", c.policy);
        for (int i = 0; i < c.commits; ++i) ASSERT_TRUE(state.record_commit(Committed{}));  // no changes still counts
        EXPECT_EQ(state.syncs, c.syncs);
    }
}

// The third tag and row have no index and are dropped, while the second change has no kind and
// becomes Inserted. Sequence numbers count changes, not commits: the first commit takes 1 and 2,
// the second 3. In the bad tag, 0xFF and the cut-off pair E2 82 give one U+FFFD each.
TEST(LogState, PairsTheListsOfACommitElementByElement) {
    TempDir dir;
    auto path = dir.path() / "feed.log";
    LogState state = log_state(path, FsyncPolicy::always());
    // Three tags, two indices, three rows and one kind: two changes.
    ASSERT_TRUE(state.record_commit(Committed{1, {bytes_of("a"), bytes_of("b"), bytes_of("c")}, {10, 11}, {2}, {bytes_of("r1"), bytes_of("r2"), bytes_of("r3")}}));
    // A kind above 3 is recorded as 0; invalid UTF-8 in a tag becomes U+FFFD.
    ASSERT_TRUE(state.record_commit(Committed{2, {bytes_of("x\xff\xe2\x82y")}, {12}, {9}, {bytes_of("")}}));
    auto records = records_in(path);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (BrokerRecord{1, 10, ChangeKind::Deleted, "a", bytes_of("r1")}));
    EXPECT_EQ(records[1], (BrokerRecord{2, 11, ChangeKind::Inserted, "b", bytes_of("r2")}));
    EXPECT_EQ(records[2], (BrokerRecord{3, 12, ChangeKind::Inserted, "x\xEF\xBF\xBD\xEF\xBF\xBDy", {}}));
}

// A commit that cannot be recorded whole leaves nothing of itself behind.
TEST(LogState, ACommitThatFailsToRecordIsTakenBackWhole) {
    TempDir dir;
    auto path = dir.path() / "feed.log";
    LogState state = log_state(path, FsyncPolicy::always());
    ASSERT_TRUE(state.record_commit(Committed{1, {bytes_of("a")}, {1}, {0}, {bytes_of("ok")}}));
    // The first change is valid and the second has the oversized tag; the message counts changes
    // from 0 and so names change 1.
    auto refused = state.record_commit(Committed{2, {bytes_of("a"), Bytes(70000, 'x')}, {2, 3}, {0, 0}, {bytes_of("p"), bytes_of("q")}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "change 1 could not be recorded in the change feed: model tag of 70000 bytes is longer than the change "
              "feed's limit of 65535");
    ASSERT_TRUE(state.record_commit(Committed{3, {bytes_of("a")}, {4}, {0}, {bytes_of("next")}}));
    auto records = records_in(path);
    ASSERT_EQ(records.size(), 2u);
    // The next commit gets number 2, so the refused one leaves no gap in the sequence either.
    EXPECT_EQ(records[1].seq, 2u);
    EXPECT_EQ(records[1].row_bytes, bytes_of("next"));
}
