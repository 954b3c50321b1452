#include <backup/model_log.hpp>

#include <backup/file_io.hpp>
#include <backup/journal.hpp>

#include <cerrno>
#include <sys/stat.h>

namespace brintdb::backup {
namespace {

// The row index a log record begins with.
std::uint64_t logged_row(std::string_view record) {
    std::uint64_t row = 0;
    for (int i = 7; i >= 0; --i) row = row << 8 | static_cast<unsigned char>(record[static_cast<std::size_t>(i)]);
    return row;
}

}  // namespace

ModelLog parse_model_log(std::string bytes) {
    ModelLog log;
    LogWrites writes = read_log_writes(bytes);
    for (const auto& frame : writes.frames) {
        // A record too short for its row index is passed over, as the
        // open's redo passes it over.
        if (frame.bytes.size() >= 9) log.rows.push_back(logged_row(frame.bytes));
    }
    log.damage = std::move(writes.damage);
    bytes.resize(writes.end);
    log.writes = std::move(bytes);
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

}  // namespace brintdb::backup
