// `migrate create` on a pseudo-terminal: the rename question, the answer
// menu, a constant asked again, the transform row and a cancelled question.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "pty.hpp"

namespace {

namespace fs = std::filesystem;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::PtyOptions;
using brintdb::testkit::PtyResult;
using brintdb::testkit::run_on_pty;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::TempDir;

// A terminal in raw mode delivers the Enter key as a carriage return, so these strings hold the
// bytes a keyboard would send, not a newline. The Down key begins with the same escape byte that
// stands alone for Escape.
const std::string kEnter = "\r";
const std::string kDown = "\x1b[B";
const std::string kEscape = "\x1b";

// A file that cannot be opened reads as "", the same as an empty one, so a check on the result
// fails instead of throwing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A project whose first `migrate create` recorded `before`; the schema then
// becomes `after` and the next create runs on a terminal with `keys`.
struct Interactive {
    TempDir dir;
    PtyResult result;
    std::vector<fs::path> migration_files;

    // The constructor does the whole scenario, so a test only inspects the members afterwards.
    // Checks in here are EXPECT because ASSERT returns from the function, which a constructor does
    // not allow; the test body therefore runs on after a failure here and has to assert the status
    // itself.
    Interactive(const std::string& targets, const std::string& before, const std::string& after,
                std::vector<std::string> keys, const std::string& wait) {
        // The targets text goes between the brackets as it is, so callers bring their own quotes:
        // "\"rust\"" becomes targets = ["rust"].
        dir.write("brintdb.toml", "[project]\nid = \"migrate-pty\"\n\n[generate]\ntargets = [" + targets + "]\n");
        dir.write("app.brint", before);
        const std::string home = (dir.path() / ".home").string();
        RunOptions first;
        first.cwd = dir.path();
        first.env["BRINTDB_HOME"] = home;
        // This run has to succeed for the later one to have a recorded schema to compare with. It
        // uses the same home directory as the terminal run.
        auto recorded = run_program(brintdb_bin(), {"migrate", "create", "init", "-s", "app.brint"}, first);
        EXPECT_EQ(recorded.status, 0) << recorded.err;
        dir.write("app.brint", after);

        PtyOptions options;
        options.cwd = dir.path();
        options.env["BRINTDB_HOME"] = home;
        options.env["NO_COLOR"] = "1";
        options.keys = std::move(keys);
        options.wait = wait;
        result = run_on_pty(brintdb_bin(), {"migrate", "create", "next", "-s", "app.brint"}, options);
        EXPECT_EQ(result.failure, "");
        // With the error code overload a missing migrations directory gives an empty loop rather
        // than an exception, so a run that wrote nothing leaves the list empty.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir.path() / "migrations", error)) {
            if (entry.path().extension() == ".json") migration_files.push_back(entry.path());
        }
    }

    // Anything but exactly one file gives "", because directory order is unspecified and picking
    // one of several would make the checks depend on it.
    std::string migration() const { return migration_files.size() == 1 ? read_text(migration_files[0]) : ""; }
};

const std::string kNick = "User {\n    id: +uuid\n    nick: string\n}\n";
const std::string kHandle = "User {\n    id: +uuid\n    handle: string\n}\n";

// Enter alone counts as no. For "y" the single key finishes the run with status 0; for "n" and
// Enter a second question follows, and the Escape sent to it ends the run with status 1.
TEST(MigratePty, RenameYesNoAndEnter) {
    struct Row {
        std::string key;
        bool rename;
    };
    for (const auto& row : std::vector<Row>{{"y", true}, {"n", false}, {kEnter, false}}) {
        std::vector<std::string> keys{row.key};
        if (!row.rename) keys.push_back(kEscape);  // the answer question that follows
        Interactive run("\"rust\"", kNick, kHandle, keys, "Is that a rename?");
        ASSERT_EQ(run.result.status, row.rename ? 0 : 1) << run.result.terminal;
        // The terminal turns each newline into a carriage return and newline, so text that spans
        // two lines must be matched with "\r\n".
        EXPECT_TRUE(contains(run.result.terminal,
                             "User.nick is gone and User.handle is new, with the same type.\r\nIs that a rename?"))
            << run.result.terminal;
        if (row.rename) {
            // A rename is one change; declined, the same edit counts as two, the removal of nick
            // and the addition of handle.
            EXPECT_TRUE(contains(run.result.terminal, "Detected 1 change(s)"));
            EXPECT_TRUE(contains(run.migration(), "\"RenameField\"")) << run.migration();
        } else {
            // Declined: the new required field now needs an answer; that question is cancelled.
            EXPECT_TRUE(contains(run.result.terminal, "Detected 2 change(s)"));
            EXPECT_TRUE(run.migration_files.empty());
        }
    }
}

