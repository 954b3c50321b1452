// Tests with several processes: writers in child processes contending for
// turns, a coordinator killed mid-stream, a file-size limit that makes
// recording fail, and a peer of another user.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "coordinator/server.hpp"
#include "temp_dir.hpp"
#include "feed_reader.hpp"
#include "test_client.hpp"

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brintdb::coordinator;
using namespace std::chrono_literals;
using brintdb::coordinator::testing::Client;
using brintdb::coordinator::testing::feed_of;
using brintdb::testkit::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

CoordinatorConfig process_config(FsyncPolicy fsync = FsyncPolicy::always()) {
    CoordinatorConfig c;
    c.fsync = fsync;
    c.turn_timeout = 10s;
    c.max_frame_bytes = 1 << 20;
    return c;
}

// Runs a coordinator in a child process; `prepare` runs in the child first.
template <typename Prepare>
pid_t fork_coordinator(const fs::path& root, CoordinatorConfig c, Prepare prepare) {
    pid_t pid = fork();
    if (pid == 0) {
        prepare();
        auto opened = Coordinator::open_with_config(root, root / kSocketFileName, c);
        if (!opened) _exit(10);
        (void)(*opened)->run();
        _exit(0);
    }
    return pid;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Four writer processes take turns on one coordinator: every grant gets the
// next LSN, every Ack its grant's LSN, and the feed holds the commits in the
// order of their LSNs.
TEST(CoordinatorProcesses, WritersInSeveralProcessesTakeTurns) {
    TempDir dir;
    auto opened = Coordinator::open_with_config(dir.path(), dir.path() / kSocketFileName, process_config());
    ASSERT_TRUE(opened);
    std::shared_ptr<Coordinator> coordinator = *opened;

    // The writers are forked before the coordinator's thread starts: a child
    // forked beside a running thread can inherit a lock that thread held
    // (the allocator's, under a sanitizer) and hang on it. Their clients
    // retry until the socket listens.
    constexpr int kWriters = 4;
    constexpr int kTurns = 30;
    std::vector<std::pair<pid_t, int>> children;
    for (int w = 0; w < kWriters; ++w) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::ostringstream report;
            Client client(dir.path() / kSocketFileName);
            for (int i = 0; i < kTurns; ++i) {
                // Every third request also writes a key all writers share, from
                // a snapshot that has seen nothing: only the first such can win.
                std::vector<std::string> keys = {fmt::format("own-{}-{}", w, i)};
                if (i % 3 == 0) keys.push_back("shared");
                auto reply = client.request_turn(keys, 0, 20000);
                if (!reply) break;
                if ((*reply)["type"] == "Nack") {
                    report << "N\n";
                    continue;
                }
                if ((*reply)["type"] != "Grant") break;
                std::uint64_t lsn = (*reply)["reserved_lsn"];
                auto acked = client.commit((*reply)["turn_id"], {{fmt::format("w{}", w), lsn, 0, std::to_string(lsn)}});
                if (!acked || (*acked)["type"] != "Ack") break;
                report << "A " << (*reply)["turn_id"].get<std::uint64_t>() << " " << lsn << " "
                       << (*acked)["lsn"].get<std::uint64_t>() << "\n";
            }
            std::string text = report.str();
            (void)!::write(fds[1], text.data(), text.size());
            _exit(0);
        }
        ::close(fds[1]);
        children.emplace_back(pid, fds[0]);
    }
    std::thread loop([&] { (void)coordinator->run(); });

    std::set<std::uint64_t> turns, lsns;
    int acks = 0, nacks = 0;
    for (auto [pid, fd] : children) {
        std::istringstream lines(read_all(fd));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string kind;
        while (lines >> kind) {
            if (kind == "N") {
                ++nacks;
                continue;
            }
            std::uint64_t turn = 0, granted = 0, acked = 0;
            lines >> turn >> granted >> acked;
            EXPECT_EQ(granted, acked);
            turns.insert(turn);
            lsns.insert(granted);
            ++acks;
        }
    }
    coordinator->shutdown();
    loop.join();

    const int shared_requests = kWriters * ((kTurns + 2) / 3);
    EXPECT_EQ(nacks, shared_requests - 1);
    EXPECT_EQ(acks + nacks, kWriters * kTurns);
    ASSERT_EQ(lsns.size(), static_cast<std::size_t>(acks));
    EXPECT_EQ(*lsns.begin(), 1u);
    EXPECT_EQ(*lsns.rbegin(), static_cast<std::uint64_t>(acks));  // no gaps
    EXPECT_EQ(turns.size(), lsns.size());

    auto feed = feed_of(dir.path());
    ASSERT_EQ(feed.size(), static_cast<std::size_t>(acks));
    for (std::size_t i = 0; i < feed.size(); ++i) EXPECT_EQ(feed[i].row_index, i + 1);
}

