// The language-server launcher through the real program: which server it
// picks, what it passes on, and how it fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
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

// Applied to each launch by `run_lsp`, so a server that waits for input without end fails the test
// instead of hanging the suite.
constexpr auto kTimeout = std::chrono::seconds(60);

// A stand-in server: names itself, echoes its arguments one per line, copies
// its standard input and exits with 7 so the status can be traced.
fs::path write_fake_server(const fs::path& dir, const std::string& tag, bool executable = true) {
    // Does nothing when the directory exists, which lets a test add a server beside a program that
    // is already in place.
    fs::create_directories(dir);
    const fs::path script = dir / "brintdb-lsp";
    std::ofstream(script) << "#!/bin/sh\necho \"server " << tag << "\"\nfor a in \"$@\"; do echo \"arg:$a\"; done\ncat\nexit 7\n";
    // Replaces the whole mode: either read, write and execute for the owner, or read and write
    // only, for the case where the launch itself must fail.
    fs::permissions(script, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return script;
}

// A copy of the program in a directory of its own, so no sibling server is found.
fs::path lone_brintdb(const TempDir& dir) {
    const fs::path bin = dir.path() / "alone" / "brintdb";
    fs::create_directories(bin.parent_path());
    // Copies the permissions along with the contents, so the copy can be run. It fails if the
    // target exists, which limits a temporary directory to one such copy.
    fs::copy_file(brintdb_bin(), bin);
    return bin;
}

// Puts `lsp` in front of the arguments and sets the common timeout, replacing one the caller may
// have set. The options are taken by value, so the caller's object stays unchanged and can serve
// several runs.
RunResult run_lsp(const fs::path& program, const std::vector<std::string>& args, RunOptions options = {}) {
    std::vector<std::string> argv{"lsp"};
    argv.insert(argv.end(), args.begin(), args.end());
    options.timeout = kTimeout;
    return run_program(program, argv, options);
}

TEST(LspLauncher, ServerPathRunsThatProgramWithArgumentsAndStreams) {
    TempDir dir("brintdb-lsp");
    const fs::path server = write_fake_server(dir.path() / "explicit", "explicit");
    RunOptions options;
    options.stdin_text = "hello from the editor\n";
    // The `--` ends the launcher's own options; what follows belongs to the server, even where it
    // looks like an option.
    const RunResult r = run_lsp(brintdb_bin(), {"--server-path", server.string(), "--", "--stdio", "two words", "-x"},
                                options);
    EXPECT_EQ(r.status, 7) << r.err;
    // Traces the whole path: the tag, three arguments without the `--`, `two words` still as one,
    // and then the copied input. Status 7 above is the script's own, passed through by the
    // launcher.
    EXPECT_EQ(r.out, "server explicit\narg:--stdio\narg:two words\narg:-x\nhello from the editor\n");
}

TEST(LspLauncher, ServerPathThatIsMissingOrADirectoryFails) {
    TempDir dir("brintdb-lsp");
    // An existing directory is refused with the same message as a missing path, because it cannot
    // be a server program.
    for (const fs::path& bad : {dir.path() / "missing", dir.path()}) {
        const RunResult r = run_lsp(brintdb_bin(), {"--server-path", bad.string()});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err, "error: --server-path '" + bad.string() + "' does not exist\n") << bad;
        EXPECT_EQ(r.out, "");
    }
}

TEST(LspLauncher, SiblingOfTheProgramWinsOverPath) {
    TempDir dir("brintdb-lsp");
    const fs::path bin = lone_brintdb(dir);
    write_fake_server(bin.parent_path(), "sibling");
    write_fake_server(dir.path() / "onpath", "path");
    RunOptions options;
    // The system directories stay on PATH because the fake server calls `cat`.
    options.env["PATH"] = (dir.path() / "onpath").string() + ":/usr/bin:/bin";
    const RunResult r = run_lsp(bin, {}, options);
    EXPECT_EQ(r.status, 7) << r.err;
    // Both servers would run and exit with 7, so only the printed tag tells which one was picked.
    EXPECT_EQ(r.out, "server sibling\n");
}

