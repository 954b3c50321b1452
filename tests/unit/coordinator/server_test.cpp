/*
 * Runs a real coordinator on temporary directories and talks to it over its Unix socket, checking
 * the replies, the recorded feed and the log records. RunningServer opens the coordinator and puts
 * its accept loop on a thread; Client retries until the socket answers, then sends framed JSON and
 * hands back parsed replies, which are compared as whole objects with grant, ack, error or busy.
 * The pending turn is shared by the connections of one server, so the order of requests in a test
 * decides its turn ids and LSNs. A LogCapture has to be declared before the server it listens to,
 * so that it is destroyed after that server has stopped.
 */
#include <gtest/gtest.h>

#include "coordinator/log.hpp"
#include "coordinator/server.hpp"
#include "temp_dir.hpp"
#include "feed_reader.hpp"
#include "test_client.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace brintdb::coordinator;
using namespace std::chrono_literals;
using brintdb::coordinator::testing::byte_array;
using brintdb::coordinator::testing::bytes_of;
using brintdb::coordinator::testing::Client;
using brintdb::coordinator::testing::feed_of;
using brintdb::testkit::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Frames are limited to 1 MiB (1 << 20 = 1,048,576 bytes). The 5 s default outlasts the quick
// exchanges of most tests, so a turn does not go stale midway; tests about timing pass a value of
// their own.
CoordinatorConfig config(std::chrono::milliseconds turn_timeout = 5s, FsyncPolicy fsync = FsyncPolicy::always()) {
    CoordinatorConfig c;
    c.fsync = fsync;
    c.turn_timeout = turn_timeout;
    c.max_frame_bytes = 1 << 20;
    return c;
}

// A coordinator on a temporary data directory, its accept loop on a thread.
class RunningServer {
public:
    // Throws if the open fails, at a point where no thread exists yet and nothing needs joining.
    // Returning does not mean the socket is bound, since run() may still be starting; Client
    // covers that gap by retrying its connect.
    explicit RunningServer(const fs::path& root, CoordinatorConfig c = config())
        : socket_(root / kSocketFileName) {
        auto opened = Coordinator::open_with_config(root, socket_, c);
        if (!opened) throw std::runtime_error(opened.error().text());
        coordinator_ = *opened;
        thread_ = std::thread([this] { result_ = coordinator_->run(); });
    }
    ~RunningServer() { stop(); }

    // Can be called repeatedly: after the first join the thread is no longer joinable, so a later
    // call, such as the destructor's, just returns the stored result. The join must come before
    // the read, because the accept thread writes result_.
    std::expected<void, ServerError> stop() {
        if (thread_.joinable()) {
            coordinator_->shutdown();
            thread_.join();
        }
        return result_;
    }
    const fs::path& socket() const { return socket_; }
    Coordinator& coordinator() { return *coordinator_; }

private:
    fs::path socket_;
    std::shared_ptr<Coordinator> coordinator_;
    std::thread thread_;
    std::expected<void, ServerError> result_;
};

// Collects the coordinator's diagnostic records while it lives.
class LogCapture {
public:
    LogCapture() {
        log::set_sink([this](log::Level, std::string_view, std::string_view message) {
            // The sink runs on whichever thread logs, while saw() reads the lines from the test's
            // thread.
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        });
    }
    // The callback holds `this`, so it has to be removed before the members are destroyed.
    ~LogCapture() { log::set_sink({}); }

