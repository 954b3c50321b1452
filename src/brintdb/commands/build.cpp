#include "brintdb/commands/build.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::build {
namespace {

// Nothing is validated, generated or compiled before this refusal.
CliResult<> refuse_target(const BuildRequest& request) {
    if (!request.target) return {};
    return fail(CliError::Build(
        "`--target " + *request.target +
        "` was removed.\n\n"
        "What BrintDB builds is decided by `[generate].targets` in `brintdb.toml`, not by a flag: a cargo "
        "`--target` is invocation-wide, so it could never mean \"also build the browser replica\" — it meant "
        "\"build EVERYTHING for this triple\", which the replica's siblings cannot be.\n\n"
        "To build the browser read-replica, declare it:\n\n"
        "    [generate]\n"
        "    targets = [\"rust\", \"browser-replica\"]\n\n"
        "`brintdb build` then compiles it for `wasm32-unknown-unknown` in its own cargo invocation, automatically. "
        "Run `brintdb build --plan` to see exactly what it will run."));
}

}  // namespace

CliResult<> run(BuildRequest request) {
    if (auto refused = refuse_target(request); !refused) return refused;
    return fail(not_available("build"));
}

}  // namespace brintdb::commands::build
