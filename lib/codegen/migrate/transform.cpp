// The transformer package: the plan checks, the version cores, the manifest,
// `main` and the replay `run` of `src/main.rs`.

#include <codegen/migrate/transform.hpp>

#include <codegen/migrate/cores.hpp>
#include <codegen/migrate/escape_runtime_emitter.hpp>
#include <codegen/migrate/hop_emitter.hpp>
#include <codegen/migrate/rust_text.hpp>
#include <codegen/support/rust_syntax/printer.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::transform {

namespace {

using migrate_text::fill;

// Builds a cargo package that replays a range of version hops in one program. generate checks the
// plan, then collects the version cores, the authored bodies, `src/main.rs` and the manifest; the
// first error is returned in place of a package. schemas and hops run in parallel, schemas[i] and
// schemas[i + 1] being the two ends of hops[i], and the emitters index them on the strength of
// check_plan. In the generated program main calls run, which chains the hop functions through a
// work directory.
std::optional<CodegenError> check_plan(const TransformPlan& plan) {
    // One schema with no hops would satisfy the size rule below, so the empty range needs its own
    // test. Without it, run would rename `__step_0`, which no step declares.
    if (plan.hops.empty())
        return CodegenError::generation("transformer range is empty (from == to): nothing to migrate");
    if (plan.schemas.size() != plan.hops.size() + 1)
        return CodegenError::generation(
            fmt::format("transformer plan is inconsistent: {} version schemas for {} hops (expected {} schemas)",
                        plan.schemas.size(), plan.hops.size(), plan.hops.size() + 1));
    for (std::size_t i = 0; i < plan.hops.size(); ++i) {
        const TransformHop& hop = plan.hops[i];
        const std::uint32_t version = plan.schemas[i].version;
        // Versions 3, 4, 5 need the hops 3 to 4 and 4 to 5; a hop from 3 to 5 is refused. The sum
        // is done in 64 bits because in 32 bits the highest version plus one would wrap to 0 and
        // accept a hop to version 0.
        if (version != hop.from || plan.schemas[i + 1].version != hop.to ||
            static_cast<std::uint64_t>(hop.to) != static_cast<std::uint64_t>(version) + 1)
            return CodegenError::generation(fmt::format(
                "transformer hop {} (v{}\u2192v{}) does not match the contiguous serial version sequence (C1 \u2014 "
                "never a synthesized jump)",
                i, hop.from, hop.to));
    }
    return std::nullopt;
}

std::string emit_main_fn(std::uint32_t from, std::uint32_t to) {
    // In the raw string `\n` stays a backslash and a letter, which the Rust compiler then reads as
    // a line break; only the two versions are filled in here.
    const std::string usage = fmt::format(
        R"(BrintDB migration transformer (format v{} -> v{})\nusage: <this-bin> <src-data-dir> <dest-data-dir>)", from, to);
    // The four placeholders are left for the generated println!, which fills them with source,
    // destination, origin version and final version.
    return migrate_text::emit_entry_main(usage, R"(\u{2713} migrated {:?} -> {:?} (format v{} -> v{}))",
                                         "migration failed: {}", from, to);
}

}  // namespace

std::string transformer_manifest(std::string_view package_name) {
    const std::string name(package_name);
    // The dependencies text opens its own TOML table, so it must come last: a key added after it
    // would belong to that table.
    return "[package]\n"
           "name = \"" + name + "\"\n"
           "version = \"0.0.0\"\n"
           "edition = \"2024\"\n"
           "\n"
           "# The offline BrintDB migration transformer. Compiled once for a fixed\n"
           "# origin->destination version range, run against data-at-rest with the app stopped.\n"
           "[[bin]]\n"
           "name = \"" + name + "\"\n"
           "path = \"src/main.rs\"\n"
           "\n" +
           std::string(package_dependencies());
}

