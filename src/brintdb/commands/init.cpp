/*
 * Creates a new project directory with a schema, a configuration, container files and service
 * files filled from templates. `run` first turns away removed flags, an empty name and a path that
 * already exists, then decides whether the project stands alone, and only after that touches the
 * disk. The directories come before the files that go into them. Each step returns at the first
 * failure, and what was created before it stays in place.
 */
#include "brintdb/commands/init.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "brintdb/cache/files.hpp"
#include "brintdb/project/chain.hpp"
#include "brintdb/project/identity.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/project/templates.hpp"
#include "brintdb/text.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::commands::init {
namespace {

namespace fs = std::filesystem;

// The removed flags are refused before anything is created.
CliResult<> refuse_removed_flags(const InitOptions& options) {
    // With both removed flags given, only this one is reported, because the first match returns.
    if (options.rust) {
        return fail(CliError::ConfigParse(
            "`--rust` was removed in #335.\n\n"
            "`brintdb init` no longer scaffolds a cargo package: the generated Rust (core, server, and the runtime "
            "bindings) is built in BrintDB's own cache under $BRINTDB_HOME, not in your repository. There is no "
            "longer a \"without Rust\" project to opt out of.\n\n"
            "Choose which generators run with `targets` under `[generate]` in brintdb.toml — `targets = [\"all\"]` "
            "is what the scaffold writes — then run `brintdb generate` and `brintdb build`."));
    }
    if (options.api_only) {
        return fail(CliError::ConfigParse(
            "`--api-only` was removed in #335.\n\n"
            "It suppressed the scaffolded cargo package, and `brintdb init` no longer scaffolds one — the generated "
            "Rust is built in BrintDB's own cache under $BRINTDB_HOME.\n\n"
            "To narrow what is generated, set `targets` under `[generate]` in brintdb.toml — e.g. "
            "`targets = [\"api\", \"openapi\"]` — then run `brintdb generate`."));
    }
    return {};
}

// True when the new project stands alone, false when it joins the project
// that encloses its parent directory.
CliResult<bool> settle_isolation(const InitOptions& options, const fs::path& project) {
    // An explicit choice, true or false, settles the matter without looking at the surrounding
    // directories.
    if (options.isolated) return *options.isolated;
    auto parent = paths::parent(project);
    // The walk starts at the parent because the project itself does not exist yet. `apps/shop`
    // starts at `apps`, while a plain `shop` has an empty parent and starts at the current
    // directory.
    const fs::path from = parent && !parent->empty() ? *parent : fs::path(".");
    auto chain = project::Chain::walk(from);
    if (!chain) return fail(std::move(chain.error()));
    if (chain->links.empty()) return true;
    // The identity is used only for the message, but failing to establish it still stops the
    // command, before anything has been created.
    auto enclosing = project::identify(*chain);
    if (!enclosing) return fail(std::move(enclosing.error()));
    ui::info(fmt::format("Joining the enclosing project {} (rooted at {}). Pass --isolated to stand alone instead.",
                         enclosing->id, paths::lossy(enclosing->root)));
    return false;
}

// Returns one of four known names, so the template path built from it never contains the user's
// own text. An unknown name costs a warning, not a failure.
std::string schema_template_name(const std::optional<std::string>& requested) {
    if (!requested || *requested == "blank") return "blank";
    if (*requested == "blog" || *requested == "todo" || *requested == "ecommerce") return *requested;
    ui::warning(fmt::format("Unknown template '{}', using blank", *requested));
    return "blank";
}

CliResult<> write(const fs::path& file, std::string_view content) { return cache::write_whole(file, content); }

}  // namespace

