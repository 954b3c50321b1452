/*
 * Checks how recorded migrations are chained into version ranges, how schema texts are stored per
 * version, and what a hop still lacks before its authored changes count as answered. The lineage
 * tests build bare hops in memory and ask for ranges, while the schema tests save and load files
 * in a temporary directory, with some saves made to fail. In the HopAnswerStatus tests a bad id or
 * file name is reported alone; otherwise the authored changes are looked at, and transform answers
 * are compared with the file on disk. An empty result means that nothing is left to do.
 */
#include <migrations/lineage.hpp>

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace brintdb::migrations {
namespace {

using testkit::TempDir;
using C = SchemaChange;
namespace fs = std::filesystem;

// Makes a hop without changes. Record version 1 gets the check of each single answer in
// hop_answer_status; tests that set it to 0 get the legacy check, which looks for one transform
// file.
Migration hop(std::string id, std::uint32_t from, std::uint32_t to) {
    Migration m;
    m.id = std::move(id);
    m.from_version = from;
    m.to_version = to;
    m.record_version = 1;
    return m;
}

// Reduces hops to their ids, so one comparison covers both which hops were chosen and their order.
std::vector<std::string> ids(const std::vector<Migration>& migrations) {
    std::vector<std::string> out;
    for (const auto& m : migrations) out.push_back(m.id);
    return out;
}

TEST(LineageTest, WithoutMigrations) {
    MigrationLineage lineage({});
    // Without migrations the schema is at version 1, not 0, so the first migration goes from 1 to
    // 2.
    EXPECT_EQ(lineage.current_schema_version(), 1u);
    EXPECT_EQ(lineage.next_version_span(), std::make_pair(1u, 2u));
    // A range from a version to itself needs no hop and succeeds even in an empty lineage.
    EXPECT_TRUE(lineage.expand_range(1, 1)->empty());
    EXPECT_EQ(lineage.expand_range(1, 2).error(),
              "migration lineage has no hop from format v1 to v2 — the range v1..v2 is not "
              "contiguous (a version step is missing; the transformer replays the recorded "
              "sequence, never a synthesized jump)");
}

TEST(LineageTest, ExpandsContiguousRanges) {
    MigrationLineage lineage({hop("a", 1, 2), hop("b", 2, 3)});
    EXPECT_EQ(lineage.current_schema_version(), 3u);
    EXPECT_EQ(lineage.next_version_span(), std::make_pair(3u, 4u));
    EXPECT_EQ(ids(*lineage.expand_range(1, 3)), (std::vector<std::string>{"a", "b"}));
    // The lower bound is the version to start from, so 2 to 3 takes b and leaves out a, which ends
    // at 2.
    EXPECT_EQ(ids(*lineage.expand_range(2, 3)), (std::vector<std::string>{"b"}));
    // A backward range has an error of its own and is not treated as empty or as a missing hop.
    EXPECT_EQ(lineage.expand_range(3, 1).error(), "invalid migration range: --to 1 is below --from 3");

    // The gap does not affect the current version, which is 4 from the last hop. It matters once a
    // range crosses it: a leads to 2, no hop leaves 2, and the error names that step along with
    // the whole range.
    MigrationLineage gap({hop("a", 1, 2), hop("c", 3, 4)});
    EXPECT_EQ(gap.current_schema_version(), 4u);
    EXPECT_EQ(gap.expand_range(1, 4).error(),
              "migration lineage has no hop from format v2 to v3 — the range v1..v4 is not "
              "contiguous (a version step is missing; the transformer replays the recorded "
              "sequence, never a synthesized jump)");

    // Lineage order is (to_version, id): the smaller id of a repeated step wins,
    // and a two-step migration is never taken.
    MigrationLineage twice({hop("a", 1, 2), hop("b", 1, 2), hop("z", 1, 3)});
    EXPECT_EQ(ids(*twice.expand_range(1, 2)), (std::vector<std::string>{"a"}));
    // The only hop that ends at 3 is z, but it starts at 1, so nothing leads from 2 to 3.
    EXPECT_FALSE(twice.expand_range(2, 3));

    // Version 1 is the floor, even when the one recorded hop ends at 0.
    MigrationLineage zero({hop("a", 0, 0)});
    EXPECT_EQ(zero.current_schema_version(), 1u);
}

TEST(LineageTest, VersionedSchemas) {
    TempDir dir;
    fs::path migrations = dir.path() / "app" / "migrations";
    EXPECT_EQ(versioned_schema_path(migrations, 12), migrations / "schemas" / "v12.brint");

    // Nothing has been saved yet, so the schemas directory is absent too. The error gives the full
    // path and the system's reason.
    auto missing = load_versioned_schema(migrations, 2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "No committed schema snapshot for format v2 (\"" + (migrations / "schemas/v2.brint").string() +
                  "\"): No such file or directory. The transformer needs every version's `.brint` "
                  "in its range; re-run `brintdb migrate create` so the lineage records them.");

    // The first save also has to create the directories above the file. The second replaces the
    // text as a whole, so the load returns model B and nothing of model A.
    ASSERT_TRUE(save_versioned_schema(migrations, 2, "model A { id: u64 }"));
    ASSERT_TRUE(save_versioned_schema(migrations, 2, "model B { id: u64 }\n"));
    EXPECT_EQ(*load_versioned_schema(migrations, 2), "model B { id: u64 }\n");

    // Nothing but the schema is left behind in the directory.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(migrations / "schemas")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"v2.brint"}));

    // The byte 0xff cannot occur in UTF-8, so loading has to fail here and not hand back the raw
    // text.
    dir.write("app/migrations/schemas/v3.brint", "\xff");
    EXPECT_NE(load_versioned_schema(migrations, 3).error().find("stream did not contain valid UTF-8"),
              std::string::npos);

    EXPECT_EQ(migration_body_dir(migrations, "20260101000000"), migrations / "20260101000000");
    // This path is built from the directory and the id without looking at an answer, and it ends
    // in the Rust file name.
    EXPECT_EQ(authored_body_path(migrations, "20260101000000"),
              migrations / "20260101000000" / "transform.rs");
}

TEST(LineageTest, AFailedSaveKeepsTheCommittedSchema) {
    TempDir dir;
    // The good copy has to be in place before the limit drops, since the test is about what a
    // failed overwrite leaves behind.
    ASSERT_TRUE(save_versioned_schema(dir.path(), 1, "committed"));

    // A file-size limit makes the write fail part-way, as a full disk would
    // (and binds root too, unlike permissions).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write returns an error, which shows up below as File too large.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. At 1024 bytes
    // it lies below the 4096 bytes to be saved, yet above the size of the short text already
    // committed.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = save_versioned_schema(dir.path(), 1, std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are both restored before the first ASSERT on the result. A failing ASSERT
    // returns at once and would otherwise leave them in force for later tests in this process.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to write versioned schema \"" +
                                  (dir.path() / "schemas/v1.brint").string() + "\": File too large");
    // Truncating v1.brint and writing into it would fail here. A save has to leave the old file
    // alone until the new text is complete.
    EXPECT_EQ(*load_versioned_schema(dir.path(), 1), "committed");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "schemas")) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(LineageTest, SchemasDirectoryThatCannotBeCreated) {
    TempDir dir;
    // A regular file takes the name schemas, so the directory cannot be created, whatever rights
    // the test runs with.
    dir.write("m/schemas", "a file where the directory should be");
    auto failed = save_versioned_schema(dir.path() / "m", 1, "x");
    ASSERT_FALSE(failed);
    // Only the start is compared, because the rest of the message is the system's own wording.
    EXPECT_TRUE(failed.error().starts_with("Failed to create versioned-schema dir \"" +
                                           (dir.path() / "m/schemas").string() + "\": "))
        << failed.error();
}

