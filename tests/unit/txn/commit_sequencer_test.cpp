/*
 * Checks how commits are ordered and conflicts found: a write set loses if one of its keys was
 * last committed at an LSN above the set's snapshot, and otherwise takes the next LSN. The
 * `commit` helper reduces both outcomes to a number, and each test builds its own sequencer, so
 * exact LSNs can be expected.
 */
#include <gtest/gtest.h>

#include "txn/commit_sequencer.hpp"

#include <string>

using namespace brintdb::txn;

namespace {

OpaqueKey key(std::string_view text) { return OpaqueKey(text.begin(), text.end()); }

// Lsn of a winning write set, or 0 with the conflicting key in `lost`.
Lsn commit(CommitSequencer& seq, std::vector<std::string_view> keys, Lsn snapshot, OpaqueKey* lost = nullptr) {
    WriteSet ws;
    for (auto k : keys) ws.keys.push_back(key(k));
    ws.snapshot_lsn = snapshot;
    CommitOutcome outcome = seq.try_commit(ws);
    // Zero can stand for a conflict because the first LSN is the watermark plus one, so no winner
    // gets 0.
    if (auto* won = std::get_if<Committed>(&outcome)) return won->lsn;
    if (lost != nullptr) *lost = std::get<Conflict>(outcome).key;
    return 0;
}

}  // namespace

TEST(CommitSequencer, FirstLsnFollowsTheWatermark) {
    CommitSequencer fresh(0);
    EXPECT_EQ(commit(fresh, {"a"}, 0), 1u);
    CommitSequencer seeded(41);
    EXPECT_EQ(commit(seeded, {"a"}, 0), 42u);
}

TEST(CommitSequencer, EmptyWriteSetAlwaysConsumesAnLsn) {
    CommitSequencer seq(0);
    EXPECT_EQ(commit(seq, {"k"}, 0), 1u);
    EXPECT_EQ(commit(seq, {}, 0), 2u);
    // With no keys there is nothing to compare, so even a snapshot far ahead of the log is
    // accepted.
    EXPECT_EQ(commit(seq, {}, 999), 3u);
}

TEST(CommitSequencer, ReportsTheFirstConflictingKeyInGivenOrder) {
    CommitSequencer seq(4);
    EXPECT_EQ(commit(seq, {"a"}, 0), 5u);
    for (int i = 6; i < 9; ++i) commit(seq, {}, 0);
    EXPECT_EQ(commit(seq, {"b"}, 0), 9u);

    OpaqueKey lost;
    // `a` was committed at 5 and `b` at 9. Against snapshot 7 only `b` is newer; against 4 both
    // are, and the one listed first is reported.
    EXPECT_EQ(commit(seq, {"a", "b"}, 7, &lost), 0u);
    EXPECT_EQ(lost, key("b"));
    EXPECT_EQ(commit(seq, {"b", "a"}, 4, &lost), 0u);
    EXPECT_EQ(lost, key("b"));
}

TEST(CommitSequencer, EqualLsnIsNoConflictAndAConflictConsumesNothing) {
    CommitSequencer seq(0);
    EXPECT_EQ(commit(seq, {"k"}, 0), 1u);
    EXPECT_EQ(commit(seq, {"k"}, 0), 0u);
    EXPECT_EQ(seq.next_lsn(), 2u);
    // The key's LSN equals the snapshot, so it was visible to the writer. The refused attempt left
    // 2 unused.
    EXPECT_EQ(commit(seq, {"k"}, 1), 2u);
}

TEST(CommitSequencer, DuplicateKeysInOneWriteSetShareOneLsn) {
    CommitSequencer seq(0);
    EXPECT_EQ(commit(seq, {"a", "a"}, 0), 1u);
    EXPECT_EQ(seq.tracked_keys(), 1u);
    EXPECT_EQ(commit(seq, {"a"}, 0), 0u);
}

TEST(CommitSequencer, FirstCommitterWinsBetweenTwoWritersOfOneSnapshot) {
    CommitSequencer seq(10);
    Lsn s = 10;
    Lsn first = commit(seq, {"k", "x"}, s);
    EXPECT_GT(first, s);
    OpaqueKey lost;
    EXPECT_EQ(commit(seq, {"y", "k"}, s, &lost), 0u);
    EXPECT_EQ(lost, key("k"));
    EXPECT_EQ(commit(seq, {"k"}, first), first + 1);
}

TEST(CommitSequencer, KeysDifferingOnlyInLengthAreDifferentKeys) {
    CommitSequencer seq(0);
    commit(seq, {"ab"}, 0);
    EXPECT_EQ(commit(seq, {"a"}, 0), 2u);
    OpaqueKey empty_key;
    WriteSet ws{{empty_key}, 0};
    // The same set wins once and then conflicts with its own commit, because its snapshot is still
    // 0.
    EXPECT_TRUE(std::holds_alternative<Committed>(seq.try_commit(ws)));
    EXPECT_TRUE(std::holds_alternative<Conflict>(seq.try_commit(ws)));
}
