// A model directory as a snapshot holds it: open from the moment its
// manifest is read, so that every file measured and copied is taken from
// that one tree. A compaction builds a new tree beside the model's and
// exchanges the two names, then removes the old tree; files opened through
// the held directory before the removal stay readable, whatever stands at
// the model's path by then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include <backup/error.hpp>
#include <backup/file_io.hpp>

namespace brintdb::backup {

class HeldTree {
public:
    // The directory at `dir`, opened, or the system's error.
    static BackupResult<std::shared_ptr<const HeldTree>> open(const std::filesystem::path& dir);

    // A file below the tree, by its path relative to it; an invalid
    // descriptor with errno set when it cannot be opened.
    Fd open_file(const std::string& relative) const;
    // The size of a file below the tree; none when it cannot be examined.
    std::optional<std::uint64_t> size_of(const std::string& relative) const;
    bool holds_regular_file(const std::string& relative) const;
    // Whether `dir` still names this tree: false once a compaction (or
    // anything else) has put another directory in its place.
    bool still_at(const std::filesystem::path& dir) const;

private:
    HeldTree(Fd fd, dev_t dev, ino_t ino) : fd_(std::move(fd)), dev_(dev), ino_(ino) {}

    Fd fd_;
    dev_t dev_;
    ino_t ino_;
};

}  // namespace brintdb::backup
