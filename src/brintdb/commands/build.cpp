/*
 * Runs a production build in a fixed order: refuse bad flags, validate the schema, generate code,
 * optionally prune the cache, plan the cargo invocations, execute them, deliver the results, then
 * write any requested report or artifact path. The plan is made from the package directories found
 * in the app's cache member after generation, so it cannot come earlier. The packages and
 * invocations feed either the printed plan or the compile, and afterwards tell which built
 * artifact belongs to which package and target triple. A step that fails returns its error and
 * stops the rest.
 */
#include "brintdb/commands/build.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "brintdb/build/deliver.hpp"
#include "brintdb/build/execute.hpp"
#include "brintdb/build/wasm_toolchain.hpp"
#include "brintdb/build/runtime.hpp"
#include "brintdb/commands/generate.hpp"
#include "brintdb/commands/validate.hpp"
#include "brintdb/cache/build_cache.hpp"
#include "brintdb/project/targets.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::build {
namespace {

namespace fs = std::filesystem;
using naming::PackageKind;

// Nothing is validated, generated or compiled before this refusal.
CliResult<> refuse_target(const BuildRequest& request) {
    if (!request.target) return {};
    return fail(CliError::Build(
        "`--target " + *request.target +
        "` was removed.\n\n"
        "What BrintDB builds is decided by `[generate].targets` in `brintdb.toml`, not by a flag: a cargo "
        "`--target` is invocation-wide, so it could never mean \"also build the browser replica\" — it meant "
        "\"build EVERYTHING for this triple\", which the replica's siblings cannot be.\n\n"
        "To build the browser read-replica, declare it:\n\n"
        "    [generate]\n"
        "    targets = [\"rust\", \"browser-replica\"]\n\n"
        "`brintdb build` then compiles it for `wasm32-unknown-unknown` in its own cargo invocation, automatically. "
        "Run `brintdb build --plan` to see exactly what it will run."));
}

CliResult<> refuse_plan_combination(const BuildRequest& request) {
    if (!request.plan || (!request.report && !request.print_artifact)) return {};
    return fail(CliError::Build(fmt::format(
        "`--plan` and `{}` cannot be combined: `--plan` compiles nothing, so there are no artifacts to report, and an "
        "empty report — or a silently skipped path — from a command that exited 0 is the reads-as-applied failure this "
        "design removes everywhere else.",
        request.report ? "--report" : "--print-artifact")));
}

}  // namespace

// Finds the packages to build by scanning the app's cache member on disk, keeping a directory when
// it holds a Cargo.toml, its name maps to a package kind, and that kind was declared. Code must
// already have been generated there: a declared package with no directory is left out without an
// error, and the directory of an undeclared kind is ignored.
std::vector<driver::BuildPackage> plan_packages(const fs::path& member_dir, const fs::path& schema,
                                                const std::vector<PackageKind>& declared) {
    std::string app;
    // Package names start with the app name recorded in the cache; the name is derived from the
    // schema path only when none is recorded or the record is empty.
    if (auto recorded = cache::member_app_name(member_dir); recorded && !recorded->empty()) {
        app = *recorded;
    } else {
        app = naming::app_name("", schema, {}, false);
    }
    // Keyed by directory name because directory iteration has no fixed order. The sorted map gives
    // the same package order for the same set of directories.
    std::map<std::string, driver::BuildPackage> by_dir;
    std::error_code ec;
    fs::directory_iterator it(member_dir, ec), end;
    if (ec) return {};
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || entry_ec) continue;
        if (!fs::is_regular_file(it->path() / "Cargo.toml", entry_ec)) continue;
        const std::string dir = paths::lossy(it->path().filename());
        auto kind = PackageKind::from_dir(dir);
        // Transform and Engine directories are skipped even when declared, so neither becomes a
        // package of its own in the plan.
        if (!kind || kind->tag == PackageKind::Tag::Transform || kind->tag == PackageKind::Tag::Engine) continue;
        const bool wanted = std::any_of(declared.begin(), declared.end(),
                                        [&](const PackageKind& k) { return k.tag == kind->tag; });
        if (!wanted) continue;
        by_dir.emplace(dir, driver::BuildPackage{app + "-" + kind->dir(), *kind});
    }
    std::vector<driver::BuildPackage> result;
    for (auto& [dir, package] : by_dir) result.push_back(std::move(package));
    return result;
}

