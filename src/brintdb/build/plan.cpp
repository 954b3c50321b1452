/*
 * Turns a list of packages into cargo argument vectors, and answers questions about the workspace
 * from `cargo metadata` output. plan splits the packages into a host group and a wasm group and
 * builds one Invocation for each group that is not empty; command_line and packages later read
 * nothing but the args of such an Invocation. On the metadata side, target_directory and
 * assert_no_duplicate_artifact_names each start their own run through cargo_metadata, so neither
 * depends on the other having been called first. Failures travel back as CliError::Build values.
 */
#include "brintdb/build/plan.hpp"

#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "brintdb/build/process.hpp"
#include "brintdb/project/paths.hpp"

namespace brintdb::driver {

namespace fs = std::filesystem;

namespace {

// Puts the caller's extra options before the -p pairs. With an empty `part` there would be no -p
// at all and cargo would pick the packages itself, so plan calls this only for a group that has
// members.
Invocation plan_invocation(const fs::path& cache_root, const std::vector<const BuildPackage*>& part, bool release,
                           std::vector<std::string> extra) {
    Invocation inv;
    // With this message format cargo prints build messages as JSON on standard output, but renders
    // the compiler's diagnostics as readable text on standard error.
    inv.args = {"build", "--manifest-path", paths::lossy(cache_root / "Cargo.toml"),
                "--message-format=json-render-diagnostics"};
    if (release) inv.args.emplace_back("--release");
    for (auto& e : extra) inv.args.push_back(std::move(e));
    for (const auto* p : part) {
        // The flag and the name are two separate arguments, a form that Invocation::packages can
        // read back.
        inv.args.emplace_back("-p");
        inv.args.push_back(p->name);
    }
    inv.cwd = cache_root;
    return inv;
}

// The list of characters that need no quoting. Everything else, including each byte of a non-ASCII
// character, makes shell_quote wrap the whole argument.
bool plain_shell_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
}

}  // namespace

std::vector<Invocation> plan(const fs::path& cache_root, const std::vector<BuildPackage>& packages, bool release) {
    // Cargo's name for the profile used without --release is `dev`, although its output folder is
    // called debug, so the config key has to be profile.dev.
    const std::string profile = release ? "release" : "dev";
    std::vector<const BuildPackage*> host, wasm;
    // Only the Wasm tag leaves the host group. The groups hold pointers into `packages`, which
    // outlives them, and keep its order.
    for (const auto& p : packages) (p.kind.tag == naming::PackageKind::Tag::Wasm ? wasm : host).push_back(&p);
    std::vector<Invocation> result;
    if (!host.empty()) {
        // The text after --config is a TOML assignment, so the inner quotes are part of it: a
        // release build passes profile.release.panic="unwind". Given on the command line, it
        // outranks the profile in the manifest.
        result.push_back(plan_invocation(cache_root, host, release,
                                         {"--config", fmt::format("profile.{}.panic=\"unwind\"", profile)}));
    }
    if (!wasm.empty()) {
        // A --target option applies to every package of a cargo run, so host packages in this run
        // would be compiled for wasm_triple as well. That is why the two groups cannot share one
        // run.
        result.push_back(plan_invocation(
            cache_root, wasm, release,
            {"--target", std::string(wasm_triple), "--config", fmt::format("profile.{}.opt-level=\"s\"", profile)}));
    }
    return result;
}

std::string shell_quote(const std::string& arg) {
    // An empty argument starts as not plain and comes out as '', since a shell would otherwise
    // drop it when splitting the line.
    bool plain = !arg.empty();
    for (char c : arg) plain = plain && plain_shell_char(c);
    if (plain) return arg;
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote closes the string, adds an
            // escaped quote and opens a new string: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

std::string Invocation::command_line() const {
    std::string line = "cargo";
    for (const auto& a : args) line.append(" ").append(shell_quote(a));
    return line;
}

// Reads the names back out of args instead of keeping a second list, so the answer cannot differ
// from what cargo is given.
std::vector<std::string> Invocation::packages() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "-p" || a == "--package") {
            // Advancing `i` here consumes the value, so a package name is not itself tested as an
            // option. A final -p with nothing after it adds no name.
            if (i + 1 < args.size()) names.push_back(args[++i]);
        } else if (a.starts_with("--package=")) {
            // Ten is the length of `--package=`, so `--package=core` yields `core`.
            names.push_back(a.substr(10));
        }
    }
    return names;
}

