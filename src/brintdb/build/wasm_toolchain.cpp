/*
 * Decides whether the wasm32 runs of a plan must compile the standard library themselves, and sets
 * them up for it. The sysroots of the host rustc and of the system one are compared to get a
 * recipe; that recipe becomes text at the end of the cache's cargo configuration and environment
 * entries on the wasm32 runs. A plan without such a run, or a host that already has the library,
 * is left untouched.
 */
#include "brintdb/build/wasm_toolchain.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "brintdb/build/execute.hpp"
#include "brintdb/build/process.hpp"
#include "brintdb/project/paths.hpp"

namespace brintdb::driver {

namespace fs = std::filesystem;

namespace {

// Debian's web toolchain installs its rustc here; rustup's stays on PATH.
constexpr std::string_view kWebRustc = "/usr/bin/rustc";

// Matches the flag and its value as two neighbouring arguments. Writing the bound as i + 1 < size
// also keeps an empty list from wrapping below zero.
bool targets_wasm(const Invocation& inv) {
    for (std::size_t i = 0; i + 1 < inv.args.size(); ++i)
        if (inv.args[i] == "--target" && inv.args[i + 1] == wasm_triple) return true;
    return false;
}

std::optional<fs::path> sysroot_of(const std::string& rustc) {
    auto run = process::capture(rustc, {"--print", "sysroot"}, {});
    if (!run.succeeded()) return std::nullopt;
    std::string text(run.out.begin(), run.out.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // An empty answer must not become a path: joined with lib/rustlib it would be looked up
    // relative to the working directory.
    if (text.empty()) return std::nullopt;
    return fs::path(text);
}

// Makes a TOML basic string, where a bare quote or backslash would change the meaning: a"b becomes
// "a\"b".
std::string toml_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::optional<BuildStdRecipe> choose_build_std(const fs::path& host_sysroot, std::string_view host_triple,
                                               const fs::path& web_rustc,
                                               const std::optional<fs::path>& web_sysroot) {
    std::error_code ec;
    if (fs::is_directory(host_sysroot / "lib" / "rustlib" / wasm_triple, ec)) return std::nullopt;
    if (!web_sysroot || !fs::is_directory(*web_sysroot / "lib" / "rustlib" / "src" / "rust" / "library", ec))
        return std::nullopt;
    // The compiler comes from one toolchain and the linker from the other: a host sysroot
    // /opt/rust with triple x86_64-unknown-linux-gnu gives
    // /opt/rust/lib/rustlib/x86_64-unknown-linux-gnu/bin/rust-lld.
    return BuildStdRecipe{web_rustc, host_sysroot / "lib" / "rustlib" / std::string(host_triple) / "bin" / "rust-lld"};
}

std::string build_std_config(const BuildStdRecipe& recipe) {
    return fmt::format(
        "\n# The host toolchain has no wasm32 standard library: the wasm run builds std\n"
        "# from the sources of {} (with RUSTC_BOOTSTRAP=1 in its environment only).\n"
        "[unstable]\nbuild-std = [\"std\", \"panic_abort\"]\n\n[target.{}]\nlinker = {}\n",
        paths::lossy(recipe.rustc), wasm_triple, toml_quoted(paths::lossy(recipe.linker)));
}

void apply_build_std(const BuildStdRecipe& recipe, std::vector<Invocation>& invocations) {
    for (auto& inv : invocations) {
        if (!targets_wasm(inv)) continue;
        inv.env.emplace_back("RUSTC", paths::lossy(recipe.rustc));
        inv.env.emplace_back("RUSTC_BOOTSTRAP", "1");
        inv.builds_std = true;
    }
}

CliResult<> prepare_wasm_toolchain(const fs::path& cache_root, std::vector<Invocation>& invocations) {
    if (std::none_of(invocations.begin(), invocations.end(), targets_wasm)) return {};
    auto host_sysroot = sysroot_of("rustc");
    // Without an answer the target check and cargo report the problem.
    if (!host_sysroot) return {};
    auto triple = host_triple();
    if (!triple) return {};
    std::error_code ec;
    std::optional<fs::path> web_sysroot;
    if (fs::exists(fs::path(kWebRustc), ec)) web_sysroot = sysroot_of(std::string(kWebRustc));
    auto recipe = choose_build_std(*host_sysroot, *triple, fs::path(kWebRustc), web_sysroot);
    if (!recipe) return {};
    const fs::path config = cache_root / ".cargo" / "config.toml";
    // Appending keeps the settings already in the file. It also means one call per freshly written
    // file, since TOML does not allow the [unstable] table to be defined twice.
    std::ofstream out(config, std::ios::binary | std::ios::app);
    out << build_std_config(*recipe);
    // A failed open shows up here too, because the stream then stays in its failed state.
    // Returning now leaves the runs without the environment that relies on this configuration.
    if (!out.flush()) return fail(CliError::Io(config.string(), std::make_error_code(std::errc::io_error)));
    apply_build_std(*recipe, invocations);
    return {};
}

}  // namespace brintdb::driver
