/*
 * Runs the writers a command selects and stores the packages they plan. Target names are put into
 * one fixed order and each is dispatched to its writer, which reads the shared context and adds to
 * the package plan, the list of written files or both. Storing the plan in the build cache is a
 * separate step that needs the filled plan, so it comes after the writers. The first error ends a
 * step, and files already written stay in place.
 */
#include <algorithm>

#include <fmt/format.h>

#include <codegen/support/superseded_package.hpp>

#include "brintdb/generate/files.hpp"
#include "brintdb/generate/generators.hpp"
#include "brintdb/generate/writers.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::generate {

namespace gen = generators;

namespace {

// The writing order of target `all`; the first five are its default.
constexpr std::string_view kWriterOrder[] = {"rust",     "typescript", "api",        "openapi", "stubs",
                                             "wasm",     "ffi",        "rust-sdk",   "python-sdk",
                                             "go-sdk",   "napi",       "pyo3",       "go"};
// Counts the defaults at the head of the table, index 0 `rust` to index 4 `stubs`; a default added
// or moved there has to keep this in step.
constexpr std::size_t kBaseWriters = 5;

// A name without a branch succeeds and writes nothing, so an entry added to the table needs a
// branch here as well.
CliResult<> run_writer(std::string_view name, const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written) {
    if (name == "rust") return write_core_package(ctx, plan, written);
    if (name == "typescript") return write_typescript_artifact(ctx, written);
    if (name == "api") return write_server_package(ctx, plan, written);
    if (name == "openapi") return write_openapi_artifact(ctx, written);
    if (name == "stubs") return write_stubs_artifact(ctx, written);
    if (name == "wasm") return write_wasm_package(ctx, plan, written);
    if (name == "ffi") return write_ffi_package(ctx, plan, written, false);
    if (name == "rust-sdk") return write_rust_sdk(ctx, written);
    if (name == "python-sdk") return write_python_sdk(ctx, written);
    if (name == "go-sdk") return write_go_sdk(ctx, written);
    if (name == "napi") return write_napi_package(ctx, plan, written);
    if (name == "pyo3") return write_pyo3_package(ctx, plan, written);
    if (name == "go") return write_go_binding(ctx, plan, written);
    return {};
}

}  // namespace

CliResult<> write_openapi_artifact(const GenerateContext& ctx, WrittenFiles& written) {
    auto generated = gen::OpenApiGenerator::generate_with_config(*ctx.schema, ctx.gen_config);
    if (!generated) return fail(codegen_error_message(generated.error()));
    const path target = ctx.output_dir / "openapi.json";
    if (auto ok = write_file(target, generated->content); !ok) return ok;
    // Recorded only after the write succeeded, and also when the file was already up to date. The
    // content is moved last because the write still needs it.
    written.push_back({target, std::move(generated->content), std::move(generated->description)});
    return {};
}

CliResult<> write_typescript_artifact(const GenerateContext& ctx, WrittenFiles& written) {
    auto generated = gen::TypeScriptGenerator::generate(*ctx.schema);
    if (!generated) return fail(codegen_error_message(generated.error()));
    const path target = ctx.output_dir / "types.ts";
    if (auto ok = write_file(target, generated->content); !ok) return ok;
    written.push_back({target, std::move(generated->content), std::move(generated->description)});
    // The npm writer is not handed `written`, so this function records only `types.ts`.
    return write_npm_sdk(ctx.output_dir);
}

CliResult<> write_stubs_artifact(const GenerateContext& ctx, WrittenFiles& written) {
    auto generated = gen::StubGenerator::generate(*ctx.schema);
    const path dir = ctx.output_dir / "stubs";
    if (auto ok = create_dirs(dir); !ok) return ok;
    const path target = dir / "README.md";
    if (auto ok = write_file(target, generated.content); !ok) return ok;
    written.push_back({target, std::move(generated.content), std::move(generated.description)});
    return {};
}

// Walks the table and not the request, so order and repeats in the request do not matter: `go`,
// `rust`, `go` gives `rust`, `go`. No list selects the five defaults, while an empty list selects
// nothing. Names outside the table are dropped, `all` among them, so it has to be expanded
// beforehand.
std::vector<std::string> selected_writers(const std::optional<std::vector<std::string>>& targets) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < std::size(kWriterOrder); ++i) {
        const std::string_view name = kWriterOrder[i];
        bool listed = targets && std::find(targets->begin(), targets->end(), name) != targets->end();
        if (listed || (!targets && i < kBaseWriters)) out.emplace_back(name);
    }
    return out;
}

CliResult<> write_output_artifacts(const GenerateContext& ctx, const std::optional<std::vector<std::string>>& targets,
                                   PackagePlan& plan, WrittenFiles& written) {
    for (const auto& name : selected_writers(targets)) {
        if (auto ok = run_writer(name, ctx, plan, written); !ok) return ok;
    }
    return {};
}

// Visits four packages with two files each and replaces only files that exist as readable UTF-8.
CliResult<> write_superseded_notices(const path& output_dir) {
    for (std::string_view package : {"ffi", "napi", "pyo3", "replica"}) {
        const std::string notice = codegen::superseded_package_notice(package);
        for (std::string_view file : {"lib.rs", "database.rs"}) {
            const path target = output_dir / package / "src" / file;
            auto text = read_text(target);
            // A file that is absent is not created, and one that already holds the notice is
            // skipped, so a second run gives no further warnings.
            if (!text || *text == notice) continue;
            if (auto ok = write_file(target, notice); !ok) return ok;
            ui::warning(fmt::format("superseded {} — the `{}` package moved into the BrintDB build cache",
                                    display(target), package));
        }
    }
    return {};
}

// Paths are relative to the package directory: `src/lib.rs` of the Ffi kind lands in
// `ffi/src/lib.rs` below the member directory. Files that an earlier run left there and this
// package no longer lists are not removed.
CliResult<> write_cache_package(const path& member_dir, const PlannedPackage& package) {
    const path dir = member_dir / std::string(dir_name(package.kind));
    for (const auto& [file, content] : package.files) {
        if (auto ok = write_file(dir / file, content); !ok) return ok;
    }
    ui::detail(fmt::format("  ✓ {} (cache package)", display(dir)));
    return {};
}

CliResult<> write_package_plan(const path& member_dir, const PackagePlan& plan) {
    // Without a core package nothing is stored, even if others are planned, and the call still
    // succeeds. Otherwise the core goes first, then the server, then the rest in planning order.
    if (!plan.core) return {};
    if (auto ok = write_cache_package(member_dir, *plan.core); !ok) return ok;
    if (plan.server) {
        if (auto ok = write_cache_package(member_dir, *plan.server); !ok) return ok;
    }
    for (const auto& package : plan.packages) {
        if (auto ok = write_cache_package(member_dir, package); !ok) return ok;
    }
    return {};
}

}  // namespace brintdb::generate