    // Waits a bounded time for a record containing `text`.
    bool saw(std::string_view text, std::chrono::milliseconds patience = 5s) {
        auto until = std::chrono::steady_clock::now() + patience;
        // The check comes before the clock test, so the lines are searched at least once even with
        // zero patience. Records are not consumed: one logged before the call still matches.
        do {
            {
                std::lock_guard lock(mutex_);
                for (const auto& line : lines_) {
                    if (line.find(text) != std::string::npos) return true;
                }
            }
            // Sleeps outside the locked block, or the sink could not add the record being waited
            // for.
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Replies are compared as complete JSON objects, so an extra or missing member fails a test just
// as a wrong number does; the order of members does not matter.
json grant(std::uint64_t turn, std::uint64_t lsn) { return {{"type", "Grant"}, {"turn_id", turn}, {"reserved_lsn", lsn}}; }
json ack(std::uint64_t lsn) { return {{"type", "Ack"}, {"lsn", lsn}}; }
json error(std::string message) { return {{"type", "Error"}, {"message", std::move(message)}}; }
const json busy = {{"type", "Busy"}};

}  // namespace

// LSNs count turns, not rows: the first commit records two rows under LSN 1, and the next grant
// still reserves LSN 2. The empty commit is acknowledged as well but adds nothing to the feed,
// which stays at two entries.
TEST(Coordinator, GrantsTurnsInOrderAndRecordsCommits) {
    TempDir dir;
    RunningServer server(dir.path() / "data");
    Client client(server.socket());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.request_turn({"k1"}, 0), grant(1, 1));
    EXPECT_EQ(client.commit(1, {{"user", 4, 0, "row"}, {"post", 5, 1, ""}}), ack(1));
    EXPECT_EQ(client.request_turn({}, 0), grant(2, 2));
    EXPECT_EQ(client.commit(2, {}), ack(2));
    auto feed = feed_of(dir.path() / "data");
    ASSERT_EQ(feed.size(), 2u);
    EXPECT_EQ(feed[0].model_tag, "user");
    EXPECT_EQ(feed[1].row_index, 5u);
    EXPECT_EQ(feed[1].kind, brintdb::changefeed::ChangeKind::Updated);
}

TEST(Coordinator, ConflictsAndStaleTurnIdsAreRefusedOnAnOpenConnection) {
    TempDir dir;
    RunningServer server(dir.path());
    Client a(server.socket());
    Client b(server.socket());
    // With no turn pending the refusal names no current turn; once turn 1 is pending, a wrong id
    // is answered with the current one. Both connections stay usable after their errors.
    EXPECT_EQ(a.commit(5, {}), error("turn 5 was not granted (no pending turn)"));
    EXPECT_EQ(a.request_turn({"k"}, 0), grant(1, 1));
    EXPECT_EQ(b.commit(7, {}), error("turn 7 is not current (current is 1)"));
    EXPECT_EQ(b.commit(1, {}), ack(1));  // any connection may commit the pending turn

    // b's snapshot predates the commit of "k": first committer wins; a Nack uses no turn id.
    auto nack = b.request_turn({"other", "k"}, 0);
    ASSERT_TRUE(nack);
    EXPECT_EQ((*nack)["type"], "Nack");
    EXPECT_EQ(bytes_of((*nack)["conflict_key"]), "k");
    // Snapshot 1 covers the commit of "k" at LSN 1, so the same key no longer conflicts.
    EXPECT_EQ(b.request_turn({"k"}, 1), grant(2, 2));
}

// The reply margin is 500 ms: 1,700 - 500 leaves a wait of 1,200 ms, while 300 - 500 leaves none.
// The turn timeout of 10 s keeps the holder's turn from going stale meanwhile, and the differing
// keys rule out a conflict as the cause of a refusal.
TEST(Coordinator, RequestsWaitForTheTurnWithinTheirDeadline) {
    TempDir dir;
    RunningServer server(dir.path(), config(10s));
    Client holder(server.socket());
    Client other(server.socket());
    ASSERT_EQ(holder.request_turn({"a"}, 0), grant(1, 1));

    // 300 ms leaves no wait at all; 1,700 ms waits 1.2 s.
    EXPECT_EQ(other.request_turn({"b"}, 0, 300), busy);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(other.request_turn({"b"}, 0, 1700), busy);
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound allows 50 ms of slack below 1.2 s; the upper one stays well under the 10 s
    // turn timeout, so passing shows that the deadline ended the wait.
    EXPECT_GE(waited, 1150ms);
    EXPECT_LT(waited, 5s);

    // A waiting request is granted once the holder commits.
    std::optional<json> reply;
    std::thread waiter([&] { reply = other.request_turn({"b"}, 0, 8000); });
    // Gives the request time to arrive and start waiting before the commit. Between the thread's
    // start and its join only EXPECT checks are used, since an ASSERT would return and destroy a
    // joinable thread, which terminates the process.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(holder.commit(1, {}), ack(1));
    waiter.join();
    EXPECT_EQ(reply, grant(2, 2));
}

TEST(Coordinator, TurnOlderThanTheTimeoutIsReclaimed) {
    TempDir dir;
    LogCapture logs;
    RunningServer server(dir.path(), config(1500ms));
    {
        Client leaver(server.socket());
        ASSERT_EQ(leaver.request_turn({"a"}, 0), grant(1, 1));
    }  // leaves without committing; the turn stays pending
    Client other(server.socket());
    // The wait is capped by the timeout and ends just as the turn turns stale: Busy.
    EXPECT_EQ(other.request_turn({"b"}, 0), busy);
    // Moves the clock clearly past the 1.5 s limit, because the request before it ended right at
    // the edge.
    std::this_thread::sleep_for(50ms);
    // The next request reclaims it; the reclaimed LSN is never handed out again.
    EXPECT_EQ(other.request_turn({"b"}, 0), grant(2, 2));
    EXPECT_TRUE(logs.saw("coordinator: reclaiming timed-out turn 1 (>1.5s)"));
    // The reclaimed id is refused like any other stale one, so a late commit from the client that
    // left cannot land in turn 2.
    EXPECT_EQ(other.commit(1, {}), error("turn 1 is not current (current is 2)"));
    EXPECT_EQ(other.commit(2, {}), ack(2));
}

// Covers a client that lost its connection before reading the Ack and sends the commit again. The
// expected results hold whichever connection is handled first: one of the two commits is recorded,
// the other gets the same Ack, and the feed ends with one row.
TEST(Coordinator, RepeatedCommitOfTheLastTurnGetsTheSameAck) {
    TempDir dir;
    RunningServer server(dir.path());
    std::vector<Client::Row> rows = {{"user", 1, 0, "r"}};
    {
        Client first(server.socket());
        ASSERT_EQ(first.request_turn({"k"}, 0), grant(1, 1));
        ASSERT_TRUE(first.send(Client::committed_msg(1, rows)));
    }  // the Ack is never read
    Client again(server.socket());
    EXPECT_EQ(again.commit(1, rows), ack(1));
    // The repeat is recognised by its content as well as its id: row index 2 in place of 1 makes
    // it a new commit, for which no turn is pending.
    EXPECT_EQ(again.commit(1, {{"user", 2, 0, "r"}}), error("turn 1 was not granted (no pending turn)"));
    EXPECT_EQ(feed_of(dir.path()).size(), 1u);
}

TEST(Coordinator, UnreadableRequestsCloseTheConnectionWithoutAReply) {
    TempDir dir;
    LogCapture logs;
    // A short timeout lets the silent case finish inside the 5 s that closed_by_server waits.
    CoordinatorConfig c = config(600ms);
    c.max_frame_bytes = 100;
    RunningServer server(dir.path(), c);
    struct Case {
        const char* name;
        std::string bytes;
        std::string logged;
    };
    // The lengths are passed explicitly because the frames start with NUL bytes, at which a plain
    // C string would end. The first four bytes are a big-endian payload size: 0x65 is 101, one
    // over the limit of 100, and is refused without a payload being sent; 0x10 is 16, the length
    // of the Hello object.
    const std::vector<Case> cases = {
        {"too long", std::string("\0\0\0\x65", 4), "coordinator frame too large: 101 bytes (max 100)"},
        {"bad JSON", std::string("\0\0\0\x03{x}", 7), "key must be a string at line 1 column 2"},
        {"unknown message", std::string("\0\0\0\x10{\"type\":\"Hello\"}", 20), "unknown variant `Hello`"},
        {"silent past the timeout", std::string("\0\0", 2), "Resource temporarily unavailable"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh connection for each case, since the server closes the one that sent the bad
        // bytes.
        Client client(server.socket());
        ASSERT_TRUE(client.send_raw(test.bytes));
        // Also proves that no reply came, because a single byte received would make this false.
        EXPECT_TRUE(client.closed_by_server());
        EXPECT_TRUE(logs.saw("coordinator: connection error: " + test.logged));
    }
    Client polite(server.socket());
    ASSERT_TRUE(polite.send(json{{"type", "Disconnect"}}));
    EXPECT_TRUE(polite.closed_by_server());
}

TEST(Coordinator, ReopenContinuesFromTheLogWatermark) {
    TempDir dir;
    {
        auto broker = brintdb::changefeed::DurableBroker::open(dir.path() / kLogFileName,
                                                               brintdb::changefeed::FsyncPolicy::Never);
        ASSERT_TRUE(broker);
        // Each record takes an LSN of its own although they all name row 0, so the log ends at 41.
        for (int i = 0; i < 41; ++i) ASSERT_TRUE(broker->record("m", 0, brintdb::changefeed::ChangeKind::Inserted, {}));
    }
    {
        // Adds five bytes that do not make up a whole record, as an interrupted write would. They
        // must not count towards the watermark, nor keep the coordinator from opening.
        std::ofstream torn(dir.path() / kLogFileName, std::ios::binary | std::ios::app);
        torn.write("\x20\0\0\0\x2a", 5);
    }
    RunningServer server(dir.path());
    EXPECT_EQ(server.coordinator().watermark(), 41u);
    Client client(server.socket());
    // Turn ids start again at 1 with each coordinator, while LSNs go on from the log: 41 + 1 = 42.
    EXPECT_EQ(client.request_turn({}, 0), grant(1, 42));
}

TEST(Coordinator, OpenRefusesALockedOrUnusableDataDirectory) {
    TempDir dir;
    auto first = Coordinator::open_with_config(dir.path(), dir.path() / "s.sock", config());
    ASSERT_TRUE(first);
    // The socket path differs, so the refusal can come only from the lock on the shared data
    // directory.
    auto second = Coordinator::open_with_config(dir.path(), dir.path() / "t.sock", config());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ServerError::Kind::Locked);
    EXPECT_EQ(second.error().text(),
              "data directory is already locked (another coordinator, or a standalone BrintDB writer, already holds "
              "<root>/.brintdb.lock)");
    // Drops the sole reference to the first coordinator, which releases the lock; the next open on
    // the same directory then succeeds.
    first->reset();
    EXPECT_TRUE(Coordinator::open_with_config(dir.path(), dir.path() / "t.sock", config()));

    fs::path file = dir.write("plain-file", "x");
    auto not_a_dir = Coordinator::open_with_config(file, file / "s.sock", config());
    ASSERT_FALSE(not_a_dir);
    // A root that is a plain file is reported as an I/O error, distinct from a lock held
    // elsewhere.
    EXPECT_EQ(not_a_dir.error().kind, ServerError::Kind::Io);
}

TEST(Coordinator, SocketIsPrivateAndOnlyAStaleSocketIsReplaced) {
    TempDir dir;
    {
        RunningServer server(dir.path());
        ASSERT_TRUE(Client(server.socket()).connected());  // bound by now
        struct stat st {};
        // lstat does not follow symbolic links, so the type and mode checked are those of the path
        // itself. Mode 0600 lets the owner alone connect.
        ASSERT_EQ(::lstat(server.socket().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Stops inside the scope to look at what remains on disk; the destructor's second stop()
        // does nothing more.
        ASSERT_TRUE(server.stop());
        EXPECT_TRUE(fs::exists(server.socket()));  // left behind, as after a crash
        EXPECT_TRUE(fs::exists(dir.path() / kLockFileName));
    }
    {
        RunningServer again(dir.path());  // replaces the stale socket
        Client client(again.socket());
        EXPECT_EQ(client.request_turn({}, 0), grant(1, 1));
    }

    fs::path notes = dir.write("notes.txt", "keep me");
    // Opening succeeds because the socket path is not examined until run(), which is called on the
    // test's own thread here as it is expected to fail straight away.
    auto opened = Coordinator::open_with_config(dir.path(), notes, config());
    ASSERT_TRUE(opened);
    auto ran = (*opened)->run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "I/O error: refusing to replace '" + notes.string() + "': it is not a socket");
    std::ifstream in(notes);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

    // Needs a root of its own, as `opened` still holds the lock on the temporary directory. A name
    // of 120 characters exceeds the 108 bytes that Linux has for a Unix socket path, and this too
    // shows up in run() rather than in the open.
    auto long_path = Coordinator::open_with_config(dir.path() / "x", dir.path() / std::string(120, 's'), config());
    ASSERT_TRUE(long_path);
    auto too_long = (*long_path)->run();
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, ServerError::Kind::Io);
}

TEST(Coordinator, ShutdownStopsTheAcceptLoopWhenEverItComes) {
    TempDir dir;
    auto early = Coordinator::open_with_config(dir.path() / "a", dir.path() / "a.sock", config());
    ASSERT_TRUE(early);
    (*early)->shutdown();
    EXPECT_TRUE((*early)->run());  // returns at once instead of serving

    // A request waiting for the turn wakes on shutdown and keeps being served.
    RunningServer server(dir.path() / "b");
    Client holder(server.socket());
    Client waiter(server.socket());
    ASSERT_EQ(holder.request_turn({"a"}, 0), grant(1, 1));
    std::optional<json> reply;
    // With the 500 ms margin this request may wait up to 2.5 s, ample time for the commit further
    // down.
    std::thread t([&] { reply = waiter.request_turn({"b"}, 0, 3000); });
    std::this_thread::sleep_for(100ms);
    // Ends the accept loop but not the two open connections, over which the commit and the waiting
    // grant still pass. The extra shutdown() that follows checks that repeating it does no harm.
    EXPECT_TRUE(server.stop());
    server.coordinator().shutdown();
    EXPECT_EQ(holder.commit(1, {}), ack(1));
    t.join();
    EXPECT_EQ(reply, grant(2, 2));
}

TEST(Coordinator, ConnectionsBeyondTheCapAreClosed) {
    TempDir dir;
    CoordinatorConfig c = config();
    c.max_connections = 2;
    RunningServer server(dir.path(), c);
    auto first = std::make_unique<Client>(server.socket());
    Client second(server.socket());
    // The replies prove that the server has taken in both connections before the third one
    // arrives; a successful connect alone would not, since the kernel completes it while the
    // connection is still queued.
    ASSERT_EQ(first->request_turn({}, 0), grant(1, 1));
    ASSERT_EQ(second.commit(1, {}), ack(1));
    Client third(server.socket());
    EXPECT_TRUE(third.closed_by_server());

    first.reset();  // frees a place, once its thread has ended
    std::optional<json> reply;
    // The place becomes free at some moment after the close, so refused attempts are repeated,
    // with up to 100 x 20 ms = 2 s of sleep. A refused connection yields no reply and uses no
    // turn, hence grant(2, 2) at the end.
    for (int attempt = 0; attempt < 100 && !reply; ++attempt) {
        Client next(server.socket());
        reply = next.request_turn({}, 0);
        if (!reply) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(reply, grant(2, 2));
}
