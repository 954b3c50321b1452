/*
 * Turns the schema into Rust packages and records them in a PackagePlan. The core package comes
 * first: the server and binding writers call write_core_package before their own generator, and a
 * plan that already holds a package makes its writer return early, so writers can run in differing
 * orders and more than once. Core and server text also goes to the output directory and the
 * written list, while the FFI, napi, PyO3 and wasm crates go into the plan alone. The wasm writer
 * adds a TypeScript client and a worker script on disk.
 */
#include <fmt/format.h>

#include <codegen/api/server_main.hpp>
#include <codegen/bindings/build_scripts.hpp>
#include <codegen/rust/core_reexports.hpp>
#include <codegen/rust/rust_generator.hpp>
#include <codegen/support/heap_trim.hpp>

#include "brintdb/generate/files.hpp"
#include "brintdb/generate/generators.hpp"
#include "brintdb/generate/manifests.hpp"
#include "brintdb/generate/writers.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::generate {

namespace gen = generators;

namespace {

// Takes the list by value so that each content string, possibly a whole generated library, is
// moved and not copied. The names are views and are copied into owned strings. Order is kept.
std::vector<PackageFile> collect_core_files(std::vector<std::pair<std::string_view, std::string>> files) {
    std::vector<PackageFile> out;
    out.reserve(files.size());
    for (auto& [file, content] : files) out.emplace_back(std::string(file), std::move(content));
    return out;
}

struct Names {
    std::string package;
    std::string core;
};

// Pairs the package's own name with the core's, since the manifests built from them take both.
// Either name can be refused by checked_package_name; the first refusal is returned and no
// half-filled Names gets out.
CliResult<Names> names_for(const GenerateContext& ctx, PackageDir kind) {
    auto package = checked_package_name(ctx.names.app_name, dir_name(kind));
    if (!package) return fail(std::move(package.error()));
    auto core = checked_package_name(ctx.names.app_name, dir_name(PackageDir::Core));
    if (!core) return fail(std::move(core.error()));
    return Names{std::move(*package), std::move(*core)};
}

}  // namespace

CliResult<> write_core_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written) {
    // core_source doubles as the "already done" mark. It is set as the last step, so a call that
    // failed earlier leaves it empty and a later call generates again.
    if (plan.core_source) return {};
    auto core_name = checked_package_name(ctx.names.app_name, dir_name(PackageDir::Core));
    if (!core_name) return fail(std::move(core_name.error()));
    auto generated = codegen::rust::RustGenerator::generate_with_config(*ctx.schema, ctx.schema_version, ctx.gen_config);
    // The formatting threads free their syntax trees into arenas of their
    // own; hand those pages back before the copies of the text are made.
    codegen::trim_heap();
    if (!generated) return fail(codegen_error_message(generated.error()));
    std::string library = std::move(generated->content);
    // Appended before anything is stored, so database.rs, the planned core files and core_source
    // all start from the same text, re-exports included.
    library += codegen::rust::core_reexports();
    const path target = ctx.output_dir / "database.rs";
    if (auto ok = write_file(target, library); !ok) return ok;
    PlannedPackage core;
    core.kind = PackageDir::Core;
    // Must run while library still holds its text: the SharedText built below takes the string
    // over.
    core.files = collect_core_files(CorePackage::files(*core_name, ctx.gen_config, library));
    plan.core = std::move(core);
    // One text for the list of written files and the plan: a large core is
    // not held three times over.
    SharedText source(std::move(library));
    // The list gets a copy of the handle here and the plan takes the handle itself on the next
    // line. Swapping the two would record a moved-from source.
    written.push_back({target, source, generated->description});
    plan.core_source = std::move(source);
    return {};
}

CliResult<> write_server_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written) {
    if (plan.server_source) return {};
    // Puts the core into the plan before the server. It returns at once when an earlier writer has
    // done so, and its error ends this writer before api.rs is touched.
    if (auto core = write_core_package(ctx, plan, written); !core) return core;
    auto names = names_for(ctx, PackageDir::Server);
    if (!names) return fail(std::move(names.error()));
    auto generated = gen::ApiGenerator::generate_with_config(*ctx.schema, ctx.gen_config);
    if (!generated) return fail(codegen_error_message(generated.error()));
    const path target = ctx.output_dir / "api.rs";
    if (auto ok = write_file(target, generated->content); !ok) return ok;
    PlannedPackage server;
    server.kind = PackageDir::Server;
    server.files.emplace_back("Cargo.toml", ServerPackage::cargo_toml(names->package, names->core));
    // The content is needed four times: the file on disk, this package, server_source and the
    // written list. The first three leave it intact and only the last moves it, so a new use has
    // to go above that push_back.
    server.files.emplace_back("src/api.rs", generated->content);
    server.files.emplace_back("src/main.rs", codegen::api::server_main());
    plan.server = std::move(server);
    plan.server_source = generated->content;
    written.push_back({target, std::move(generated->content), std::move(generated->description)});
    return {};
}

