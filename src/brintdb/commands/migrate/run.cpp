/*
 * Runs a transformer that has already been built, and builds nothing itself. The schema and
 * version range lead to a member directory and a package name. The manifest there shows that the
 * package was generated, and the release binary of that name is then looked for in one or two
 * places. The first one found is started with the source and destination directories, and its
 * failure is returned unchanged.
 */
#include <fmt/format.h>

#include "brintdb/build/plan.hpp"
#include "brintdb/commands/migrate/context.hpp"
#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/migrate/package.hpp"
#include "brintdb/project/naming.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::migrate {

namespace fs = std::filesystem;

CliResult<> run(SchemaSelection selection, MigrateCommands::Run options) {
    std::optional<std::string> bin_dir;
    if (options.bin_dir) bin_dir = options.bin_dir->string();
    auto refused = refuse_removed_option(
        "--bin-dir", bin_dir,
        std::string(kCacheOwnedHint) +
            "Pass `--schema <app.brint> --from <F> --to <T>` instead: those name the exact cache member `migrate "
            "build` produced, which a directory alone cannot.");
    if (!refused) return refused;

    auto context = MigrateContext::for_schema(selection.schema, selection.config);
    if (!context) return fail(std::move(context.error()));
    const auto kind = naming::PackageKind::transform(options.from, options.to);
    const fs::path member = package_dir(context->reservation.member_dir, kind);
    const std::string name = naming::package_name(context->app_name, kind);
    const std::string schema = paths::lossy(context->schema);

    std::error_code error;
    // Testing the manifest before the binary separates a range that was never generated from one
    // generated but not compiled. The error_code overload makes a path that cannot be examined
    // count as absent instead of throwing.
    if (!fs::is_regular_file(member / "Cargo.toml", error)) {
        return fail(CliError::Migration(fmt::format(
            "no {} for this range at {} — nothing has emitted it. Run `brintdb migrate build --schema {} --from <F> "
            "--to <T>` first.",
            "transformer", paths::lossy(member), schema)));
    }

    const fs::path& project = context->reservation.project_dir;
    std::vector<fs::path> candidates;
    // Cargo's target directory can be moved by configuration, so the reported one is tried first;
    // if it cannot be had, the default under the project still is.
    if (auto target = driver::target_directory(project)) candidates.push_back(*target / "release" / name);
    const fs::path usual = project / "target" / "release" / name;
    // Normalising makes `target/./release` and `target/release` compare equal, so the error below
    // does not list one path twice.
    if (candidates.empty() || candidates.front().lexically_normal() != usual.lexically_normal()) {
        candidates.push_back(usual);
    }
    // Points into candidates, which must not grow after this.
    const fs::path* executable = nullptr;
    for (const auto& candidate : candidates) {
        if (fs::is_regular_file(candidate, error)) {
            executable = &candidate;
            break;
        }
    }
    if (!executable) {
        std::string lines;
        for (const auto& line : collect_path_lines(candidates)) lines += (lines.empty() ? "" : "\n") + line;
        return fail(CliError::Migration(fmt::format(
            "{} bin `{}` not found — its package is at {}, and the binary was looked for in:\n{}\nRun `brintdb "
            "migrate build --schema {} --from <F> --to <T>` first.",
            "transformer", name, paths::lossy(member), lines, schema)));
    }

    ui::info(fmt::format("Migrating {} → {} via {}", paths::lossy(options.src), paths::lossy(options.dest),
                         paths::lossy(*executable)));
    if (auto ran = run_transformer(*executable, options.src, options.dest); !ran) return ran;
    ui::success("Migration complete — point the regenerated app at the destination dir");
    return {};
}

}  // namespace brintdb::commands::migrate
