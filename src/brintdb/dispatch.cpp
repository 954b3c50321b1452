/*
 * Turns a parsed command line into one handler call. The entry point sets the verbosity and visits
 * the command variant; a lambda either calls a handler directly or goes through a run_ function
 * that fills a request or visits a nested variant first. Generate, build and dev share prepare,
 * then read targets and generation settings from the configuration it found. Tenant commands
 * govern from the working directory instead. Errors travel up as CliResult values, so a failed
 * step keeps the later ones from running.
 */
#include "brintdb/dispatch.hpp"

#include <type_traits>

#include "brintdb/ask.hpp"
#include "brintdb/cache/build_cache.hpp"
#include "brintdb/cache/reporting.hpp"
#include "brintdb/commands/backup.hpp"
#include "brintdb/commands/build.hpp"
#include "brintdb/commands/compact.hpp"
#include "brintdb/commands/coordinate.hpp"
#include "brintdb/commands/dev.hpp"
#include "brintdb/commands/generate.hpp"
#include "brintdb/commands/init.hpp"
#include "brintdb/commands/lsp.hpp"
#include "brintdb/commands/migrate/migrate.hpp"
#include "brintdb/commands/project.hpp"
#include "brintdb/commands/tenant.hpp"
#include "brintdb/commands/validate.hpp"
#include "brintdb/generate/files.hpp"
#include "brintdb/project/discovery.hpp"
#include "brintdb/project/governing.hpp"
#include "brintdb/project/paths.hpp"
#include "brintdb/ui.hpp"

