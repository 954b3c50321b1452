/*
 * Finds the runtime packages on disk and makes a build cache compile against them. pin_runtime
 * drives the work in a fixed order: locate the folder, list its packages, keep those the cache's
 * manifests name, write the cargo patch config, copy the lock file, then ask cargo what it
 * resolved and check the answer. Config and lock must both be in place before that question,
 * because cargo reads them while resolving. Each is written under a temporary name in its final
 * folder and renamed, so a reader finds the old or the new content but no partial file.
 */
#include "brintdb/build/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "brintdb/build/process.hpp"
#include "brintdb/project/paths.hpp"

namespace brintdb::driver {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view override_hint =
    "Set BRINTDB_RUNTIME_DIR to the runtime folder that ships with brintdb (the directory holding brintdb-storage/ "
    "and its sibling packages).";

// The runtime workspace's member that only pins third-party versions into
// its lock; generated code never depends on it.
constexpr std::string_view kPinsPackage = "brintdb-pins";

// The error_code overload does not throw for a path that is missing or cannot be examined; such a
// path counts as having no manifest.
bool has_manifest(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "Cargo.toml", ec);
}

std::string toml_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for values
        // below 0x20 without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            out += fmt::format("\\u{:04X}", u);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// weakly_canonical resolves links and accepts a path whose last parts do not exist. If it fails,
// the path is only made absolute, so callers still get something they can compare.
fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? paths::absolutize(p) : c;
}

// Adds to `names` without clearing it, which lets named_dependencies gather the whole workspace in
// one set.
void add_dependency_names(const toml::table& manifest, std::set<std::string>& names) {
    const auto add_table = [&](const toml::node_view<const toml::node> node) {
        const toml::table* deps = node.as_table();
        if (!deps) return;
        for (const auto& [key, value] : *deps) {
            // `alias = { package = "real-name", ... }` depends on real-name.
            if (const toml::table* spec = value.as_table())
                if (auto package = (*spec)["package"].value<std::string>()) {
                    names.insert(*package);
                    continue;
                }
            names.insert(std::string(key.str()));
        }
    };
    // Each kind of table can stand at the top level or under a target, as in
    // [target.'cfg(unix)'.dependencies], so both places are read.
    for (const char* kind : {"dependencies", "dev-dependencies", "build-dependencies"}) {
        add_table(manifest[kind]);
        if (const toml::table* targets = manifest["target"].as_table())
            for (const auto& [cfg, table] : *targets)
                if (const toml::table* t = table.as_table()) add_table((*t)[kind]);
    }
}

// The packages the member manifests of the workspace at `root` name in any
// dependency table; none when the workspace cannot be read.
std::optional<std::set<std::string>> named_dependencies(const fs::path& root) {
    try {
        auto workspace = toml::parse_file((root / "Cargo.toml").string());
        std::set<std::string> names;
        // The root manifest can be a package as well as a workspace, so its own dependency tables
        // count too.
        add_dependency_names(workspace, names);
        if (const toml::array* members = workspace["workspace"]["members"].as_array()) {
            for (const auto& member : *members) {
                auto path = member.value<std::string>();
                if (!path) continue;
                const fs::path manifest = root / *path / "Cargo.toml";
                if (!has_manifest(manifest.parent_path())) continue;
                add_dependency_names(toml::parse_file(manifest.string()), names);
            }
        }
        return names;
    } catch (const toml::parse_error&) {
        // One unreadable manifest discards the names already gathered. A partial set would look
        // complete and leave out patches, whereas nullopt makes pin_runtime patch every runtime
        // package.
        return std::nullopt;
    }
}

}  // namespace