CliResult<nlohmann::json> cargo_metadata(const fs::path& cache_root) {
    auto run = process::capture(
        "cargo", {"metadata", "--format-version", "1", "--no-deps", "--manifest-path", (cache_root / "Cargo.toml").string()},
        cache_root);
    // Tested before the exit status, because `status` keeps its initial 0 when the child never
    // started.
    if (run.spawn_error != 0) {
        return fail(CliError::Build("failed to run `cargo metadata`: " +
                                    std::error_code(run.spawn_error, std::generic_category()).message()));
    }
    if (!run.succeeded()) {
        return fail(CliError::Build(fmt::format("`cargo metadata` failed for the build cache at {}:\n{}",
                                                paths::lossy(cache_root), process::lossy_text(run.err))));
    }
    try {
        return nlohmann::json::parse(run.out);
    } catch (const nlohmann::json::exception& e) {
        return fail(CliError::Build(std::string("`cargo metadata` emitted unreadable JSON: ") + e.what()));
    }
}

CliResult<fs::path> target_directory(const fs::path& cache_root) {
    auto metadata = cargo_metadata(cache_root);
    if (!metadata) return fail(std::move(metadata.error()));
    if (metadata->is_object()) {
        auto it = metadata->find("target_directory");
        // A value of another JSON type is treated like a missing key and ends in the error below.
        if (it != metadata->end() && it->is_string()) return fs::path(it->get<std::string>());
    }
    return fail(CliError::Build("`cargo metadata` reported no target directory for the build cache at " +
                                paths::lossy(cache_root)));
}

// Collects, for each pair of artifact class and target name, the packages that produce it, and
// reports the pairs with two or more. If packages a and b both have a bin target `tool`, the key
// (bin, tool) holds {a, b}. Entries of an unexpected shape are skipped, not reported.
std::optional<std::string> duplicate_artifact_names(const nlohmann::json& metadata) {
    std::map<std::pair<std::string, std::string>, std::set<std::string>> seen;
    if (metadata.is_object()) {
        auto packages = metadata.find("packages");
        if (packages != metadata.end() && packages->is_array()) {
            for (const auto& package : *packages) {
                if (!package.is_object()) continue;
                auto name = package.find("name");
                if (name == package.end() || !name->is_string()) continue;
                auto targets = package.find("targets");
                if (targets == package.end() || !targets->is_array()) continue;
                for (const auto& target : *targets) {
                    if (!target.is_object()) continue;
                    auto target_name = target.find("name");
                    if (target_name == target.end() || !target_name->is_string()) continue;
                    auto kinds = target.find("kind");
                    if (kinds == target.end() || !kinds->is_array()) continue;
                    for (const auto& kind : *kinds) {
                        if (!kind.is_string()) continue;
                        const auto& k = kind.get_ref<const std::string&>();
                        std::string artifact;
                        // Kinds outside these classes are ignored. dylib and cdylib share a class
                        // because both produce the same shared library file name, such as
                        // libfoo.so on Linux.
                        if (k == "bin") {
                            artifact = "bin";
                        } else if (k == "dylib" || k == "cdylib") {
                            artifact = "dylib";
                        } else if (k == "staticlib") {
                            artifact = "staticlib";
                        } else {
                            continue;
                        }
                        // The inner set absorbs repeats, so a package whose target lists both
                        // dylib and cdylib counts once and does not collide with itself.
                        seen[{artifact, target_name->get<std::string>()}].insert(name->get<std::string>());
                    }
                }
            }
        }
    }
    std::string message;
    // Map and set are both sorted, so the same metadata gives the same message whatever order
    // cargo listed the packages in.
    for (const auto& [key, names] : seen) {
        if (names.size() < 2) continue;
        message += fmt::format("two packages in the build cache would write the same `{}` artifact `{}`:\n", key.first,
                               key.second);
        for (const auto& n : names) message += "  - " + n + "\n";
    }
    if (message.empty()) return std::nullopt;
    message +=
        "\nCargo reports this as `warning: output filename collision`, exits 0, and leaves exactly ONE of the two "
        "files behind — so a later command that resolves a binary by name can run the wrong one over a user's data "
        "directory at exit 0. (`cargo check` never links, so it cannot see this condition at all.)\nThis is a BrintDB "
        "bug: report it with the two package names above.";
    return message;
}

CliResult<> assert_no_duplicate_artifact_names(const fs::path& cache_root) {
    auto metadata = cargo_metadata(cache_root);
    if (!metadata) return fail(std::move(metadata.error()));
    if (auto message = duplicate_artifact_names(*metadata)) return fail(CliError::Build(std::move(*message)));
    return {};
}

}  // namespace brintdb::driver
