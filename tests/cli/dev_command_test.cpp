// `brintdb dev` through the real program in a temporary project: the first
// generation, one regeneration per burst of changes (in place and by
// rename-over), a broken schema that keeps the loop going, and the end by
// a signal.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.hpp"
#include "temp_dir.hpp"

// Starts `brintdb dev` as a child process and checks its loop from outside, by the text it writes
// and the status it ends with. DevProcess runs the child in the project's app folder with stdout
// and stderr in two files, and the tests keep reading those files until an expected line has
// appeared often enough. Project lays out that folder and changes the schema in place or by
// rename. A test waits for the round line after each change before it makes the next, because
// changes close together are merged into one round.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brintdb::testkit::brintdb_bin;
using brintdb::testkit::run_program;
using brintdb::testkit::RunOptions;
using brintdb::testkit::TempDir;

constexpr auto kWait = 120s;  // the machine may be loaded; the loop itself waits far less
// Ends each round when the command isn't quiet, failed rounds included, so the number of times it
// appears is the number of rounds finished.
const std::string kRound = "Waiting for changes...";

// Reads the whole file anew on each call. A file that doesn't exist yet gives empty text, so
// polling may begin before the child has written anything.
std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa". The needle must not be empty, as
// the search would then never move forward.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A `brintdb dev` child writing into files, stopped by a signal at the end.
class DevProcess {
public:
    // Needs root/app to exist already, since the child is started in it; Project's constructor
    // creates it.
    DevProcess(const fs::path& root, const std::vector<std::string>& args) : out_(root / "dev.out"), err_(root / "dev.err") {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            // Inherited values of the two home variables are left out because new ones are added
            // below, and a block with two entries of one name is ambiguous. CLICOLOR_FORCE goes
            // too, so that colour codes don't break up the text being searched for.
            const std::string entry(*e);
            if (entry.starts_with("HOME=") || entry.starts_with("BRINTDB_HOME=") || entry.starts_with("CLICOLOR_FORCE="))
                continue;
            env_text.push_back(entry);
        }
        env_text.push_back("HOME=" + (root / "home").string());
        env_text.push_back("BRINTDB_HOME=" + (root / "cache").string());
        env_text.push_back("NO_COLOR=1");
        std::vector<std::string> argv_text{brintdb_bin().string()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());

        // Both pointer lists are built after their strings are complete and end with a null
        // pointer, as posix_spawn requires.
        std::vector<char*> argv, envp;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string cwd = (root / "app").string();
        // The child works inside app, so it finds the configuration there and names the schema by
        // its short relative path. The output files aren't affected, as their paths are absolute.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        // After a failed spawn the content of pid_ is unspecified, so it is reset to keep the
        // destructor from signalling some other process.
        if (rc != 0) pid_ = -1;
    }

    ~DevProcess() {
        // Covers a test that leaves early on a failed ASSERT, which would otherwise leave the
        // watcher running.
        if (pid_ > 0) stop(SIGKILL);
    }

    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

    // Waits until standard output shows `needle` `times` times.
    bool wait_for(const std::string& needle, std::size_t times) const {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            // More matches than asked for count as success too, so exact numbers have to be
            // checked separately afterwards.
            if (count(out(), needle) >= times) return true;
            if (exited()) return count(out(), needle) >= times;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Sends `sig` and returns the wait status.
    int stop(int sig) {
        ::kill(pid_, sig);
        // Waits without a time limit and returns the raw status, which callers take apart with
        // WIFSIGNALED and WTERMSIG.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The child has been collected, so the destructor must not signal this number again.
        pid_ = -1;
        return status;
    }

private:
    bool exited() const {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG | WNOWAIT | WEXITED) == pid_;
    }

    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
};

struct Project {
    // The order of these members matters: root is computed from dir, and schema from root.
    TempDir dir{"brintdb-dev"};
    fs::path root = fs::canonical(dir.path());
    fs::path schema = root / "app/schema.brint";

