#include "brintdb/commands/init.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::init {
namespace {

// The removed flags are refused before anything is created.
CliResult<> refuse_removed_flags(const InitOptions& options) {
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

}  // namespace

CliResult<> run(InitOptions options) {
    if (auto refused = refuse_removed_flags(options); !refused) return refused;
    return fail(not_available("init"));
}

}  // namespace brintdb::commands::init
