// The debounce loop on a fake platform watcher (the test sends the
// notifications itself), and the inotify layer on a real directory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <watcher/schema_watcher.hpp>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brintdb::testkit::TempDir;
using namespace brintdb::watcher;

// Hands the forwarder to the test; dropping it closes the channel.
struct FakePlatform final : PlatformWatcher {
    // Inside the initializer's parentheses `slot` is the parameter, which hides the member of the
    // same name.
    explicit FakePlatform(std::shared_ptr<std::optional<NotificationHandler>> slot) : slot(std::move(slot)) {}
    std::expected<void, std::string> watch(const fs::path&) override { return {}; }
    std::shared_ptr<std::optional<NotificationHandler>> slot;
};

// Couples a SchemaWatcher with the handler that feeds it, so a test can queue notifications from
// its own thread before or during next_event().
struct Fake {
    // Must stay declared above `watcher`: members are initialized in declaration order, and
    // building the watcher passes this pointer to make().
    std::shared_ptr<std::optional<NotificationHandler>> handler = std::make_shared<std::optional<NotificationHandler>>();
    SchemaWatcher watcher;

    explicit Fake(std::uint64_t debounce_ms) : watcher(make(debounce_ms, handler)) {}

    // create_with() calls the lambda with the notification handler. The lambda parks it in the
    // shared slot and returns a platform that holds the same slot, so the test and the platform
    // refer to one handler.
    static SchemaWatcher make(std::uint64_t debounce_ms, std::shared_ptr<std::optional<NotificationHandler>> slot) {
        auto created = SchemaWatcher::create_with(
            debounce_ms, [slot](NotificationHandler h) -> std::expected<std::unique_ptr<PlatformWatcher>, std::string> {
                *slot = std::move(h);
                return std::make_unique<FakePlatform>(slot);
            });
        EXPECT_TRUE(created.has_value());
        return std::move(*created);
    }
    // The first dereference goes through the shared pointer, the second through the optional. The
    // slot must therefore be filled, which rules out calling this after a test has reset it.
    void send(PlatformKind kind, std::vector<fs::path> paths) { (**handler)(PlatformEvent{kind, std::move(paths)}); }
    void error(std::string text) { (**handler)(PlatformError{std::move(text)}); }
};

const fs::path kSchema = "/project/schema.brint";
const fs::path kOther = "/project/notes.txt";

TEST(SchemaWatcher, BurstForOnePathGivesOneEventAfterTheWindow) {
    Fake fake(300);
    const auto start = std::chrono::steady_clock::now();
    // Sends at roughly 0, 10 and 20 ms, all well inside the 300 ms window, while the main thread
    // is blocked in next_event().
    std::thread writer([&] {
        for (auto kind : {PlatformKind::Modify, PlatformKind::Modify, PlatformKind::Remove}) {
            fake.send(kind, {kSchema});
            std::this_thread::sleep_for(10ms);
        }
    });
    auto event = fake.watcher.next_event();
    writer.join();
    ASSERT_TRUE(event.has_value()) << event.error().display();
    EXPECT_EQ(event->path, kSchema);
    EXPECT_EQ(event->kind, WatchEventKind::Removed);  // the last merged kind
    // `start` is taken before the first send, so the window cannot have opened earlier, and an
    // event stamped at its end is at least 300 ms later.
    EXPECT_GE(event->timestamp - start, 300ms);

    // Nothing else is queued: the next window opens only on a new event.
    fake.send(PlatformKind::Create, {kSchema});
    auto next = fake.watcher.next_event();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->kind, WatchEventKind::Created);
}

TEST(SchemaWatcher, ZeroDebounceGivesOneEventPerQueuedEvent) {
    // With a window of zero length nothing is merged: two queued events for the same path come out
    // separately and in the order sent.
    Fake fake(0);
    fake.send(PlatformKind::Modify, {kSchema});
    fake.send(PlatformKind::Create, {kSchema});
    auto first = fake.watcher.next_event();
    auto second = fake.watcher.next_event();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, WatchEventKind::Modified);
    EXPECT_EQ(second->kind, WatchEventKind::Created);
}

TEST(SchemaWatcher, BurstPastTheDeadlineOpensTheNextWindow) {
    Fake fake(150);
    fake.send(PlatformKind::Modify, {kSchema});
    std::promise<void> first_done;
    // The writer holds back its Create until the promise is set, which happens only after the
    // first next_event() has returned. The second event thus cannot fall into the first window.
    std::thread writer([&, done = first_done.get_future()]() mutable {
        done.wait();
        fake.send(PlatformKind::Create, {kSchema});
    });
    auto first = fake.watcher.next_event();
    first_done.set_value();
    writer.join();
    auto second = fake.watcher.next_event();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, WatchEventKind::Modified);
    EXPECT_EQ(second->kind, WatchEventKind::Created);
}

TEST(SchemaWatcher, EventsWithoutPathsOrOfOtherKindsOpenNoWindow) {
    Fake fake(0);
    fake.send(PlatformKind::Access, {kSchema});
    fake.send(PlatformKind::Any, {kSchema});
    fake.send(PlatformKind::Other, {kSchema});
    fake.send(PlatformKind::Modify, {});
    // With no debounce, any of the four sends above would have come out first had it opened a
    // window. Getting Removed shows they were skipped, and of the two paths here the first one,
    // kSchema, is reported.
    fake.send(PlatformKind::Remove, {kSchema, kOther});
    auto event = fake.watcher.next_event();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->path, kSchema);
    EXPECT_EQ(event->kind, WatchEventKind::Removed);
}