namespace brintdb {
namespace {

using std::filesystem::path;

// Merges several lambdas into one visitor for std::visit. The using declaration puts their call
// operators into one overload set; without it a call would be ambiguous between the bases. A
// variant alternative that no lambda accepts fails to compile, so a new command cannot be left
// unhandled.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

commands::migrate::SchemaSelection schema_selection(path schema, const std::optional<std::string>& config) {
    return {std::move(schema), config};
}

// The tenant root: --root when given, else the configured default; never
// inside the build cache, which may be deleted at any time.
CliResult<path> resolve_tenant_root(const std::string& configured, const std::optional<std::string>& root) {
    path chosen(root ? *root : configured);
    // The check runs on whichever path was chosen, so a configured default inside the cache is
    // refused just like a --root there.
    if (auto guarded = cache::assert_not_in_cache(chosen); !guarded) return fail(std::move(guarded.error()));
    return chosen;
}

std::optional<path> config_path(const std::optional<std::string>& config) {
    if (!config) return std::nullopt;
    return path(*config);
}

// What the generate, build and dev chains share: the schema, its governing
// configuration, the project identity and the reserved cache member.
struct Prepared {
    path schema;
    project::Governing governing;
    cache::Reservation reservation;
    std::string output;
};

// Runs the shared steps in dependency order: the configuration is looked up for the schema that
// was found, identity and naming come from that configuration, and the reservation needs identity,
// schema and naming together. The first failure returns its error and skips the rest, so a
// Prepared value has all four parts filled.
CliResult<Prepared> prepare(const std::optional<std::string>& schema_option, const std::optional<std::string>& config,
                            const std::optional<std::string>& output) {
    auto schema = project::find_schema(schema_option);
    if (!schema) return fail(std::move(schema.error()));
    auto governing = project::govern_for_schema(config_path(config), *schema);
    if (!governing) return fail(std::move(governing.error()));
    auto identity = governing->identify_reported();
    if (!identity) return fail(std::move(identity.error()));
    const auto naming = governing->symbol_naming();
    auto reservation = cache::reserve_build_cache(*identity, *schema, naming);
    if (!reservation) return fail(std::move(reservation.error()));
    std::string resolved_output = governing->output(output);
    // Only an output that the caller did not give is checked against the governing directory. The
    // output is resolved above because governing is moved into the result below.
    if (!output) {
        if (auto ok = generate::check_output_dir(resolved_output, governing->dir()); !ok) return fail(std::move(ok.error()));
    }
    return Prepared{std::move(*schema), std::move(*governing), std::move(*reservation), std::move(resolved_output)};
}

// The configured targets, each deprecation warning printed in order.
CliResult<targets::ResolvedTargets> resolve_targets(const config::BrintConfig& config) {
    auto resolved = config.resolved_targets();
    if (!resolved) return resolved;
    for (const auto& warning : resolved->warnings) ui::warning(warning);
    return resolved;
}

// Folds three flags into one mode. The order of the tests decides when more than one is set: sdk
// with replica gives Sdk. With none set the mode stays empty.
std::optional<commands::generate::GenMode> gen_mode(const Commands::Generate& g) {
    using commands::generate::GenMode;
    if (g.sdk) return GenMode::Sdk;
    if (g.runtime) return GenMode::Runtime;
    if (g.replica) return GenMode::Replica;
    return std::nullopt;
}

CliResult<> run_init(Commands::Init init) {
    commands::init::InitOptions options;
    options.project_name = std::move(init.project_name);
    options.template_ = std::move(init.template_);
    options.rust = init.rust;
    options.api_only = init.api_only;
    // Three outcomes: isolated sets true and wins if both flags are set, no_isolated alone sets
    // false, and with neither the field keeps the value InitOptions starts with.
    if (init.isolated) {
        options.isolated = true;
    } else if (init.no_isolated) {
        options.isolated = false;
    }
    return commands::init::run(std::move(options));
}

CliResult<> run_generate(Commands::Generate g, const std::optional<std::string>& config) {
    auto prepared = prepare(g.schema, config, g.output);
    if (!prepared) return fail(std::move(prepared.error()));
    const config::BrintConfig& settings = prepared->governing.config();
    commands::generate::GenerateRequest request;
    request.schema = paths::lossy(prepared->schema);
    request.target = std::move(g.target);
    request.mode = gen_mode(g);
    // Read before the targets, so a failure here ends the command before any target deprecation
    // warning is printed; run_build uses the opposite order.
    auto gen_config = settings.gen_config();
    if (!gen_config) return fail(std::move(gen_config.error()));
    auto resolved = resolve_targets(settings);
    if (!resolved) return fail(std::move(resolved.error()));
    std::optional<std::vector<naming::PackageKind>> packages;
    // The package list has to be taken before resolved is moved into the request. With check set
    // the optional stays empty, which is distinct from a list without packages, and the pruning
    // step receives it that way.
    if (!g.check) packages = targets::declared_packages(resolved->targets);
    request.check = g.check;
    request.force = g.force;
    request.from = g.from;
    request.to = g.to;
    request.output = std::move(prepared->output);
    request.targets = std::move(*resolved);
    request.gen_config = std::move(*gen_config);
    request.member_dir = prepared->reservation.member_dir;
    request.rust_package = prepared->governing.rust_package();
    // Pruning follows a successful run only: when generation fails, its error is returned and
    // report_prune is not called.
    if (auto generated = commands::generate::run(std::move(request)); !generated) return generated;
    auto pruned = cache::report_prune(prepared->reservation, packages);
    // A pruning error becomes the command's result even though generation has succeeded.
    if (!pruned) return fail(std::move(pruned.error()));
    return {};
}

CliResult<> run_validate(Commands::Validate v) {
    auto schema = project::find_schema(v.schema);
    if (!schema) return fail(std::move(schema.error()));
    return commands::validate::run({schema->string(), v.strict, v.schema_only, v.implementations, v.components});
}

CliResult<> run_build(Commands::Build b, const std::optional<std::string>& config) {
    // The machine-readable modes keep standard output clean and never ask.
    if (b.print_artifact || (b.report && *b.report == "-")) {
        ui::set_verbosity(false, true);
        ask::forbid();
    }
    auto prepared = prepare(b.schema, config, b.output);
    if (!prepared) return fail(std::move(prepared.error()));
    const config::BrintConfig& settings = prepared->governing.config();
    commands::build::BuildRequest request;
    request.schema = paths::lossy(prepared->schema);
    auto resolved = resolve_targets(settings);
    if (!resolved) return fail(std::move(resolved.error()));
    auto packages = targets::declared_packages(resolved->targets);
    auto gen_config = settings.gen_config();
    if (!gen_config) return fail(std::move(gen_config.error()));
    // Pruning data goes to the build handler inside the request, unlike run_generate, which prunes
    // after its handler returns. The packages were derived above, while resolved still held its
    // targets.
    request.prune.emplace(prepared->reservation, std::move(packages));
    request.rust_package = prepared->governing.rust_package();
    request.target = std::move(b.target);
    request.output = std::move(prepared->output);
    request.report = std::move(b.report);
    request.print_artifact = std::move(b.print_artifact);
    request.release = b.release;
    request.no_api = b.no_api;
    request.plan = b.plan;
    request.targets = std::move(*resolved);
    request.gen_config = std::move(*gen_config);
    request.project_dir = prepared->reservation.project_dir;
    request.member_dir = prepared->reservation.member_dir;
    return commands::build::run(std::move(request));
}

// Configuration, targets and packages are read once here, before the handler starts, and travel in
// the request. As in run_generate, the generation settings are read first, so their failure comes
// before the deprecation warnings.
CliResult<> run_dev(Commands::Dev d, const std::optional<std::string>& config) {
    auto prepared = prepare(d.schema, config, d.output);
    if (!prepared) return fail(std::move(prepared.error()));
    const config::BrintConfig& settings = prepared->governing.config();
    commands::dev::DevRequest request;
    auto gen_config = settings.gen_config();
    if (!gen_config) return fail(std::move(gen_config.error()));
    auto resolved = resolve_targets(settings);
    if (!resolved) return fail(std::move(resolved.error()));
    auto packages = targets::declared_packages(resolved->targets);
    request.prune.emplace(prepared->reservation, std::move(packages));
    request.schema = paths::lossy(prepared->schema);
    request.rust_package = prepared->governing.rust_package();
    request.output = std::move(prepared->output);
    request.debounce = d.debounce;
    request.clear = d.clear;
    request.targets = std::move(*resolved);
    request.gen_config = std::move(*gen_config);
    request.member_dir = prepared->reservation.member_dir;
    return commands::dev::run(std::move(request));
}

CliResult<> run_migrate(MigrateCommands m, const std::optional<std::string>& config) {
    namespace migrate = commands::migrate;
    return std::visit(
        Overloaded{
            [&](MigrateCommands::Create c) {
                // This needs its own statement: within a single call the order of argument
                // evaluation is unspecified, so c could be moved from before its schema is read.
                // The path is copied, not moved, so the handler still finds it in c.
                auto selection = schema_selection(c.schema, config);
                return migrate::create(std::move(selection), std::move(c));
            },
            [&](MigrateCommands::Status s) { return migrate::status(schema_selection(std::move(s.schema), config)); },
            [&](MigrateCommands::Build b) {
                auto selection = schema_selection(b.schema, config);
                return migrate::build(std::move(selection), std::move(b));
            },
            [&](MigrateCommands::Run r) {
                auto selection = schema_selection(r.schema, config);
                return migrate::run(std::move(selection), std::move(r));
            },
            [&](MigrateCommands::Engine e) {
                auto selection = schema_selection(e.schema, config);
                return migrate::engine(std::move(selection), std::move(e));
            },
            // Its trailing words are dropped unread.
            [&](MigrateCommands::Up) { return migrate::up(); },
        },
        std::move(m.command));
}

CliResult<> run_compact(CompactCommands c) {
    namespace compact = commands::compact;
    // The variant is moved in, so each lambda owns its options and can pass them on by move. No
    // configuration is looked up on this path.
    return std::visit(Overloaded{
                          [](CompactCommands::Run r) { return compact::compact(std::move(r)); },
                          [](CompactCommands::Stats s) { return compact::stats(std::move(s)); },
                          [](CompactCommands::Vacuum v) { return compact::vacuum(std::move(v)); },
                          [](CompactCommands::Analyze a) { return compact::analyze(std::move(a)); },
                      },
                      std::move(c.command));
}

CliResult<> run_backup(BackupCommands b) {
    namespace backup = commands::backup;
    return std::visit(Overloaded{
                          [](BackupCommands::Create c) { return backup::create(std::move(c)); },
                          [](BackupCommands::Restore r) { return backup::restore(std::move(r)); },
                          [](BackupCommands::List l) { return backup::list(std::move(l)); },
                      },
                      std::move(b.command));
}

CliResult<> run_tenant(TenantCommands t, const std::optional<std::string>& config) {
    namespace tenant = commands::tenant;
    // There is no schema to start from, so the working directory decides. This runs before the
    // subcommand is looked at: a configuration error stops even a command that was given its own
    // root.
    auto governing = project::govern_cwd(config_path(config));
    if (!governing) return fail(std::move(governing.error()));
    const config::BrintConfig& settings = governing->config();
    const std::string configured_root = settings.tenant.root_or_default();
    // The lambdas spell out their return type because each returns both an unexpected value and a
    // CliResult, which a deduced return type cannot combine.
    return std::visit(Overloaded{
                          [&](TenantCommands::Create c) -> CliResult<> {
                              auto root = resolve_tenant_root(configured_root, c.root);
                              if (!root) return fail(std::move(root.error()));
                              return tenant::create({std::move(c.name), std::move(*root), settings.auth.env_exports()});
                          },
                          [&](TenantCommands::List l) -> CliResult<> {
                              auto root = resolve_tenant_root(configured_root, l.root);
                              if (!root) return fail(std::move(root.error()));
                              return tenant::list({std::move(*root), l.json});
                          },
                          [&](TenantCommands::Drop d) -> CliResult<> {
                              // The root is settled before the handler runs, and force does not
                              // bypass the cache check.
                              auto root = resolve_tenant_root(configured_root, d.root);
                              if (!root) return fail(std::move(root.error()));
                              return tenant::drop({std::move(d.name), std::move(*root), d.force});
                          },
                      },
                      std::move(t.command));
}

}  // namespace

CliResult<> run(Cli cli) {
    // Comes first, so that whatever the later steps print already follows the flags.
    ui::set_verbosity(cli.verbose, cli.quiet);
    // Only cli.command.command is moved from below, so this reference stays valid and unchanged
    // through the visit. The lambdas that capture nothing belong to commands that get no config
    // option.
    const auto& config = cli.config;
    return std::visit(
        Overloaded{
            [](Commands::Init c) { return run_init(std::move(c)); },
            [&](Commands::Generate c) { return run_generate(std::move(c), config); },
            [](Commands::Validate c) { return run_validate(std::move(c)); },
            [&](Commands::Build c) { return run_build(std::move(c), config); },
            [&](Commands::Dev c) { return run_dev(std::move(c), config); },
            [&](Commands::Migrate c) { return run_migrate(std::move(c.command), config); },
            [](Commands::Compact c) { return run_compact(std::move(c.command)); },
            [](Commands::Backup c) { return run_backup(std::move(c.command)); },
            [&](Commands::Tenant c) { return run_tenant(std::move(c.command), config); },
            [](Commands::Project c) { return commands::project::run(std::move(c.schema)); },
            [](Commands::Lsp c) { return commands::lsp::run(std::move(c)); },
            [](Commands::Coordinate c) { return commands::coordinate::run(std::move(c)); },
        },
        std::move(cli.command.command));
}

}  // namespace brintdb
