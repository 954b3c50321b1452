#include "brintdb/commands/compact.hpp"

#include "brintdb/commands/not_available.hpp"

namespace brintdb::commands::compact {
namespace {

CliError removed() {
    return CliError::Compaction(
        "Offline `brintdb compact` / `vacuum` is REMOVED (issue #105).  Its tombstone-based algorithm is unsafe on "
        "data written by the generated mutation surface (updates/deletes): it reclaims nothing from updates and can "
        "RESURRECT deleted rows.\n\n"
        "Use the supported path instead: generated databases compact automatically in-process under the "
        "single-writer lock (every COMPACTION_DEAD_THRESHOLD dead versions), or call `Database::compact()` from "
        "your running app.  That path is keep-set-based (it keeps exactly the live rows), so it never resurrects "
        "deletes.");
}

}  // namespace

CliResult<> compact(CompactCommands::Run) { return fail(removed()); }
CliResult<> vacuum(CompactCommands::Vacuum) { return fail(removed()); }

CliResult<> stats(CompactCommands::Stats) { return fail(not_available("compact stats")); }
CliResult<> analyze(CompactCommands::Analyze) { return fail(not_available("compact analyze")); }

}  // namespace brintdb::commands::compact
