/*
 * Parses a schema and writes the code for one target, or with `check` compares that code with what
 * is on disk. `run` turns target and mode into one resolved name, confirms that the generators for
 * it exist, and lets `run_writer` fill two shared records: the package plan and the list of
 * written files. Binding shims, the in-tree Rust package and the final report all work from those
 * two, so they come after the writer. A check sends the same writers to a temporary directory and
 * then maps each file back to its place in the real output.
 */
#include "brintdb/commands/generate.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <codegen/generated_code.hpp>
#include <migrations/loader.hpp>
#include <parser/parser.hpp>

#include "brintdb/diagnostics.hpp"
#include "brintdb/generate/command_parts.hpp"
#include "brintdb/generate/context.hpp"
#include "brintdb/generate/files.hpp"
#include "brintdb/generate/generators.hpp"
#include "brintdb/generate/manifests.hpp"
#include "brintdb/generate/upstream.hpp"
#include "brintdb/generate/writers.hpp"
#include "brintdb/project/discovery.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::generate {

namespace fs = std::filesystem;
namespace gw = brintdb::generate;
using gw::GenerateContext;
using gw::PackagePlan;
using gw::WrittenFiles;

namespace {

// Everything the run needs, whatever the dispatcher filled in.
struct Inputs {
    std::string target;
    std::optional<GenMode> mode;
    bool check = false;
    // Read only for the target `transform`, where both are required.
    std::optional<std::uint32_t> from;
    std::optional<std::uint32_t> to;
    // The place the user sees. In a check nothing is generated here; it is the side the fresh
    // files are compared with.
    fs::path output;
    std::string schema;
    // Narrows the target "all" and has no effect on a target named alone.
    std::optional<std::vector<std::string>> targets;
    // Supplies the recorded app name and receives the package plan. Without it the name comes from
    // the schema path and no plan is written.
    std::optional<fs::path> member_dir;
    std::optional<fs::path> rust_package;
    codegen::GenConfig gen_config;
};

// The request in the terms of the run: an empty output or member directory
// means none was given.
Inputs inputs_of(GenerateRequest request) {
    Inputs in;
    in.target = std::move(request.target);
    in.mode = request.mode;
    in.check = request.check;
    in.from = request.from;
    in.to = request.to;
    in.schema = std::move(request.schema);
    // The default is relative, so it depends on the directory the command is run from.
    in.output = request.output.empty() ? fs::path("./generated") : fs::path(request.output);
    in.targets = std::move(request.targets.targets);
    in.gen_config = request.gen_config;
    if (!request.member_dir.empty()) in.member_dir = std::move(request.member_dir);
    in.rust_package = std::move(request.rust_package);
    return in;
}

// Changes only the letters A to Z, whatever the locale, and leaves other bytes, UTF-8 sequences
// included, as they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view flag_of(GenMode mode) {
    switch (mode) {
        case GenMode::Sdk: return "--sdk";
        case GenMode::Runtime: return "--runtime";
        case GenMode::Replica: return "--replica";
    }
    return "";
}

