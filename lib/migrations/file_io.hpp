// File access for the migrations directory: whole-file reads, and the
// crash-safe replacement of committed files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brintdb::migrations {

// The whole file's bytes. A directory fails (EISDIR) like any other read.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over
// `path` and syncs the directory, so that `path` holds either its old or
// its new content after a crash, never a truncated one. On failure the
// temporary file is removed and `path` is untouched.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes);

// The same, except that an existing `path` is never replaced: the file is
// published with a no-replace rename (or, where the file system refuses
// that, a hard link), and an existing name fails with EEXIST.
std::expected<void, std::error_code> write_file_atomically_no_replace(const std::filesystem::path& path,
                                                                      std::string_view bytes);

// The system's text for an error, e.g. "No such file or directory".
std::string error_text(const std::error_code& error);

}  // namespace brintdb::migrations
