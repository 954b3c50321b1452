// The migrate commands through the real program in temporary projects, with
// standard input not a terminal: exit status, stream, key text and the files
// each run leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::RunResult;
using brintdb::testkit::TempDir;

// A missing file reads as "" here, so comparing the result with a non-empty text also proves that
// the file exists.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The second the last `create` ended in: its id is from that second or an
// earlier one, so the next `create` starts in a later one.
std::time_t last_create_second = 0;

// The variable starts at 0, so the first create of the process does not wait. Later ones poll
// until the clock has passed the stored second: if a create ended at 100.3, the next starts at
// 101.0 or just after. The state is shared by all tests in this file, since it sits outside
// Project.
void wait_for_next_second() {
    while (std::time(nullptr) <= last_create_second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A project with an id, the Rust core as its only target and app.brint.
class Project {
public:
    Project() {
        dir_.write("brintdb.toml", "[project]\nid = \"migrate-cli\"\n\n[generate]\ntargets = [\"rust\"]\n");
    }
    const fs::path& path() const { return dir_.path(); }
    // Nothing here creates the directory; it appears through a run of the program or a write below
    // it, so it may be absent when a test looks.
    fs::path migrations() const { return dir_.path() / "migrations"; }
    void schema(const std::string& text) const { dir_.write("app.brint", text); }
    void write(const fs::path& relative, const std::string& text) const { dir_.write(relative, text); }

    // Each run that records a migration takes an id from the clock's second.
    RunResult run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) const {
        // The whole argument list is searched because global flags may come first, as in "-q
        // migrate create". A create that is expected to fail also waits and updates the stored
        // second.
        const bool create = std::find(args.begin(), args.end(), "create") != args.end();
        if (create) wait_for_next_second();
        RunOptions options;
        options.cwd = dir_.path();
        options.env = std::move(env);
        // These two are set after the caller's map is moved in, so they win over entries of the
        // same name. The home directory inside the project keeps each project's build cache apart
        // and lets tests look for its traces under .home.
        options.env["BRINTDB_HOME"] = (dir_.path() / ".home").string();
        options.env["NO_COLOR"] = "1";
        auto result = run_program(brintdb_bin(), args, options);
        // Taken after the program has ended, so it is no earlier than the second the id came from.
        // Taking it before the run could let the next create start within the same second as a
        // slow one.
        if (create) last_create_second = std::time(nullptr);
        return result;
    }

    // Names starting with a dot are skipped because the state file, .migration_state.json, has the
    // same extension but is no migration. Subdirectories such as schemas are not entered. The
    // order is whatever the directory gives, so callers use the count, or the first name when
    // there is only one.
    std::vector<std::string> migration_files() const {
        std::vector<std::string> out;
        // Before any create the directory may not exist; the error code turns that into an empty
        // list.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(migrations(), error)) {
            if (entry.path().extension() == ".json" && !entry.path().filename().string().starts_with(".")) {
                out.push_back(entry.path().filename().string());
            }
        }
        return out;
    }

private:
    TempDir dir_;
};

const std::string kV1 = "User {\n    id: +uuid\n    name: string\n}\n";

// A migration file written by hand; without a checksum it loads unchecked.
std::string migration_json(const std::string& id, unsigned from, unsigned to, const std::string& changes) {
    // Both the id and the changes are pasted in without escaping. That lets a test pass several
    // changes separated by commas, or an id such as "../../outside", but text with a quote in it
    // would break the JSON.
    return "{\"id\":\"" + id + "\",\"description\":\"hand\",\"created_at\":\"2026-01-01T00:00:00Z\",\"changes\":[" +
           changes + "],\"from_version\":" + std::to_string(from) + ",\"to_version\":" + std::to_string(to) +
           ",\"record_version\":1}";
}

// The field is not nullable, has no default and carries no answer, so existing rows have no value
// to take. A build over this change is refused, while status merely lists it.
const std::string kRequiredAge =
    R"({"AddField":{"model_name":"User","field_name":"age","field_type":"u32","nullable":false,"default_value":null}})";