// Turns what the user typed into the name `run_writer` dispatches on. `python` with --runtime
// becomes `pyo3`, and `node` with --sdk becomes `typescript`. The target must already be in lower
// case, because the comparisons are exact.
CliResult<std::string> settle_target(const std::string& target, std::optional<GenMode> mode) {
    auto refuse = [](std::string text) -> CliResult<std::string> { return fail(CliError::Message(std::move(text))); };
    auto unsupported = [&](GenMode m) {
        return refuse(fmt::format("`generate {} {}` is not a supported runtime × mode combination", target, flag_of(m)));
    };
    auto needs_mode = [&] {
        return refuse(fmt::format("`generate {}` needs a mode — one of --sdk, --runtime, --replica", target));
    };
    // A mode flag is refused here rather than dropped, so the user learns that it would have had
    // no effect.
    if (target == "all" || target == "api" || target == "ffi" || target == "openapi" || target == "stubs") {
        if (mode) {
            return refuse(fmt::format("`generate {}` is a standalone artifact and takes no mode flag ({} was given)",
                                      target, flag_of(*mode)));
        }
        return target;
    }
    // Unlike the other languages, Rust has a meaning without a mode: the database core itself.
    if (target == "rust") {
        if (!mode) return std::string("rust");
        if (*mode == GenMode::Sdk) return std::string("rust-sdk");
        return refuse(fmt::format("`generate rust {}` is not supported — `generate rust` emits the database core, "
                                  "`generate rust --sdk` emits the REST client crate",
                                  flag_of(*mode)));
    }
    // The resolved name `go` means the runtime binding, while the client is `go-sdk`. A bare `go`
    // from the user never gets that far, because a mode is required.
    if (target == "python" || target == "go") {
        if (!mode) return needs_mode();
        if (*mode == GenMode::Sdk) return target + "-sdk";
        if (*mode == GenMode::Runtime) return std::string(target == "python" ? "pyo3" : "go");
        return unsupported(*mode);
    }
    // Both runtimes share their output, so `bun --runtime` and `node --runtime` both resolve to
    // `napi`.
    if (target == "node" || target == "bun") {
        if (!mode) return needs_mode();
        if (*mode == GenMode::Sdk) return std::string("typescript");
        if (*mode == GenMode::Runtime) return std::string("napi");
        return refuse("`generate node|bun --replica` (server-side WASM replica, #121) is not yet implemented");
    }
    // The one target that accepts --replica.
    if (target == "browser") {
        if (!mode) return needs_mode();
        if (*mode == GenMode::Replica) return std::string("wasm");
        return unsupported(*mode);
    }
    // `typescript` and `wasm` are still resolved names inside this code, but as user input they
    // are refused with the command that replaces them.
    if (target == "typescript") {
        return refuse("`generate typescript` was renamed — use `generate node --sdk` or `generate bun --sdk`");
    }
    if (target == "wasm") return refuse("`generate wasm` was renamed — use `generate browser --replica`");
    // `transform` is listed although it has no branch here, because `run` deals with it before
    // this function is called.
    return refuse(fmt::format("Unknown target: {}. Valid: standalone (all, rust, api, openapi, stubs, ffi, transform) "
                              "or a runtime (python, node, bun, browser) with --sdk/--runtime/--replica",
                              target));
}

// The generators a resolved target needs, refused up front so that a target
// this build cannot produce writes nothing rather than part of its output.
CliResult<> require_generators(const std::string& resolved, const std::optional<std::vector<std::string>>& targets) {
    std::vector<std::string> writers;
    // "all" is expanded into the writers the configuration selects, so each of them is tested and
    // the first one missing refuses the whole run.
    if (resolved == "all") {
        writers = gw::selected_writers(targets);
    } else {
        writers.push_back(resolved);
    }
    for (const auto& writer : writers) {
        if (auto missing = gw::generators::missing_generator(writer)) {
            std::string text =
                fmt::format("target `{}` needs the {}, which this build of brintdb does not include yet", writer, *missing);
            // The hint appears only for "all", since the configured list does not affect a single
            // named target.
            if (resolved == "all") {
                text += "; set `[generate].targets` in brintdb.toml to the targets it can generate (for example "
                        "[\"rust\"])";
            }
            return fail(CliError::Codegen(std::move(text)));
        }
    }
    return {};
}

// Sends a resolved name to its writer. The writers that produce packages also record them in
// `plan`; the others only add to `written`. A name added to `settle_target` needs its own branch
// here, because a name without one ends as a success that wrote nothing.
CliResult<> run_writer(const std::string& resolved, const Inputs& in, const GenerateContext& ctx, PackagePlan& plan,
                       WrittenFiles& written) {
    if (resolved == "all") return gw::write_output_artifacts(ctx, in.targets, plan, written);
    if (resolved == "rust") return gw::write_core_package(ctx, plan, written);
    if (resolved == "api") return gw::write_server_package(ctx, plan, written);
    if (resolved == "ffi") return gw::write_ffi_package(ctx, plan, written, false);
    if (resolved == "napi") return gw::write_napi_package(ctx, plan, written);
    if (resolved == "pyo3") return gw::write_pyo3_package(ctx, plan, written);
    if (resolved == "wasm") return gw::write_wasm_package(ctx, plan, written);
    if (resolved == "openapi") return gw::write_openapi_artifact(ctx, written);
    if (resolved == "typescript") return gw::write_typescript_artifact(ctx, written);
    if (resolved == "stubs") return gw::write_stubs_artifact(ctx, written);
    if (resolved == "rust-sdk") return gw::write_rust_sdk(ctx, written);
    if (resolved == "python-sdk") return gw::write_python_sdk(ctx, written);
    if (resolved == "go-sdk") return gw::write_go_sdk(ctx, written);
    if (resolved == "go") return gw::write_go_binding(ctx, plan, written);
    return {};
}