// The coordinator dies mid-stream and leaves a torn frame: the next start
// cuts the tail, keeps every acknowledged commit and continues after them.
TEST(CoordinatorProcesses, AcknowledgedCommitsSurviveACrashMidAppend) {
    TempDir dir;
    pid_t server = fork_coordinator(dir.path(), process_config(), [] {});
    ASSERT_GT(server, 0);

    std::atomic<bool> stop{false};
    std::vector<std::uint64_t> acked;
    std::thread writer([&] {
        Client client(dir.path() / kSocketFileName);
        for (int i = 0; i < 5000 && !stop; ++i) {
            auto reply = client.request_turn({"k"}, 1u << 30, 5000);
            if (!reply || (*reply)["type"] != "Grant") return;
            std::uint64_t lsn = (*reply)["reserved_lsn"];
            auto done = client.commit((*reply)["turn_id"], {{"m", lsn, 0, std::string(100, 'r')}});
            if (!done || (*done)["type"] != "Ack") return;
            acked.push_back(lsn);
        }
    });
    for (int i = 0; i < 500 && acked.size() < 50; ++i) std::this_thread::sleep_for(10ms);
    kill_and_reap(server);  // while the writer is in the middle of its stream
    stop = true;
    writer.join();
    ASSERT_GE(acked.size(), 50u);

    {
        // What a crash inside write() would leave: the start of one more frame.
        std::ofstream torn(dir.path() / kLogFileName, std::ios::binary | std::ios::app);
        torn.write("\x80\0\0\0\x01\x02\x03", 7);
    }
    auto reopened = Coordinator::open_with_config(dir.path(), dir.path() / kSocketFileName, process_config());
    ASSERT_TRUE(reopened) << reopened.error().text();
    const auto feed = feed_of(dir.path());
    EXPECT_EQ(*brintdb::changefeed::DurableBroker::valid_prefix_len(dir.path() / kLogFileName),
              fs::file_size(dir.path() / kLogFileName));
    std::set<std::uint64_t> recorded;
    for (const auto& r : feed) recorded.insert(r.row_index);
    for (std::uint64_t lsn : acked) EXPECT_TRUE(recorded.count(lsn)) << "acknowledged LSN " << lsn << " was lost";
    EXPECT_EQ((*reopened)->watermark(), feed.size());
}

// A commit the feed cannot hold is refused with an Error, reported on
// standard error, and leaves nothing in the feed; the next commit is fine.
TEST(CoordinatorProcesses, ACommitThatCannotBeRecordedIsNotAcknowledged) {
    TempDir dir;
    fs::path err = dir.path() / "stderr.txt";
    pid_t server = fork_coordinator(dir.path(), process_config(), [&] {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_GT(server, 0);
    Client client(dir.path() / kSocketFileName);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.request_turn({}, 0), (json{{"type", "Grant"}, {"turn_id", 1}, {"reserved_lsn", 1}}));
    EXPECT_EQ(client.commit(1, {{"m", 1, 0, "small"}}), (json{{"type", "Ack"}, {"lsn", 1}}));
    EXPECT_EQ(client.request_turn({}, 0), (json{{"type", "Grant"}, {"turn_id", 2}, {"reserved_lsn", 2}}));
    EXPECT_EQ(client.commit(2, {{"m", 2, 0, "fits"}, {"m", 3, 0, std::string(8000, 'x')}}),
              (json{{"type", "Error"},
                    {"message", "turn 2 was not recorded: change 1 could not be recorded in the change feed: File too "
                                "large (os error 27)"}}));
    EXPECT_EQ(client.commit(2, {{"m", 2, 0, "fits"}, {"m", 3, 0, std::string(8000, 'x')}}),
              (json{{"type", "Error"}, {"message", "turn 2 was not granted (no pending turn)"}}));
    EXPECT_EQ(client.request_turn({}, 0), (json{{"type", "Grant"}, {"turn_id", 3}, {"reserved_lsn", 3}}));
    EXPECT_EQ(client.commit(3, {{"m", 4, 0, "small"}}), (json{{"type", "Ack"}, {"lsn", 3}}));
    kill_and_reap(server);

    auto feed = feed_of(dir.path());
    ASSERT_EQ(feed.size(), 2u);
    EXPECT_EQ(feed[1].row_index, 4u);
    EXPECT_EQ(feed[1].seq, 2u);
    EXPECT_NE(text_of(err).find("brintdb-coordinator: turn 2 (lsn 2) was refused: change 1 could not be recorded"),
              std::string::npos)
        << text_of(err);
}

// Only the coordinator's own user may connect: the socket is 0600, and a
// peer of another user that gets past the file mode is refused on accept.
TEST(CoordinatorProcesses, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    fs::path err = dir.path() / "stderr.txt";
    pid_t server = fork_coordinator(dir.path(), process_config(), [&] {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
    });
    ASSERT_GT(server, 0);
    { ASSERT_TRUE(Client(dir.path() / kSocketFileName).connected()); }
    fs::permissions(dir.path(), fs::perms::all);

    auto as_nobody = [&](const std::function<int()>& body) {
        pid_t pid = fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
            _exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The file mode keeps the other user out.
    EXPECT_EQ(as_nobody([&] {
                  Client c(dir.path() / kSocketFileName, 100ms);
                  return !c.connected() && c.connect_errno() == EACCES ? 0 : 1;
              }),
              0);
    // Past the file mode, the peer check closes the connection unserved.
    fs::permissions(dir.path() / kSocketFileName, fs::perms::all);
    EXPECT_EQ(as_nobody([&] {
                  Client c(dir.path() / kSocketFileName, 100ms);
                  if (!c.connected()) return 2;
                  if (!c.send(json{{"type", "RequestTurn"}, {"write_set_keys", json::array()}, {"snapshot_lsn", 0}})) {
                      return 0;
                  }
                  return c.closed_by_server() ? 0 : 3;
              }),
              0);
    kill_and_reap(server);
    EXPECT_NE(text_of(err).find("refused a connection from uid 65534"), std::string::npos) << text_of(err);
}
