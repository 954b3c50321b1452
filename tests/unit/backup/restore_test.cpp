// Restores of archive chains built from a small data directory: the bytes
// that come back, the refusals (each leaving the target as it was and no
// partial tree beside it), and the two ways a finished restore replaces an
// existing target.

#include <gtest/gtest.h>

#include <backup/backup.hpp>

#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "fixtures.hpp"
#include "temp_dir.hpp"

namespace {

using namespace brintdb::backup;
using namespace brintdb::backup::testing;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

// Keys are paths relative to `root` and only regular files are listed, so two trees compare equal
// when their files and bytes do, in whatever order the directory is walked. An empty directory
// leaves no trace in the result.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), root).native()] = slurp(e.path());
    }
    return out;
}

// A chain base, d1, d2 over a model whose rows grow between archives.
struct Chain {
    // Has to stay the first member: the paths below are initialised from it in declaration order.
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path base = dir.path() / "base.brintbk";
    fs::path d1 = dir.path() / "d1.brintbk";
    fs::path d2 = dir.path() / "d2.brintbk";
    // The data directory as it stood when d2 was taken, which is what a restore of the whole chain
    // must give back.
    std::map<std::string, std::string> after_d2;

    // Row i takes one tombstone byte and eight copies of the letter 'a' + i. Its bytes don't
    // depend on `n`, so although both files are rewritten, a larger `n` looks like an append:
    // rows(3) is the 16 column bytes of rows(2) followed by "cccccccc".
    void rows(std::size_t n) {
        dir.write("data/users/tombstones.bin", std::string(n, '\0'));
        std::string column;
        for (std::size_t i = 0; i < n; ++i) column += std::string(8, static_cast<char>('a' + i));
        dir.write("data/users/fixed/id.bin", column);
    }

    // Each incremental names the archive before it as its base, so the sequences are 0, 1 and 2.
    // The id column is 16, 24 and then 40 bytes long, which makes the tails 8 bytes in d1 and 16
    // in d2. The manifest is written once and stays the same throughout.
    Chain() {
        dir.write("data/users/manifest.json", manifest(fixed_column("id", 8, "fixed/id.bin")));
        rows(2);
        EXPECT_TRUE(create(data, base));
        rows(3);
        EXPECT_TRUE(create_incremental(data, base, d1));
        rows(5);
        EXPECT_TRUE(create_incremental(data, d1, d2));
        after_d2 = tree(data);
    }

    // An archive with a hand-made header and payload, in the container
    // without checksums, which still restores.
    fs::path forge(const std::string& name, ArchiveHeader h, const std::string& payload) {
        // Only the current version is swapped for the unchecked one. A version the caller set on
        // purpose, such as 3, stays in the header so that the reader meets it.
        if (h.container_version == CONTAINER_VERSION) h.container_version = kUncheckedContainerVersion;
        for (auto& f : h.files) f.crc32.reset();
        const std::string text = encode_header(h);
        // The header's length goes in front of its text as a little-endian u32, and the payload
        // follows directly. Nothing makes the payload agree with the header's lengths, which lets
        // a caller build a truncated archive.
        return dir.write(name, std::string(kMagic) + le32(static_cast<std::uint32_t>(text.size())) + text + payload);
    }
};

// The target's parent directories don't exist beforehand, so the restore has to create them as
// well.
TEST(Restore, ChainComesBackByteForByte) {
    Chain c;
    const auto target = c.dir.path() / "deep/er/out";
    auto restored = restore_chain({c.base, c.d1, c.d2}, target, false);
    ASSERT_TRUE(restored) << restored.error().display();
    // The data files hold the chain's bytes; the manifest is the base's.
    auto expected = c.after_d2;
    EXPECT_EQ(tree(target), expected);
    // The summary reports the last archive's row count, 5, not the base's 2.
    EXPECT_EQ(restored->models.back().row_count, 5u);
    EXPECT_FALSE(fs::exists(restore_tmp_path(target)));

    // A prefix of the chain restores the state of its last archive.
    const auto only_base = c.dir.path() / "base-only/";
    // The target ends in a slash here, while the checks below name it without one: both spellings
    // must lead to the same directory. The base alone holds two rows, hence 16 bytes.
    ASSERT_TRUE(restore_chain({c.base}, only_base, false));
    EXPECT_EQ(slurp(c.dir.path() / "base-only/users/fixed/id.bin"), std::string(8, 'a') + std::string(8, 'b'));
    EXPECT_TRUE(fs::exists(c.dir.path() / "base-only"));
}

