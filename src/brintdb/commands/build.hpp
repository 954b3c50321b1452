#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brintdb/build/plan.hpp"
#include "brintdb/build/report.hpp"
#include "brintdb/error.hpp"
#include "brintdb/cache/reporting.hpp"
#include "brintdb/config/records.hpp"

namespace brintdb::commands::build {

// What the dispatcher hands to `build` after its preparation chain.
struct BuildRequest {
    std::optional<std::string> target;  // removed: refused by name
    std::string output;  // --output, else the configured output resolved
    std::optional<std::string> report;
    std::optional<std::string> print_artifact;
    bool release = true;
    bool no_api = false;
    bool plan = false;
    std::string schema;  // the schema path found, as text
    targets::ResolvedTargets targets;
    config::GenConfig gen_config;
    std::filesystem::path project_dir;  // the project's cache workspace
    std::filesystem::path member_dir;   // this app's build-cache member
    std::optional<std::filesystem::path> rust_package;
    // Re-synchronises and prunes the cache after each generation.
    std::optional<cache::PruneHook> prune;
};

CliResult<> run(BuildRequest request);

std::vector<driver::BuildPackage> plan_packages(const std::filesystem::path& member_dir,
                                                const std::filesystem::path& schema,
                                                const std::vector<naming::PackageKind>& declared);
void print_plan(const std::vector<driver::BuildPackage>& packages, const std::vector<driver::Invocation>& invocations);
CliResult<driver::BuildReport> collect_artifacts(const std::filesystem::path& workspace_root,
                                                 const std::filesystem::path& member_dir, bool release,
                                                 const std::vector<driver::BuildPackage>& packages,
                                                 const std::vector<driver::Invocation>& invocations,
                                                 const std::vector<driver::BuiltArtifact>& built);
CliResult<> write_report(const driver::BuildReport& report, const std::string& destination);

}  // namespace brintdb::commands::build
