/*
 * Exercises the migration loader and writer against real temporary directories. Tests build a
 * record with migration(), put it on disk as pretty JSON, and read the directory back through
 * load(), which gathers the result and the warning text side by side. That split shows the central
 * rule: a file that cannot be used costs one warning and is skipped, while a directory that cannot
 * be read fails the whole load. The writer test closes the circle by loading what
 * write_migration_file() produced and by checking that a reused id is refused.
 */
#include <migrations/file_io.hpp>
#include <migrations/loader.hpp>
#include <migrations/migration_writer.hpp>

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace brintdb::migrations {
namespace {

using testkit::TempDir;
namespace fs = std::filesystem;

// Takes to_version of 1 or more: the source version is to_version - 1 in unsigned arithmetic, so 0
// would wrap to 4294967295. Changing a member of the returned record afterwards leaves its
// checksum stale, which several tests do on purpose.
Migration migration(std::string id, std::uint32_t to_version, std::string description = "step") {
    auto m = Migration::with_id(std::move(id), std::move(description),
                                {SchemaChange::AddModel{"User"}}, to_version - 1, to_version);
    return m;
}

// The name is built from the id and description, so id 20260101000000 with description "a" lands
// in 20260101000000_a.json. Tests that need a stale checksum or an odd name call dir.write()
// themselves.
void write_migration(const TempDir& dir, const Migration& m) {
    dir.write(m.filename(), to_pretty_json(m));
}

// Warnings sit beside the result and not inside its error, because a load can succeed and still
// have skipped files.
struct Loaded {
    std::expected<std::vector<Migration>, std::string> migrations;
    std::string warnings;
};

// The sink appends to the local result by reference and adds no separator, so the newlines counted
// in the tests come from the loader's own text. With sorted set, the order is by target version
// instead of by id.
Loaded load(const fs::path& dir, bool sorted = false) {
    Loaded out;
    WarningSink sink = [&](std::string_view line) { out.warnings += line; };
    out.migrations = sorted ? load_migrations_sorted(dir, sink) : load_migration_files(dir, sink);
    return out;
}

// Keeps the order of the input, so comparing the list checks the ordering as well as which files
// were loaded.
std::vector<std::string> loaded_ids(const std::vector<Migration>& migrations) {
    std::vector<std::string> out;
    for (const auto& m : migrations) out.push_back(m.id);
    return out;
}

TEST(LoaderTest, MissingOrEmptyDirectoriesHaveNoMigrations) {
    TempDir dir;
    auto missing = load(dir.path() / "migrations");
    ASSERT_TRUE(missing.migrations);
    EXPECT_TRUE(missing.migrations->empty());
    // Without migrations the schema version is 1, not 0.
    EXPECT_EQ(latest_schema_version(dir.path() / "migrations"), 1u);

    // Neither a file with another extension nor a plain subdirectory is worth a warning; the empty
    // warning text below depends on that.
    dir.write("README.md", "notes");
    fs::create_directory(dir.path() / "old");
    auto empty = load(dir.path());
    ASSERT_TRUE(empty.migrations);
    EXPECT_TRUE(empty.migrations->empty());
    EXPECT_EQ(empty.warnings, "");
}

TEST(LoaderTest, OrdersByIdAndByTargetVersion) {
    TempDir dir;
    // The ids rise while the target versions run 3, 2, 3. Ordering by version must therefore move
    // "b" to the front, and the tie between "a" and "c" at version 3 falls back to id order.
    write_migration(dir, migration("20260101000000", 3, "a"));
    write_migration(dir, migration("20260102000000", 2, "b"));
    write_migration(dir, migration("20260103000000", 3, "c"));

    auto by_id = load(dir.path());
    ASSERT_TRUE(by_id.migrations);
    EXPECT_EQ(loaded_ids(*by_id.migrations),
              (std::vector<std::string>{"20260101000000", "20260102000000", "20260103000000"}));
    auto by_version = load(dir.path(), true);
    ASSERT_TRUE(by_version.migrations);
    EXPECT_EQ(loaded_ids(*by_version.migrations),
              (std::vector<std::string>{"20260102000000", "20260101000000", "20260103000000"}));
    EXPECT_EQ(latest_schema_version(dir.path()), 3u);
}

TEST(LoaderTest, SkipsBadFilesWithOneWarningEachAndLeavesThemAlone) {
    TempDir dir;
    write_migration(dir, migration("20260101000000", 2));

    Migration edited = migration("20260102000000", 3, "edited");
    // The checksum was computed for the description "edited", so this change makes the stored
    // value disagree with the contents.
    edited.description = "changed by hand";
    dir.write("20260102000000_edited.json", to_pretty_json(edited));

    Migration foreign = migration("20260103000000", 4, "foreign");
    // The part before the colon names the algorithm. An unknown name gets its own message, since
    // the contents cannot be judged either way.
    foreign.checksum = "sha256:00";
    dir.write("20260103000000_foreign.json", to_pretty_json(foreign));

    // The position in the expected warning points at the 5, the eighth character of this text.
    dir.write("broken.json", "{\"id\": 5}");
    // The state file also ends in .json, so it is tried as a migration and fails for want of an
    // id. The next two names are passed over: the extension match is case-sensitive, and a bare
    // ".json" is a file name without an extension. A directory called dir.json does match and
    // fails on reading.
    dir.write(".migration_state.json", R"({"applied_migrations":[]})");
    dir.write("notes.JSON", "not looked at");
    dir.write(".json", "not looked at");
    fs::create_directory(dir.path() / "dir.json");

    auto result = load(dir.path());
    ASSERT_TRUE(result.migrations);
    EXPECT_EQ(loaded_ids(*result.migrations), (std::vector<std::string>{"20260101000000"}));

    const std::string base = dir.path().string();
    auto expect_warning = [&](const std::string& line) {
        EXPECT_NE(result.warnings.find(line), std::string::npos) << "missing:\n" << line << "\nin:\n"
                                                                 << result.warnings;
    };
    expect_warning("Warning: Failed to load migration \"" + base +
                   "/20260102000000_edited.json\": Migration file checksum does not match its "
                   "contents: " + base + "/20260102000000_edited.json\nThe file was modified after "
                   "it was created. Restore it from version control, or delete the checksum field "
                   "to accept the current contents.\n");
    expect_warning("Warning: Failed to load migration \"" + base +
                   "/20260103000000_foreign.json\": Migration file " + base +
                   "/20260103000000_foreign.json carries a `sha256` checksum, which this build of "
                   "brintdb does not know how to compute.\nIt was almost certainly written by a "
                   "NEWER brintdb; upgrade rather than editing the file.\n");
    expect_warning("Warning: Failed to load migration \"" + base +
                   "/broken.json\": Failed to parse migration file: invalid type: integer `5`, "
                   "expected a string at line 1 column 8\n");
    expect_warning("Warning: Failed to load migration \"" + base +
                   "/.migration_state.json\": Failed to parse migration file: missing field `id`");
    expect_warning("Warning: Failed to load migration \"" + base +
                   "/dir.json\": Failed to read migration file: Is a directory\n");
    // Counting newlines catches surplus warnings, which the searches above would miss: 2 + 2 for
    // the checksum cases and 1 each for the other three.
    std::size_t lines = std::count(result.warnings.begin(), result.warnings.end(), '\n');
    EXPECT_EQ(lines, 7u);  // five warnings, two of them two lines long

    // Nothing was repaired: the edited file loads once its checksum is emptied.
    std::string text = to_pretty_json(edited);
    text.replace(text.find(edited.checksum), edited.checksum.size(), "");
    dir.write("20260102000000_edited.json", text);
    auto again = load(dir.path());
    ASSERT_TRUE(again.migrations);
    EXPECT_EQ(again.migrations->size(), 2u);
}

TEST(LoaderTest, DeletingTheChecksumMemberAcceptsAnEditedFile) {
    TempDir dir;
    Migration m = migration("20260101000000", 2);
    m.description = "edited";
    std::string text = to_pretty_json(m);
    auto start = text.find("  \"checksum\"");
    // Removes the whole line, from its indent through the newline. The text stays valid JSON
    // because the checksum is not the last member, so no dangling comma remains.
    text.erase(start, text.find('\n', start) + 1 - start);
    dir.write("20260101000000_step.json", text);
    auto result = load(dir.path());
    ASSERT_TRUE(result.migrations);
    ASSERT_EQ(result.migrations->size(), 1u);
    EXPECT_EQ(result.warnings, "");
}

TEST(LoaderTest, PathQuotingAndFilesThatAreNotText) {
    TempDir dir;
    dir.write("a.b.json", to_pretty_json(migration("20260101000000", 2)));
    // The quote in the name must appear escaped in the warning, and the byte 0xff can never occur
    // in UTF-8. The other file shows that a name need not follow the id_description pattern to be
    // loaded.
    dir.write("we\"ird.json", "\xff\xfe");
    auto result = load(dir.path());
    ASSERT_TRUE(result.migrations);
    EXPECT_EQ(result.migrations->size(), 1u);
    EXPECT_NE(result.warnings.find("/we\\\"ird.json\": Failed to read migration file: stream did "
                                   "not contain valid UTF-8\n"),
              std::string::npos)
        << result.warnings;
}

TEST(LoaderTest, ARegularFileIsNotADirectory) {
    TempDir dir;
    auto file = dir.write("migrations", "x");
    auto result = load(file, true);
    ASSERT_FALSE(result.migrations);
    EXPECT_EQ(result.migrations.error(), "Failed to read migrations directory: Not a directory");
    // The version query has no error to report here; it falls back to 1, as for a missing
    // directory.
    EXPECT_EQ(latest_schema_version(file), 1u);
}

TEST(LoaderTest, VersionsOfZeroCountAsOne) {
    TempDir dir;
    // Starts from 1 to keep the helper's subtraction from wrapping, then sets the version to 0.
    // The checksum has to be recomputed, or the file would be skipped and the expected 1 would
    // come from an empty list.
    Migration m = migration("20260101000000", 1);
    m.to_version = 0;
    m.checksum = canonical_checksum(m);
    write_migration(dir, m);
    EXPECT_EQ(latest_schema_version(dir.path()), 1u);
}

TEST(MigrationWriterTest, WritesTheFileTheLoaderReadsBack) {
    TempDir dir;
    // Neither directory exists yet, so the writer has to create both levels.
    fs::path migrations = dir.path() / "app" / "migrations";
    Migration m = migration("20260101000000", 2, "Add User email");
    auto path = write_migration_file(migrations, m);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, migrations / "20260101000000_add_user_email.json");
    EXPECT_EQ(*read_file_bytes(*path), to_pretty_json(m));  // no newline after the brace

    // Two records of one second share the id: the second never takes the first's name.
    Migration again = migration("20260101000000", 3, "Add User email");
    // The refusal rests on the id alone: this record has another target version, yet nothing is
    // written, as the single loaded record below confirms.
    auto refused = write_migration_file(migrations, again);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "a migration with id 20260101000000 already exists (one was recorded in the same second); run the "
              "command again");
    EXPECT_EQ(id_already_used(migrations, "20260101000000"), refused.error());
    EXPECT_EQ(id_already_used(migrations, "20260101000001"), std::nullopt);
    auto loaded = load(migrations);
    ASSERT_TRUE(loaded.migrations);
    ASSERT_EQ(loaded.migrations->size(), 1u);
    EXPECT_EQ(loaded.migrations->front(), m);
    EXPECT_EQ(loaded.warnings, "");
    for (const auto& entry : fs::directory_iterator(migrations)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();  // no temporary left
    }

    // A regular file stands where a parent directory is needed, so creating the path fails before
    // any migration is written.
    dir.write("blocked", "a file");
    auto blocked = write_migration_file(dir.path() / "blocked" / "migrations", m);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Failed to create migrations directory: Not a directory");
}

}  // namespace
}  // namespace brintdb::migrations