// Each row runs in a fresh project that has no schema file, so any step that went ahead to look
// for one would show up as a different message or status.
TEST(MigrateCli, RefusalsBeforeAnythingIsRead) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string key;
    };
    // The order of checks is what the statuses show. Four removed options are combined with a
    // missing schema and still give 5, the refusal of the option, not 11, the missing schema. The
    // removed `up` is refused even with options it does not know. In the last row the path "."
    // exists, but a directory does not count as a schema file.
    const std::vector<Row> rows{
        {{"migrate", "create", "x", "-s", "missing.brint", "--auto"}, 5, "`--auto` was removed."},
        {{"migrate", "build", "-s", "missing.brint", "--from", "1", "--to", "2", "--output", "./out"},
         5,
         "`--output ./out` was removed. BrintDB owns where this is built"},
        {{"migrate", "engine", "--src", "s", "--dest", "d", "-s", "missing.brint", "-o", "e"},
         5,
         "`--output e` was removed."},
        {{"migrate", "run", "-s", "missing.brint", "--from", "1", "--to", "2", "--src", "s", "--dest", "d",
          "--bin-dir", "b"},
         5,
         "`--bin-dir b` was removed."},
        {{"migrate", "up", "--anything", "-x"}, 5, "`brintdb migrate up` was removed (#335)."},
        {{"migrate", "status", "-s", "missing.brint"},
         11,
         "error: Schema file not found: missing.brint does not exist. `--schema` names the app this migration "
         "belongs to; it is not discovered and there is no default.\n"},
        {{"migrate", "create", "x", "-s", "."}, 11, "Schema file not found: . does not exist."},
    };
    for (const auto& row : rows) {
        Project project;
        auto result = project.run(row.args);
        const std::string where = testing::PrintToString(row.args);
        EXPECT_EQ(result.status, row.status) << where << result.err;
        EXPECT_TRUE(contains(result.err, row.key)) << where << "\n" << result.err;
        // The "Build cache" line and the .home directory are both signs of the cache step.
        // Checking both shows that the refusal came before that step and not just before its
        // message.
        EXPECT_FALSE(contains(result.err + result.out, "Build cache")) << where;
        EXPECT_FALSE(fs::exists(project.path() / ".home")) << where;
    }
}

// One project goes through the steps in order, and each depends on what the earlier ones left: a
// first snapshot, two refusals that must change nothing, then a create that succeeds from the same
// starting point.
TEST(MigrateCli, CreateRecordsOrRefuses) {
    Project project;
    project.schema(kV1);
    auto first = project.run({"migrate", "create", "init", "-s", "app.brint"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.out, "Build cache: "));
    // The first create has no earlier schema to compare with, so it records no migration but still
    // writes the snapshot and the v1 copy that later runs need.
    EXPECT_TRUE(contains(first.out, "No schema changes detected (snapshot up to date)"));
    EXPECT_EQ(read_text(project.migrations() / ".schema-snapshot.brint"), kV1);
    EXPECT_EQ(read_text(project.migrations() / "schemas" / "v1.brint"), kV1);
    EXPECT_TRUE(project.migration_files().empty());

    // A required field without a default needs an answer this session cannot give.
    const std::string v2 = "User {\n    id: +uuid\n    name: string\n    age: u32\n    nick: string?\n}\n";
    // age is required and has no default, so it needs an answer; nick is nullable and does not.
    // One such field is enough to refuse the whole migration.
    project.schema(v2);
    const fs::path trace = project.path() / "trace";
    auto refused = project.run({"migrate", "create", "add age", "-s", "app.brint"},
                               {{"BRINTDB_ASK_TRACE", trace.string()}});
    EXPECT_EQ(refused.status, 5);
    EXPECT_TRUE(contains(refused.out, "  • Add field 'User.age' (u32) [needs an answer]\n")) << refused.out;
    EXPECT_TRUE(contains(refused.err, "(no-stdin-tty).")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "No migration was written.\n"));
    // The variable names a file in which the program leaves the reason it could not ask. The exact
    // comparison also shows that one reason was written, not several.
    EXPECT_EQ(read_text(trace), "no-stdin-tty\n");
    EXPECT_TRUE(project.migration_files().empty());
    // The snapshot must still hold v1 after the refusal. Had it moved on, the next create would
    // find no difference and the new fields would be lost from the history.
    EXPECT_EQ(read_text(project.migrations() / ".schema-snapshot.brint"), kV1);
    EXPECT_FALSE(fs::exists(project.migrations() / "schemas" / "v2.brint"));

    // The file is removed first, so that its absence after the next run says something about that
    // run alone.
    fs::remove(trace);
    // The option leads to the same status 5 but by another way: the reason in the message is the
    // option itself, not the missing terminal.
    auto no_auto = project.run({"migrate", "create", "add age", "-s", "app.brint", "--no-auto"},
                               {{"BRINTDB_ASK_TRACE", trace.string()}});
    EXPECT_EQ(no_auto.status, 5);
    EXPECT_TRUE(contains(no_auto.err, "(--no-auto).")) << no_auto.err;
    EXPECT_FALSE(fs::exists(trace));  // no prompt was asked for

    // With a default and a nullable field nothing is asked; quiet keeps the listings.
    const std::string v2_default =
        "User {\n    id: +uuid\n    name: string\n    age: u32 @default(7)\n    nick: string?\n}\n";
    project.schema(v2_default);
    auto created = project.run({"-q", "migrate", "create", "add age", "-s", "app.brint"});
    ASSERT_EQ(created.status, 0) << created.err;
    // A successful quiet run leaves the error stream empty; the listing and the next steps still
    // go to standard output.
    EXPECT_EQ(created.err, "");
    EXPECT_TRUE(contains(created.out, "  • Add field 'User.age' (u32)\n  • Add field 'User.nick?' (string)\n"))
        << created.out;
    EXPECT_TRUE(contains(created.out, "Migration: add age ("));
    // The versions follow from the history: the snapshot was v1, so this migration goes from 1 to
    // 2, and the suggested command carries these numbers.
    EXPECT_TRUE(contains(created.out, "  2. Build the transformer:\n         brintdb migrate build --schema app.brint "
                                      "--from 1 --to 2\n"));
    // The next line indexes the list, so the test stops here unless there is exactly one file.
    ASSERT_EQ(project.migration_files().size(), 1u);
    const std::string file = read_text(project.migrations() / project.migration_files()[0]);
    // Either form of the default is accepted, the text "7" or the number 7.
    EXPECT_TRUE(contains(file, "\"default_value\": \"7\"") || contains(file, "\"default_value\": 7")) << file;
    EXPECT_EQ(read_text(project.migrations() / "schemas" / "v2.brint"), v2_default);

    // The recorded file loads with its checksum: status lists it, pending.
    auto status = project.run({"migrate", "status", "-s", "app.brint"});
    ASSERT_EQ(status.status, 0) << status.err;
    // A warning would mean that the recorded file was read but something about it was questioned.
    EXPECT_EQ(status.err.find("Warning"), std::string::npos) << status.err;
    EXPECT_TRUE(contains(status.out, "Migration Status\n" + std::string(60, '=') +
                                         "\nApplied: 0 | Pending: 1 | Total: 1\n\n○ "))
        << status.out;
    // The two changes are the added fields age and nick, recorded in one migration.
    EXPECT_TRUE(contains(status.out, " - add age (2 changes)\n"));
}