void print_plan(const std::vector<driver::BuildPackage>& packages, const std::vector<driver::Invocation>& invocations) {
    std::string out = "\nPackages:\n";
    if (packages.empty()) out += "  (none — this target set declares no cargo package)\n";
    for (const auto& p : packages) {
        std::string dir = p.kind.dir();
        // Pads only short names. Without the size test, resize would cut a name longer than 18
        // characters.
        if (dir.size() < 18) dir.resize(18, ' ');
        out += "  " + dir + " " + p.name + "\n";
    }
    out += "\nInvocations:\n";
    if (invocations.empty()) out += "  (none)\n";
    for (const auto& inv : invocations) {
        out += "  cd " + paths::lossy(inv.cwd) + "\n  " + inv.command_line() + "\n\n";
    }
    out += "Nothing was compiled (--plan).\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Joins the built artifacts to their plan by package name: the packages give the kind, the
// invocations give the target triple. Asking for the host triple can fail, and that is the only
// error returned here.
CliResult<driver::BuildReport> collect_artifacts(const fs::path& workspace_root, const fs::path& member_dir,
                                                 bool release, const std::vector<driver::BuildPackage>& packages,
                                                 const std::vector<driver::Invocation>& invocations,
                                                 const std::vector<driver::BuiltArtifact>& built) {
    std::map<std::string, const driver::BuildPackage*> planned;
    for (const auto& p : packages) planned.emplace(p.name, &p);
    std::map<std::string, std::string> triples;
    std::optional<std::string> host;
    for (const auto& inv : invocations) {
        std::optional<std::string> triple;
        // Accepts both spellings of the flag and stops at the first triple found.
        // `--target=wasm32-unknown-unknown` loses its nine leading characters and leaves the
        // triple; a trailing `--target` with no value leaves it unset, so the host is used.
        for (std::size_t i = 0; i < inv.args.size() && !triple; ++i) {
            if (inv.args[i] == "--target") {
                if (i + 1 < inv.args.size()) triple = inv.args[i + 1];
            } else if (inv.args[i].starts_with("--target=")) {
                triple = inv.args[i].substr(9);
            }
        }
        if (!triple) {
            // The host is asked for once, and only if some invocation names no triple; later ones
            // reuse the answer.
            if (!host) {
                auto asked = driver::host_triple();
                if (!asked) return fail(std::move(asked.error()));
                host = std::move(*asked);
            }
            triple = host;
        }
        // emplace keeps the first entry, so a package listed in several invocations is reported
        // with the triple of the earliest.
        for (const auto& name : inv.packages()) triples.emplace(name, *triple);
    }
    driver::BuildReport report;
    report.project = workspace_root;
    report.app = member_dir;
    report.profile = release ? driver::Profile::Release : driver::Profile::Debug;
    for (const auto& a : built) {
        auto p = planned.find(a.package);
        if (p == planned.end()) continue;
        auto t = triples.find(a.package);
        report.artifacts.push_back(
            {a.package, p->second->kind.dir(), a.target_kind, a.path, t == triples.end() ? "unknown" : t->second});
    }
    return report;
}

CliResult<> write_report(const driver::BuildReport& report, const std::string& destination) {
    auto json = report.to_json();
    if (!json) return fail(std::move(json.error()));
    *json += "\n";
    if (destination == "-") {
        std::fwrite(json->data(), 1, json->size(), stdout);
        std::fflush(stdout);
        return {};
    }
    const fs::path file(destination);
    std::error_code ec;
    if (!file.parent_path().empty()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) return fail(CliError::Io(file.parent_path().string(), ec));
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail(CliError::Io(file.string(), std::error_code(errno, std::generic_category())));
    out << *json;
    // Buffered data may fail to reach the file only now, as on a full disk, so the stream is
    // flushed and checked before success is announced. EIO stands in when errno is zero, because a
    // zero code would read as no error.
    if (!out.flush()) return fail(CliError::Io(file.string(), std::error_code(errno ? errno : EIO, std::generic_category())));
    ui::info("Artifact report: " + destination);
    return {};
}

CliResult<> run(BuildRequest request) {
    if (auto refused = refuse_target(request); !refused) return refused;
    if (auto refused = refuse_plan_combination(request); !refused) return refused;
    ui::raw("\n🔨 " + ui::bold("Building production artifacts") + "\n\n");

    ui::info("Validating schema...");
    if (auto ok = validate::run({request.schema, false, true, false, false}); !ok) return ok;

    // Works on a copy of the names, because generation and package planning must both see the list
    // after `--no-api` has removed its entries.
    std::vector<std::string> target_names = request.targets.targets;
    if (request.no_api) {
        std::erase_if(target_names, [](const std::string& t) { return t == "api" || t == "openapi"; });
    }
    ui::info("Generating code...");
    if (request.no_api) ui::info("Skipping API generation (--no-api)");
    generate::GenerateRequest gen;
    gen.target = "all";
    gen.output = request.output;
    gen.schema = request.schema;
    gen.targets = request.targets;
    // Has to follow the assignment above, which copies the whole resolved set, including the
    // unfiltered names.
    gen.targets.targets = target_names;
    gen.gen_config = request.gen_config;
    gen.member_dir = request.member_dir;
    gen.rust_package = request.rust_package;
    gen.force = true;
    if (auto ok = generate::run(std::move(gen)); !ok) return ok;
    // Pruning comes before plan_packages() scans the directory, so what it removes there is not
    // planned.
    if (request.prune) {
        if (auto ok = (*request.prune)(); !ok) return ok;
    }

    if (request.member_dir.empty()) {
        return fail(CliError::Build(
            "no build cache was reserved for this app, so there is nothing to compile. This is a BrintDB bug; please "
            "report it."));
    }
    if (request.project_dir.empty()) {
        return fail(CliError::Build(
            "no build cache workspace root was reserved for this app. This is a BrintDB bug; please report it."));
    }
    const fs::path member_dir = request.member_dir;
    const fs::path workspace_root = request.project_dir;

    const auto packages = plan_packages(member_dir, fs::path(request.schema), targets::declared_packages(target_names));
    auto invocations = driver::plan(workspace_root, packages, request.release);
    // A plan still validates, generates and prunes, since its package list is read from disk; it
    // stops here, before the toolchain is prepared or anything is compiled.
    if (request.plan) {
        print_plan(packages, invocations);
        return {};
    }
    if (packages.empty()) {
        ui::info("No cargo packages to build for this target set.");
    } else {
        if (auto ok = driver::pin_runtime(workspace_root); !ok) return ok;
        if (auto ok = driver::assert_no_duplicate_artifact_names(workspace_root); !ok) return ok;
        if (auto ok = driver::prepare_wasm_toolchain(workspace_root, invocations); !ok) return ok;
        if (auto ok = driver::require_targets(invocations); !ok) return ok;
    }

    // Also reached with no packages, so delivery and a requested report are still handled for an
    // empty target set.
    auto built = driver::execute(invocations);
    if (!built) return fail(std::move(built.error()));
    auto report = collect_artifacts(workspace_root, member_dir, request.release, packages, invocations, *built);
    if (!report) return fail(std::move(report.error()));

    ui::success("Build complete!");
    for (const auto& a : report->artifacts) {
        ui::info(fmt::format("{} ({}): {}", a.kind, driver::target_kind_text(a.target_kind), paths::lossy(a.path)));
    }

    auto delivered = deliver::run_if_output(fs::path(request.output), *report);
    if (!delivered) return fail(std::move(delivered.error()));
    // Recorded before the report is written, so the JSON and the artifact lookup below work on a
    // report that already holds its deliveries.
    report->delivered = std::move(*delivered);

    if (request.report) {
        if (auto ok = write_report(*report, *request.report); !ok) return ok;
    }
    if (request.print_artifact) {
        auto path = report->print_artifact(*request.print_artifact);
        if (!path) return fail(std::move(path.error()));
        const std::string line = paths::lossy(*path) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return {};
}

}  // namespace brintdb::commands::build
