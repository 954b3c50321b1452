// Thin POSIX file helpers for the archive writer and the restore: an owned
// descriptor, whole reads and writes that retry interrupted calls, and the
// syncs that make a written file or directory durable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace brintdb::backup {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    std::error_code close();

private:
    int fd_ = -1;
};

std::error_code last_error();

// Reads up to `size` bytes, fewer only at the end of the file.
std::error_code read_full(int fd, void* data, std::size_t size, std::size_t& got);
std::error_code write_all(int fd, const void* data, std::size_t size);

// Raises the soft limit of open descriptors (as far as the hard limit goes)
// so that `count` more fit beside the few any process holds.
void make_room_for_descriptors(std::size_t count);

std::error_code sync_path(const std::filesystem::path& path, bool directory);
// Makes every file and directory below the directory `root` (opened as
// `root_fd` before any of them was written) durable: one sync of its whole
// file system where that sync reports the failures of the writes it waits
// for, else one sync per file and directory.
std::error_code sync_tree(int root_fd, const std::filesystem::path& root);

}  // namespace brintdb::backup