// Required and without a default, this field makes its hop Authored, so the hop needs an answer
// unless one is passed in.
SchemaChange required_field(std::optional<Answer> answer = std::nullopt) {
    return C::AddField{"User", "age", SimpleType::U32{}, false, std::nullopt, std::move(answer)};
}

TEST(HopAnswerStatusTest, ProvenHopsNeedNothing) {
    TempDir dir;
    Migration m = hop("20260101000000", 1, 2);
    // Even as a legacy record the hop needs no transform file, because adding a model is Proven.
    m.record_version = 0;
    m.changes = {C::AddModel{"User"}};
    EXPECT_TRUE(hop_answer_status(dir.path(), m).empty());
}

TEST(HopAnswerStatusTest, LegacyHopsNeedTheirTransformFile) {
    TempDir dir;
    Migration m = hop("20260101000000", 1, 2);
    m.record_version = 0;
    // Two authored changes lead to one reason, since a legacy hop is judged by its one transform
    // file and not change by change.
    m.changes = {required_field(), required_field()};
    fs::path body = authored_body_path(dir.path(), m.id);
    EXPECT_EQ(hop_answer_status(dir.path(), m),
              (std::vector<Unanswered>{{Unanswered::LegacyTransformMissing{body}}}));
    EXPECT_EQ(hop_answer_status(dir.path(), m)[0].display(),
              "this migration predates #374 and has authored residue, but its transform " +
                  body.string() + " is missing.");

    fs::create_directories(body.parent_path());
    fs::create_symlink(dir.path() / "nowhere", body);
    EXPECT_EQ(hop_answer_status(dir.path(), m).size(), 1u);  // a dangling link is missing
    fs::remove(body);
    // An empty file is enough for a legacy hop: its changes hold no answers, so there is no
    // checksum to compare it with.
    dir.write(fs::relative(body, dir.path()), "");
    EXPECT_TRUE(hop_answer_status(dir.path(), m).empty());
}

