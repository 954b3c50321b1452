/*
 * Turns a generated package into a running program. Sources are written under the reservation's
 * member directory, the workspace around them is synchronised, cargo builds the package by name,
 * and the resulting executable is spawned with two directories. The build finds the package
 * through the workspace, so writing and synchronising come before build_member. Each step stops at
 * its first failure and leaves what was already written in place.
 */
#include "brintdb/commands/migrate/package.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include <migrations/file_io.hpp>

#include "brintdb/build/execute.hpp"
#include "brintdb/build/plan.hpp"
#include "brintdb/build/runtime.hpp"
#include "brintdb/cache/build_cache.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

// Declared at global scope because POSIX leaves this declaration to the program; inside the
// namespace it would name a different variable and fail to link.
extern char** environ;

namespace brintdb::commands::migrate {

namespace fs = std::filesystem;

namespace {

// Parent directories come first so that a nested relative path such as src/main.rs can be written
// into a fresh member.
CliResult<> write_text(const fs::path& path, std::string_view text) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return fail(CliError::Io(error));
    if (auto written = migrations::write_file_atomically(path, text); !written) {
        return fail(CliError::Io(written.error()));
    }
    return {};
}

}  // namespace

fs::path package_dir(const fs::path& container, const naming::PackageKind& kind) { return container / kind.dir(); }

CliResult<> write_package(const fs::path& container, const naming::PackageKind& kind,
                          const codegen::GeneratedPackage& package) {
    const fs::path member = package_dir(container, kind);
    std::error_code error;
    fs::create_directories(member, error);
    if (error) return fail(CliError::Io(error));
    if (auto written = write_text(member / "Cargo.toml", package.manifest); !written) return written;
    for (const auto& [relative, text] : package.files) {
        if (auto written = write_text(member / relative, text); !written) return written;
    }
    // Reported only after the last write succeeded. The count leaves out Cargo.toml, so a manifest
    // plus two entries in files prints 2.
    ui::success(fmt::format("Generated {} ({} source files) at {}", package.name, package.files.size(),
                            paths::lossy(member)));
    return {};
}

CliResult<> sync_cache_workspace(const MigrateContext& context) {
    auto sync = cache::sync_root_excluding(context.reservation.project_dir, context.reservation.member_dir, {});
    if (!sync) return fail(std::move(sync.error()));
    if (sync->dropped_lock) {
        ui::info(fmt::format("CLI version changed — dropped {}/Cargo.lock so dependencies re-resolve",
                             paths::lossy(context.reservation.project_dir)));
    }
    // Orphans are only listed; nothing here deletes them.
    for (const auto& orphan : sync->orphans) {
        ui::detail(fmt::format("Orphaned member (its schema is gone): {}", paths::lossy(orphan)));
    }
    return {};
}

CliResult<fs::path> build_member(const MigrateContext& context, const naming::PackageKind& kind,
                                 std::string_view role) {
    const std::string name = naming::package_name(context.app_name, kind);
    const fs::path member = package_dir(context.reservation.member_dir, kind);
    const fs::path& project = context.reservation.project_dir;
    // The runtime packages resolve to the runtime shipped with this program, never to a registry.
    if (auto pinned = driver::pin_runtime(project); !pinned) return fail(std::move(pinned.error()));
    auto metadata = driver::cargo_metadata(project);
    if (!metadata) return fail(std::move(metadata.error()));
    // Checked before compiling, so two packages with one artifact name stop here rather than reach
    // the build.
    if (auto duplicate = driver::duplicate_artifact_names(*metadata)) return fail(CliError::Build(*duplicate));
    auto invocations = driver::plan(project, {{name, kind}}, true);
    auto artifacts = driver::execute(invocations);
    if (!artifacts) return fail(std::move(artifacts.error()));
    for (const auto& artifact : *artifacts) {
        // Both package and target kind must match, since a build can also report libraries and
        // dependencies.
        if (artifact.package == name && artifact.target_kind == driver::TargetKind::Bin) return artifact.path;
    }
    return fail(CliError::Migration(
        fmt::format("the {} package `{}` built, but cargo reported no `bin` artifact for it. Its manifest is at {}.",
                    role, name, paths::lossy(member / "Cargo.toml"))));
}

CliResult<> run_transformer(const fs::path& executable, const fs::path& src, const fs::path& dest) {
    // argv needs writable char pointers, so the paths are copied into named strings that outlive
    // the spawn call.
    std::string program = executable.string();
    std::string source = src.string();
    std::string destination = dest.string();
    char* argv[] = {program.data(), source.data(), destination.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and takes the path as given
    // without searching PATH. Null file actions and attributes leave the child on this process's
    // standard streams.
    const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        return fail(CliError::Migration(
            fmt::format("failed to run transformer: {}", std::error_code(spawned, std::generic_category()).message())));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so the wait is retried.
        if (errno == EINTR) continue;
        return fail(CliError::Migration(fmt::format("failed to run transformer: {}",
                                                    std::error_code(errno, std::generic_category()).message())));
    }
    // A child killed by a signal has no exit code, so WIFEXITED is tested first and such an end
    // also counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(CliError::Migration("transformer exited non-zero (see output above); the source dir is unchanged"));
    }
    return {};
}

std::vector<std::string> collect_path_lines(const std::vector<fs::path>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back("  " + paths::lossy(p));
    return out;
}

}  // namespace brintdb::commands::migrate