// Tries the environment variable, then the installed data folder, then the source tree path
// compiled in. A variable that is set but wrong is an error and does not fall through, so a
// mistyped path cannot select another runtime unnoticed; an empty value counts as unset.
CliResult<fs::path> runtime_dir() {
    if (const char* env = std::getenv("BRINTDB_RUNTIME_DIR"); env && *env) {
        fs::path dir(env);
        if (!has_manifest(dir)) {
            return fail(CliError::Build(fmt::format(
                "BRINTDB_RUNTIME_DIR is {}, which holds no runtime workspace (no Cargo.toml there). {}",
                paths::lossy(dir), override_hint)));
        }
        return canonical_or_self(dir);
    }
    std::error_code ec;
    // On Linux this link names the running executable, however it was started.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two parent_path calls remove the file name and its folder. With the program at
        // /usr/bin/brintdb and a data folder of `share`, this gives /usr/share/brintdb/runtime.
        const fs::path installed = exe.parent_path().parent_path() / BRINTDB_INSTALL_DATADIR / "brintdb" / "runtime";
        if (has_manifest(installed)) return canonical_or_self(installed);
    }
    const fs::path source(BRINTDB_SOURCE_RUNTIME_DIR);
    if (has_manifest(source)) return canonical_or_self(source);
    return fail(CliError::Build(
        fmt::format("cannot find BrintDB's runtime packages beside this program or in its source tree. {}", override_hint)));
}

CliResult<std::vector<RuntimePackage>> runtime_packages(const fs::path& dir) {
    std::vector<RuntimePackage> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return fail(CliError::Build(fmt::format("cannot list the runtime folder {}: {}", paths::lossy(dir), ec.message())));
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path manifest = it->path() / "Cargo.toml";
        if (!has_manifest(it->path())) continue;
        try {
            auto table = toml::parse_file(manifest.string());
            auto name = table["package"]["name"].value<std::string>();
            // A manifest without a package name is passed over, as is the pins package, which must
            // not be offered as a patch.
            if (name && *name != kPinsPackage) found.push_back({*name, it->path()});
        } catch (const toml::parse_error&) {
            return fail(CliError::Build(fmt::format("the runtime package manifest {} cannot be read. {}",
                                                    paths::lossy(manifest), override_hint)));
        }
    }
    // An empty list has to fail here, because foreign_runtime_package only examines names on the
    // list and would then accept any resolution.
    if (found.empty()) {
        return fail(CliError::Build(
            fmt::format("the runtime folder {} holds no runtime packages. {}", paths::lossy(dir), override_hint)));
    }
    // Directory order is unspecified; sorting gives patch_config the same text for the same
    // folder.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return found;
}

std::string patch_config(const std::vector<RuntimePackage>& packages) {
    std::string text =
        "# Written by brintdb build: the runtime packages resolve to the runtime that ships with brintdb,\n"
        "# never to a package registry.\n[patch.crates-io]\n";
    // Names and paths are both escaped as TOML strings. A package `demo` in /rt/demo becomes
    // "demo" = { path = "/rt/demo" }.
    for (const auto& p : packages) text += toml_string(p.name) + " = { path = " + toml_string(p.dir.string()) + " }\n";
    return text;
}

// Returns a message for the first runtime package that resolved outside `dir`. Packages whose
// names are not in the list are ignored, so ordinary third-party crates may come from anywhere.
std::optional<std::string> foreign_runtime_package(const nlohmann::json& metadata, const fs::path& dir,
                                                   const std::vector<RuntimePackage>& packages) {
    if (!metadata.is_object() || !metadata.contains("packages") || !metadata["packages"].is_array()) return std::nullopt;
    const fs::path root = canonical_or_self(dir);
    for (const auto& package : metadata["packages"]) {
        if (!package.is_object() || !package.contains("name") || !package["name"].is_string()) continue;
        const auto name = package["name"].get<std::string>();
        const bool ours = std::any_of(packages.begin(), packages.end(), [&](const auto& p) { return p.name == name; });
        if (!ours) continue;
        std::string where;
        // Cargo reports a null source for a package taken from a local path, so a string here
        // means a registry or git copy, which is refused whatever its version.
        if (package.contains("source") && package["source"].is_string()) {
            where = package["source"].get<std::string>();
        } else if (package.contains("manifest_path") && package["manifest_path"].is_string()) {
            // Both this path and `root` go through canonical_or_self, so a symbolic link on the
            // way to the runtime does not make its own packages look foreign.
            const fs::path manifest = canonical_or_self(fs::path(package["manifest_path"].get<std::string>()));
            if (paths::starts_with(manifest, root)) continue;
            where = paths::lossy(manifest);
        } else {
            where = "an unknown source";
        }
        return fmt::format(
            "the runtime package `{}` resolved to {}, not to the BrintDB runtime at {}; refusing to compile against "
            "a package BrintDB did not ship. {}",
            name, where, paths::lossy(root), override_hint);
    }
    return std::nullopt;
}