TEST(HopAnswerStatusTest, CurrentHopsCheckEveryAuthoredChange) {
    TempDir dir;
    const std::string scaffold = "// TODO: write the transform\n";
    Migration m = hop("20260101000000", 1, 2);
    // The checksum of the scaffold is kept in the answer. Comparing it with the file later shows
    // whether the file has been edited.
    Answer escape{Answer::Escape{EscapeLanguage::TypeScript, "transform.ts", checksum::compute(scaffold)}};
    // Of these six changes, the first and third have no answer and the second names a file that is
    // not there yet. The constant and the copied field are complete without a file, and removing a
    // field is Proven. That leaves three reasons, in the order of the changes.
    m.changes = {
        required_field(),
        C::AddField{"User", "score", SimpleType::U32{}, false, std::nullopt, escape},
        C::ChangeEnumVariants{"User", "role", "Role", {"A", "B"}, {"A"}, std::nullopt},
        C::ChangeFieldType{"User", "n", SimpleType::I64{}, SimpleType::U64{}, Answer{Answer::Constant{"0"}}},
        C::ChangeFieldNullability{"User", "x", true, false, Answer{Answer::CopyField{"y"}}},
        C::RemoveField{"User", "old"},
    };
    fs::path body = migration_body_dir(dir.path(), m.id) / "transform.ts";
    const std::string add_age = m.changes[0].description();
    const std::string add_score = m.changes[1].description();
    const std::string enum_change = m.changes[2].description();

    auto reasons = hop_answer_status(dir.path(), m);
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_EQ(reasons[0], (Unanswered{Unanswered::NoAnswer{add_age}}));
    EXPECT_EQ(reasons[1], (Unanswered{Unanswered::TransformMissing{body, add_score}}));
    EXPECT_EQ(reasons[2], (Unanswered{Unanswered::NoAnswer{enum_change}}));
    EXPECT_EQ(reasons[0].display(),
              add_age + "\n    no answer was recorded. Re-run `brintdb migrate create` for this hop, "
                        "or answer it there when it is first detected.");
    EXPECT_EQ(reasons[1].display(), add_score + "\n    its transform " + body.string() + " is missing.");

    dir.write(fs::relative(body, dir.path()), scaffold);
    // Only the second reason changes now that the file exists; the two changes without an answer
    // do not depend on it.
    reasons = hop_answer_status(dir.path(), m);
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_EQ(reasons[1], (Unanswered{Unanswered::ScaffoldUnchanged{body, add_score}}));
    EXPECT_EQ(reasons[1].display(),
              add_score + "\n    " + body.string() +
                  " is byte-identical to the scaffold BrintDB wrote, so nothing has been authored yet.");

    // One added space is enough to change the checksum. The check asks whether the file differs
    // from the scaffold, not whether it is a working transform, so only the two missing answers
    // remain.
    dir.write(fs::relative(body, dir.path()), scaffold + " ");
    reasons = hop_answer_status(dir.path(), m);
    EXPECT_EQ(reasons.size(), 2u);
}

