#include <backup/model_log.hpp>

#include <backup/file_io.hpp>
#include <backup/journal.hpp>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace brintdb::backup {
namespace {

// The row index a log record begins with.
std::uint64_t logged_row(std::string_view record) {
    std::uint64_t row = 0;
    for (int i = 7; i >= 0; --i) row = row << 8 | static_cast<unsigned char>(record[static_cast<std::size_t>(i)]);
    return row;
}

// Takes the whole writes `log.writes` holds from `from` on into `log` (their
// rows, the salt, and the damage after them), and drops the bytes after the
// last one.
void take_writes(ModelLog& log, std::size_t from) {
    LogWrites writes = read_log_writes(log.writes, from, log.salt);
    for (const auto& frame : writes.frames) {
        // A record too short for its row index is passed over, as the
        // open's redo passes it over.
        if (frame.bytes.size() >= 9) log.rows.push_back(logged_row(frame.bytes));
    }
    log.salt = writes.salt;
    log.damage = std::move(writes.damage);
    log.writes.resize(writes.end);
}

// Appends to `bytes` the file's bytes from its end on as far as `upto`;
// false when the file ended before.
BackupResult<bool> read_up_to(int fd, std::string& bytes, std::size_t upto) {
    const std::size_t at = bytes.size();
    if (upto <= at) return true;
    bytes.resize(upto);
    std::size_t got = 0;
    while (at + got < upto) {
        const ssize_t n = ::pread(fd, bytes.data() + at + got, upto - at - got, static_cast<off_t>(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(BackupError::Io(last_error()));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(at + got);
    return at + got == upto;
}

// Whether no write starts at `at`: four zero bytes there (a frame's length
// is never 0), as the space a writer preallocates holds.
bool nothing_starts_at(std::string_view bytes, std::size_t at) {
    return bytes.size() >= at + 4 && bytes.substr(at, 4) == std::string_view("\0\0\0\0", 4);
}

}  // namespace

ModelLog parse_model_log(std::string bytes) {
    ModelLog log;
    log.writes = std::move(bytes);
    take_writes(log, 0);
    return log;
}

BackupResult<std::optional<ModelLog>> read_model_log(const HeldTree& tree) {
    Fd fd = tree.open_file(std::string(kModelLogFile));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(BackupError::Io(last_error()));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(BackupError::Io(last_error()));
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    if (auto ec = read_full(fd.get(), bytes.data(), bytes.size(), got)) return std::unexpected(BackupError::Io(ec));
    bytes.resize(got);
    return parse_model_log(std::move(bytes));
}

BackupResult<bool> LogFollower::read(const HeldTree& tree) {
    const bool first = !read_;
    read_ = true;
    Fd fd = tree.open_file(std::string(kModelLogFile));
    if (!fd) {
        if (errno != ENOENT) return std::unexpected(BackupError::Io(last_error()));
        const bool changed = first || log_.has_value();
        log_.reset();
        return changed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(BackupError::Io(last_error()));
    const auto size = static_cast<std::size_t>(st.st_size);

    // The log only grows at its end until it starts afresh, with a new salt
    // in its first write's header (or empty): the same first bytes and a
    // size no smaller are the writes read before, and perhaps more.
    if (log_ && size >= log_->writes.size()) {
        ModelLog& log = *log_;
        const std::size_t end = log.writes.size();
        std::string head;
        auto whole = read_up_to(fd.get(), head, std::min<std::size_t>(end, 64));
        if (!whole) return std::unexpected(whole.error());
        if (*whole && std::string_view(log.writes).starts_with(head)) {
            // As far as the new writes go, and no further: behind them lie
            // up to megabytes of preallocated zeros. Mostly nothing starts
            // at the end, which four bytes tell.
            LogWrites more;
            for (std::size_t want = 4;; want = std::max<std::size_t>(want * 2, 4096)) {
                const std::size_t upto = std::min(size, end + want);
                auto read = read_up_to(fd.get(), log.writes, upto);
                if (!read) {
                    log.writes.resize(end);
                    return std::unexpected(read.error());
                }
                more = read_log_writes(log.writes, end, log.salt);
                if (upto == size || nothing_starts_at(log.writes, more.end)) break;
            }
            if (more.end == end) {
                // No new write is whole yet: what the last reading said of
                // the bytes behind the end stands.
                log.writes.resize(end);
                return false;
            }
            take_writes(log, end);
            return true;
        }
    }
    auto fresh = read_model_log(tree);
    if (!fresh) return std::unexpected(fresh.error());
    const bool changed = first || !log_ || !*fresh || log_->writes != (*fresh)->writes;
    log_ = std::move(*fresh);
    return changed;
}

}  // namespace brintdb::backup