std::string emit_run_fn(const std::vector<TransformHop>& hops) {
    std::string steps;
    // For hops 1 to 2 and 2 to 3, the steps are `transform_v1_to_v2(__src, &__step_1)` and
    // `transform_v2_to_v3(&__step_1, &__step_2)`, writing to `v2` and `v3` in the work directory.
    // Each hop reads what the one before it committed.
    for (std::size_t k = 1; k <= hops.size(); ++k) {
        const TransformHop& hop = hops[k - 1];
        const std::string input = k == 1 ? "__src" : fmt::format("&__step_{}", k - 1);
        steps += fmt::format("let __step_{} = __work.join(\"v{}\");\n", k, hop.to);
        steps += fmt::format("transform_v{}_to_v{}({}, &__step_{})?;\n", hop.from, hop.to, input, k);
    }
    // The work directory sits beside the destination because a rename cannot cross file systems. A
    // bare destination such as `out` has an empty parent, hence the fallback to `.`. Leftovers of
    // an earlier run are removed first, so no hop opens half-written data. An existing but empty
    // destination is accepted. `$last$` is the hop count, so only the final step is published, and
    // the others go with the work directory.
    return fill(R"rs(
/// Replay the fixed embedded version sequence over a src→dest data dir.
/// Each hop writes an intermediate destination-version dir under a work
/// dir; the fully-materialized final dir is atomic-renamed into place at
/// the end (all-or-nothing at the range level — the retained source dir
/// is the rollback). A crash mid-replay leaves either the pristine
/// source or a cleanly-versioned intermediate the app refuses (DV-6).
fn run(__src: &std::path::Path, __final_dst: &std::path::Path) -> ::std::result::Result<(), String> {
    if __final_dst.exists() {
        if let Ok(mut __entries) = std::fs::read_dir(__final_dst) {
            if __entries.next().is_some() {
                return Err(format!("destination {:?} exists and is non-empty; refusing to \
                             overwrite (the retained source dir is your rollback)", __final_dst));
            }
        }
    }
    let __parent = match __final_dst.parent() {
        Some(__p) if !__p.as_os_str().is_empty() => __p.to_path_buf(),
        _ => std::path::PathBuf::from("."),
    };
    let __work = __parent.join(".brintdb-transform-work");
    let _ = std::fs::remove_dir_all(&__work);
    std::fs::create_dir_all(&__work).map_err(|e| format!("mkdir work: {}", e))?;
    $steps$
    if let Some(__p) = __final_dst.parent() {
        if !__p.as_os_str().is_empty() {
            let _ = std::fs::create_dir_all(__p);
        }
    }
    std::fs::rename(&__step_$last$, __final_dst).map_err(|e| format!("atomic publish rename failed: {}", e))?;
    let _ = std::fs::remove_dir_all(&__work);
    Ok(())
}
)rs",
                {{"steps", steps}, {"last", std::to_string(hops.size())}});
}

std::expected<std::string, CodegenError> emit_main_rs(const TransformPlan& plan) {
    // fill reports template mistakes by throwing; this wrapper turns them into the returned error.
    return support::catch_template_errors([&]() -> std::expected<std::string, CodegenError> {
        std::string text = "#![allow(warnings)]\n";
        // Each `mod` line here and below needs a file of the same name, which generate adds to the
        // package.
        for (const VersionSchema& entry : plan.schemas) text += fmt::format("mod v{};\n", entry.version);
        bool escape = false;
        for (const TransformHop& hop : plan.hops) {
            if (hop.authored_body) text += fmt::format("mod authored_{};\n", hop.id);
            escape = escape || hop.escape_program.has_value();
        }
        // Written once however many hops use it, since a second definition of `__Escape` would not
        // compile.
        if (escape) text += emit_escape_runtime();
        for (std::size_t i = 0; i < plan.hops.size(); ++i)
            text += emit_hop_fn(plan.hops[i], *plan.schemas[i].schema, *plan.schemas[i + 1].schema);
        text += emit_run_fn(plan.hops);
        text += emit_main_fn(plan.schemas.front().version, plan.schemas.back().version);
        // The joined text is parsed as a whole, so a malformed piece from one of the emitters
        // surfaces here as an error and not when the package is built.
        auto printed = rust_syntax::format_source(std::move(text));
        if (!printed)
            return std::unexpected(
                CodegenError::generation("transformer main.rs parse: " + printed.error().message()));
        return std::move(*printed);
    });
}

std::expected<TransformPackage, CodegenError> TransformGenerator::generate(const TransformPlan& plan,
                                                                          std::string_view package_name) {
    if (auto refused = check_plan(plan)) return std::unexpected(std::move(*refused));
    TransformPackage package;
    package.name = std::string(package_name);
    std::vector<migrate_cores::CoreRequest> requests;
    for (const VersionSchema& entry : plan.schemas) requests.push_back({entry.schema, entry.version, 2});
    auto cores = migrate_cores::emit_cores(requests);
    // Results come back in request order, so index i names both the core and its version. The
    // first failed core in that order decides the error returned.
    for (std::size_t i = 0; i < cores.size(); ++i) {
        if (!cores[i]) return std::unexpected(std::move(cores[i].error()));
        package.files.emplace_back(fmt::format("src/v{}.rs", plan.schemas[i].version), std::move(*cores[i]));
    }
    // The id forms both this file name and the `mod authored_` line in `src/main.rs`, so hops with
    // a body need distinct ids.
    for (const TransformHop& hop : plan.hops)
        if (hop.authored_body) package.files.emplace_back(fmt::format("src/authored_{}.rs", hop.id), *hop.authored_body);
    auto main_rs = emit_main_rs(plan);
    if (!main_rs) return std::unexpected(std::move(main_rs.error()));
    package.files.emplace_back("src/main.rs", std::move(*main_rs));
    package.manifest = transformer_manifest(package_name);
    return package;
}

}  // namespace brintdb::codegen::transform