// The id serves as a directory name and the file name is looked up inside that directory, so both
// are checked before either is used in a path.
TEST(HopAnswerStatusTest, UnsafeRecordPathsAreRefusedBeforeAnythingIsRead) {
    auto escape = [](std::string file) {
        return Answer{Answer::Escape{EscapeLanguage::TypeScript, std::move(file), "fnv1a64:00"}};
    };
    struct Case {
        std::string id;
        std::string file;
        std::optional<std::string> refusal;
    };
    const std::string bare = " is not a bare file name; it must name a file directly inside the migration's directory";
    // An id is exactly 14 digits: 2026010100000 has 13, and 2026010100000a has 14 characters but
    // ends in a letter. The length 3 in the last case keeps the zero byte and the s behind it,
    // where a plain C string would end after t. The message prints that byte as a backslash and a
    // 0.
    const std::vector<Case> cases{
        {"20260101000000", "transform.ts", std::nullopt},
        {"2026010100000", "transform.ts",
         "migration id \"2026010100000\" is not 14 digits; it cannot be used as a directory name"},
        {"../../x", "transform.ts", "migration id \"../../x\" is not 14 digits; it cannot be used as a directory name"},
        {"2026010100000a", "transform.ts",
         "migration id \"2026010100000a\" is not 14 digits; it cannot be used as a directory name"},
        {"20260101000000", "../x", "migration 20260101000000: transform file \"../x\"" + bare},
        {"20260101000000", "a/b", "migration 20260101000000: transform file \"a/b\"" + bare},
        {"20260101000000", "", "migration 20260101000000: transform file \"\"" + bare},
        {"20260101000000", "..", "migration 20260101000000: transform file \"..\"" + bare},
        {"20260101000000", ".", "migration 20260101000000: transform file \".\"" + bare},
        {"20260101000000", std::string("t\0s", 3), "migration 20260101000000: transform file \"t\\0s\"" + bare},
    };
    for (const auto& c : cases) {
        // A new directory for each case means that no transform exists, so the valid first case
        // has to end in TransformMissing.
        TempDir dir;
        Migration m = hop(c.id, 1, 2);
        // The escape answer may sit on any kind of change, a layout change included.
        m.changes = {C::ChangeEnumVariants{"User", "role", "Role", {"A", "B"}, {"A"}, escape(c.file)}};
        EXPECT_EQ(unsafe_record_path(m), c.refusal) << c.id << " " << c.file;
        auto reasons = hop_answer_status(dir.path(), m);
        if (c.refusal) {
            // A refusal is the only reason given; the missing transform is not reported next to
            // it.
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_EQ(reasons[0], (Unanswered{Unanswered::UnsafePath{*c.refusal}}));
            EXPECT_EQ(reasons[0].display(), *c.refusal);
        } else {
            ASSERT_EQ(reasons.size(), 1u);  // the file is simply missing
            EXPECT_TRUE(std::holds_alternative<Unanswered::TransformMissing>(reasons[0].value));
        }
    }
    // A bad id is refused even for a hop without authored changes.
    Migration proven = hop("x", 1, 2);
    proven.changes = {C::AddModel{"User"}};
    // Adding a model gives no reason by itself, so the one counted here comes from the id x.
    EXPECT_EQ(hop_answer_status(fs::temp_directory_path(), proven).size(), 1u);
}

TEST(HopAnswerStatusTest, LayoutChangesAnsweredWithATransformNeedAnEditedBody) {
    TempDir dir;
    const std::string scaffold = "# scaffold\n";
    Migration m = hop("20260101000000", 1, 2);
    // An enum change with a transform answer goes through the same checksum comparison as a field
    // change. The untouched scaffold gives one reason, and the added line clears it.
    m.changes = {C::ChangeEnumVariants{"User", "role", "Role", {"A", "B"}, {"A"},
                                       Answer{Answer::Escape{EscapeLanguage::Python, "transform.py",
                                                             checksum::compute(scaffold)}}}};
    fs::path body = migration_body_dir(dir.path(), m.id) / "transform.py";
    dir.write(fs::relative(body, dir.path()), scaffold);
    auto reasons = hop_answer_status(dir.path(), m);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Unanswered::ScaffoldUnchanged>(reasons[0].value));
    dir.write(fs::relative(body, dir.path()), scaffold + "# edited\n");
    EXPECT_TRUE(hop_answer_status(dir.path(), m).empty());
}

}  // namespace
}  // namespace brintdb::migrations
