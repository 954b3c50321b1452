#pragma once

// What `migrate build`, `migrate run` and `migrate engine` share: writing a
// generated package as a member of the app's build-cache container,
// joining it to the project's cache workspace, compiling it, and starting
// the compiled program over a source and a destination data directory.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <codegen/migrate/package.hpp>

#include "brintdb/commands/migrate/context.hpp"
#include "brintdb/error.hpp"
#include "brintdb/project/naming.hpp"

namespace brintdb::commands::migrate {

std::filesystem::path package_dir(const std::filesystem::path& container, const naming::PackageKind& kind);

// Writes Cargo.toml and every file (replacing, never emptying the member
// first) and prints "Generated {} ({} source files) at {}".
CliResult<> write_package(const std::filesystem::path& container, const naming::PackageKind& kind,
                          const codegen::GeneratedPackage& package);

CliResult<> sync_cache_workspace(const MigrateContext& context);

// Pins the runtime packages, checks the workspace, compiles the member in
// release mode and returns its executable. `role` names it in errors.
CliResult<std::filesystem::path> build_member(const MigrateContext& context, const naming::PackageKind& kind,
                                              std::string_view role);

// Runs the program with exactly the two directories as arguments and the
// terminal inherited; only its exit status is read.
CliResult<> run_transformer(const std::filesystem::path& executable, const std::filesystem::path& src,
                            const std::filesystem::path& dest);

// One "  {path}" line per path.
std::vector<std::string> collect_path_lines(const std::vector<std::filesystem::path>& paths);

}  // namespace brintdb::commands::migrate