CliResult<> run(InitOptions options) {
    if (auto refused = refuse_removed_flags(options); !refused) return refused;
    const std::string& name = options.project_name;
    // An empty name names no directory to create.
    if (name.empty()) return fail(CliError::Message("The project name is empty; name the directory to create"));
    const fs::path project(name);

    ui::raw("\n✨ " + ui::bold(fmt::format("Creating project: {}", name)) + "\n\n");

    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link whose target is gone also counts as
    // an existing project.
    if (fs::exists(fs::symlink_status(project, ec))) return fail(CliError::ProjectExists(name));

    auto isolated = settle_isolation(options, project);
    if (!isolated) return fail(std::move(isolated.error()));
    // Minted from the absolute path, since the name as typed may be relative to the current
    // directory.
    const std::string id = project::mint_id(paths::absolutize(project));

    // `data` is the scaffolded `[tenant] root` and the server's default data
    // directory: anything made inside it would read as a tenant.
    for (const char* dir : {"", "generated", "data"}) {
        // The empty entry stands for the project directory itself and comes first. It is passed
        // without joining, because joining an empty part would add a trailing separator.
        if (auto made = cache::create_dirs(*dir ? project / dir : project); !made) return made;
    }
    ui::success("Created project directory structure");

    const std::string schema = schema_template_name(options.template_);
    // The schema templates get no substitutions, unlike the project files further down.
    if (auto w = write(project / "schema.brint", templates::render("schemas/" + schema + ".brint", {})); !w) return w;
    ui::step("📄", "Created schema.brint");

    // Stores the new id together with the isolation choice settled above.
    if (auto w = write(project / "brintdb.toml", templates::default_config(id, *isolated)); !w) return w;
    ui::step("⚙️", "Created brintdb.toml");

    // The last component of the path names the image and the service, so `apps/shop` yields
    // `shop`. A path without one falls back to the name as typed.
    const auto last = paths::file_name(project);
    const std::string image = last ? paths::lossy(*last) : name;
    // The service name also becomes part of file names and messages, so it is taken from the path
    // only when it is valid UTF-8.
    const std::string service = last && text::is_valid_utf8(*last) ? *last : name;
    // One set of values serves all the templates rendered below, which keeps the names in the
    // container files and the service files the same.
    const templates::Substitutions names{{"name", name}, {"image", image}, {"service", service}};

    if (auto w = write(project / ".gitignore", templates::render("project/gitignore", names)); !w) return w;
    ui::step("📝", "Created .gitignore");

    if (auto w = write(project / "README.md", templates::render("project/README.md", names)); !w) return w;
    ui::step("📖", "Created README.md");

    if (auto w = write(project / "Dockerfile", templates::render("project/Dockerfile", names)); !w) return w;
    if (auto w = write(project / ".dockerignore", templates::render("project/dockerignore", names)); !w) return w;
    if (auto w = write(project / "docker-compose.yml", templates::render("project/docker-compose.yml", names)); !w) {
        return w;
    }
    ui::step("🐳", "Created Dockerfile, .dockerignore, docker-compose.yml");

    // Must exist before the three writes that follow.
    const fs::path deploy = project / "deploy";
    if (auto made = cache::create_dirs(deploy); !made) return made;
    if (auto w = write(deploy / (service + ".service"), templates::render("project/deploy/service", names)); !w) {
        return w;
    }
    if (auto w = write(deploy / (service + ".env"), templates::render("project/deploy/env", names)); !w) return w;
    if (auto w = write(deploy / "README.md", templates::render("project/deploy/README.md", names)); !w) return w;
    ui::step("🐧", fmt::format("Created deploy/{}.service, deploy/{}.env, deploy/README.md", service, service));

    ui::success("Done! Run the following to get started:");
    ui::raw("\n");
    // Repeats the name as typed, so a relative path works from the directory where the command was
    // run.
    ui::line(fmt::format("  cd {}", name));
    ui::line("  brintdb generate");
    ui::line("  brintdb build");
    ui::raw("\n");
    ui::info(
        "This project contains no Cargo.toml on purpose (#335): BrintDB compiles the generated Rust in its own build "
        "cache. `brintdb build` prints where the artifacts landed; `brintdb build --print-artifact server` prints just "
        "the server binary's path.");
    return {};
}

}  // namespace brintdb::commands::init