TEST(MigratePty, MenuConstantAskedAgainAndCancel) {
    // Both existing u32 fields can feed the new u32 field, which is why the copy row checked below
    // lists legacy_age and score but not the uuid id.
    const std::string before = "User {\n    id: +uuid\n    legacy_age: u32\n    score: u32\n}\n";
    const std::string after = "User {\n    id: +uuid\n    legacy_age: u32\n    score: u32\n    age: u32\n}\n";
    // Four steps: Enter takes the first row, the constant; "abc" is rejected for a u32; Enter
    // takes the constant row again; "42" is accepted.
    Interactive run("\"rust\"", before, after, {kEnter, "abc" + kEnter, kEnter, "42" + kEnter},
                    "What should existing rows get?");
    ASSERT_EQ(run.result.status, 0) << run.result.terminal;
    const std::string& t = run.result.terminal;
    EXPECT_TRUE(contains(t, "User.age — BrintDB cannot derive a value for the rows that already exist.")) << t;
    EXPECT_TRUE(contains(t, "a constant value"));
    EXPECT_TRUE(contains(t, "copy another field           legacy_age, score"));
    EXPECT_TRUE(contains(t, "leave it — I'll write the transform in Rust   (advanced)"));
    EXPECT_TRUE(contains(t, "abc is not a value User.age can hold. Try again, or choose the transform option."));
    EXPECT_TRUE(contains(run.migration(), "\"Constant\": {\n")) << run.migration();
    // The constant is stored as JSON text inside a string, so 42 appears in quotes.
    EXPECT_TRUE(contains(run.migration(), "\"json\": \"42\"")) << run.migration();

    Interactive cancelled("\"rust\"", before, after, {kEscape}, "What should existing rows get?");
    EXPECT_EQ(cancelled.result.status, 1) << cancelled.result.terminal;
    EXPECT_TRUE(contains(cancelled.result.terminal, "' was cancelled")) << cancelled.result.terminal;
    EXPECT_TRUE(cancelled.migration_files.empty());
    // Cancelling must not leave a versioned copy for v2 either, since no migration leads to that
    // version.
    EXPECT_FALSE(fs::exists(cancelled.dir.path() / "migrations" / "schemas" / "v2.brint"));
}

TEST(MigratePty, TheTransformRowWritesTheScaffoldAndItsSupportFiles) {
    const std::string before = "User {\n    id: +uuid\n    name: string\n}\n";
    const std::string after = "User {\n    id: +uuid\n    name: string\n    age: u32\n}\n";
    // Neither id nor name is a u32, so there is nothing to copy from, and one Down from the
    // constant row reaches the transform row.
    Interactive run("\"typescript\"", before, after, {kDown + kEnter}, "What should existing rows get?");
    ASSERT_EQ(run.result.status, 0) << run.result.terminal;
    // The file is indexed below, so the test has to stop here if there is not exactly one.
    ASSERT_EQ(run.migration_files.size(), 1u);
    // The file name starts with the 14-digit id, and the scaffold directory bears that id alone:
    // 20260101000000_next.json would go with migrations/20260101000000.
    const std::string id = run.migration_files[0].filename().string().substr(0, 14);
    const fs::path body = run.dir.path() / "migrations" / id;
    for (const char* file : {"transform.ts", "host.ts", "v1.ts", "v2.ts"}) {
        EXPECT_TRUE(fs::is_regular_file(body / file)) << file;
    }
    // The generated interface shows the type mapping: uuid and string both become string, and u32
    // becomes number.
    EXPECT_TRUE(contains(read_text(body / "v2.ts"), "export interface User {\n  id: string;\n  name: string;\n  age: number;\n}\n"));
    EXPECT_TRUE(contains(run.migration(), "\"file\": \"transform.ts\"")) << run.migration();
    EXPECT_TRUE(contains(run.result.terminal, "Write your transform in ")) << run.result.terminal;
    EXPECT_TRUE(contains(run.result.terminal, "1. Author the transform body in migrations/<id>/transform.rs"));
}

}  // namespace
