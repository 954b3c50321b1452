// `brintdb coordinate` run as the real program: how its settings resolve,
// serving a writer, refusing a second coordinator, and stopping on SIGINT.

#include <gtest/gtest.h>

#include "../unit/coordinator/test_client.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using brintdb::coordinator::testing::Client;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the real binary's `coordinate` command in two ways: run_program for runs that end by
// themselves, and Background for a coordinator that must stay up while a Client talks to it over
// its socket. Both start without a value for the variables listed here, so settings in the
// developer's shell can't change the expected text. The tests compare exit statuses, stderr lines
// and the files left in a TempDir. Background sends stderr to a file, which text_of reads back
// once the process has stopped, or earlier for a failure message.
const std::vector<std::string> kVariables = {"BRINTDB_COORDINATOR_FSYNC", "BRINTDB_COORDINATOR_FSYNC_INTERVAL",
                                             "BRINTDB_COORDINATOR_TURN_TIMEOUT", "BRINTDB_COORDINATOR_MAX_FRAME_MIB"};

// Blanks every listed name first and applies the case's own values second; in the reverse order
// the first loop would wipe what the case asked for.
RunOptions with_env(std::map<std::string, std::string> set) {
    RunOptions options;
    options.timeout = 30s;
    for (const auto& name : kVariables) options.env[name] = std::nullopt;
    for (auto& [name, value] : set) options.env[name] = value;
    return options;
}

