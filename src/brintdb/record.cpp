#include "brintdb/record.hpp"

namespace brintdb {
namespace {

using cli::Matches;
using Fail = std::unexpected<std::string>;
using std::filesystem::path;

template <class T>
using Converted = std::expected<T, std::string>;

// Field rules: an always-present field must have a value.
template <class T>
Converted<T> required(Matches& m, const std::string& id) {
    if (auto value = m.template take_one<T>(id)) return std::move(*value);
    return Fail("the following required argument was not provided: " + id);
}

template <class T>
std::optional<T> optional(Matches& m, const std::string& id) {
    return m.template take_one<T>(id);
}

std::vector<std::string> list(Matches& m, const std::string& id) {
    return m.take_all<std::string>(id).value_or(std::vector<std::string>{});
}

Converted<std::pair<std::string, Matches>> subcommand(Matches& m) {
    auto sub = m.take_subcommand();
    if (!sub) return Fail("a subcommand is required but one was not provided");
    return std::move(*sub);
}

Fail unrecognized(const std::string& name) { return Fail("the subcommand '" + name + "' wasn't recognized"); }

// Takes each field in order; the first missing one ends the conversion.
#define TAKE(target, expr)                                  \
    do {                                                    \
        auto taken_ = (expr);                               \
        if (!taken_) return Fail(std::move(taken_.error())); \
        target = std::move(*taken_);                        \
    } while (false)

Converted<MigrateCommands> migrate(Matches& level) {
    auto sub = subcommand(level);
    if (!sub) return Fail(sub.error());
    auto& [name, m] = *sub;
    if (name == "create") {
        MigrateCommands::Create r;
        TAKE(r.description, required<std::string>(m, "description"));
        TAKE(r.auto_, required<bool>(m, "auto"));
        TAKE(r.no_auto, required<bool>(m, "no_auto"));
        TAKE(r.schema, required<path>(m, "schema"));
        return MigrateCommands{std::move(r)};
    } else if (name == "status") {
        MigrateCommands::Status r;
        TAKE(r.schema, required<path>(m, "schema"));
        return MigrateCommands{std::move(r)};
    } else if (name == "build") {
        MigrateCommands::Build r;
        TAKE(r.schema, required<path>(m, "schema"));
        TAKE(r.from, required<std::uint32_t>(m, "from"));
        TAKE(r.to, required<std::uint32_t>(m, "to"));
        r.output = optional<path>(m, "output");
        return MigrateCommands{std::move(r)};
    } else if (name == "run") {
        MigrateCommands::Run r;
        TAKE(r.schema, required<path>(m, "schema"));
        TAKE(r.from, required<std::uint32_t>(m, "from"));
        TAKE(r.to, required<std::uint32_t>(m, "to"));
        TAKE(r.src, required<path>(m, "src"));
        TAKE(r.dest, required<path>(m, "dest"));
        r.bin_dir = optional<path>(m, "bin_dir");
        return MigrateCommands{std::move(r)};
    } else if (name == "engine") {
        MigrateCommands::Engine r;
        TAKE(r.src, required<path>(m, "src"));
        TAKE(r.dest, required<path>(m, "dest"));
        TAKE(r.schema, required<path>(m, "schema"));
        r.output = optional<path>(m, "output");
        return MigrateCommands{std::move(r)};
    } else if (name == "up") {
        return MigrateCommands{MigrateCommands::Up{list(m, "args")}};
    } else {
        return unrecognized(name);
    }
}

Converted<CompactCommands> compact(Matches& level) {
    auto sub = subcommand(level);
    if (!sub) return Fail(sub.error());
    auto& [name, m] = *sub;
    if (name == "run") {
        CompactCommands::Run r;
        TAKE(r.data_dir, required<std::string>(m, "data_dir"));
        r.model = optional<std::string>(m, "model");
        TAKE(r.all, required<bool>(m, "all"));
        r.threshold = optional<double>(m, "threshold");
        return CompactCommands{std::move(r)};
    } else if (name == "stats") {
        CompactCommands::Stats r;
        TAKE(r.data_dir, required<std::string>(m, "data_dir"));
        r.model = optional<std::string>(m, "model");
        TAKE(r.json, required<bool>(m, "json"));
        return CompactCommands{std::move(r)};
    } else if (name == "vacuum") {
        CompactCommands::Vacuum r;
        TAKE(r.data_dir, required<std::string>(m, "data_dir"));
        return CompactCommands{std::move(r)};
    } else if (name == "analyze") {
        CompactCommands::Analyze r;
        TAKE(r.data_dir, required<std::string>(m, "data_dir"));
        TAKE(r.json, required<bool>(m, "json"));
        return CompactCommands{std::move(r)};
    } else {
        return unrecognized(name);
    }
}

Converted<BackupCommands> backup(Matches& level) {
    auto sub = subcommand(level);
    if (!sub) return Fail(sub.error());
    auto& [name, m] = *sub;
    if (name == "create") {
        BackupCommands::Create r;
        TAKE(r.data_dir, required<std::string>(m, "data_dir"));
        TAKE(r.output, required<std::string>(m, "output"));
        TAKE(r.incremental, required<bool>(m, "incremental"));
        r.base = optional<std::string>(m, "base");
        return BackupCommands{std::move(r)};
    } else if (name == "restore") {
        BackupCommands::Restore r;
        r.archive = list(m, "archive");
        if (r.archive.empty()) return Fail("the following required argument was not provided: archive");
        TAKE(r.output, required<std::string>(m, "output"));
        TAKE(r.overwrite, required<bool>(m, "overwrite"));
        return BackupCommands{std::move(r)};
    } else if (name == "list") {
        BackupCommands::List r;
        TAKE(r.archive, required<std::string>(m, "archive"));
        TAKE(r.json, required<bool>(m, "json"));
        return BackupCommands{std::move(r)};
    } else {
        return unrecognized(name);
    }
}

Converted<TenantCommands> tenant(Matches& level) {
    auto sub = subcommand(level);
    if (!sub) return Fail(sub.error());
    auto& [name, m] = *sub;
    if (name == "create") {
        TenantCommands::Create r;
        TAKE(r.name, required<std::string>(m, "name"));
        r.root = optional<std::string>(m, "root");
        return TenantCommands{std::move(r)};
    } else if (name == "list") {
        TenantCommands::List r;
        r.root = optional<std::string>(m, "root");
        TAKE(r.json, required<bool>(m, "json"));
        return TenantCommands{std::move(r)};
    } else if (name == "drop") {
        TenantCommands::Drop r;
        TAKE(r.name, required<std::string>(m, "name"));
        r.root = optional<std::string>(m, "root");
        TAKE(r.force, required<bool>(m, "force"));
        return TenantCommands{std::move(r)};
    } else {
        return unrecognized(name);
    }
}

Converted<ProjectCommands> project(Matches& level) {
    auto sub = subcommand(level);
    if (!sub) return Fail(sub.error());
    if (sub->first != "show") return unrecognized(sub->first);
    return ProjectCommands{ProjectCommands::Show{}};
}

Converted<Commands> command_of(Matches& level) {
    auto sub = subcommand(level);
    if (!sub) return Fail(sub.error());
    auto& [name, m] = *sub;
    if (name == "init") {
        Commands::Init r;
        TAKE(r.project_name, required<std::string>(m, "project_name"));
        r.template_ = optional<std::string>(m, "template");
        TAKE(r.rust, required<bool>(m, "rust"));
        TAKE(r.api_only, required<bool>(m, "api_only"));
        TAKE(r.isolated, required<bool>(m, "isolated"));
        TAKE(r.no_isolated, required<bool>(m, "no_isolated"));
        return Commands{std::move(r)};
    } else if (name == "generate") {
        Commands::Generate r;
        TAKE(r.target, required<std::string>(m, "target"));
        TAKE(r.sdk, required<bool>(m, "sdk"));
        TAKE(r.runtime, required<bool>(m, "runtime"));
        TAKE(r.replica, required<bool>(m, "replica"));
        TAKE(r.check, required<bool>(m, "check"));
        r.output = optional<std::string>(m, "output");
        r.schema = optional<std::string>(m, "schema");
        TAKE(r.force, required<bool>(m, "force"));
        r.from = optional<std::uint32_t>(m, "from");
        r.to = optional<std::uint32_t>(m, "to");
        return Commands{std::move(r)};
    } else if (name == "validate") {
        Commands::Validate r;
        TAKE(r.strict, required<bool>(m, "strict"));
        TAKE(r.schema_only, required<bool>(m, "schema_only"));
        TAKE(r.implementations, required<bool>(m, "implementations"));
        TAKE(r.components, required<bool>(m, "components"));
        r.schema = optional<std::string>(m, "schema");
        return Commands{std::move(r)};
    } else if (name == "build") {
        Commands::Build r;
        TAKE(r.release, required<bool>(m, "release"));
        r.target = optional<std::string>(m, "target");
        r.output = optional<std::string>(m, "output");
        r.schema = optional<std::string>(m, "schema");
        TAKE(r.no_api, required<bool>(m, "no_api"));
        TAKE(r.plan, required<bool>(m, "plan"));
        r.report = optional<std::string>(m, "report");
        r.print_artifact = optional<std::string>(m, "print_artifact");
        return Commands{std::move(r)};
    } else if (name == "dev") {
        Commands::Dev r;
        r.schema = optional<std::string>(m, "schema");
        r.output = optional<std::string>(m, "output");
        TAKE(r.debounce, required<std::uint64_t>(m, "debounce"));
        TAKE(r.clear, required<bool>(m, "clear"));
        return Commands{std::move(r)};
    } else if (name == "migrate") {
        auto nested = migrate(m);
        if (!nested) return Fail(std::move(nested.error()));
        return Commands{Commands::Migrate{std::move(*nested)}};
    } else if (name == "compact") {
        auto nested = compact(m);
        if (!nested) return Fail(std::move(nested.error()));
        return Commands{Commands::Compact{std::move(*nested)}};
    } else if (name == "backup") {
        auto nested = backup(m);
        if (!nested) return Fail(std::move(nested.error()));
        return Commands{Commands::Backup{std::move(*nested)}};
    } else if (name == "tenant") {
        auto nested = tenant(m);
        if (!nested) return Fail(std::move(nested.error()));
        return Commands{Commands::Tenant{std::move(*nested)}};
    } else if (name == "project") {
        // The schema option belongs to the `project` level, before or after `show`.
        auto nested = project(m);
        if (!nested) return Fail(std::move(nested.error()));
        return Commands{Commands::Project{std::move(*nested), optional<std::string>(m, "schema")}};
    } else if (name == "lsp") {
        Commands::Lsp r;
        r.server_path = optional<path>(m, "server_path");
        r.args = list(m, "args");
        return Commands{std::move(r)};
    } else if (name == "coordinate") {
        Commands::Coordinate r;
        TAKE(r.root, required<path>(m, "root"));
        r.socket = optional<path>(m, "socket");
        r.fsync = optional<std::string>(m, "fsync");
        r.fsync_interval = optional<std::uint64_t>(m, "fsync_interval");
        r.turn_timeout = optional<std::uint64_t>(m, "turn_timeout");
        r.max_frame_mib = optional<std::uint64_t>(m, "max_frame_mib");
        return Commands{std::move(r)};
    } else {
        return unrecognized(name);
    }
}

#undef TAKE

}  // namespace

std::expected<Cli, std::string> to_record(cli::Matches matches) {
    auto verbose = required<bool>(matches, "verbose");
    if (!verbose) return Fail(verbose.error());
    auto quiet = required<bool>(matches, "quiet");
    if (!quiet) return Fail(quiet.error());
    auto config = optional<std::string>(matches, "config");
    auto command = command_of(matches);
    if (!command) return Fail(command.error());
    return Cli{*verbose, *quiet, std::move(config), std::move(*command)};
}

}  // namespace brintdb