// A source build's layout: each program in a folder named after it, side by
// side. The server there comes after one beside `brintdb`, before PATH.
TEST(LspLauncher, SourceBuildFindsTheServerInTheSiblingFolder) {
    TempDir dir("brintdb-lsp");
    // Gives `src/brintdb/brintdb` next to `src/brintdb-lsp/brintdb-lsp`, so the server sits one
    // level up and across from the program.
    const fs::path bin = dir.path() / "src" / "brintdb" / "brintdb";
    fs::create_directories(bin.parent_path());
    fs::copy_file(brintdb_bin(), bin);
    write_fake_server(dir.path() / "src" / "brintdb-lsp", "build");
    write_fake_server(dir.path() / "onpath", "path");
    RunOptions options;
    options.env["PATH"] = (dir.path() / "onpath").string() + ":/usr/bin:/bin";
    RunResult r = run_lsp(bin, {}, options);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "server build\n");

    // The server in the sibling folder is left in place, so this second run proves the order of
    // the two locations and not just that both are found.
    write_fake_server(bin.parent_path(), "beside");
    r = run_lsp(bin, {}, options);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "server beside\n");

    // Only a folder named after the program marks a build tree.
    const fs::path other = dir.path() / "src" / "tools" / "brintdb";
    fs::create_directories(other.parent_path());
    fs::copy_file(brintdb_bin(), other);
    r = run_lsp(other, {}, options);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "server path\n");
}

// This build tree's own programs: `brintdb lsp` starts the real server
// without PATH or --server-path, and it answers an editor's first request.
TEST(LspLauncher, ThisBuildTreesServerAnswers) {
    TempDir dir("brintdb-lsp");
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}})";
    RunOptions options;
    // PATH holds only the empty temporary directory, so a server that answers cannot have come
    // from there.
    options.env["PATH"] = dir.path().string();
    // The protocol frames a message with its length in bytes, a blank line and then the body. A
    // wrong length would leave the server waiting or reading a cut message, so it is computed from
    // the body.
    options.stdin_text = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const RunResult r = run_lsp(brintdb_bin(), {}, options);
    EXPECT_EQ(r.err.find("was not found"), std::string::npos) << r.err;
    // The reply to `initialize` carries the server's capabilities, so finding the key in the
    // output shows that a real server ran and answered.
    EXPECT_NE(r.out.find("\"capabilities\""), std::string::npos) << r.out;
}

TEST(LspLauncher, FirstPathDirectoryHoldingTheServerWins) {
    TempDir dir("brintdb-lsp");
    const fs::path bin = lone_brintdb(dir);
    fs::create_directories(dir.path() / "empty");
    write_fake_server(dir.path() / "first", "first");
    write_fake_server(dir.path() / "second", "second");
    RunOptions options;
    // The first entry exists but holds no server and the second does not exist. Both must be
    // skipped without an error, and the search must then stop at `first`.
    options.env["PATH"] = (dir.path() / "empty").string() + ":" + (dir.path() / "nowhere").string() + ":" +
                          (dir.path() / "first").string() + ":" + (dir.path() / "second").string() + ":/usr/bin:/bin";
    const RunResult r = run_lsp(bin, {"a"}, options);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "server first\narg:a\n");
}

TEST(LspLauncher, EmptyPathEntryMeansTheWorkingDirectory) {
    TempDir dir("brintdb-lsp");
    const fs::path bin = lone_brintdb(dir);
    write_fake_server(dir.path() / "cwd", "cwd");
    RunOptions options;
    options.cwd = dir.path() / "cwd";
    // The trailing colon leaves an empty last entry, which by Unix custom stands for the working
    // directory. `cwd` itself appears nowhere in the list, so the server can be found only through
    // that entry.
    options.env["PATH"] = "/usr/bin:/bin:";
    const RunResult r = run_lsp(bin, {}, options);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "server cwd\n");
}

TEST(LspLauncher, NotFoundNamesThisProjectsBuild) {
    TempDir dir("brintdb-lsp");
    const fs::path bin = lone_brintdb(dir);
    // Covers a PATH that names a directory not created here and a PATH given no value. Both must
    // end in the same message, so the lack of a search path is not a separate kind of failure.
    for (const std::optional<std::string>& path : {std::optional<std::string>((dir.path() / "empty").string()),
                                                   std::optional<std::string>()}) {
        RunOptions options;
        options.env["PATH"] = path;
        const RunResult r = run_lsp(bin, {}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "error: the BrintDB language server ('brintdb-lsp') was not found next to `brintdb` or on PATH.\n"
                  "It ships alongside the `brintdb` CLI — reinstall from a release archive, build it with "
                  "`make install` or `cmake --build <build-dir> --target brintdb-lsp`, or pass "
                  "`--server-path <path>`.\n");
    }
}

TEST(LspLauncher, ServerWithoutExecutePermissionFailsToLaunch) {
    TempDir dir("brintdb-lsp");
    // The file exists, so it passes the check behind the "does not exist" message and fails only
    // when it is started. The error therefore has to name the path and the system's reason.
    const fs::path server = write_fake_server(dir.path() / "noexec", "noexec", false);
    const RunResult r = run_lsp(brintdb_bin(), {"--server-path", server.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to launch '" + server.string() + "': Permission denied\n");
}

}  // namespace
