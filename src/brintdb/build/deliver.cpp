/*
 * Copies each compiled binding library from where cargo left it into its own subdirectory of the
 * output tree. run gathers the entries of destinations_for, keeps those whose directory exists,
 * and looks for the single artifact in the build report that fits each one. No match, several
 * matches, a vanished file or a failed copy end the run with an error; otherwise the finished
 * copies come back as source and target pairs.
 */
#include "brintdb/build/deliver.hpp"

#include <system_error>

#include <fmt/format.h>

#include "brintdb/generate/generators.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::build::deliver {

namespace fs = std::filesystem;
using driver::TargetKind;
using naming::PackageKind;

// A kind without a case gives an empty list, so run can ask about each kind alike. A new
// deliverable kind needs a case here and an entry in the list at the top of run.
std::vector<Destination> destinations_for(const PackageKind& kind) {
    switch (kind.tag) {
        case PackageKind::Tag::Napi: return {{"brintdb.node", "napi", kind, TargetKind::Cdylib}};
        case PackageKind::Tag::Pyo3:
            return {{std::string(::brintdb::generate::generators::PyO3Generator::extension_file), "pyo3", kind, TargetKind::Cdylib}};
        case PackageKind::Tag::Ffi:
            // One static archive serves two places: the ffi and go directories each get their own
            // copy.
            return {{"libbrintdb.a", "ffi", kind, TargetKind::Staticlib}, {"libbrintdb.a", "go", kind, TargetKind::Staticlib}};
        default: return {};
    }
}

CliResult<std::vector<driver::Delivery>> run(const fs::path& output, const driver::BuildReport& report) {
    std::vector<Destination> all;
    for (const auto& kind : {PackageKind::core(), PackageKind::server(), PackageKind::napi(), PackageKind::pyo3(),
                             PackageKind::ffi(), PackageKind::wasm()}) {
        for (auto& d : destinations_for(kind)) all.push_back(std::move(d));
    }
    std::vector<driver::Delivery> delivered;
    for (const auto& dest : all) {
        const fs::path dir = output / dest.subdir;
        std::error_code ec;
        // An absent directory means there is nothing to deliver there and is no error; a failed
        // lookup counts as absent too.
        if (!fs::is_directory(dir, ec)) continue;
        const std::string kind_text = dest.kind.dir();
        const std::string_view target_text = driver::target_kind_text(dest.target_kind);
        std::vector<const driver::Artifact*> matches;
        for (const auto& a : report.artifacts) {
            // Both fields must agree: if an ffi package yields a dynamic and a static library,
            // only the static one matches.
            if (a.kind == kind_text && a.target_kind == dest.target_kind) matches.push_back(&a);
        }
        if (matches.empty()) {
            return fail(CliError::Build(fmt::format(
                "{} exists but this build produced no `{}` {} to deliver into it.\n\nIt produced:\n{}\n\nEither the "
                "project stopped declaring that target while its output directory remained, or this is a BrintDB bug; "
                "please report it.",
                paths::lossy(dir), kind_text, target_text, report.artifact_listing())));
        }
        if (matches.size() > 1) {
            std::string lines;
            for (const auto* m : matches) {
                if (!lines.empty()) lines += "\n";
                lines += fmt::format("  {} ({})", paths::lossy(m->path), m->package);
            }
            return fail(CliError::Build(fmt::format("{} — {} artifacts match `{}` {}, so which one to deliver is a guess:\n{}",
                                                    paths::lossy(dir), matches.size(), kind_text, target_text, lines)));
        }
        // Exactly one match is left here, since none and several have both returned above.
        const auto& artifact = *matches.front();
        if (!paths::is_regular_file(artifact.path)) {
            return fail(CliError::Build(fmt::format(
                "the build reported `{}` at {}, and that file is not there now.\nBrintDB does not reconstruct artifact "
                "paths — it reads every one from the report — so this is a file that moved or was deleted after cargo "
                "wrote it, not a path BrintDB guessed.",
                kind_text, paths::lossy(artifact.path))));
        }
        const fs::path to = dir / dest.file_name;
        fs::copy_file(artifact.path, to, fs::copy_options::overwrite_existing, ec);
        // Runs only after a good copy and reuses its error code, so the check below covers both
        // steps. An overwritten file ends with the artifact's mode, not its former one.
        if (!ec) fs::permissions(to, fs::status(artifact.path).permissions(), fs::perm_options::replace, ec);
        if (ec) {
            return fail(CliError::Build(fmt::format("failed to deliver {} to {}: {}", paths::lossy(artifact.path),
                                                    paths::lossy(to), ec.message())));
        }
        ui::info(fmt::format("{} ({}): {}", dest.subdir, target_text, paths::lossy(to)));
        delivered.push_back({kind_text, dest.target_kind, artifact.path, to});
    }
    return delivered;
}

CliResult<std::vector<driver::Delivery>> run_if_output(const std::optional<fs::path>& output,
                                                       const driver::BuildReport& report) {
    // Without an output directory the result is success with an empty list.
    if (!output) return std::vector<driver::Delivery>{};
    return run(fs::path(*output), report);
}

}  // namespace brintdb::commands::build::deliver
