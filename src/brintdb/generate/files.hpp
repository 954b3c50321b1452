#pragma once

// File writing and error conversion shared by every writer of a generate run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <codegen/generated_code.hpp>

#include "brintdb/error.hpp"

namespace brintdb::generate {

// Creates the parent directories, then writes the content to a new file in
// the same directory and renames it into place: a failure leaves the previous
// file whole, and a symbolic link at the path is replaced, not followed. A
// file that already holds exactly these bytes is left untouched, so an
// unchanged schema changes no modification time and wakes no incremental
// build. Every error names the path.
CliResult<> write_file(const std::filesystem::path& path, std::string_view content);

// Refuses an output directory inside the project that a symbolic link leads
// out of it; one named on the command line is not checked.
CliResult<> check_output_dir(const std::filesystem::path& output, const std::filesystem::path& project_dir);

// Creates the directory with all missing ancestors.
CliResult<> create_dirs(const std::filesystem::path& dir);

// What a file holds against the bytes a run would write there: a file that
// cannot be opened or read, or a directory, is missing.
enum class FileComparison { Missing, Differs, Same };
FileComparison compare_with_file(const std::filesystem::path& path, std::string_view content);

// The file's bytes when it can be read and is valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path);

// Whether the file system reports anything at all under the path; a scaffold
// is written only when it does not.
bool entry_exists(const std::filesystem::path& path);

// A generator's failure as the code-generation error with its display text.
CliError codegen_error_message(const codegen::CodegenError& error);

// The path as the user sees it in messages.
std::string display(const std::filesystem::path& path);

}  // namespace brintdb::generate
