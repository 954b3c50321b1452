// Every command, tombstone and error path through the real program:
// argv -> exit status, the stream that carries the answer, and its key text.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::TempDir;

// Names the stream that must carry the answer; the table test requires the other one to be empty.
enum class Stream { Out, Err };

// An aggregate, so a row can be written as a braced list and leave off the last field. `key` is
// matched as a substring, which lets a row pin just the telling part of a long message.
struct Case {
    std::vector<std::string> args;
    int status;
    Stream stream;
    std::string key;
    // Needed where a refusal comes only after the schema has been found, as with `build --target`;
    // without the file that row would end in status 11.
    bool with_schema = false;  // a schema.brint in the working directory
};

const char* kSchema = "User {\n    id: +uuid\n    created_at: +timestamp\n}\n";

// Holds the whole message with its final newline, so the rows using it also pin the list of
// accepted file names and their order.
const std::string kNoSchema =
    "error: Schema file not found: No schema file found. Expected one of: schema.brint, schema.lang, schema.brintdb "
    "(or pass --schema)\n";

// Runs the program once per row in a directory of its own, so no row sees files left by another
// and rows can be added or reordered freely.
TEST(Commands, ArgvToStatusStreamAndText) {
    // The status tells the kind of failure: 2 for argument errors, 4 for build, 5 for migration, 6
    // for compaction, 7 for backup, 10 for removed init flags and 11 for a missing schema file. A
    // bare group such as `project` prints its help as an error, but `project --schema app.brint`
    // has something after the command word and gets the "requires a subcommand" message instead.
    // The value 4294967296 is 2^32, one more than an unsigned 32-bit `--from` can hold.
    const std::vector<Case> cases{
        // Help, version and the missing command.
        {{}, 2, Stream::Err, "Usage: brintdb [OPTIONS] <COMMAND>"},
        {{"--help"}, 0, Stream::Out, "BrintDB - Type-safe database from schemas\n\nUsage: brintdb"},
        {{"-h"}, 0, Stream::Out, "Commands:\n  init "},
        {{"help"}, 0, Stream::Out, "Usage: brintdb [OPTIONS] <COMMAND>"},
        {{"--version"}, 0, Stream::Out, "brintdb 0.5.0\n"},
        {{"-V"}, 0, Stream::Out, "brintdb 0.5.0\n"},
        {{"-v"}, 2, Stream::Err, "error: 'brintdb' requires a subcommand but one was not provided"},
        {{"-c", "brintdb.toml"}, 2, Stream::Err, "requires a subcommand"},
        {{"-c"}, 2, Stream::Err, "error: a value is required for '--config <CONFIG>' but none was supplied"},
        {{"generate", "--version"}, 2, Stream::Err, "error: unexpected argument '--version' found"},
        {{"frobnicate"}, 2, Stream::Err, "error: unrecognized subcommand 'frobnicate'"},
        {{"validate", "--bogus"}, 2, Stream::Err, "Usage: brintdb validate [OPTIONS]"},
        {{"help", "generate"}, 0, Stream::Out, "Usage: brintdb generate [OPTIONS] [TARGET]"},
        {{"migrate", "help", "create"}, 0, Stream::Out, "Usage: brintdb migrate create [OPTIONS]"},
        // A required subcommand with nothing after the command word: its help, as an error.
        {{"backup"}, 2, Stream::Err, "Usage: brintdb backup [OPTIONS] <COMMAND>"},
        {{"-v", "tenant"}, 2, Stream::Err, "Usage: brintdb tenant [OPTIONS] <COMMAND>"},
        {{"project"}, 2, Stream::Err, "Usage: brintdb project [OPTIONS] <COMMAND>"},
        {{"migrate"}, 2, Stream::Err, "Usage: brintdb migrate [OPTIONS] <COMMAND>"},
        {{"compact"}, 2, Stream::Err, "Usage: brintdb compact [OPTIONS] <COMMAND>"},
        {{"project", "--schema", "app.brint"}, 2, Stream::Err, "'brintdb project' requires a subcommand"},
        // Argument errors.
        {{"init"}, 2, Stream::Err, "the following required arguments were not provided:\n  <DIR>"},
        {{"init", "app", "--isolated", "--no-isolated"}, 2, Stream::Err, "cannot be used with '--isolated'"},
        {{"generate", "node", "--sdk", "--replica"}, 2, Stream::Err, "cannot be used with '--sdk'"},
        {{"build", "-s", "app.brint"}, 2, Stream::Err, "unexpected argument '-s' found"},
        {{"dev", "-d", "1.5"}, 2, Stream::Err, "invalid value '1.5' for '--debounce <DEBOUNCE>'"},
        {{"generate", "transform", "--from", "4294967296"}, 2, Stream::Err, "for '--from <FROM>'"},
        {{"lsp", "--server-path", ""}, 2, Stream::Err, "'--server-path <SERVER_PATH>' but none was supplied"},
        {{"coordinate", "data", "--turn-timeout", "-5"}, 2, Stream::Err, "--turn-timeout <TURN_TIMEOUT>"},
        {{"compact", "stats", "--json", "--json"}, 2, Stream::Err, "'--json' cannot be used multiple times"},
        {{"compact", "analyze", "--model", "users"}, 2, Stream::Err, "unexpected argument '--model' found"},
        {{"migrate", "create", "add-users"}, 2, Stream::Err, "  --schema <SCHEMA>"},
        {{"tenant", "drop", "acme", "-f"}, 2, Stream::Err, "unexpected argument '-f' found"},
        // Tombstones parse, then their handlers refuse them by name.
        {{"init", "app", "--rust"}, 10, Stream::Err, "error: `--rust` was removed in #335.\n\n"},
        {{"init", "app", "--api-only"}, 10, Stream::Err, "error: `--api-only` was removed in #335.\n\n"},
        // Quiet: the preparation chain reports the project and its build cache first.
        {{"-q", "build", "--target", "wasm"}, 4, Stream::Err, "error: Build error: `--target wasm` was removed.\n\n",
         true},
        {{"migrate", "create", "x", "-s", "app.brint", "--auto"},
         5,
         Stream::Err,
         "error: Migration error: `--auto` was removed. Detecting schema changes is what `migrate create` DOES"},
        {{"migrate", "build", "-s", "app.brint", "--from", "1", "--to", "2", "-o", "out"},
         5,
         Stream::Err,
         "error: Migration error: `--output out` was removed. BrintDB owns where this is built, and it is built as a "
         "member of the project's own cache workspace rather than into a directory of your choosing (#335). Pass "
         "`--schema <app.brint>` instead: the transformer is emitted"},
        {{"migrate", "run", "-s", "a", "--from", "1", "--to", "2", "--src", "o", "--dest", "n", "--bin-dir", "b"},
         5,
         Stream::Err,
         "error: Migration error: `--bin-dir b` was removed. BrintDB owns where"},
        {{"migrate", "engine", "--src", "o", "--dest", "n", "-s", "a", "-o", "e"},
         5,
         Stream::Err,
         "(#335). Pass `--schema <app.brint>` instead: the hop crate is emitted"},
        {{"migrate", "up", "--tenant-root", "data", "--from", "3"},
         5,
         Stream::Err,
         "error: Migration error: `brintdb migrate up` was removed (#335). It was a wrapper over two commands, so run "
         "them:\n  brintdb migrate build --schema <app.brint> --from <F> --to <T>\n  brintdb migrate run   --schema "
         "<app.brint> --from <F> --to <T> --src <data> --dest <migrated>\nThe per-tenant sweep (--tenant-root) and "
         "--from auto-detection are tracked for restoration as #373.\n"},
        {{"migrate", "up"}, 5, Stream::Err, "`brintdb migrate up` was removed (#335)."},
        {{"compact", "run", "--all"},
         6,
         Stream::Err,
         "error: Compaction error: Offline `brintdb compact` / `vacuum` is REMOVED (issue #105).  Its"},
        {{"compact", "vacuum", "-d", "data"}, 6, Stream::Err, "deleted rows.\n\nUse the supported path instead:"},
        {{"backup", "create", "--incremental"},
         7,
         Stream::Err,
         "error: Backup error: --incremental requires --base <archive> (the base or prior delta to build on)\n"},
        // Commands that work on a schema, without one to find.
        {{"generate"}, 11, Stream::Err, kNoSchema},
        {{"validate"}, 11, Stream::Err, kNoSchema},
        {{"build"}, 11, Stream::Err, kNoSchema},
        {{"dev"}, 11, Stream::Err, kNoSchema},
    };
    for (const auto& row : cases) {
        // Has to be new for each row: the rows expecting status 11 rely on no schema file being in
        // the working directory.
        TempDir dir;
        if (row.with_schema) dir.write("schema.brint", kSchema);
        RunOptions options;
        options.cwd = dir.path();
        // Points the program's home into the temporary directory, so a row that reaches the build
        // cache leaves the user's own alone.
        options.env["BRINTDB_HOME"] = (dir.path() / ".brintdb-home").string();
        auto result = run_program(brintdb_bin(), row.args, options);
        // Added to each failure message, since all rows share the same assertion lines and could
        // not be told apart otherwise.
        std::string where = testing::PrintToString(row.args);
        // The checks are EXPECT and not ASSERT, so one failing row does not hide the results of
        // those after it.
        EXPECT_EQ(result.status, row.status) << where << "\nout: " << result.out << "\nerr: " << result.err;
        const std::string& stream = row.stream == Stream::Out ? result.out : result.err;
        const std::string& other = row.stream == Stream::Out ? result.err : result.out;
        EXPECT_NE(stream.find(row.key), std::string::npos) << where << " gave:\n" << stream;
        // A row fails if the program also writes to the other stream, for instance a progress line
        // on standard output next to an error. New rows for commands that report progress before
        // failing therefore need `-q`.
        EXPECT_EQ(other, "") << where;
    }
}

