/*
 * Puts generated text on disk and answers what is already there. A write first compares the target
 * with the new bytes and stops if they match; otherwise the bytes go through a temporary file that
 * is synced, closed and renamed over the target. The temporary file object owns both its
 * descriptor and its name, so an early return on any error closes and unlinks it. A separate check
 * walks the symbolic links of an output directory to keep it within the project.
 */
#include "brintdb/generate/files.hpp"

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "brintdb/project/paths.hpp"
#include "brintdb/text.hpp"

namespace brintdb::generate {

namespace fs = std::filesystem;

namespace {

CliError io_error(const fs::path& path, std::error_code code) {
    return CliError::Io(display(path), code);
}

// Reads errno, so it has to be called directly after the failing call, before another library call
// can change the value.
CliError errno_error(const fs::path& path) { return io_error(path, std::error_code(errno, std::system_category())); }

// A new file in the target's directory, unlinked unless committed.
class TempFile {
public:
    // The file is made in the target's own directory because rename cannot cross file systems. For
    // `types.ts` a name looks like `.types.ts.0012ab34.tmp`; a bare file name has an empty parent,
    // which becomes the current directory.
    static CliResult<TempFile> create(const fs::path& target) {
        const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path candidate =
                dir / fmt::format(".{}.{:08x}.tmp", target.filename().string(), static_cast<unsigned>(random()));
            // O_EXCL refuses a name that already exists, even as a symbolic link, so no other file
            // is opened by accident. Only that refusal leads to another random name, up to 16
            // tries; other errors end the search.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) return TempFile(candidate, target, fd);
            if (errno != EEXIST) return fail(errno_error(target));
        }
        return fail(io_error(target, std::make_error_code(std::errc::file_exists)));
    }
    // The source is left with an empty path and descriptor -1, so its destructor neither closes
    // nor unlinks what the new object now owns.
    TempFile(TempFile&& other) noexcept
        : path_(std::exchange(other.path_, {})), target_(std::move(other.target_)),
          fd_(std::exchange(other.fd_, -1)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }

    // One call may take only part of the bytes. If 4 of 10 are accepted, the next call starts at
    // offset 4 with 6 left; an interrupted call is repeated from the same offset.
    CliResult<> write(std::string_view content) {
        std::size_t done = 0;
        while (done < content.size()) {
            ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno_error(target_));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    // Synced before the rename, so the name never points at a file whose
    // bytes the disk does not hold yet.
    CliResult<> commit() {
        if (::fsync(fd_) != 0) return fail(errno_error(target_));
        // The descriptor is given up before the close, so a failing close is not repeated by the
        // destructor. The path stays set until the rename succeeds, so a failure here still
        // removes the temporary file.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(errno_error(target_));
        if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(errno_error(target_));
        path_.clear();
        return {};
    }

private:
    TempFile(fs::path path, fs::path target, int fd) : path_(std::move(path)), target_(std::move(target)), fd_(fd) {}
    fs::path path_;
    fs::path target_;
    int fd_;
};

// An empty file gives an empty string, while a failed open or read gives no value; bytes read
// before an error are dropped.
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
    // The parent of a bare file name is empty, and there is nothing to create for it.
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(io_error(dir, ec));
    return {};
}

// The new content goes to a fresh file beside the target, which is then
// renamed over it: a failure part-way leaves the previous file whole, and a
// target that is a symbolic link is replaced, never followed.
CliResult<> write_file(const fs::path& path, std::string_view content) {
    if (auto created = create_dirs(path.parent_path()); !created) return created;
    struct stat current {};
    // lstat describes a link itself, not what it points to. A link is therefore not regular: it
    // skips the comparison, which would follow it, and does not pass on its mode.
    const bool regular = ::lstat(path.c_str(), &current) == 0 && S_ISREG(current.st_mode);
    if (regular) {
        if (compare_with_file(path, content) == FileComparison::Same) return {};
    }
    auto temp = TempFile::create(path);
    if (!temp) return fail(std::move(temp.error()));
    // A regenerated file keeps the permissions it was given.
    if (regular && ::fchmod(temp->fd(), current.st_mode & 07777) != 0) return fail(errno_error(path));
    if (auto written = temp->write(content); !written) return written;
    return temp->commit();
}

// Only an output lexically below the project is examined. With project `/p`, output `/p/gen/out`
// and a link from `/p/gen` to `/q`, the walk reaches `/p/gen`, resolves it to `/q` and refuses.
CliResult<> check_output_dir(const fs::path& output, const fs::path& project_dir) {
    const fs::path project = paths::normalize_lexically(paths::absolutize(project_dir));
    const fs::path real_project = paths::canonical_form(project_dir);
    const auto rest = paths::strip_prefix(paths::normalize_lexically(paths::absolutize(output)), project);
    if (!rest) return {};
    // Both spellings of the project count as inside, since the project directory may itself be
    // reached through a link.
    const auto inside = [&](const fs::path& p) {
        return paths::strip_prefix(p, real_project).has_value() || paths::strip_prefix(p, project).has_value();
    };
    // Each link below the project directory, followed even when it dangles.
    fs::path walked = project;
    for (const auto& part : *rest) {
        walked /= part;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(walked, ec))) continue;
        fs::path target = fs::read_symlink(walked, ec);
        if (ec) continue;
        // A relative link is read from the directory that holds it: `../q` at `/p/gen` becomes
        // `/p/../q`, then `/q`.
        if (target.is_relative()) target = walked.parent_path() / target;
        const fs::path resolved = paths::canonicalize_lenient(paths::normalize_lexically(target));
        if (inside(resolved)) continue;
        return fail(CliError::Config(fmt::format(
            "Output directory {} leads outside the project ({}) through the symbolic link {} to {}; generated files "
            "are written there only when the directory is named with --output",
            display(output), display(project), display(walked), display(resolved))));
    }
    return {};
}

// Read a block at a time, after the size: a large generated file is not
// held twice to learn that it is unchanged, nor read at all when its size
// tells it has changed.
FileComparison compare_with_file(const fs::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileComparison::Missing;
    struct stat info {};
    // Opening a directory for reading succeeds, so it has to be ruled out here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return FileComparison::Missing;
    }
    FileComparison verdict = static_cast<std::uint64_t>(info.st_size) == content.size() ? FileComparison::Same
                                                                                         : FileComparison::Differs;
    char buffer[1 << 16];
    std::size_t done = 0;
    while (verdict == FileComparison::Same) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            verdict = FileComparison::Missing;
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        // `done` never exceeds the content size at this point, so the subtraction cannot wrap.
        // With 10 bytes expected, 8 matched and 4 more read, 4 is above 2 and the file differs.
        if (got > content.size() - done || content.compare(done, got, std::string_view(buffer, got)) != 0)
            verdict = FileComparison::Differs;
        done += got;
    }
    ::close(fd);
    // A file that grew or shrank while it was read.
    if (verdict == FileComparison::Same && done != content.size()) verdict = FileComparison::Differs;
    return verdict;
}

std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

// Follows symbolic links, so a dangling one counts as absent, as does a path whose status cannot
// be read.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

CliError codegen_error_message(const codegen::CodegenError& error) { return CliError::Codegen(error.display()); }

std::string display(const fs::path& path) { return path.string(); }

}  // namespace brintdb::generate
