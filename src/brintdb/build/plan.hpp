#pragma once

// What `brintdb build` decides before a compiler runs: the cargo runs, their
// shell rendering for `--plan`, and the checks of the workspace metadata.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "brintdb/error.hpp"
#include "brintdb/project/naming.hpp"

namespace brintdb::driver {

struct BuildPackage {
    std::string name;  // the cargo package name given to -p
    naming::PackageKind kind;
};

// One cargo run; the program is always `cargo` from the search path.
struct Invocation {
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env;
    // The run compiles the standard library from source (see wasm_toolchain).
    bool builds_std = false;

    std::string command_line() const;
    std::vector<std::string> packages() const;
};

inline constexpr std::string_view wasm_triple = "wasm32-unknown-unknown";

// One run for the host packages, then one for the WebAssembly package.
std::vector<Invocation> plan(const std::filesystem::path& cache_root, const std::vector<BuildPackage>& packages,
                             bool release);

// A single argument as a POSIX shell would read it back.
std::string shell_quote(const std::string& arg);

CliResult<nlohmann::json> cargo_metadata(const std::filesystem::path& cache_root);
CliResult<std::filesystem::path> target_directory(const std::filesystem::path& cache_root);
std::optional<std::string> duplicate_artifact_names(const nlohmann::json& metadata);
CliResult<> assert_no_duplicate_artifact_names(const std::filesystem::path& cache_root);

}  // namespace brintdb::driver
