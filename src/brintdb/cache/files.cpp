/*
 * Wraps the POSIX and filesystem calls of the cache so that failures carry the path and the
 * system's error code. Writing reports each failure, while reading folds failure, bad UTF-8 and
 * blank content into one empty result.
 */
#include "brintdb/cache/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "brintdb/config/report.hpp"
#include "brintdb/text.hpp"

namespace brintdb::cache {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

CliResult<> create_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(CliError::Io(dir.string(), ec));
    return {};
}

CliResult<> write_whole(const std::filesystem::path& file, std::string_view content) {
    // Truncates the existing file at once, so a failure further on leaves it empty or partly
    // written.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(CliError::Io(file.string(), last_error()));
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // The code is taken before close, which may overwrite errno. A write of zero bytes
            // sets no errno, hence the explicit EIO.
            const std::error_code ec = written < 0 ? last_error() : std::error_code(EIO, std::system_category());
            ::close(fd);
            return fail(CliError::Io(file.string(), ec));
        }
        // write may accept fewer bytes than asked; the loop goes on with the rest.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some file systems report a delayed write error only at close.
    if (::close(fd) != 0) return fail(CliError::Io(file.string(), last_error()));
    return {};
}

std::optional<std::string> read_trimmed(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    std::string trimmed = text::trim_unicode_whitespace(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace brintdb::cache