TEST(MigrateCli, ADeletedCommittedSchemaIsReadFromItsVersionedCopy) {
    Project project;
    project.schema(kV1);
    // This records v1 and no migration; the create after it makes v2 with the first file. The
    // versioned copies v1.brint and v2.brint now exist beside the snapshot.
    ASSERT_EQ(project.run({"migrate", "create", "init", "-s", "app.brint"}).status, 0);
    const std::string v2 = "User {\n    id: +uuid\n    name: string\n    nick: string?\n}\n";
    project.schema(v2);
    ASSERT_EQ(project.run({"migrate", "create", "nick", "-s", "app.brint"}).status, 0);
    // With the snapshot gone, the base for the next comparison has to come from schemas/v2.brint,
    // the copy of the newest version.
    fs::remove(project.migrations() / ".schema-snapshot.brint");

    const std::string v3 = v2 + "Tag {\n    id: +uuid\n}\n";
    // Compared with v2 the only difference is the model Tag. The result is recorded as v3, and the
    // v2 copy must come through unchanged.
    project.schema(v3);
    auto again = project.run({"migrate", "create", "tags", "-s", "app.brint"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "  • Add model 'Tag'")) << again.out;
    EXPECT_EQ(read_text(project.migrations() / "schemas" / "v2.brint"), v2);  // history kept
    EXPECT_EQ(read_text(project.migrations() / "schemas" / "v3.brint"), v3);
    EXPECT_EQ(project.migration_files().size(), 2u);

    // A versioned copy that cannot be read is an error, and nothing is written.
    fs::remove(project.migrations() / ".schema-snapshot.brint");
    // The copy is removed before a directory takes its name, because create_directory does not
    // replace a file. The path then exists but cannot be read as a schema, which is a different
    // case from a copy that is absent.
    fs::remove(project.migrations() / "schemas" / "v3.brint");
    fs::create_directory(project.migrations() / "schemas" / "v3.brint");
    project.schema(v3 + "Note {\n    id: +uuid\n}\n");
    auto broken = project.run({"migrate", "create", "notes", "-s", "app.brint"});
    EXPECT_EQ(broken.status, 5);
    EXPECT_TRUE(contains(broken.err, "No committed schema snapshot for format v3")) << broken.err;
    // The failed run must not write a snapshot from the current schema: that would make the
    // unrecorded model Note look like part of v3.
    EXPECT_FALSE(fs::exists(project.migrations() / ".schema-snapshot.brint"));
    EXPECT_EQ(project.migration_files().size(), 2u);
}