// Builds one archive per kind of refusal, then runs them against a single target whose one file
// must survive every attempt.
TEST(Restore, RefusalsLeaveTheTargetAsItWas) {
    Chain c;
    // Only the chain id differs from d1. The sequence is still 1, so the archive fits behind the
    // base by number and the refusal has to come from the id.
    ArchiveHeader other = read_header(c.d1).value();
    other.chain_id = "another";
    const auto foreign = c.forge("foreign.brintbk", other, std::string(9, 'x'));
    ArchiveHeader escape;
    // Seen from the target or from the temporary tree beside it, this path leads to `x` in the
    // test's own directory, where the loop below looks for it.
    escape.files = {{"../x", 1, 0}};
    const auto dotdot = c.forge("dotdot.brintbk", escape, "x");
    escape.files = {{"/tmp/abs", 1, 0}};
    const auto absolute = c.forge("abs.brintbk", escape, "x");
    ArchiveHeader full = read_header(c.base).value();
    // The header still promises the base's lengths, and its first entry is the id column with 2
    // rows of 8 bytes. Three payload bytes therefore fail on that entry: 16 expected, 3 present.
    const auto truncated = c.forge("short.brintbk", full, "abc");
    ArchiveHeader v3 = read_header(c.d2).value();
    v3.container_version = 3;
    const auto version3 = c.forge("v3.brintbk", v3, "");
    // A payload byte flipped in a checksummed archive.
    std::string damaged_bytes = slurp(c.d1);
    // Four bytes follow the payload, so the fifth from the end is the last payload byte. It was 0
    // and becomes 0x10, the value whose checksum the expected error computes.
    damaged_bytes[damaged_bytes.size() - 5] ^= 0x10;  // the tombstone byte, the last tail
    const auto damaged = c.dir.write("damaged.brintbk", damaged_bytes);
    const auto bad_magic = c.dir.write("magic.brintbk", "BRINTBK0" + le32(2) + "{}");
    ArchiveHeader mismatched = read_header(c.d1).value();
    // The column's delta now claims to start at byte 17, while the restored base file has 16
    // bytes.
    mismatched.files[0].base_len += 1;  // the delta of another base
    const auto mismatch = c.forge("mismatch.brintbk", mismatched, std::string(64, 'm'));

    const auto target = c.dir.path() / "target";
    c.dir.write("target/keep", "old");
    struct Row {
        std::vector<fs::path> archives;
        bool overwrite;
        std::string error;
    };
    // All rows but the last pass overwrite, so that the refusal comes from the archives and not
    // from the non-empty target. The last uses a good base without overwrite. The damaged and
    // mismatched deltas come after a valid base, so they fail with part of the chain already
    // accepted.
    const Row rows[] = {
        {{}, true, "archive format error: no archives given to restore"},
        {{c.d1}, true, "archive format error: the first archive in a chain must be a full base (sequence 0), got sequence 1"},
        {{c.base, c.d2}, true,
         "archive format error: chain is not contiguous: archive #1 has sequence 2 (expected 1); pass base + deltas in "
         "order"},
        {{c.base, c.base}, true,
         "archive format error: chain is not contiguous: archive #1 has sequence 0 (expected 1); pass base + deltas in "
         "order"},
        {{c.base, foreign}, true,
         "archive format error: archive #1 belongs to a different chain (another != " + read_header(c.base)->chain_id + ")"},
        {{dotdot}, true,
         "archive format error: refusing archive entry ../x: its path must be relative and stay inside the restored "
         "directory"},
        {{absolute}, true,
         "archive format error: refusing archive entry /tmp/abs: its path must be relative and stay inside the "
         "restored directory"},
        {{bad_magic}, true, "archive format error: not a BrintDB backup archive (bad magic)"},
        {{truncated}, true,
         "archive format error: archive truncated: users/fixed/id.bin expected 16 payload bytes, got 3"},
        {{c.base, c.d1, version3}, true,
         "archive format error: unsupported archive container version 3 (this build reads 1 and 2)"},
        {{c.base, damaged}, true,
         "archive format error: archive damaged: the checksum of users/tombstones.bin does not match (stored " +
             fmt::format("{:08x}", *read_header(c.d1)->files.back().crc32) + ", computed " +
             fmt::format("{:08x}", crc32(0, reinterpret_cast<const Bytef*>("\x10"), 1)) + ")"},
        {{c.base, mismatch}, true,
         "archive format error: chain mismatch for " + mismatched.files[0].path + ": delta assumes " +
             std::to_string(mismatched.files[0].base_len) + " base bytes but the restored file is " +
             std::to_string(mismatched.files[0].base_len - 1) +
             " bytes — archives out of order or from a different base"},
        {{c.base}, false,
         "layout error: refusing to restore over existing non-empty directory \"" + target.native() +
             "\" (pass overwrite to replace)"},
    };
    // The rows share one target, so each of them also relies on the earlier refusals having left
    // it alone.
    for (const auto& row : rows) {
        auto restored = restore_chain(row.archives, target, row.overwrite);
        ASSERT_FALSE(restored) << row.error;
        EXPECT_EQ(restored.error().display(), row.error);
        EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"keep", "old"}})) << row.error;
        // Where the entry `../x` would have landed.
        EXPECT_FALSE(fs::exists(c.dir.path() / "x"));
        EXPECT_FALSE(fs::exists(restore_tmp_path(target))) << row.error;
    }

    // A target that is not a directory: refused before anything is written.
    const auto plain = c.dir.write("plain", "file");
    // Overwrite permits replacing a directory, not a plain file: the refusal comes even with it
    // set.
    auto not_dir = restore_chain({c.base}, plain, true);
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().display(), "I/O error: Not a directory");
    EXPECT_EQ(slurp(plain), "file");
    EXPECT_FALSE(fs::exists(restore_tmp_path(plain)));

    // An interrupted overwrite's aside copy may be the only one left.
    c.dir.write("target.restore-old/keep", "older");
    // Neither overwrite nor a valid archive gets past an existing aside copy.
    auto leftover = restore_chain({c.base}, target, true);
    ASSERT_FALSE(leftover);
    EXPECT_EQ(leftover.error().display(),
              "layout error: \"" + (c.dir.path() / "target.restore-old").native() +
                  "\" exists: it may hold the only copy of the data an interrupted `--overwrite` restore moved aside; "
                  "check it, then remove or rename it before restoring again");
}