// A refused command must stop before its first write. The arguments name things that would show up
// if it did not, such as the `app` directory or out.brintbk.
TEST(Commands, RefusalsCreateNothing) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"init", "app", "--rust"},
             {"init", "app", "--api-only"},
             {"compact", "vacuum", "-d", "data"},
             {"backup", "create", "--incremental", "-o", "out.brintbk"},
             {"migrate", "up", "--src", "data"}}) {
        TempDir dir;
        RunOptions options;
        // BRINTDB_HOME is not pointed into this directory as in the table test, because a home
        // created there would count as content and fail the emptiness check.
        options.cwd = dir.path();
        auto result = run_program(brintdb_bin(), args, options);
        // Any failure will do here; the exact statuses of these refusals are pinned by the table
        // test.
        EXPECT_NE(result.status, 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << testing::PrintToString(args);
    }
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string and no error. The prompt test relies on this:
// a run that never writes its trace compares equal to "".
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The machine-readable modes of build go quiet and forbid prompts before
// anything else; a report written to a file changes neither.
TEST(Commands, MachineReadableBuildForbidsPrompts) {
    struct Row {
        std::vector<std::string> args;
        std::string trace;
    };
    // The third row shows that `--print-artifact` counts by being present, even with an empty
    // value. The last row is the counterexample: a report going to a file leaves standard output
    // to people, so its trace must stay empty.
    for (const auto& row : std::vector<Row>{
             {{"build", "--report", "-"}, "forbid\n"},
             {{"build", "--print-artifact", "core"}, "forbid\n"},
             {{"build", "--print-artifact", ""}, "forbid\n"},
             {{"build", "--report", "report.json"}, ""},
         }) {
        TempDir dir;
        RunOptions options;
        options.cwd = dir.path();
        auto trace = dir.path() / "trace";
        // Names the file in which the program records its prompt handling, which makes an
        // otherwise invisible step testable from outside the process.
        options.env["BRINTDB_ASK_TRACE"] = trace.string();
        auto result = run_program(brintdb_bin(), row.args, options);
        // The directory holds no schema, so each run ends at the schema lookup. A "forbid" line in
        // the trace therefore proves that prompts were turned off before that point.
        EXPECT_EQ(result.status, 11) << testing::PrintToString(row.args) << result.err;
        EXPECT_EQ(result.out, "");
        // An exact comparison, so a second "forbid" or any other recorded event fails the row as
        // well.
        EXPECT_EQ(read_text(trace), row.trace) << testing::PrintToString(row.args);
    }
}

}  // namespace
