// Full backups while a compaction replaces a model's tree (a new tree built
// beside it, the two exchanged, the old one removed): before the cut is
// made, the backup cuts again on the new tree, a bounded number of times;
// once the files are held, it takes nothing from the archive. A pipe in
// place of a file the backup reads stops it at a known step.

#include <gtest/gtest.h>

#include <backup/backup.hpp>

#include <fmt/format.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <linux/fs.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "temp_dir.hpp"

namespace {

using namespace brintdb::backup;
using namespace brintdb::backup::testing;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;
using Backup = std::future<BackupResult<BackupSummary>>;

const std::string kIdColumn = fixed_column("id", 8, "fixed/id.bin");

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void make_pipe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// A model tree of `rows` rows whose ids are all `fill` bytes; its manifest
// a pipe when `piped` (the test then feeds it).
void write_tree(const fs::path& dir, std::uint64_t epoch, std::uint64_t rows, char fill, bool piped = false) {
    write_file(dir / "tombstones.bin", std::string(rows, '\0'));
    write_file(dir / "fixed/id.bin", std::string(rows * 8, fill));
    if (piped) {
        make_pipe(dir / "manifest.json");
    } else {
        write_file(dir / "manifest.json", manifest(kIdColumn, "null", epoch));
    }
}

// What a compaction does to `model`: a new tree put in its place. Returns
// where the old tree stands now, for the caller to remove.
fs::path compact(const fs::path& data, const std::string& model, std::uint64_t epoch, std::uint64_t rows, char fill,
                 bool piped = false) {
    const fs::path next = data / (model + ".compacting");
    write_tree(next, epoch, rows, fill, piped);
    EXPECT_EQ(::syscall(SYS_renameat2, AT_FDCWD, next.c_str(), AT_FDCWD, (data / model).c_str(), RENAME_EXCHANGE), 0);
    return next;
}

// The writing end of the pipe at `path` once the backup opened it for
// reading; none when the backup ended first.
std::optional<Fd> writer_when_read(const fs::path& path, const Backup& backup) {
    while (true) {
        Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd) return fd;
        if (backup.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return std::nullopt;
    }
}

// Gives the reader `bytes` and the end of the pipe.
void feed(Fd fd, const std::string& bytes) { EXPECT_FALSE(write_all(fd.get(), bytes.data(), bytes.size())); }

bool holds_open(const fs::path& file) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == file) return true;
    }
    return false;
}

struct Directory {
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path archive = dir.path() / "a.brintbk";

    Backup start() const {
        return std::async(std::launch::async, [this] { return create(data, archive); });
    }
    // A backup of m and of w, which is read after it and whose manifest is a
    // pipe: it waits there, holding m's tree, until `meanwhile` has run.
    Backup start_past_w(const std::function<void()>& meanwhile) const {
        write_tree(data / "m", 0, 3, 'a');
        write_tree(data / "w", 0, 1, 'w', true);
        auto backup = start();
        auto waiting = writer_when_read(data / "w/manifest.json", backup);
        EXPECT_TRUE(waiting);
        meanwhile();
        if (waiting) feed(std::move(*waiting), manifest(kIdColumn));
        return backup;
    }
    // The restored copy of a model's ids.
    std::string restored_ids(const std::string& model) const {
        const fs::path out = dir.path() / "restored";
        fs::remove_all(out);
        EXPECT_TRUE(restore_chain({archive}, out, false));
        return slurp(out / model / "fixed/id.bin");
    }
};

TEST(HeldTrees, ACompactionBeforeTheCutMakesItAgainOnTheNewTree) {
    Directory d;
    auto backup = d.start_past_w([&] { fs::remove_all(compact(d.data, "m", 1, 5, 'b')); });
    auto full = backup.get();
    ASSERT_TRUE(full) << full.error().display();
    ASSERT_EQ(full->models.size(), 2u);
    EXPECT_EQ(full->models[0].compaction_epoch, 1u);
    EXPECT_EQ(full->models[0].row_count, 5u);
    EXPECT_EQ(d.restored_ids("m"), std::string(40, 'b'));
}

TEST(HeldTrees, ACompactionBeforeEveryCutIsRefusedAfterABoundedNumberOfThem) {
    Directory d;
    auto backup = d.start_past_w([&] { fs::remove_all(compact(d.data, "m", 1, 3, 'a', true)); });
    // Each time the backup reads the new tree's manifest, another tree
    // takes its place first.
    for (std::uint64_t epoch = 1;; ++epoch) {
        auto reading = writer_when_read(d.data / "m/manifest.json", backup);
        if (!reading) break;
        const fs::path old = compact(d.data, "m", epoch + 1, 3, 'a', true);
        feed(std::move(*reading), manifest(kIdColumn, "null", epoch));
        fs::remove_all(old);
    }

    auto refused = backup.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              fmt::format("layout error: m: compaction ran during backup (epoch {} → {}); the snapshot would be "
                          "inconsistent — retry with no concurrent compaction",
                          kCutsOnReplacedTrees - 1, kCutsOnReplacedTrees));
    EXPECT_FALSE(fs::exists(d.archive));
    EXPECT_FALSE(fs::exists(path_with_suffix(d.archive, ".tmp")));
}

TEST(HeldTrees, ACompactionOnceTheFilesAreHeldTakesNothingFromTheArchive) {
    Directory d;
    // a's column, copied first, is a pipe: the copy waits on it.
    write_file(d.data / "a/manifest.json", manifest(kIdColumn));
    write_file(d.data / "a/tombstones.bin", std::string(1, '\0'));
    make_pipe(d.data / "a/fixed/id.bin");
    write_tree(d.data / "m", 0, 3, 'm');
    auto backup = d.start();
    auto waiting = writer_when_read(d.data / "a/fixed/id.bin", backup);
    ASSERT_TRUE(waiting);
    // The archive's temporary file is opened once every file is held.
    while (!holds_open(path_with_suffix(d.archive, ".tmp"))) {
        ASSERT_NE(backup.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
    }
    fs::remove_all(compact(d.data, "m", 1, 5, 'b'));
    feed(std::move(*waiting), std::string(8, 'x'));

    auto full = backup.get();
    ASSERT_TRUE(full) << full.error().display();
    ASSERT_EQ(full->models.size(), 2u);
    EXPECT_EQ(full->models[1].compaction_epoch, 0u);
    EXPECT_EQ(full->models[1].row_count, 3u);
    EXPECT_EQ(d.restored_ids("m"), std::string(24, 'm'));
    EXPECT_EQ(d.restored_ids("a"), std::string(8, 'x'));
}

}  // namespace