    Project() {
        fs::create_directories(root / ".git");
        write("app/brintdb.toml", "[project]\nid = \"dev-1\"\n[generate]\ntargets = [\"rust\"]\n");
        write("app/schema.brint", "User {\n  id: +uuid\n}\n");
    }
    void write(const fs::path& relative, const std::string& text) const {
        fs::create_directories((root / relative).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the full text has
        // been handed to the system before the function returns.
        std::ofstream(root / relative) << text;
    }
    // An editor's save: a temporary file beside the schema, renamed over it.
    void save_by_rename(const std::string& text) const {
        write("app/.schema.brint.swp", text);
        // The rename puts a different file under the schema's name. A watch tied to the old file
        // would miss this save and all later ones. Both names are in one folder, so the rename
        // never crosses file systems.
        fs::rename(root / "app/.schema.brint.swp", schema);
    }
};

TEST(DevCommand, RegeneratesOncePerBurstAndKeepsGoingOnErrors) {
    Project p;
    // A window of 1000ms is wide next to the 20ms gaps between the writes below, so the three
    // edits fall into one burst.
    DevProcess dev(p.root, {"dev", "--debounce", "1000"});
    ASSERT_TRUE(dev.wait_for(kRound, 1)) << dev.out() << dev.err();
    {
        const std::string out = dev.out();
        EXPECT_NE(out.find("BrintDB Dev Mode"), std::string::npos) << out;
        EXPECT_NE(out.find("ℹ Debounce: 1000ms\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Watching schema.brint for changes...\n   Press Ctrl+C to stop\n\n"), std::string::npos)
            << out;
        // The first generation runs at startup without any change, so there is one success and no
        // change message yet.
        EXPECT_EQ(count(out, "✓ Regenerated\n"), 1u) << out << dev.err();
        EXPECT_EQ(count(out, "Schema changed, regenerating..."), 0u);
    }
    const fs::path generated = p.root / "app/generated";
    ASSERT_TRUE(fs::exists(generated)) << dev.out();

    // A burst of in-place writes is one regeneration.
    for (int i = 0; i < 3; ++i) {
        // The stream is opened and closed on every pass, so each edit reaches the file separately
        // instead of in one flush at the end.
        std::ofstream(p.schema, std::ios::app) << "// edit " << i << "\n";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(dev.wait_for(kRound, 2)) << dev.out() << dev.err();

    // A save by rename-over is seen too.
    p.save_by_rename("User {\n  id: +uuid\n  name: string\n}\n");
    ASSERT_TRUE(dev.wait_for(kRound, 3)) << dev.out() << dev.err();

    // Another file in the directory changes nothing.
    p.write("app/notes.txt", "hello\n");

    // A broken schema is reported and the loop goes on; fixing it regenerates.
    p.save_by_rename("User {\n  id: +uuid\n");
    // The round line appears after the parse error as well, which shows that the loop is waiting
    // again.
    ASSERT_TRUE(dev.wait_for(kRound, 4)) << dev.out() << dev.err();
    p.save_by_rename("User {\n  id: +uuid\n}\n");
    ASSERT_TRUE(dev.wait_for(kRound, 5)) << dev.out() << dev.err();
    std::this_thread::sleep_for(1s);  // room for any stray extra round to show

    const std::string out = dev.out();
    const std::string err = dev.err();
    // Five rounds: the one at startup, the burst, the rename, the broken schema and its repair.
    // All but the first follow a change, which gives 4 change messages, and all but the broken one
    // succeed, which gives 4 successes and 1 parser error.
    EXPECT_EQ(count(out, "Schema changed, regenerating..."), 4u) << out << err;
    EXPECT_EQ(count(out, kRound), 5u) << out << err;
    EXPECT_EQ(count(out, "✓ Regenerated\n"), 4u) << out << err;
    EXPECT_EQ(count(err, "✗ Parser error: "), 1u) << err;
    EXPECT_EQ(err.find("Generation failed"), std::string::npos) << err;

    const int status = dev.stop(SIGINT);
    // The process has to end by the signal itself and not by an ordinary exit with a code such as
    // 130.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(DevCommand, QuietKeepsTheLoopLinesAndErrors) {
    Project p;
    // The schema is broken before the start, so that the very first round has an error to report.
    p.write("app/schema.brint", "User {\n");
    DevProcess dev(p.root, {"dev", "--quiet", "--debounce", "100"});
    ASSERT_TRUE(dev.wait_for("Watching schema.brint for changes...", 1)) << dev.out() << dev.err();
    // The first round's error shows on standard error even when quiet.
    const auto until = std::chrono::steady_clock::now() + kWait;
    // Polls by hand because wait_for reads standard output, and this message goes to standard
    // error.
    while (dev.err().find("Parser error: ") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(dev.err().find("✗ Parser error: "), std::string::npos) << dev.err();

    // Deleting the schema counts as a change: the next round reports the missing file, where the
    // same condition at startup ends the command.
    fs::remove(p.schema);
    const auto removed_until = std::chrono::steady_clock::now() + kWait;
    while (dev.err().find("Schema file not found: ") == std::string::npos &&
           std::chrono::steady_clock::now() < removed_until)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(dev.err().find("✗ Schema file not found: schema.brint"), std::string::npos) << dev.err();

    const std::string out = dev.out();
    EXPECT_NE(out.find("Schema changed, regenerating..."), std::string::npos) << out;
    EXPECT_EQ(out.find("BrintDB Dev Mode"), std::string::npos) << out;
    // Quiet mode drops the round line, so this test can't count rounds and waits for the messages
    // themselves.
    EXPECT_EQ(out.find(kRound), std::string::npos) << out;
    dev.stop(SIGTERM);
}

TEST(DevCommand, MissingSchemaFailsBeforeTheBanner) {
    Project p;
    RunOptions options;
    options.cwd = p.root / "app";
    // Both home variables point into the project, as DevProcess does for its child, so the run
    // doesn't depend on the user's own files.
    options.env["HOME"] = (p.root / "home").string();
    options.env["BRINTDB_HOME"] = (p.root / "cache").string();
    options.timeout = kWait;
    const auto r = run_program(brintdb_bin(), {"dev", "--schema", "absent.brint"}, options);
    // The command ends by itself with status 11 and never enters the loop, so run_program is
    // enough here and no signal is needed.
    EXPECT_EQ(r.status, 11) << r.out << r.err;
    EXPECT_NE(r.err.find("Schema file not found: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("BrintDB Dev Mode"), std::string::npos) << r.out;
}

}  // namespace