// Archives written before checksums restore, reported as unverified.
TEST(Restore, AnArchiveWithoutChecksumsRestoresUnverified) {
    Chain c;
    ArchiveHeader old = read_header(c.base).value();
    std::string payload;
    // Payload bytes lie back to back in the header's file order, so the loop must follow that
    // order. The data has since grown to 5 rows, and cutting each file at its recorded length
    // gives the base's bytes again: 16 of the column's 40.
    for (const auto& f : old.files) payload += slurp(c.data / f.path).substr(0, f.len);
    const auto unchecked = c.forge("old.brintbk", old, payload);
    // The copied header keeps the chain id and sequence 0, so the checksummed d1 still fits behind
    // the forged base. Only the forged archive is then reported as unverified.
    auto restored = restore_chain({unchecked, c.d1}, c.dir.path() / "out", false);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(restored->unverified, std::vector<fs::path>{unchecked});
    EXPECT_EQ(slurp(c.dir.path() / "out/users/fixed/id.bin"), std::string("aaaaaaaabbbbbbbbcccccccc"));
}

// The target's lock, as a running database holds it: refused, naming the
// holder, and the target left as it was.
TEST(Restore, RefusesATargetWhoseLockIsHeld) {
    Chain c;
    const auto target = c.dir.path() / "live";
    c.dir.write("live/users/keep", "old");
    const auto lock_path = c.dir.write("live/.brintdb.lock", "");
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock locks belong to an open file description, so a lock taken here also conflicts with a
    // separate open of the same file within this process. That is why the expected message names
    // the test's own process id.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto refused = restore_chain({c.base}, target, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              fmt::format("layout error: refusing to restore over \"{}\": it is open in process {} (test_backup), "
                          "which holds its .brintdb.lock — stop it first",
                          target.native(), ::getpid()));
    EXPECT_EQ(slurp(target / "users/keep"), "old");
    EXPECT_FALSE(fs::exists(restore_tmp_path(target)));
    ::close(fd);
    // Closing the only descriptor released the lock, so the same call now succeeds. The old tree
    // is replaced and not merged into: `users/keep` is gone although the archive has a `users`
    // directory too.
    ASSERT_TRUE(restore_chain({c.base}, target, true));
    EXPECT_FALSE(fs::exists(target / "users/keep"));
}

TEST(Restore, ReplacesAnExistingTarget) {
    Chain c;
    const auto target = c.dir.path() / "target";
    // An empty directory needs no overwrite; a stale temporary tree is cleared.
    fs::create_directories(target);
    c.dir.write("target.restore-tmp/stale", "x");
    ASSERT_TRUE(restore_chain({c.base, c.d1, c.d2}, target, false));
    // Equality with the whole tree also shows that the `stale` file didn't travel into the target.
    EXPECT_EQ(tree(target), c.after_d2);

    c.dir.write("target/extra", "old");
    ASSERT_TRUE(restore_chain({c.base, c.d1, c.d2}, target, true));
    EXPECT_EQ(tree(target), c.after_d2);
    EXPECT_FALSE(fs::exists(restore_tmp_path(target)));

    // Without the exchange: the old tree is moved aside, then removed.
    c.dir.write("next/users/a", "new");
    // The last argument turns the exchange off and forces the two-step path, which is called
    // directly here with a hand-made tree in place of a restored one.
    ASSERT_TRUE(publish_restored(c.dir.path() / "next", target, false));
    EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"users/a", "new"}}));
    EXPECT_FALSE(fs::exists(restore_old_path(target)));
    EXPECT_FALSE(fs::exists(c.dir.path() / "next"));

    // A target that is not a directory fails before anything moves.
    c.dir.write("plain", "file");
    c.dir.write("next2/a", "new");
    auto refused = publish_restored(c.dir.path() / "next2", c.dir.path() / "plain", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(slurp(c.dir.path() / "plain"), "file");
    // The new tree is still where it was, so a failed publish loses neither side.
    EXPECT_TRUE(fs::exists(c.dir.path() / "next2/a"));
}

}  // namespace