// A save by rename-over touches a temporary file first; the schema's own
// event inside that window must still come out, in a window of its own.
TEST(SchemaWatcher, OtherPathInsideAWindowOpensTheFollowingWindow) {
    // The window belongs to kOther, whose Create and later Modify merge into Modified. The two
    // kSchema events sent in between are kept and merge in turn, Modify then Create, giving
    // Created.
    Fake fake(100);
    fake.send(PlatformKind::Create, {kOther});
    fake.send(PlatformKind::Modify, {kSchema});
    fake.send(PlatformKind::Modify, {kOther});
    fake.send(PlatformKind::Create, {kSchema});
    auto first = fake.watcher.next_event();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->path, kOther);
    EXPECT_EQ(first->kind, WatchEventKind::Modified);
    auto second = fake.watcher.next_event();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->path, kSchema);
    EXPECT_EQ(second->kind, WatchEventKind::Created);
}

TEST(SchemaWatcher, ErrorsEndTheWaitButNotAnOpenWindow) {
    Fake fake(100);
    fake.send(PlatformKind::Modify, {kSchema});
    // An error arriving while a change is pending does not cost the caller that change. It is not
    // held over either: the next failure carries "disk gone", not this text.
    fake.error("inside the window");
    auto event = fake.watcher.next_event();
    ASSERT_TRUE(event.has_value());

    fake.error("disk gone");
    auto failed = fake.watcher.next_event();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), WatchError::Kind::Watcher);
    EXPECT_EQ(failed.error().display(), "File watcher error: disk gone");
}

TEST(SchemaWatcher, ClosedChannelIsReportedByTheNextCall) {
    Fake fake(50);
    fake.send(PlatformKind::Modify, {kSchema});
    // Resets the optional, not the shared pointer. The platform sees the same optional, so no copy
    // of the handler stays behind to hold the channel open. The change already queued is still
    // delivered first.
    fake.handler->reset();  // the only sending end goes
    auto event = fake.watcher.next_event();
    ASSERT_TRUE(event.has_value());
    auto closed = fake.watcher.next_event();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().display(), "File watcher error: Channel closed");
}

TEST(SchemaWatcher, FailuresOfCreationAndWatch) {
    // The factory's own error string becomes the text of a Watcher error.
    auto refused = SchemaWatcher::create_with(
        10, [](NotificationHandler) -> std::expected<std::unique_ptr<PlatformWatcher>, std::string> {
            return std::unexpected(std::string("no watches left"));
        });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "File watcher error: no watches left");

    // Uses the real platform layer. Creation succeeds without a path, and the missing one is
    // refused only by watch(), under the separate InvalidPath kind.
    auto watcher = SchemaWatcher::create(10);
    ASSERT_TRUE(watcher.has_value());
    TempDir dir("brintdb-watcher");
    const fs::path missing = dir.path() / "missing";
    auto watched = watcher->watch(missing);
    ASSERT_FALSE(watched.has_value());
    EXPECT_EQ(watched.error().kind(), WatchError::Kind::InvalidPath);
    EXPECT_EQ(watched.error().display(), "Invalid path: Path does not exist: " + missing.string());
}

// The real inotify layer: an in-place write, a rename-over save and a removal
// of the file in a watched directory are each seen for the file's path.
TEST(InotifyWatcher, SeesWritesRenamesAndRemovals) {
    TempDir dir("brintdb-watcher");
    const fs::path schema = dir.path() / "schema.brint";
    // Written before the watch starts, so this first creation is not among the events. The
    // temporary stream closes at the end of the statement, which flushes the text to disk.
    std::ofstream(schema) << "model A {}\n";
    auto watcher = SchemaWatcher::create(100);
    ASSERT_TRUE(watcher.has_value());
    // The directory is watched because an inotify watch on the file would follow its inode, and a
    // rename-over puts a different inode under the same name.
    ASSERT_TRUE(watcher->watch(dir.path()).has_value());

    auto next_for_schema = [&]() -> std::optional<WatchEvent> {
        // Bounded: a test never waits on a change that is not coming.
        auto pending = std::async(std::launch::async, [&] {
            // Skips events for other paths, such as the temporary file below, and gives up after
            // ten. A watcher error also yields an empty optional, which fails the caller's
            // assertion.
            for (int i = 0; i < 10; ++i) {
                auto event = watcher->next_event();
                if (!event) return std::optional<WatchEvent>();
                if (event->path == schema) return std::optional<WatchEvent>(*event);
            }
            return std::optional<WatchEvent>();
        });
        // The destructor of a future from std::async waits for its task, so merely returning here
        // would hang on a blocked next_event(). Aborting is what makes the 30 s limit hold.
        if (pending.wait_for(30s) != std::future_status::ready) std::abort();
        return pending.get();
    };

    std::ofstream(schema, std::ios::app) << "model B {}\n";
    auto written = next_for_schema();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->kind, WatchEventKind::Modified);

    const fs::path temporary = dir.path() / ".schema.brint.tmp";
    std::ofstream(temporary) << "model C {}\n";
    // The schema's path receives a file moved into place, so the kind is Created even though a
    // file of that name was already there.
    fs::rename(temporary, schema);
    auto renamed = next_for_schema();
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->kind, WatchEventKind::Created);

    fs::remove(schema);
    auto removed = next_for_schema();
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->kind, WatchEventKind::Removed);
}

}  // namespace
