#pragma once

// Which compiler builds the WebAssembly package. The plan's cargo arguments
// never change; where the host toolchain lacks the wasm32 standard library
// but Debian's web toolchain (rustc with the standard library's sources) is
// installed, the wasm run compiles std itself with that rustc.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brintdb/build/plan.hpp"
#include "brintdb/error.hpp"

namespace brintdb::driver {

// The compiler that builds std for wasm32, and the linker for its output.
struct BuildStdRecipe {
    std::filesystem::path rustc;
    std::filesystem::path linker;
};

// None when the host sysroot has the wasm32 standard library or when the
// other rustc's sysroot holds no standard-library sources.
std::optional<BuildStdRecipe> choose_build_std(const std::filesystem::path& host_sysroot, std::string_view host_triple,
                                               const std::filesystem::path& web_rustc,
                                               const std::optional<std::filesystem::path>& web_sysroot);

// The lines the cache's cargo configuration gains for the recipe.
std::string build_std_config(const BuildStdRecipe& recipe);

// Adds `RUSTC` and `RUSTC_BOOTSTRAP` to every wasm32 run.
void apply_build_std(const BuildStdRecipe& recipe, std::vector<Invocation>& invocations);

// For a plan with a wasm32 run: asks the host and the system rustc, and when
// the recipe applies, appends its configuration to the cache's
// `.cargo/config.toml` and sets the runs' environment.
CliResult<> prepare_wasm_toolchain(const std::filesystem::path& cache_root, std::vector<Invocation>& invocations);

}  // namespace brintdb::driver
