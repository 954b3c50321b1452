#pragma once

// The pieces of `brintdb generate` that only the command uses: the app names
// of a run and the in-tree copy of the core package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <codegen/gen_config.hpp>

#include "brintdb/error.hpp"
#include "brintdb/generate/context.hpp"

namespace brintdb::commands::generate {

// The name recorded in the build-cache member, else the name of a project "local".
brintdb::generate::AppNames resolve_app_names(const std::optional<std::filesystem::path>& member_dir,
                                              const std::filesystem::path& schema);

// Refuses an in-tree package inside the build cache.
CliResult<> check_rust_package_placement(const std::filesystem::path& rust_package);

CliResult<std::vector<std::filesystem::path>> write_in_tree_files(
    const std::filesystem::path& dir, const std::vector<std::pair<std::string_view, std::string>>& files);

CliResult<> place_rust_package(const std::filesystem::path& rust_package, std::string_view core_name,
                               const codegen::GenConfig& config, const std::string& library);

// Missing, then stale paths of the in-tree package; never fails.
std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> check_rust_package(
    const std::filesystem::path& rust_package, std::string_view core_name, const codegen::GenConfig& config,
    const std::string& library);

}  // namespace brintdb::commands::generate
