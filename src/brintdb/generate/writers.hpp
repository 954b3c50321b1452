#pragma once

// The writers of a generate run. Each writes its committed files under the
// context's work directory, records every committed generated file in the
// written list, records build-cache packages only in the plan, and returns
// success or the first error.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brintdb/error.hpp"
#include "brintdb/generate/context.hpp"
#include "brintdb/generate/generators.hpp"

namespace brintdb::generate {

// Build-cache packages.
CliResult<> write_core_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written);
CliResult<> write_server_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written);
CliResult<> write_ffi_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written,
                              bool as_dependency);
CliResult<> write_napi_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written);
CliResult<> write_pyo3_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written);
CliResult<> write_wasm_package(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written);
void write_package_files(PackagePlan& plan, PackageDir kind, std::string manifest, std::string library,
                         std::optional<PackageFile> extra);

// Writes a generator's text to `target` and records it as written; the
// generator's error as a code-generation error.
CliResult<> write_generated(const std::filesystem::path& target, generators::Generated generated, WrittenFiles& written);

// Fingerprints and consumer shims.
std::vector<PackageFile> collect_package_paths(std::string_view dir, const std::vector<PackageFile>& files);
std::optional<std::string> package_fingerprint(PackagePlan& plan, PackageDir kind);
std::optional<std::string> write_fingerprint_file(PackagePlan& plan, PackageDir kind);
CliResult<> write_binding_shims(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written);
CliResult<> write_binding_package_json(const std::filesystem::path& dir);
extern const std::string_view kGitignore;

// Client SDKs, the Go binding and the npm scaffolds.
CliResult<> write_go_binding(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written);
CliResult<> write_go_sdk(const GenerateContext& ctx, WrittenFiles& written);
CliResult<> write_rust_sdk(const GenerateContext& ctx, WrittenFiles& written);
CliResult<> write_python_sdk(const GenerateContext& ctx, WrittenFiles& written);
CliResult<> write_npm_sdk(const std::filesystem::path& dir);

// The output directory and the build cache.
CliResult<> write_openapi_artifact(const GenerateContext& ctx, WrittenFiles& written);
CliResult<> write_typescript_artifact(const GenerateContext& ctx, WrittenFiles& written);
CliResult<> write_stubs_artifact(const GenerateContext& ctx, WrittenFiles& written);
// The names target `all` selects from the configured list, in writing order.
std::vector<std::string> selected_writers(const std::optional<std::vector<std::string>>& targets);
CliResult<> write_output_artifacts(const GenerateContext& ctx, const std::optional<std::vector<std::string>>& targets,
                                   PackagePlan& plan, WrittenFiles& written);
CliResult<> write_superseded_notices(const std::filesystem::path& output_dir);
CliResult<> write_package_plan(const std::filesystem::path& member_dir, const PackagePlan& plan);
CliResult<> write_cache_package(const std::filesystem::path& member_dir, const PlannedPackage& package);

}  // namespace brintdb::generate