TEST(MigrateCli, TwoMigrationsInOneSecondDoNotShareAnId) {
    Project project;
    project.schema(kV1);
    ASSERT_EQ(project.run({"migrate", "create", "init", "-s", "app.brint"}).status, 0);
    // Entries for this second and the next few, as a run a moment ago would leave them.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The ids are kept so that the count and the first file's content can be compared after the
    // refused run.
    std::vector<std::string> taken;
    // Five ids are taken because the create below starts a little later, and run() may hold it
    // until the next second. With now at 12:00:00 the ids cover 12:00:00 to 12:00:04, so a start
    // within that span meets a taken one.
    for (int i = 0; i < 5; ++i) {
        std::time_t t = now + i;
        std::tm utc{};
        // The ids are written in UTC, so the entries must be too; local time would miss the
        // program's id by the zone offset.
        gmtime_r(&t, &utc);
        // Fourteen digits and the terminating null need 15 bytes.
        char id[16];
        std::strftime(id, sizeof id, "%Y%m%d%H%M%S", &utc);
        // The name ends in "first", the description given to the create below, so the whole file
        // name is the same and not just the id.
        project.write(fs::path("migrations") / (std::string(id) + "_first.json"),
                      migration_json(id, 1, 2, R"({"AddModel":{"model_name":"Tag"}})"));
        taken.push_back(id);
    }
    // The new field is required and would call for an answer. That makes the order visible: the id
    // is checked before any change is listed or asked about.
    project.schema("User {\n    id: +uuid\n    name: string\n    age: u32\n}\n");
    auto second = project.run({"migrate", "create", "first", "-s", "app.brint"});
    EXPECT_EQ(second.status, 5);
    EXPECT_TRUE(contains(second.err, "already exists (one was recorded in the same second); run the command again"))
        << second.err;
    EXPECT_FALSE(contains(second.out, "needs an answer"));  // nothing was listed or asked
    EXPECT_EQ(project.migration_files().size(), taken.size());
    // The file in place must keep its bytes; the record written by hand is rebuilt here for the
    // comparison.
    EXPECT_EQ(read_text(project.migrations() / (taken[0] + "_first.json")),
              migration_json(taken[0], 1, 2, R"({"AddModel":{"model_name":"Tag"}})"));
}