// Replaces the cache's lock on each call. Cargo then keeps the locked versions that still fit and
// adds entries for the cache's own packages.
CliResult<> seed_lock(const fs::path& cache_root, const fs::path& runtime) {
    const fs::path seed = runtime / "Cargo.lock";
    std::error_code ec;
    if (!fs::is_regular_file(seed, ec)) {
        return fail(CliError::Build(fmt::format(
            "the runtime folder {} holds no Cargo.lock, so the versions of the crates it was tested with are "
            "unknown. {}",
            paths::lossy(runtime), override_hint)));
    }
    const fs::path lock = cache_root / "Cargo.lock";
    const fs::path temp = cache_root / "Cargo.lock.tmp";
    // Overwriting is allowed because an interrupted run can leave the temporary file behind.
    fs::copy_file(seed, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(CliError::Io(temp.string(), ec));
    fs::rename(temp, lock, ec);
    if (ec) return fail(CliError::Io(lock.string(), ec));
    return {};
}

CliResult<> pin_runtime(const fs::path& cache_root) {
    auto dir = runtime_dir();
    if (!dir) return fail(std::move(dir.error()));
    auto packages = runtime_packages(*dir);
    if (!packages) return fail(std::move(packages.error()));

    // Only the packages the build uses: cargo warns about every patch that
    // no crate of the graph needs.
    std::vector<RuntimePackage> used;
    if (auto names = named_dependencies(cache_root)) {
        for (const auto& p : *packages)
            if (names->contains(p.name)) used.push_back(p);
    } else {
        // With the names unknown, every package is patched: a needless patch costs a warning, but
        // a missing one could let a registry copy in.
        used = *packages;
    }

    const fs::path config_dir = cache_root / ".cargo";
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (ec) return fail(CliError::Io(config_dir.string(), ec));
    const fs::path config = config_dir / "config.toml";
    const fs::path temp = config_dir / "config.toml.tmp";
    {
        // The inner block closes the stream before the rename. Stream errors are kept as state, so
        // the single test after flush also catches a failed open or write.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << patch_config(used);
        if (!out.flush()) return fail(CliError::Io(temp.string(), std::make_error_code(std::errc::io_error)));
    }
    fs::rename(temp, config, ec);
    if (ec) return fail(CliError::Io(config.string(), ec));
    // The lock comes from the same folder as the patched packages, so versions and sources belong
    // together.
    if (auto seeded = seed_lock(cache_root, *dir); !seeded) return seeded;

    // Cargo drops a [patch] it cannot use with only a warning and takes the
    // registry's package instead, so the resolution itself is checked.
    auto run = process::capture(
        "cargo", {"metadata", "--format-version", "1", "--manifest-path", (cache_root / "Cargo.toml").string()},
        cache_root);
    if (run.spawn_error != 0) {
        return fail(CliError::Build("failed to run `cargo metadata`: " +
                                    std::error_code(run.spawn_error, std::generic_category()).message()));
    }
    if (!run.succeeded()) {
        return fail(CliError::Build(fmt::format(
            "`cargo metadata` could not resolve the build cache at {} against the BrintDB runtime at {}:\n{}\n{}",
            paths::lossy(cache_root), paths::lossy(*dir), paths::lossy(fs::path(run.err)), override_hint)));
    }
    // With exceptions turned off, bad input gives a discarded value. The listing was requested
    // without --no-deps, unlike in cargo_metadata, because the runtime packages appear in it as
    // dependencies.
    auto metadata = nlohmann::json::parse(run.out, nullptr, false);
    if (metadata.is_discarded()) return fail(CliError::Build("`cargo metadata` emitted unreadable JSON"));
    // Checks against the full package list and not `used`, so a runtime package that enters only
    // through another dependency is examined as well.
    if (auto refusal = foreign_runtime_package(metadata, *dir, *packages)) return fail(CliError::Build(*refusal));
    return {};
}

}  // namespace brintdb::driver
