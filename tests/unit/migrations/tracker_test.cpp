/*
 * Checks the lookups and the summary line of MigrationTracker, and the plain text report that
 * MigrationGenerator writes for a migration. Two helpers build the inputs: a tracker with given
 * ids, and a migration with fixed header data whose changes vary.
 */
#include <migrations/tracker.hpp>

#include <gtest/gtest.h>

namespace brintdb::migrations {
namespace {

using C = SchemaChange;

// The ids keep their order, and the other members are the same for each entry, since the tests
// here look at ids and counts alone.
MigrationTracker tracker_with(std::vector<std::string> ids) {
    MigrationTracker tracker;
    for (auto& id : ids) tracker.state.applied_migrations.push_back({std::move(id), {}, "c"});
    return tracker;
}

TEST(TrackerTest, AppliedAndSummary) {
    auto tracker = tracker_with({"20260101000000", "20260102000000", "20260103000000"});
    EXPECT_TRUE(tracker.is_applied("20260102000000"));
    // One digit shorter than an applied id, so a prefix match would wrongly succeed.
    EXPECT_FALSE(tracker.is_applied("2026010200000"));
    EXPECT_FALSE(tracker_with({"abc"}).is_applied("ABC"));
    EXPECT_FALSE(MigrationTracker{}.is_applied("x"));
    EXPECT_EQ(tracker.status_summary(5), "Applied: 3 | Pending: 2 | Total: 5");
    // Pending is the total minus the applied count but stops at zero: 2 - 4 gives 0 here, not a
    // negative or wrapped number.
    EXPECT_EQ(tracker_with({"a", "b", "c", "d"}).status_summary(2), "Applied: 4 | Pending: 0 | Total: 2");
}

Migration with_changes(std::vector<SchemaChange> changes) {
    Migration m;
    m.id = "20260102030405";
    m.description = "Reshape users";
    // The last argument is below one second and does not appear in the report, which ends at
    // 03:04:05.
    m.created_at = utc_date_time(2026, 1, 2, 3, 4, 5, 999);
    m.changes = std::move(changes);
    return m;
}

TEST(TrackerTest, Reports) {
    EXPECT_EQ(MigrationGenerator::generate_report(with_changes({})),
              "Migration: Reshape users (20260102030405)\nCreated: 2026-01-02 03:04:05\nChanges: 0\n");

    // The breaking changes are gathered ahead of the others, so the added model in the middle of
    // the input moves to the end.
    EXPECT_EQ(MigrationGenerator::generate_report(
                  with_changes({C::RemoveModel{"Old"}, C::AddModel{"New"}, C::RemoveField{"New", "x"}})),
              "Migration: Reshape users (20260102030405)\n"
              "Created: 2026-01-02 03:04:05\n"
              "Changes: 3\n"
              "\n⚠️  WARNING: This migration contains BREAKING CHANGES\n"
              "Breaking changes:\n"
              "  - Remove model 'Old' (⚠️  BREAKING)\n"
              "  - Remove field 'New.x' (⚠️  BREAKING)\n"
              "\nSafe changes:\n"
              "  - Add model 'New'\n");

    EXPECT_EQ(MigrationGenerator::generate_report(with_changes({C::AddModel{"New"}})),
              "Migration: Reshape users (20260102030405)\n"
              "Created: 2026-01-02 03:04:05\n"
              "Changes: 1\n"
              "\nSafe changes:\n"
              "  - Add model 'New'\n");

    std::string all_breaking = MigrationGenerator::generate_report(with_changes({C::RemoveModel{"Old"}}));
    EXPECT_NE(all_breaking.find("Breaking changes:\n"), std::string::npos);
    // A section without entries loses its heading as well.
    EXPECT_EQ(all_breaking.find("Safe changes"), std::string::npos);
}

}  // namespace
}  // namespace brintdb::migrations