TEST(MigrateCli, StatusWithAndWithoutAState) {
    Project project;
    project.schema(kV1);
    // A project without migrations is no error. The message is only a notice, so the quiet run
    // after it prints nothing at all.
    auto none = project.run({"migrate", "status", "-s", "app.brint"});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(contains(none.out, "No migrations found"));
    EXPECT_EQ(project.run({"-q", "migrate", "status", "-s", "app.brint"}).out, "");

    // The two files form a chain, 1 to 2 and 2 to 3, and have no checksum of their own.
    project.write("migrations/20260101000000_a.json", migration_json("20260101000000", 1, 2, kRequiredAge));
    project.write("migrations/20260102000000_b.json",
                  migration_json("20260102000000", 2, 3, R"({"RemoveField":{"model_name":"User","field_name":"x"}})"));
    // The state is awkward on purpose: one id appears twice with different times, one entry names
    // a migration that has no file, and the first time carries a zone offset.
    project.write("migrations/.migration_state.json",
                  R"({"applied_migrations":[{"migration_id":"20260101000000","applied_at":"2026-03-01T15:05:09+01:00","checksum":"c"},
{"migration_id":"20260101000000","applied_at":"2026-04-01T00:00:00Z","checksum":"c"},{"migration_id":"gone","applied_at":"2026-04-01T00:00:00Z","checksum":"c"}]})");
    auto listed = project.run({"-q", "migrate", "status", "-s", "app.brint"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Applied counts the entries of the state, so the duplicate and the unknown id make it 3
    // beside a Total of 2 files. The first of the two times is shown, converted to UTC:
    // 15:05:09+01:00 becomes 14:05:09. Unlike the notice for an empty project, this listing is
    // printed even with -q.
    EXPECT_EQ(listed.out, "Migration Status\n" + std::string(60, '=') +
                              "\nApplied: 3 | Pending: 0 | Total: 2\n\n✓ 20260101000000 - hand \u26A0\uFE0F  (1 changes)\n"
                              "   Applied at: 2026-03-01 14:05:09\n○ 20260102000000 - hand \u26A0\uFE0F  (1 changes)\n");

    // The entry has an id but lacks the time and the checksum. That has to end the command with an
    // error, because reading it as an empty state would show applied migrations as pending.
    project.write("migrations/.migration_state.json", R"({"applied_migrations":[{"migration_id":"x"}]})");
    auto bad = project.run({"migrate", "status", "-s", "app.brint"});
    EXPECT_EQ(bad.status, 5);
    EXPECT_TRUE(contains(bad.err, "Migration error: Failed to parse migration state: ")) << bad.err;
}

TEST(MigrateCli, BuildRefusals) {
    struct Row {
        // Each pair is a path relative to the project and the text to write there before the build
        // runs.
        std::vector<std::pair<std::string, std::string>> files;
        std::string from, to;
        std::string key;
    };
    const std::string add_model = R"({"AddModel":{"model_name":"Tag"}})";
    // The rows go from an empty project, through ranges that cannot hold a step (3 to 3 and 4 to
    // 3), to records that exist but cannot be used. In the fourth row the range 1 to 3 spans both
    // files, so their two unanswered changes are counted together. The last row has a sound record
    // but no copy of the v1 schema.
    const std::vector<Row> rows{
        {{}, "1", "2", "Migration error: "},
        {{}, "3", "3", "empty migration range (v3 → v3): nothing to transform"},
        {{}, "4", "3", "invalid migration range"},
        {{{"migrations/20260101000000_a.json", migration_json("20260101000000", 1, 2, kRequiredAge)},
          {"migrations/20260102000000_b.json", migration_json("20260102000000", 2, 3, kRequiredAge)}},
         "1",
         "3",
         "this range cannot be built — 2 change(s) in it have no answer:\n  • [20260101000000 v1→v2] Add field "
         "'User.age' (u32)\n    no answer was recorded."},
        // A record whose id or file name would lead out of its directory reads and writes nothing.
        {{{"migrations/x_a.json", migration_json("../../outside", 1, 2, add_model)}},
         "1",
         "2",
         "migration id \"../../outside\" is not 14 digits; it cannot be used as a directory name — nothing was read "
         "or written"},
        {{{"migrations/20260101000000_a.json",
           migration_json("20260101000000", 1, 2,
                          R"({"ChangeEnumVariants":{"model_name":"User","field_name":"r","enum_name":"R","old_variants":["A","B"],"new_variants":["A"],"answer":{"Escape":{"language":"Python","file":"../../../outside.py","scaffold_checksum":"c"}}}})")}},
         "1",
         "2",
         "migration 20260101000000: transform file \"../../../outside.py\" is not a bare file name"},
        {{{"migrations/20260101000000_a.json", migration_json("20260101000000", 1, 2, add_model)}},
         "1",
         "2",
         "No committed schema snapshot for format v1"},
    };
    for (const auto& row : rows) {
        Project project;
        project.schema(kV1);
        for (const auto& [path, text] : row.files) project.write(path, text);
        auto result = project.run({"migrate", "build", "-s", "app.brint", "--from", row.from, "--to", row.to});
        const std::string where = row.from + "→" + row.to + " " + row.key;
        EXPECT_EQ(result.status, 5) << where << result.err;
        EXPECT_TRUE(contains(result.err, row.key)) << where << "\n" << result.err;
        // This iterator has no error code, so it throws if .home does not exist. The loop thus
        // also requires that the refused build had got as far as creating the cache home.
        for (const auto& entry : fs::recursive_directory_iterator(project.path() / ".home")) {
            // A transformer package lives in a directory such as transform-1-2; none may be left
            // behind by a refused build.
            EXPECT_FALSE(entry.path().filename().string().starts_with("transform-")) << where;
        }
        // From migrations/<id>/ three steps up lead to the parent of the project: the first to
        // migrations, the second to the project, the third out of it. That is where
        // "../../../outside.py" would land.
        EXPECT_FALSE(fs::exists(project.path().parent_path() / "outside.py"));
    }
}

TEST(MigrateCli, RunFindsTheBuiltMemberOrSaysWhy) {
    Project project;
    project.schema(kV1);
    // Neither the data directory nor a transformer exists, and the error is about the transformer,
    // so that is looked for first.
    auto missing = project.run(
        {"migrate", "run", "-s", "app.brint", "--from", "1", "--to", "2", "--src", "data", "--dest", "out"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_TRUE(contains(missing.err, "Migration error: no transformer for this range at ")) << missing.err;
    EXPECT_TRUE(contains(missing.err, "transform-1-2 — nothing has emitted it. Run `brintdb migrate build --schema "
                                      "app.brint --from <F> --to <T>` first.\n"));

    fs::path member;
    // The directory for this app has a generated name, so it is found through the app-name file in
    // it. This works only after the run above, which created that directory.
    for (const auto& entry : fs::recursive_directory_iterator(project.path() / ".home")) {
        if (entry.path().filename() == "app-name") member = entry.path().parent_path() / "transform-1-2";
    }
    ASSERT_FALSE(member.empty());
    fs::create_directories(member);
    // The temporary stream is closed at the end of the statement, so the program sees the complete
    // file. A manifest without a binary is the halfway state: the package has been written but not
    // built, which gives a different message from the first run.
    std::ofstream(member / "Cargo.toml") << "[package]\nname = \"x\"\n";
    auto unbuilt = project.run(
        {"migrate", "run", "-s", "app.brint", "--from", "1", "--to", "2", "--src", "data", "--dest", "out"});
    EXPECT_EQ(unbuilt.status, 5);
    EXPECT_TRUE(contains(unbuilt.err, "transformer bin `")) << unbuilt.err;
    EXPECT_TRUE(contains(unbuilt.err, "-transform-1-2` not found — its package is at "));
    EXPECT_TRUE(contains(unbuilt.err, ", and the binary was looked for in:\n  "));
    // A failed run must not leave a destination directory that could be taken for a result.
    EXPECT_FALSE(fs::exists(project.path() / "out"));
}

TEST(MigrateCli, EngineReadsTheStampBeforeAnything) {
    // An empty manifest means that no file is written, not that an empty file is.
    struct Row {
        std::string manifest;
        int status;
        std::string key;
    };
    // The rows take the outcomes in turn: no manifest, a stamp equal to the engine's generation 2,
    // a newer stamp 3, and no engine stamp at all. Only the equal one returns 0. The last one
    // needs the layout of the old data, so it goes on to look for the v1 schema and fails there.
    const std::vector<Row> rows{
        {"", 5, "does not look like a BrintDB data dir (no <model>/manifest.json)"},
        {R"({"format_version": 1, "engine_version": 2})", 0, "is already at engine generation 2 — nothing to migrate."},
        {R"({"schema_version": 1, "engine_version": 3})", 5,
         "is stamped at engine generation 3, newer than this build's 2 — upgrade the BrintDB CLI"},
        // Written at v1 while the app has moved on to v2: its layout is v1's recorded schema, which is missing.
        {R"({"schema_version": 1})", 5, "No committed schema snapshot for format v1"},
    };
    for (const auto& row : rows) {
        Project project;
        project.schema(kV1);
        // This record puts the app at v2 while the manifests say at most schema version 1. No v1
        // copy is written, which the last row depends on.
        project.write("migrations/20260101000000_a.json",
                      migration_json("20260101000000", 1, 2, R"({"AddModel":{"model_name":"Tag"}})"));
        // The directory is made even for the row without a manifest, so that row tests an existing
        // directory with no model in it, not a missing path.
        fs::create_directories(project.path() / "data");
        if (!row.manifest.empty()) project.write("data/User/manifest.json", row.manifest);
        auto result = project.run({"migrate", "engine", "--src", "data", "--dest", "out", "-s", "app.brint"});
        EXPECT_EQ(result.status, row.status) << row.manifest << result.err;
        // The streams are joined because the row that succeeds reports on one and the refusals on
        // the other.
        EXPECT_TRUE(contains(result.out + result.err, row.key)) << row.manifest << "\n" << result.err;
        // The expected value comes from the key: only the row that reaches the schema lookup gets
        // as far as the cache step, and the other three are settled by the stamp alone.
        EXPECT_EQ(contains(result.out, "Build cache"), row.key.starts_with("No committed")) << row.manifest;
        EXPECT_FALSE(fs::exists(project.path() / "out"));
    }
}

}  // namespace