// A private, unpredictable directory for --check, removed when the run ends.
class CheckDir {
public:
    // Makes the directory with mkdtemp, which replaces the six X characters in place. That is why
    // the pattern is a mutable string and why the path is built from it only after the call.
    static CliResult<CheckDir> create() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        // The lookup can fail, for instance when TMPDIR names something that is not a directory.
        if (ec) base = "/tmp";
        std::string pattern = (base / "brintdb-check-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail(CliError::Io(base.string(), std::error_code(errno, std::system_category())));
        return CheckDir(fs::path(pattern));
    }
    // Empties the source, so that its destructor leaves the directory alone. Otherwise moving the
    // object out of `create` would delete the directory its new owner is about to use.
    CheckDir(CheckDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    CheckDir& operator=(CheckDir&&) = delete;
    // Covers the early returns of `run` as well as its normal end. Errors are dropped because a
    // destructor has no way to return them.
    ~CheckDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit CheckDir(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

}  // namespace

// A name recorded in the member directory wins over one derived from the schema path. The prefix
// is computed from whichever was chosen, and before `app` is moved into the result.
gw::AppNames resolve_app_names(const std::optional<fs::path>& member_dir, const fs::path& schema) {
    std::optional<std::string> name;
    if (member_dir) name = gw::recorded_app_name(*member_dir);
    std::string app = name ? std::move(*name) : gw::local_app_name(schema);
    std::string prefix = gw::symbol_prefix_of(app);
    return {std::move(app), std::move(prefix)};
}

// Three outcomes are possible: the lookup itself fails, it finds no enclosing cache and the
// placement is accepted, or it finds one and the error names both paths.
CliResult<> check_rust_package_placement(const fs::path& rust_package) {
    auto home = gw::cache_home_containing(rust_package);
    if (!home) return fail(std::move(home.error()));
    if (!*home) return {};
    return fail(CliError::Config(fmt::format(
        "[placement].rust_package = {} resolves inside the BrintDB build cache ({}).\nThe build cache is derived "
        "state and may be deleted at any time, so it must never hold committed source — and an in-tree package is "
        "committed source: a path dependency naming a missing directory fails the workspace load for every crate in "
        "it.\nPoint `[placement].rust_package` at a directory in your own repository, or remove the key to opt out.",
        gw::display(rust_package), gw::display(**home))));
}

// Stops at the first file that cannot be written. Files written before it stay on disk, and the
// caller gets the error instead of the list.
CliResult<std::vector<fs::path>> write_in_tree_files(const fs::path& dir,
                                                     const std::vector<std::pair<std::string_view, std::string>>& files) {
    std::vector<fs::path> done;
    for (const auto& [relative, content] : files) {
        fs::path target = dir / relative;
        if (auto ok = gw::write_file(target, content); !ok) return fail(std::move(ok.error()));
        done.push_back(std::move(target));
    }
    return done;
}

// Writes the package and then prints the dependency line for the user to add; no other crate's
// manifest is edited here.
CliResult<> place_rust_package(const fs::path& rust_package, std::string_view core_name,
                               const codegen::GenConfig& config, const std::string& library) {
    auto written = write_in_tree_files(rust_package, gw::CorePackage::files(core_name, config, library));
    if (!written) return fail(std::move(written.error()));
    ui::success(fmt::format("In-tree Rust package: {} ({} files)", gw::display(rust_package), written->size()));
    ui::info("  Add this one line to the [dependencies] of whichever crate should use it,");
    ui::info("  with `path` re-based against THAT crate's directory:");
    ui::info("    " + gw::CorePackage::dep_line(core_name, rust_package));
    return {};
}

// The counterpart of `place_rust_package` for a check. Both take their files from
// `CorePackage::files` with the same arguments, so a tree just placed from the same inputs
// compares as up to date.
std::pair<std::vector<fs::path>, std::vector<fs::path>> check_rust_package(const fs::path& rust_package,
                                                                           std::string_view core_name,
                                                                           const codegen::GenConfig& config,
                                                                           const std::string& library) {
    std::vector<fs::path> missing, stale;
    for (const auto& [relative, content] : gw::CorePackage::files(core_name, config, library)) {
        fs::path target = rust_package / relative;
        // A file that is neither missing nor different goes into neither list.
        const auto comparison = gw::compare_with_file(target, content);
        if (comparison == gw::FileComparison::Missing) missing.push_back(std::move(target));
        else if (comparison == gw::FileComparison::Differs) stale.push_back(std::move(target));
    }
    return {std::move(missing), std::move(stale)};
}

CliResult<> run(GenerateRequest request) {
    Inputs in = inputs_of(std::move(request));
    ui::raw("\n🔨 " + ui::bold("Generating code from schema") + "\n\n");

    const std::string target = ascii_lower(in.target);
    // Settled before the schema is looked for, so the answer does not depend on having one. Both
    // versions are demanded although the command always ends in an error, because the message
    // repeats them in the replacement command.
    if (target == "transform") {
        if (!in.from) return fail(CliError::Message("generate transform requires --from <version>"));
        if (!in.to) return fail(CliError::Message("generate transform requires --to <version>"));
        return fail(CliError::Migration(fmt::format(
            "`brintdb generate transform` was removed (#335): the transformer is a member of BrintDB's build cache "
            "now, not a crate emitted into a directory you choose. Run `brintdb migrate build --schema <app.brint> "
            "--from {} --to {}` instead — it prints the cache path it wrote to.",
            *in.from, *in.to)));
    }

    std::string schema_path = in.schema;
    // An empty path means none was handed over, so the project search picks the schema.
    if (schema_path.empty()) {
        auto found = project::find_schema(std::nullopt);
        if (!found) return fail(std::move(found.error()));
        schema_path = found->string();
    }
    ui::info("Using schema: " + schema_path);

    auto text = project::read_schema(schema_path);
    if (!text) return fail(std::move(text.error()));
    // Text that cannot be split into tokens fails here, before parsing starts, which is why the
    // two steps report different errors.
    auto parser = parser::core::Parser::create(*text);
    if (!parser) return fail(CliError::Validation("Lexer error: " + parser.error()));
    auto schema = parser->parse();
    if (!schema) return fail(CliError::Validation("Parser error: " + parser::located_error(*text, schema.error())));
    // Warnings are shown but do not stop the run.
    if (!parser->warnings().empty()) diagnostics::report(parser->warnings());
    std::size_t fields = 0;
    for (const auto& model : schema->models) fields += model.fields.size();
    ui::success(fmt::format("Parsed schema ({} models, {} total fields)", schema->models.size(), fields));

    // A bare file name such as app.brint has an empty parent, so "." is used and migrations are
    // looked for in ./migrations.
    fs::path schema_dir = fs::path(schema_path).parent_path();
    if (schema_dir.empty()) schema_dir = ".";
    const std::uint32_t schema_version = migrations::latest_schema_version(schema_dir / "migrations");

    // Tested before any output is written, so a refused placement leaves no partial result.
    if (in.rust_package) {
        if (auto ok = check_rust_package_placement(*in.rust_package); !ok) return ok;
    }

    // Declared outside the branch so that the directory lives until the comparison is done.
    // Writers see only `work_dir`, which is the real output in a normal run and the temporary
    // directory in a check.
    std::optional<CheckDir> check_dir;
    fs::path work_dir = in.output;
    if (in.check) {
        auto created = CheckDir::create();
        if (!created) return fail(std::move(created.error()));
        check_dir.emplace(std::move(*created));
        work_dir = check_dir->path();
    }
    if (auto ok = gw::create_dirs(work_dir); !ok) return ok;

    auto resolved = settle_target(target, in.mode);
    if (!resolved) return fail(std::move(resolved.error()));
    ui::detail("output dir: " + gw::display(in.output));
    ui::detail(fmt::format("schema version: {}", schema_version));
    ui::detail("resolved target: " + *resolved);
    if (auto ok = require_generators(*resolved, in.targets); !ok) return ok;

    GenerateContext ctx;
    ctx.output_dir = work_dir;
    // The context holds a pointer to the local `schema`, which must therefore outlive every use of
    // `ctx`.
    ctx.schema = &*schema;
    ctx.names = resolve_app_names(in.member_dir, schema_path);
    ctx.gen_config = in.gen_config;
    ctx.schema_version = schema_version;
    PackagePlan plan;
    WrittenFiles written;

    if (auto ok = run_writer(*resolved, in, ctx, plan, written); !ok) return ok;
    // Must follow `run_writer`, since it works from the plan the writer has filled.
    if (auto ok = gw::write_binding_shims(ctx, plan, written); !ok) return ok;

    std::string core_name;
    // Needed only when this run planned a core and a package location is configured. The name is
    // settled before the two branches part, so writing and checking use the same one.
    if (plan.core_source && in.rust_package) {
        auto name = gw::checked_package_name(ctx.names.app_name, "core");
        if (!name) return fail(std::move(name.error()));
        core_name = std::move(*name);
    }

    // Superseded notices, the package plan and the in-tree package are written only in this
    // branch, so a check leaves them alone.
    if (!in.check) {
        if (auto ok = gw::write_superseded_notices(in.output); !ok) return ok;
        if (in.member_dir) {
            if (auto ok = gw::write_package_plan(*in.member_dir, plan); !ok) return ok;
        }
        if (in.rust_package && plan.core_source) {
            if (auto ok = place_rust_package(*in.rust_package, core_name, ctx.gen_config, *plan.core_source); !ok) {
                return ok;
            }
        }
        ui::success(fmt::format("Generated {} files:", written.size()));
        for (const auto& file : written) {
            ui::info(fmt::format("  ✓ {} ({} lines) - {}", gw::display(file.path), codegen::line_count(file.content),
                                 file.description));
        }
        return {};
    }

    std::vector<fs::path> missing, stale;
    for (const auto& file : written) {
        // Maps a temporary path to its committed one: a/b.rs under the temporary directory becomes
        // ./generated/a/b.rs with the default output. A path that leads outside the working
        // directory is compared where it is.
        fs::path relative = file.path.lexically_relative(work_dir);
        fs::path committed = relative.empty() || *relative.begin() == ".." ? file.path : in.output / relative;
        const auto comparison = gw::compare_with_file(committed, file.content);
        if (comparison == gw::FileComparison::Missing) missing.push_back(std::move(committed));
        else if (comparison == gw::FileComparison::Differs) stale.push_back(std::move(committed));
    }
    if (in.rust_package && plan.core_source) {
        auto [tree_missing, tree_stale] = check_rust_package(*in.rust_package, core_name, ctx.gen_config,
                                                             *plan.core_source);
        for (auto& p : tree_missing) missing.push_back(std::move(p));
        for (auto& p : tree_stale) stale.push_back(std::move(p));
    }
    // The comparison used the content held in `written`, so the directory can go before the
    // report. Nothing below may read from `work_dir`.
    check_dir.reset();
    if (missing.empty() && stale.empty()) {
        ui::success(fmt::format("Generated code is up to date ({} artifact(s) checked).", written.size()));
        return {};
    }
    ui::raw("\n");
    for (const auto& p : missing) ui::error("  missing: " + gw::display(p));
    for (const auto& p : stale) ui::error("  stale:   " + gw::display(p));
    ui::raw("\n");
    ui::error(fmt::format("Generated code is out of date ({} missing, {} stale) — run `brintdb generate` to update.",
                          missing.size(), stale.size()));
    // Drift is returned as an error, so the caller can tell it from an up-to-date result without
    // reading the printed list.
    return fail(CliError::Codegen("generated code is out of date"));
}

}  // namespace brintdb::commands::generate