// Text without a newline comes back whole, because find then yields npos and substr takes
// everything.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `brintdb coordinate` in the background, its standard error in a file.
class Background {
public:
    // Returns right after the fork, before the program is listening, so callers give their Client
    // a 20s limit for reaching the socket.
    Background(const std::vector<std::string>& args, const fs::path& err) {
        pid_ = fork();
        if (pid_ == 0) {
            // O_TRUNC matters when two servers share one path: the second starts with an empty
            // file, so the first one's text must be checked before that.
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            // Runs in the child alone; the test process keeps its own environment.
            for (const auto& name : kVariables) ::unsetenv(name.c_str());
            std::vector<std::string> argv_text = {brintdb_bin().string()};
            argv_text.insert(argv_text.end(), args.begin(), args.end());
            // The pointers are taken after argv_text is complete, since a growing vector may move
            // its strings and leave earlier pointers dangling.
            std::vector<char*> argv;
            for (auto& a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and the buffered output
            // that the child copied from the test process, which would otherwise run or appear
            // twice.
            _exit(127);
        }
    }
    ~Background() {
        // wait_for_exit sets pid_ to -1 once it has collected the child, so a finished process is
        // not signalled again under a number the system may have reused.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Collects the killed child so that no zombie stays behind for the rest of the test
            // run.
            wait_for_exit(5s);
        }
    }
    // Sends the signal and returns at once; a call to wait_for_exit has to follow to learn how the
    // process ended.
    void interrupt() const { ::kill(pid_, SIGINT); }
    // The exit status, or -1 when the process did not exit in time.
    int wait_for_exit(std::chrono::milliseconds patience) {
        auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs, so the loop looks again
            // every 10ms until the deadline.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal maps to 128 plus its number, as shells do: SIGINT (2) gives
                // 130. A check for 0 therefore tells an orderly stop from being killed by the
                // signal.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // pid_ is kept on a timeout, so the destructor can still kill the process.
        return -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

// The data root is a plain file, so the command stops right after its
// starting line: that line shows every resolved setting.
TEST(Coordinate, SettingsComeFromOptionsThenEnvironmentThenDefaults) {
    TempDir dir;
    const std::string root = dir.write("root-file", "").string();
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> env;
        std::string shown;
    };
    const std::string defaults = "socket=" + root + "/_coord.sock fsync=Always turn_timeout=30s max_frame=16MiB";
    // Each `shown` is a fragment to be found in the starting line. An option beats its variable (5
    // over 9), zero is raised to 1, and a variable that doesn't parse gives the default: "abc",
    // "-5", " 5" and 18446744073709551616, which is 2^64 and one past the 64-bit range. A leading
    // plus is accepted. The largest frame is 17592186044415 MiB, because 17592186044416 MiB is
    // 2^44 × 2^20 = 2^64 bytes and no longer fits in 64 bits.
    const std::vector<Case> cases = {
        {{}, {}, defaults},
        {{"-s", "/tmp/x.sock"}, {}, "socket=/tmp/x.sock fsync=Always turn_timeout=30s max_frame=16MiB"},
        {{}, {{"BRINTDB_COORDINATOR_FSYNC", "Periodic"}}, "fsync=Periodic(64)"},
        {{"--fsync", "periodic", "--fsync-interval", "0"}, {}, "fsync=Periodic(1)"},
        {{"--fsync", "never", "--fsync-interval", "0"}, {}, "fsync=Never"},
        {{"--fsync", "NEVER"}, {{"BRINTDB_COORDINATOR_FSYNC", "periodic"}}, "fsync=Never"},
        {{}, {{"BRINTDB_COORDINATOR_FSYNC", "ALWAYS"}}, "fsync=Always"},
        {{"--fsync", "periodic"}, {{"BRINTDB_COORDINATOR_FSYNC_INTERVAL", "+7"}}, "fsync=Periodic(7)"},
        {{"--fsync", "periodic"}, {{"BRINTDB_COORDINATOR_FSYNC_INTERVAL", "7x"}}, "fsync=Periodic(64)"},
        {{"--turn-timeout", "5"}, {{"BRINTDB_COORDINATOR_TURN_TIMEOUT", "9"}}, "turn_timeout=5s"},
        {{"--turn-timeout", "0"}, {}, "turn_timeout=1s"},
        {{}, {{"BRINTDB_COORDINATOR_TURN_TIMEOUT", "0"}}, "turn_timeout=1s"},
        {{}, {{"BRINTDB_COORDINATOR_TURN_TIMEOUT", "abc"}}, "turn_timeout=30s"},
        {{}, {{"BRINTDB_COORDINATOR_TURN_TIMEOUT", "-5"}}, "turn_timeout=30s"},
        {{}, {{"BRINTDB_COORDINATOR_TURN_TIMEOUT", " 5"}}, "turn_timeout=30s"},
        {{}, {{"BRINTDB_COORDINATOR_TURN_TIMEOUT", "+5"}}, "turn_timeout=5s"},
        {{}, {{"BRINTDB_COORDINATOR_TURN_TIMEOUT", "18446744073709551616"}}, "turn_timeout=30s"},
        {{"--max-frame-mib", "0"}, {}, "max_frame=1MiB"},
        {{"--max-frame-mib", "17592186044416"}, {}, "max_frame=17592186044415MiB"},
        {{}, {{"BRINTDB_COORDINATOR_MAX_FRAME_MIB", "2"}}, "max_frame=2MiB"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"coordinate", root};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        auto result = run_program(brintdb_bin(), args, with_env(c.env));
        EXPECT_EQ(result.status, 1);
        const std::string line = first_line(result.err);
        // rfind with position 0 is a starts-with test, and the space after the root keeps a longer
        // path from matching.
        EXPECT_EQ(line.rfind("brintdb-coordinator: starting on root=" + root + " ", 0), 0u) << line;
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
        // The leading newline requires the error to start a line of its own below the starting
        // line.
        EXPECT_NE(result.err.find("\nerror: IO error: "), std::string::npos) << result.err;
    }
}

TEST(Coordinate, AnFsyncTextThatNamesNoPolicyIsRefusedBeforeStarting) {
    TempDir dir;
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> env;
        std::string shown;
    };
    // The first text fails because blanks aren't trimmed. The second comes from the variable and
    // is shown in lower case, and the message still speaks of --fsync.
    for (const Case& c : {Case{{"--fsync", " always"}, {}, " always"},
                          Case{{}, {{"BRINTDB_COORDINATOR_FSYNC", "Sometimes"}}, "sometimes"}}) {
        std::vector<std::string> args = {"coordinate", (dir.path() / "data").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto result = run_program(brintdb_bin(), args, with_env(c.env));
        EXPECT_EQ(result.status, 1);
        // Comparing the whole of stderr also proves that no starting line was printed.
        EXPECT_EQ(result.err, "error: invalid --fsync '" + c.shown + "' — expected always | never | periodic\n");
        EXPECT_FALSE(fs::exists(dir.path() / "data"));
    }
}

TEST(Coordinate, ServesWritersRefusesASecondCoordinatorAndStopsOnInterrupt) {
    TempDir dir;
    const fs::path root = dir.path() / "data";
    const fs::path err = dir.path() / "stderr.txt";
    Background server({"coordinate", root.string(), "--turn-timeout", "5"}, err);

    {
        Client client(root / "_coord.sock", 20s);
        ASSERT_TRUE(client.connected()) << text_of(err);
        EXPECT_EQ(client.request_turn({"k"}, 0), (json{{"type", "Grant"}, {"turn_id", 1}, {"reserved_lsn", 1}}));
        // The acknowledged number is the one reserved by the grant above: 1 on a fresh root.
        EXPECT_EQ(client.commit(1, {{"user", 0, 0, "{}"}}), (json{{"type", "Ack"}, {"lsn", 1}}));
    }
    EXPECT_TRUE(fs::exists(root / "_coordinator_replication.log"));
    EXPECT_GT(fs::file_size(root / "_coordinator_replication.log"), 0u);

    // The second coordinator gets a socket path of its own, so the refusal must come from the
    // shared root and not from an address already in use.
    auto second = run_program(brintdb_bin(), {"coordinate", root.string(), "-s", (dir.path() / "other.sock").string()},
                              with_env({}));
    EXPECT_EQ(second.status, 1);
    // Cuts off the starting line and compares all that is left.
    EXPECT_EQ(second.err.substr(second.err.find('\n') + 1),
              "error: another coordinator is already running on " + root.string() + "\n");

    server.interrupt();
    EXPECT_EQ(server.wait_for_exit(20s), 0);
    // This must be read before `again` is started, because that opens the same file with O_TRUNC.
    EXPECT_EQ(text_of(err), "brintdb-coordinator: starting on root=" + root.string() + " socket=" + root.string() +
                                "/_coord.sock fsync=Always turn_timeout=5s max_frame=16MiB\n"
                                "brintdb-coordinator: ready — listening on " + root.string() +
                                "/_coord.sock\n\nbrintdb-coordinator: shutting down…\nbrintdb-coordinator: stopped.\n");

    // The lock went with the process: a new coordinator continues the feed.
    Background again({"coordinate", root.string()}, err);
    Client client(root / "_coord.sock", 20s);
    // Turn numbers begin at 1 again in the new process, but the reserved number is 2: the commit
    // numbered 1 was found on disk.
    EXPECT_EQ(client.request_turn({}, 0), (json{{"type", "Grant"}, {"turn_id", 1}, {"reserved_lsn", 2}}));
}

TEST(Coordinate, ASocketThatCannotBeBoundIsARunError) {
    TempDir dir;
    const fs::path notes = dir.write("notes.txt", "keep me");
    struct Case {
        fs::path socket;
        std::string error;
    };
    // One path lies in a folder that doesn't exist, the other is taken by an ordinary file.
    for (const Case& c : {Case{dir.path() / "missing" / "c.sock", "I/O error: No such file or directory (os error 2)"},
                          Case{notes, "I/O error: refusing to replace '" + notes.string() + "': it is not a socket"}}) {
        auto result = run_program(brintdb_bin(), {"coordinate", (dir.path() / "data").string(), "--socket", c.socket.string()},
                                  with_env({}));
        EXPECT_EQ(result.status, 1);
        // The ready line comes before the bind error, so the two are expected together and in this
        // order.
        EXPECT_NE(result.err.find("brintdb-coordinator: ready — listening on " + c.socket.string() +
                                  "\nerror: coordinator run error: " + c.error + "\n"),
                  std::string::npos)
            << result.err;
    }
    // The refusal must leave the file in place with its contents unchanged.
    EXPECT_EQ(text_of(notes), "keep me");
}
