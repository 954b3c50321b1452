#include "brintdb/generate/files.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "brintdb/text.hpp"

namespace brintdb::generate {

namespace fs = std::filesystem;

namespace {

CliError errno_error() { return CliError::Io(std::error_code(errno, std::system_category())); }

std::optional<std::string> read_bytes(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

CliResult<> create_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(CliError::Io(ec));
    return {};
}

CliResult<> write_file(const fs::path& path, std::string_view content) {
    if (auto created = create_dirs(path.parent_path()); !created) return created;
    if (auto existing = read_bytes(path); existing && *existing == content) return {};
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_error());
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            CliError error = errno_error();
            ::close(fd);
            return fail(std::move(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(errno_error());
    return {};
}

std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

CliError codegen_error_message(const codegen::CodegenError& error) { return CliError::Codegen(error.display()); }

std::string display(const fs::path& path) { return path.string(); }

}  // namespace brintdb::generate
