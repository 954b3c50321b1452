#include "brintdb/dispatch.hpp"

#include <type_traits>

#include "brintdb/ask.hpp"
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
#include "brintdb/project/discovery.hpp"
#include "brintdb/ui.hpp"

namespace brintdb {
namespace {

using std::filesystem::path;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

commands::migrate::SchemaSelection schema_selection(path schema, const std::optional<std::string>& config) {
    return {std::move(schema), config};
}

// The tenant root: --root when given, else the configured default.
CliResult<path> resolve_tenant_root(const std::string& configured, const std::optional<std::string>& root) {
    return path(root ? *root : configured);
}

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
    if (init.isolated) {
        options.isolated = true;
    } else if (init.no_isolated) {
        options.isolated = false;
    }
    return commands::init::run(std::move(options));
}

CliResult<> run_generate(Commands::Generate g) {
    auto schema = project::find_schema(g.schema);
    if (!schema) return fail(std::move(schema.error()));
    commands::generate::GenerateRequest request;
    request.target = std::move(g.target);
    request.mode = gen_mode(g);
    request.check = g.check;
    request.force = g.force;
    request.from = g.from;
    request.to = g.to;
    request.output = std::move(g.output);
    request.schema = schema->string();
    return commands::generate::run(std::move(request));
}

CliResult<> run_validate(Commands::Validate v) {
    auto schema = project::find_schema(v.schema);
    if (!schema) return fail(std::move(schema.error()));
    return commands::validate::run({schema->string(), v.strict, v.schema_only, v.implementations, v.components});
}

CliResult<> run_build(Commands::Build b) {
    // The machine-readable modes keep standard output clean and never ask.
    if (b.print_artifact || (b.report && *b.report == "-")) {
        ui::set_verbosity(false, true);
        ask::forbid();
    }
    auto schema = project::find_schema(b.schema);
    if (!schema) return fail(std::move(schema.error()));
    commands::build::BuildRequest request;
    request.target = std::move(b.target);
    request.output = std::move(b.output);
    request.report = std::move(b.report);
    request.print_artifact = std::move(b.print_artifact);
    request.release = b.release;
    request.no_api = b.no_api;
    request.plan = b.plan;
    request.schema = schema->string();
    return commands::build::run(std::move(request));
}

CliResult<> run_dev(Commands::Dev d) {
    auto schema = project::find_schema(d.schema);
    if (!schema) return fail(std::move(schema.error()));
    return commands::dev::run({schema->string(), std::move(d.output), d.debounce, d.clear});
}

CliResult<> run_migrate(MigrateCommands m, const std::optional<std::string>& config) {
    namespace migrate = commands::migrate;
    return std::visit(
        Overloaded{
            [&](MigrateCommands::Create c) {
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

CliResult<> run_tenant(TenantCommands t) {
    namespace tenant = commands::tenant;
    // The configured `[tenant].root` joins here once configuration is read.
    const std::string configured_root = "data";
    return std::visit(Overloaded{
                          [&](TenantCommands::Create c) -> CliResult<> {
                              auto root = resolve_tenant_root(configured_root, c.root);
                              if (!root) return fail(std::move(root.error()));
                              return tenant::create({std::move(c.name), std::move(*root), {}});
                          },
                          [&](TenantCommands::List l) -> CliResult<> {
                              auto root = resolve_tenant_root(configured_root, l.root);
                              if (!root) return fail(std::move(root.error()));
                              return tenant::list({std::move(*root), l.json});
                          },
                          [&](TenantCommands::Drop d) -> CliResult<> {
                              auto root = resolve_tenant_root(configured_root, d.root);
                              if (!root) return fail(std::move(root.error()));
                              return tenant::drop({std::move(d.name), std::move(*root), d.force});
                          },
                      },
                      std::move(t.command));
}

}  // namespace

CliResult<> run(Cli cli) {
    ui::set_verbosity(cli.verbose, cli.quiet);
    const auto& config = cli.config;
    return std::visit(
        Overloaded{
            [](Commands::Init c) { return run_init(std::move(c)); },
            [](Commands::Generate c) { return run_generate(std::move(c)); },
            [](Commands::Validate c) { return run_validate(std::move(c)); },
            [](Commands::Build c) { return run_build(std::move(c)); },
            [](Commands::Dev c) { return run_dev(std::move(c)); },
            [&](Commands::Migrate c) { return run_migrate(std::move(c.command), config); },
            [](Commands::Compact c) { return run_compact(std::move(c.command)); },
            [](Commands::Backup c) { return run_backup(std::move(c.command)); },
            [](Commands::Tenant c) { return run_tenant(std::move(c.command)); },
            [](Commands::Project c) { return commands::project::run(std::move(c.schema)); },
            [](Commands::Lsp c) { return commands::lsp::run(std::move(c)); },
            [](Commands::Coordinate c) { return commands::coordinate::run(std::move(c)); },
        },
        std::move(cli.command.command));
}

}  // namespace brintdb