// Adds one package with its manifest, its src/lib.rs and at most one further file. It doesn't look
// for an entry of the same kind; the writers below check plan.find first, which keeps each of
// their kinds to a single entry.
void write_package_files(PackagePlan& plan, PackageDir kind, std::string manifest, std::string library,
                         std::optional<PackageFile> extra) {
    PlannedPackage package;
    package.kind = kind;
    package.files.emplace_back("Cargo.toml", std::move(manifest));
    package.files.emplace_back("src/lib.rs", std::move(library));
    if (extra) package.files.push_back(std::move(*extra));
    plan.packages.push_back(std::move(package));
}

CliResult<> write_ffi_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written,
                              bool as_dependency) {
    // Set before the early return on purpose. If the Go binding has already planned this package
    // as a dependency, a later direct request finds it in the plan but must still raise the flag.
    // A dependency call leaves the flag as it was, so it never cancels an earlier request.
    if (!as_dependency) plan.ffi_requested = true;
    if (plan.find(PackageDir::Ffi)) return {};
    if (auto core = write_core_package(ctx, plan, written); !core) return core;
    auto generated = gen::FfiGenerator::generate(*ctx.schema, ctx.names.symbol_prefix);
    if (!generated) return fail(codegen_error_message(generated.error()));
    auto names = names_for(ctx, PackageDir::Ffi);
    if (!names) return fail(std::move(names.error()));
    // Reached only after both the generator and the name check succeeded, so a failure leaves no
    // FFI entry that would make the next call return early.
    write_package_files(plan, PackageDir::Ffi, gen::FfiGenerator::cargo_toml(names->package, names->core),
                        std::move(generated->content), std::nullopt);
    return {};
}

CliResult<> write_napi_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written) {
    if (plan.find(PackageDir::Napi)) return {};
    if (auto core = write_core_package(ctx, plan, written); !core) return core;
    auto generated = gen::NapiGenerator::generate(*ctx.schema);
    if (!generated) return fail(codegen_error_message(generated.error()));
    auto names = names_for(ctx, PackageDir::Napi);
    if (!names) return fail(std::move(names.error()));
    // Same steps as the FFI writer, with a build.rs as the extra file. The script is a fixed text
    // that takes nothing from the schema.
    write_package_files(plan, PackageDir::Napi, gen::NapiGenerator::cargo_toml(names->package, names->core),
                        std::move(generated->content), PackageFile{"build.rs", std::string(codegen::bindings::napi_build_script())});
    return {};
}

CliResult<> write_pyo3_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written) {
    if (plan.find(PackageDir::Pyo3)) return {};
    if (auto core = write_core_package(ctx, plan, written); !core) return core;
    auto generated = gen::PyO3Generator::generate(*ctx.schema);
    if (!generated) return fail(codegen_error_message(generated.error()));
    auto names = names_for(ctx, PackageDir::Pyo3);
    if (!names) return fail(std::move(names.error()));
    write_package_files(plan, PackageDir::Pyo3, gen::PyO3Generator::cargo_toml(names->package, names->core),
                        std::move(generated->content), PackageFile{"build.rs", std::string(codegen::bindings::pyo3_build_script())});
    return {};
}

// Works in two halves: the crate goes into the plan, then the browser side is written under
// replica/client in the output directory.
CliResult<> write_wasm_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written) {
    if (plan.find(PackageDir::Wasm)) return {};
    if (auto core = write_core_package(ctx, plan, written); !core) return core;
    auto generated = gen::WasmGenerator::generate(*ctx.schema);
    if (!generated) return fail(codegen_error_message(generated.error()));
    auto names = names_for(ctx, PackageDir::Wasm);
    if (!names) return fail(std::move(names.error()));
    write_package_files(plan, PackageDir::Wasm, gen::WasmGenerator::cargo_toml(names->package, names->core),
                        std::move(generated->content), std::nullopt);
    const path client_dir = ctx.output_dir / "replica" / "client";
    if (auto ok = create_dirs(client_dir); !ok) return ok;
    auto client = gen::WasmGenerator::generate_client(*ctx.schema);
    if (!client) return fail(codegen_error_message(client.error()));
    const path client_path = client_dir / "replica-client.ts";
    if (auto ok = write_file(client_path, client->content); !ok) return ok;
    // The content is moved only after write_file has used it.
    written.push_back({client_path, std::move(client->content), std::move(client->description)});
    const path worker = client_dir / "replica-worker.js";
    // The worker script takes the generator config but not the schema. It is announced on the
    // console here and isn't added to the written list.
    if (auto ok = write_file(worker, gen::WasmGenerator::worker_bootstrap_with_config(ctx.gen_config)); !ok) return ok;
    ui::info(fmt::format("  ✓ {} (static worker bootstrap)", display(worker)));
    return {};
}

}  // namespace brintdb::generate
